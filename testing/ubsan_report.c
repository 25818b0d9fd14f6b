// Preloaded (LD_PRELOAD) into every process of the AddressSanitizer test run by scripts/test.sh:
// writes each UndefinedBehavior report to $ZQ_UBSAN_REPORTS/ubsan.<pid>, so that a report from a
// child process (a daemon whose output goes to its node's log) fails the run as ASan reports do.
// With ASan linked too, the UndefinedBehavior runtime ignores its own log_path. Built without
// sanitizers and needing only libc, so any program of the run (shells, tools) may load it.
// Threads: reports are made under the runtime's report lock; each one appends one line.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// The runtime's description of the report being made (weak: absent from programs without it).
extern void __ubsan_get_current_report_data(const char** kind, const char** message, const char** file,
                                            unsigned* line, unsigned* column, char** address)
    __attribute__((weak));

// Replaces the runtime's empty hook, which it calls once per report.
void __ubsan_on_report(void) {
  const char* dir = getenv("ZQ_UBSAN_REPORTS");
  if (__ubsan_get_current_report_data == NULL || dir == NULL || *dir == '\0') return;
  const char *kind = "", *message = "", *file = "";
  unsigned line = 0, column = 0;
  char* address = NULL;
  __ubsan_get_current_report_data(&kind, &message, &file, &line, &column, &address);
  char path[4096];
  if (snprintf(path, sizeof path, "%s/ubsan.%d", dir, (int)getpid()) >= (int)sizeof path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[8192];
  int n = snprintf(text, sizeof text, "%s:%u:%u: runtime error (%s): %s\n", file, line, column, kind, message);
  if (n > (int)sizeof text - 1) n = (int)sizeof text - 1;
  if (n > 0 && write(fd, text, (size_t)n) < 0) {
    // Nothing more to do: the process ends with the report on its standard error anyway.
  }
  close(fd);
}
