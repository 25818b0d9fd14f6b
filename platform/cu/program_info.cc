/*
 * Answers the two information options from the first argument alone, and prints where a program's
 * logs are, flushing each stream after writing.
 */
#include "platform/cu/program_info.h"

#include "platform/cu/env.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace zq::cu {

bool answerInfoOption(int argc, char** argv, const char* program, const char* usage, const char* environment,
                      const char* files) {
  if (argc < 2) return false;
  const char* a = argv[1];
  if (std::strcmp(a, "--version") == 0) {
    std::printf("%s %s\n", program, kReleaseVersion);
  } else if (std::strcmp(a, "--help") == 0) {
    // Null parts are skipped, and fputs adds no newline, so each part must bring its own.
    for (const char* part : {usage, environment, files}) {
      if (part != nullptr) std::fputs(part, stdout);
    }
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

void announceLogs(const char* program, const char* trace) {
  // The temporary path strings live until the call ends, which keeps both c_str() pointers valid.
  std::fprintf(stderr, "%s: messages in %s (read it first), trace in %s\n", program,
               zq::env::rootedPath("/var/zq/log/error_log").c_str(), zq::env::rootedPath(trace).c_str());
  std::fflush(stderr);
}

}  // namespace zq::cu
