// Every program of the system answers --help and --version on standard output with exit 0, and
// starts nothing while it does (a daemon that ran instead would not end within the bound).
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Answer {
  int rc = -1;
  std::string out;
};

// Standard output of the program with one argument; standard error is dropped. A program that
// does not end within 10 s is killed (rc 124).
Answer ask(const std::string& program, const std::string& arg) {
  const char* build = std::getenv("ZQ_BUILD_DIR");
  std::string cmd = "timeout 10 " + std::string(build ? build : ".") + "/" + program + " " + arg + " 2>/dev/null </dev/null";
  Answer a;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return a;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) a.out.append(buf, n);
  int status = ::pclose(p);
  a.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return a;
}

TEST(ProgramsInfo, EveryProgramAnswersHelpAndVersion) {
  const char* programs[] = {"daemon/recoveryd",       "globalres/globalresd",         "testres/testresd",
                            "dvsutils/deckenc",       "dvsutils/deckdec",             "platform/domain/zqdomain",
                            "platform/domain/zqrmc",  "platform/domain/zqdomaind",
                            "event/publisher/eventpubd/eventpubd"};
  for (const std::string p : programs) {
    const std::string name = p.substr(p.rfind('/') + 1);
    Answer version = ask(p, "--version");
    EXPECT_EQ(version.rc, 0) << p;
    EXPECT_EQ(version.out.rfind(name + " ", 0), 0u) << p << ": " << version.out;
    Answer help = ask(p, "--help");
    EXPECT_EQ(help.rc, 0) << p;
    EXPECT_NE(help.out.find(name), std::string::npos) << p << ": " << help.out;
    EXPECT_LT(help.out.find('\n'), help.out.size()) << p;
  }
}

}  // namespace
