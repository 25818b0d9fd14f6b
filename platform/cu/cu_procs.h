// The process table: one record per process with its id, parent id and command text, read from
// /proc (or, for tests, from another folder of the same form).
//
// Threads: any thread; the source folder is meant to be set in test set-up only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct cu_proc {
  pid_t pid;
  pid_t ppid;
  char* command;  // the command line, arguments separated by blanks; "[name]" when it has none
} cu_proc_t;

// Reads the table into a new array (*out, *count). Returns 0, or an errno value when the table
// cannot be read (out and count then hold null and 0).
[[nodiscard]] int cu_get_procs_1(cu_proc_t** out, unsigned* count);
void cu_free_procs_1(cu_proc_t* procs, unsigned count);

// Reads the table from root instead of /proc ("" restores /proc). Returns the previous root.
std::string cu_set_proc_root_for_test(std::string root);

// The fields of a /proc/<pid>/stat file that place a process among the others.
struct cu_proc_stat {
  pid_t pid = 0;  // from the folder's name
  char state = '?';  // 'Z': ended, waiting for its parent to collect it
  pid_t ppid = 0, pgrp = 0, session = 0;
};

// The parent id from the text of a /proc/<pid>/stat file; nullopt when malformed.
std::optional<pid_t> cu_parse_proc_stat(std::string_view stat);
// State, parent, process group and session from the text of a stat file (pid left 0); nullopt
// when malformed.
std::optional<cu_proc_stat> cu_parse_proc_stat_fields(std::string_view stat);

// The stat fields of every process in the table; empty when it cannot be read.
std::vector<cu_proc_stat> cu_read_proc_stats();
