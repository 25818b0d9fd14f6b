// eventpubd as a process: started the way the plug-in starts it, fed event rows through a pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "testing/test_env.h"

namespace {

class Eventpubd : public ::testing::Test {
 protected:
  std::string binary() {
    const char* build = getenv("ZQ_BUILD_DIR");
    return std::string(build ? build : ".") + "/event/publisher/eventpubd/eventpubd";
  }
  // Runs eventpubd with `args` and `input` on its standard input; the exit status.
  int run(const std::string& args, const std::string& input) {
    root_.write("/tmp/input", input);
    std::string cmd = "cd " + root_.path() + " && " + binary() + " " + args + " < " + root_.file("/tmp/input") +
                      " > " + root_.file("/tmp/stdout") + " 2> " + root_.file("/tmp/stderr");
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string conf(const std::string& extra) {
    root_.write("/out/keep", "");
    root_.write("/etc/Brasko/mox/MOXPublisher.conf",
                "TransportList=tf\ntfType=FILE\ntfChannels=cf\ncfFileName=" + root_.file("/out/events") +
                    "\nBufEvtPath=" + root_.file("/var/cache/events") + "\n" + extra);
    return root_.file("/etc/Brasko/mox/MOXPublisher.conf");
  }
  zq::testing::TempRoot root_;
};

TEST_F(Eventpubd, NoArgumentsPrintsUsage) {
  EXPECT_EQ(run("", ""), 1);
  EXPECT_EQ(root_.read("/tmp/stdout"),
            "Publisher trace: Event Publisher\n"
            "Publisher trace:  usage: Do not start this program manually.\n"
            "Publisher trace:         This program starts automatically if needed.\n");
}

TEST_F(Eventpubd, RowsThroughThePipeBecomeEventTexts) {
  for (const char* buffering : {"BufferEvents=NO\n", "BufferEvents=YES\n"}) {
    SCOPED_TRACE(buffering);
    std::string file = conf(buffering);
    EXPECT_EQ(run(file, "Disk;msg=full\n\nNode;state=up\n"), 0);
    EXPECT_EQ(root_.read("/out/events"), "Disk;msg=full;END\n\x01Node;state=up;END\n\x01");
    EXPECT_NE(root_.read("/var/zq/IW/log/mc/NRV.Tavelun/MOX-Publisher.trace"), "");
  }
}

TEST_F(Eventpubd, PublisherNameNamesTheTraceFile) {
  std::string file = conf("BufferEvents=NO\n");
  EXPECT_EQ(run(file + " EKZ9", "A;b=1\n"), 0);
  EXPECT_NE(root_.read("/var/zq/IW/log/mc/NRV.Tavelun/EKZ9-Publisher.trace"), "");
}

TEST_F(Eventpubd, HandleThatCannotBeMadeEndsWithFailure) {
  std::string file = conf("BufferEvents=NO\nUseStateCorrelation=YES\n");
  EXPECT_NE(run(file, "A;b=1\n"), 0);
  EXPECT_NE(root_.read("/tmp/stderr"), "");
  EXPECT_EQ(root_.read("/out/events"), "");
}

}  // namespace
