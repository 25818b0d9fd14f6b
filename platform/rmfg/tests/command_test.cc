// The command runner with real child processes: environment, words without a shell, exit
// status and output, user, time limit and kill, output bound, refused input.
#include "platform/rmfg/cu_command.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "testing/test_env.h"

namespace qopl_base {
namespace {

class Capture : public CCommand {
 public:
  // The bit pair 3 passed as flags in these tests asks for both streams; 0 asks for neither.
  Capture() : CCommand(4096) {}
  // The lengths matter: appending by count keeps zero bytes, which the bounded output test counts
  // when it reads from /dev/zero.
  void outputCapture(const char* o, int ol, const char* e, int el) override {
    out.append(o, ol);
    err.append(e, el);
  }
  void commandComplete(int status) override {
    completed = status;
    completions++;
  }
  std::string out, err;
  // Starts at a value no test expects as a status, so a callback that never came can't pass for an
  // exit with 0.
  int completed = -1000;
  int completions = 0;
};

// The pointers in p borrow the strings in v, so both vectors must outlive the run and v must not
// change after this call.
char* const* envOf(std::vector<std::string>& v, std::vector<char*>& p) {
  for (auto& s : v) p.push_back(s.data());
  p.push_back(const_cast<char*>(""));
  return p.data();
}

TEST(CommandTest, RunsWithExactlyTheGivenEnvironmentWithoutAShell) {
  std::vector<std::string> e{"A=1", "B=two words", "PATH=/usr/bin:/bin"};
  std::vector<char*> p;
  char** env = const_cast<char**>(envOf(e, p));
  Capture c;
  int st = -1;
  ASSERT_EQ(c.runUserCommandWait("env", env, nullptr, &st, 3), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(c.out, "A=1\nB=two words\nPATH=/usr/bin:/bin\n");

  Capture noShell;
  // Without a shell, $A stays as written, the single quotes keep both spaces in one word, and the
  // escaped quote inside double quotes becomes a plain one, giving q".
  ASSERT_EQ(noShell.runUserCommandWait("/bin/echo $A 'x  y' \"q\\\"\"", env, nullptr, &st, 3), 0);
  EXPECT_EQ(noShell.out, "$A x  y q\"\n");
  Capture shell;
  ASSERT_EQ(shell.runUserCommandWait("echo $A", env, nullptr, &st, 3 | CCMD_SHELL), 0);
  EXPECT_EQ(shell.out, "1\n");
}

TEST(CommandTest, AsynchronousRunReportsExitStatusAndBothStreams) {
  zq::testing::TempRoot root;
  // The command ends only once the test has tried a second one: it waits to read the fifo.
  const std::string fifo = root.file("/go");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Capture c;
  ASSERT_EQ(c.runUserCommand(("/bin/sh -c 'echo out; echo err >&2; cat " + fifo + " >/dev/null; exit 3'").c_str(),
                             nullptr, nullptr, 3),
            0);
  // One object runs one command at a time. The first is still held at the fifo here, so EBUSY does
  // not depend on timing.
  EXPECT_EQ(c.runUserCommand("/bin/true", nullptr, nullptr, 3), EBUSY);
  ::close(::open(fifo.c_str(), O_WRONLY));  // waits for the reader, then gives it the end of the data
  int st = -1;
  // The fields read below are set by the callback, so it must have run before this wait returns.
  ASSERT_EQ(c.waitCompletion(&st), 0);
  EXPECT_EQ(st, 3);
  EXPECT_EQ(c.completed, 3);
  EXPECT_EQ(c.completions, 1);
  EXPECT_EQ(c.out, "out\n");
  EXPECT_EQ(c.err, "err\n");
  // Without the capture bits the output is read and dropped.
  Capture quiet;
  ASSERT_EQ(quiet.runUserCommandWait("/bin/echo hidden", nullptr, nullptr, &st, 0), 0);
  EXPECT_EQ(quiet.out, "");
}

TEST(CommandTest, RunsAsTheNamedUserWhenRootElseAsTheCurrentOne) {
  // Copied into a string because getpwuid returns static storage that later user lookups may
  // overwrite.
  std::string me = ::getpwuid(::geteuid())->pw_name;
  const char* user = ::geteuid() == 0 ? "nobody" : me.c_str();
  Capture c;
  int st = -1;
  ASSERT_EQ(c.runUserCommandWait("/usr/bin/id -un", nullptr, user, &st, 3), 0);
  EXPECT_EQ(c.out, std::string(user) + "\n");
  if (::geteuid() != 0 && ::getpwnam("nobody")) {
    Capture other;
    ASSERT_EQ(other.runUserCommandWait("/usr/bin/id -un", nullptr, "nobody", &st, 3), 0);
    EXPECT_EQ(other.out, me + "\n");  // not root: the current user, said on standard error
  }
  EXPECT_EQ(c.runUserCommandWait("/bin/true", nullptr, "no-such-user-zq", &st, 3), ESRCH);
}

TEST(CommandTest, ACommandThatOutlivesItsTimeLimitIsKilledWithItsChildren) {
  zq::testing::ScopedManualClock clock;
  Capture c;
  c.setTimeLimit(std::chrono::seconds(5));
  // The shell puts one sleep in the background, so killing the shell alone would leave that child
  // running; the group flag lets the kill reach it.
  ASSERT_EQ(c.runUserCommand("/bin/sh -c 'sleep 60 & sleep 60'", nullptr, nullptr, 3 | CCMD_PROCESS_GROUP), 0);
  // Moving the manual clock 6 seconds passes the 5 second limit without a real wait.
  clock.advance(std::chrono::seconds(6));
  int st = 0;
  ASSERT_EQ(c.waitCompletion(&st), 0);
  // Death by a signal is reported as the negated signal number, here SIGKILL, while a normal exit
  // gives its code, such as 3 above.
  EXPECT_EQ(st, -9);
  EXPECT_EQ(c.killCommand(), ESRCH);

  Capture k;
  ASSERT_EQ(k.runUserCommand("/bin/sleep 60", nullptr, nullptr, 0), 0);
  EXPECT_EQ(k.killCommand(), 0);
  ASSERT_EQ(k.waitCompletion(&st), 0);
  EXPECT_EQ(st, -9);
}

TEST(CommandTest, OutputIsBoundedAndTheCommandNeverBlocksOnIt) {
  Capture c;
  int st = -1;
  // Reading must go on after the limit is reached: otherwise the pipe would fill, head would block
  // and "done" would never be written.
  ASSERT_EQ(c.runUserCommandWait("/bin/sh -c 'head -c 300000 /dev/zero; echo done >&2'", nullptr, nullptr, &st, 3), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(c.out.size(), CCommand::kCaptureLimit);
  EXPECT_EQ(c.err, "done\n");
}

TEST(CommandTest, BadCommandsAreRefusedWithoutCallingBack) {
  struct Case {
    const char* command;
    int rc;
  } cases[] = {{"", EINVAL}, {"   ", EINVAL}, {"/bin/echo 'open", EINVAL}, {"/no/such/program", ENOENT},
               {"no-such-program-zq", ENOENT}, {"/etc/passwd", EACCES}};
  for (const Case& k : cases) {
    Capture c;
    EXPECT_EQ(c.runUserCommand(k.command, nullptr, nullptr, 3), k.rc) << k.command;
    // A refused command leaves no child behind, so there is nothing to wait for.
    EXPECT_EQ(c.waitCompletion(nullptr), ECHILD) << k.command;
    EXPECT_EQ(c.completions, 0);
  }
  Capture none;
  EXPECT_EQ(none.runUserCommand(nullptr, nullptr, nullptr, 3), EINVAL);
}

}  // namespace
}  // namespace qopl_base
