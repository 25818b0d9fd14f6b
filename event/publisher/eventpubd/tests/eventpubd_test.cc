// eventpubd as a process: started the way the plug-in starts it, fed event rows through a pipe.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "event_delivery/transport/socket/tests/event_server.h"
#include "testing/test_env.h"

namespace {

// Each test has a fixture, and so a root directory, of its own. eventpubd runs as a real child
// process, and the tests judge it by its exit status, the files it leaves under the root and what
// a loopback server received.
class Eventpubd : public ::testing::Test {
 protected:
  std::string binary() {
    const char* build = getenv("ZQ_BUILD_DIR");
    return std::string(build ? build : ".") + "/event/publisher/eventpubd/eventpubd";
  }
  // Runs eventpubd with `args` and `input` on its standard input; the exit status.
  int run(const std::string& args, const std::string& input) {
    root_.write("/tmp/input", input);
    return runOnInputFile(args);
  }
  // Runs eventpubd with the file "/tmp/input" of the root on its standard input.
  int runOnInputFile(const std::string& args) {
    // The shell splits args at spaces: an empty string starts eventpubd with no argument at all,
    // and "FILE NAME" gives it two. Paths must therefore hold no spaces or shell characters.
    std::string cmd = "cd " + root_.path() + " && " + binary() + " " + args + " < " + root_.file("/tmp/input") +
                      " > " + root_.file("/tmp/stdout") + " 2> " + root_.file("/tmp/stderr");
    int rc = std::system(cmd.c_str());
    // No exit status is negative, so -1 cannot be taken for a result of eventpubd.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string conf(const std::string& extra) {
    // Puts a file into /out so that the directory is there when the FILE transport opens
    // /out/events.
    root_.write("/out/keep", "");
    root_.write("/etc/Brasko/mox/MOXPublisher.conf",
                "TransportList=tf\ntfType=FILE\ntfChannels=cf\ncfFileName=" + root_.file("/out/events") +
                    "\nBufEvtPath=" + root_.file("/var/cache/events") + "\n" + extra);
    return root_.file("/etc/Brasko/mox/MOXPublisher.conf");
  }
  // "Ev;n=1" .. "Ev;n=<count>", one a line.
  static std::string burst(int count) {
    std::string text;
    for (int k = 1; k <= count; ++k) text += "Ev;n=" + std::to_string(k) + "\n";
    return text;
  }
  // The event numbers in a stream of event texts ended by 0x01.
  static std::vector<int> numbers(const std::string& stream) {
    std::vector<int> out;
    // The 5 is the length of "Ev;n="; atoi stops at the first character that is no digit, so
    // "Ev;n=12;END" gives 12.
    for (size_t at = stream.find("Ev;n="); at != std::string::npos; at = stream.find("Ev;n=", at + 1))
      out.push_back(std::atoi(stream.c_str() + at + 5));
    return out;
  }
  // Event k+1 must stand at index k, so a lost, doubled or swapped event fails: {1, 3} with count
  // 2 stops at index 1, and {1, 2, 2} already has the wrong size.
  static bool complete(const std::vector<int>& seen, int count) {
    if (static_cast<int>(seen.size()) != count) return false;
    for (int k = 0; k < count; ++k) {
      if (seen[k] != k + 1) return false;
    }
    return true;
  }
  // The server reads behind the sender: waits (bounded) until it has seen count frames.
  static void awaitFrames(TestEventServer& server, size_t count) {
    // Running out of time is not reported here; the caller's checks on the frames must follow and
    // will fail.
    for (int waited = 0; waited < 10000 && server.count() < count; waited += 10) ::poll(nullptr, 0, 10);
  }
  std::string socketConf(int port, const std::string& extra) {
    // conf has already written a TransportList for the FILE transport, so the socket tests depend
    // on this later one taking effect.
    return conf("TransportList=ts\ntsType=SOCKET\ntsChannels=c1\nc1ServerLocation=127.0.0.1\nc1Port=" +
                std::to_string(port) + "\n" + extra);
  }
  zq::testing::TempRoot root_;
};

TEST_F(Eventpubd, NoArgumentsPrintsUsage) {
  // With no arguments main returns before the trace is set up, and publisher_trace then writes to
  // standard output with its own prefix.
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
    // The empty line in the middle yields no event, because takeLine puts only non-empty lines on
    // the queue.
    EXPECT_EQ(run(file, "Disk;msg=full\n\nNode;state=up\n"), 0);
    // The escape \x01 takes in every hex digit that follows. It ends here because N is none; a
    // next event starting with A to F would need a split literal.
    EXPECT_EQ(root_.read("/out/events"), "Disk;msg=full;END\n\x01Node;state=up;END\n\x01");
    EXPECT_NE(root_.read("/var/zq/IW/log/mc/NRV.Tavelun/MOX-Publisher.trace"), "");
  }
}

TEST_F(Eventpubd, BurstsArriveCompleteAndInOrder) {
  // Far more events than the queue holds (1000) and, buffered, than the cache holds (64 KB).
  struct Case {
    const char* transport;
    const char* buffering;
    // The 5000 buffered events are 43893 bytes of text, and 73893 with the six bytes (";END", line
    // end, 0x01) that follow each in the output.
    int count;
  } cases[] = {{"FILE", "NO", 20000},  {"FILE", "NO", 100000},  {"FILE", "YES", 5000},
               {"SOCKET", "NO", 20000}, {"SOCKET", "NO", 100000}, {"SOCKET", "YES", 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.transport) + " BufferEvents=" + c.buffering + " " + std::to_string(c.count));
    std::string extra = std::string("BufferEvents=") + c.buffering + "\n";
    // All cases share one root, so the cache file of the case before must go first.
    std::filesystem::remove(root_.file("/var/cache/events"));
    if (std::string(c.transport) == "FILE") {
      std::filesystem::remove(root_.file("/out/events"));
      EXPECT_EQ(run(conf(extra), burst(c.count)), 0);
      EXPECT_TRUE(complete(numbers(root_.read("/out/events")), c.count)) << numbers(root_.read("/out/events")).size();
      continue;
    }
    TestEventServer server;
    ASSERT_TRUE(server.ok());
    // One connection for the whole burst keeps the events in sending order, which complete()
    // checks; separate connections would give no such order.
    EXPECT_EQ(run(socketConf(server.port(), extra + "ConnectionMode=co\n"), burst(c.count)), 0);
    awaitFrames(server, c.count);
    std::string stream;
    for (const std::string& frame : server.frames()) stream += frame;
    EXPECT_TRUE(complete(numbers(stream), c.count)) << numbers(stream).size();
  }
}

TEST_F(Eventpubd, ConnectionModeKeyDecidesTheConnections) {
  for (const char* mode : {"co", "connection_oriented"}) {
    TestEventServer server;
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(run(socketConf(server.port(), std::string("BufferEvents=NO\nConnectionMode=") + mode + "\n"), burst(300)), 0);
    awaitFrames(server, 300);
    EXPECT_EQ(server.connections(), 1) << mode;
    EXPECT_EQ(server.count(), 300u) << mode;
  }
  // Without the key every event has a connection of its own.
  TestEventServer server;
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(run(socketConf(server.port(), "BufferEvents=NO\n"), burst(20)), 0);
  awaitFrames(server, 20);
  EXPECT_EQ(server.connections(), 20);
}

TEST_F(Eventpubd, OverlongEventsAreTracedWithTheirSizeAndCounted) {
  std::string file = conf("BufferEvents=NO\nEventMaxSize=20\n");
  // The texts are 38 and 30 bytes against a limit of 20. The reader counts the full length while
  // it stops storing, so the trace can still name the true size.
  const std::string longOne = "Ev;n=2;text=far too long for the limit", longTwo = "Ev;n=4;more=also much too long";
  EXPECT_EQ(run(file, "Ev;n=1\n" + longOne + "\nEv;n=3\n" + longTwo + "\n"), 0);
  EXPECT_EQ(numbers(root_.read("/out/events")), (std::vector<int>{1, 3}));
  std::string trace = root_.read("/var/zq/IW/log/mc/NRV.Tavelun/MOX-Publisher.trace");
  for (const auto& [text, n] : {std::pair{longOne, 1}, std::pair{longTwo, 2}}) {
    std::string line = "event of " + std::to_string(text.size()) + " bytes is longer than EventMaxSize 20, not sent (" +
                       std::to_string(n) + " so far)";
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
  }
  // destroy() writes this sum at the end. Lines dropped by the reader never reach the queue, so
  // publish() cannot count them a second time.
  EXPECT_NE(trace.find("events not sent: 2 longer than EventMaxSize, 0 discarded by filters"), std::string::npos)
      << trace;
}

// A line far longer than EventMaxSize is skipped as it is read, not held whole first.
TEST_F(Eventpubd, AHugeLineIsSkippedWithoutBeingHeld) {
  std::string file = conf("BufferEvents=NO\nEventMaxSize=20\n");
  // 64 MiB, a whole multiple of the 1 MiB piece below, so the line is exactly this long and the
  // size in the trace can be compared with it.
  const size_t huge = 64u << 20;
  {
    // Written piece by piece: this process holds none of it when eventpubd starts.
    root_.write("/tmp/input", "");
    // The stream is closed at the end of this block, so the whole input is on disk before
    // eventpubd starts.
    std::ofstream in(root_.file("/tmp/input"), std::ios::binary);
    in << "Ev;n=1\n";
    const std::string piece(1u << 20, 'h');
    for (size_t k = 0; k < huge / piece.size(); ++k) in << piece;
    in << "\nEv;n=3\r\n";
  }
  EXPECT_EQ(runOnInputFile(file), 0);
  EXPECT_EQ(numbers(root_.read("/out/events")), (std::vector<int>{1, 3}));
  std::string trace = root_.read("/var/zq/IW/log/mc/NRV.Tavelun/MOX-Publisher.trace");
  EXPECT_NE(trace.find("event of " + std::to_string(huge) + " bytes is longer than EventMaxSize 20, not sent (1 so far)"),
            std::string::npos)
      << trace;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer's own shadow memory takes more than the bound.)
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  // ru_maxrss is the peak of the largest child waited for, not a sum, and Linux gives it in KiB:
  // 32 << 10 is 32 MiB, half the long line.
  EXPECT_LT(usage.ru_maxrss, 32 << 10) << "KiB at most in any run";  // the line alone is 64 MiB
#endif
}

TEST_F(Eventpubd, CatalogIsFoundUnderTheRootAndNotesStayOutOfStandardOutput) {
  // A path set in the caller's environment could lead to a catalog outside the root and spoil the
  // first half of the test.
  unsetenv("NLSPATH");
  std::string file = conf("BufferEvents=NO\n");
  const char* trace = "/var/zq/IW/log/mc/NRV.Tavelun/MOX-Publisher.trace";
  // No catalog: the note goes to the trace.
  EXPECT_EQ(run(file, "A;b=1\n"), 0);
  // The note is made before the trace exists. Traced at once it would land on standard output, as
  // the usage text does, so run() keeps it in gStartNotes until the trace is ready.
  EXPECT_EQ(root_.read("/tmp/stdout"), "");
  EXPECT_NE(root_.read(trace).find("Message Catalog not found."), std::string::npos);
  // The catalog under the install root.
  const char* build = getenv("ZQ_BUILD_DIR");
  std::string catalog = root_.file("/usr/share/zq/msg/NRV.Tavelun.cat");
  // copy_file does not create missing directories.
  std::filesystem::create_directories(std::filesystem::path(catalog).parent_path());
  std::filesystem::copy_file(std::string(build ? build : ".") + "/msg/NRV.Tavelun.cat", catalog);
  EXPECT_EQ(run(file, "A;b=1\n"), 0);
  EXPECT_EQ(root_.read("/tmp/stdout"), "");
  EXPECT_EQ(root_.read(trace).find("Message Catalog not found."), std::string::npos);
}

TEST_F(Eventpubd, PublisherNameNamesTheTraceFile) {
  std::string file = conf("BufferEvents=NO\n");
  // The second argument replaces the default name MOX, from which run() builds the trace file's
  // name.
  EXPECT_EQ(run(file + " EKZ9", "A;b=1\n"), 0);
  EXPECT_NE(root_.read("/var/zq/IW/log/mc/NRV.Tavelun/EKZ9-Publisher.trace"), "");
}

TEST_F(Eventpubd, HandleThatCannotBeMadeEndsWithFailure) {
  std::string file = conf("BufferEvents=NO\nUseStateCorrelation=YES\n");
  // init() marks itself as run before it throws for the missing handle. Without that the reader
  // would wait in awaitEventMaxSize() for good, and this test would hang instead of seeing a
  // failure status.
  EXPECT_NE(run(file, "A;b=1\n"), 0);
  EXPECT_NE(root_.read("/tmp/stderr"), "");
  EXPECT_EQ(root_.read("/out/events"), "");
}

}  // namespace
