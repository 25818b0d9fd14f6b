// The command runner: runs one command at a time as a named user with exactly the environment
// given, captures its standard output and error, and reports its end.
//
// A command is run without a shell: its text is split into words (blanks separate words;
// single and double quotes and backslashes group and escape, as in a shell, but nothing is
// expanded) and the first word is the program; a word without "/" is looked up in the PATH of
// the given environment (default "/usr/bin:/bin"). CCMD_SHELL runs the text with "/bin/sh -c"
// instead. The environment is an array of "name=value" strings ended by a null or empty entry;
// it is the whole environment of the command. Running as a user needs root: as root the command
// runs with the user's uid, gid and groups; otherwise it runs as the current user and the
// runner says so on standard error. An unknown user name refuses the run (ESRCH).
// Standard input is /dev/null; descriptors above 2 are closed. Output is handed to
// outputCapture in pieces of at most the construction size, at most kCaptureLimit bytes per
// stream and run; further output is read and dropped so that the command never blocks on it.
// The exit status is the command's exit code, or minus the signal number that ended it.
//
// Threads: runUserCommand starts the command and returns; outputCapture and commandComplete
// are then called on the runner's own thread. runUserCommandWait runs on the calling thread
// and calls outputCapture there (never commandComplete). killCommand, waitCompletion and join
// may be called from any thread; a runner may be destroyed from commandComplete's thread only
// after waitCompletion, otherwise from any other thread (a running command is killed).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "platform/cu/env.h"

namespace qopl_base {

// Option bits of runUserCommand / runUserCommandWait.
enum : unsigned {
  CCMD_CAPTURE_STDOUT = 0x1,
  CCMD_CAPTURE_STDERR = 0x2,
  CCMD_WAIT = 0x8000,           // informative: the waiting form is chosen by the call
  CCMD_PROCESS_GROUP = 0x20000, // own process group: killCommand ends the command's children too
  CCMD_SHELL = 0x40000,
};

class CCommand {
 public:
  static constexpr size_t kCaptureLimit = 65536;

  explicit CCommand(int pieceSize);
  virtual ~CCommand();
  CCommand(const CCommand&) = delete;
  CCommand& operator=(const CCommand&) = delete;

  // 0 when the command started; else an errno value (EBUSY while one runs, ENOENT, EACCES,
  // ESRCH for an unknown user, EINVAL for an empty command) and nothing is called back.
  [[nodiscard]] int runUserCommand(const char* command, char** env, const char* user, unsigned options);
  // Runs to the end; *status gets the exit status. Returns as runUserCommand.
  [[nodiscard]] int runUserCommandWait(const char* command, char** env, const char* user, int* status, unsigned options);
  // Waits for the end of an asynchronous run (its commandComplete included); 0, or ECHILD when
  // nothing was started.
  int waitCompletion(int* status);
  // Kills the running command (SIGKILL, to its process group with CCMD_PROCESS_GROUP); 0, or
  // ESRCH when none runs.
  int killCommand();
  // Kills the command when it runs longer than limit (process clock) from its start; 0: none.
  void setTimeLimit(zq::env::Duration limit) { its_limit = limit; }
  void join();
  bool isRunning();

  // Pieces of standard output and standard error (one of them empty per call).
  virtual void outputCapture(const char* out, int outLen, const char* err, int errLen) {}
  // The end of an asynchronous run.
  virtual void commandComplete(int exitStatus) {}

 private:
  [[nodiscard]] int start(const char* command, char** env, const char* user, unsigned options, int* outFd, int* errFd);
  [[nodiscard]] int collect(int outFd, int errFd, unsigned options);

  size_t its_piece;
  zq::env::Duration its_limit{0};
  zq::env::MonoTime its_deadline{};
  std::mutex its_mu;
  std::condition_variable its_cv;
  pid_t its_pid = -1;
  bool its_group = false;
  bool its_busy = false;
  bool its_asyncDone = true;
  bool its_started = false;
  int its_status = 0;
  std::thread its_thread;
};

}  // namespace qopl_base
