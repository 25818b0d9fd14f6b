// State correlator: events pass through the project's correlator class in a Java VM loaded by
// path. Runs only where a JVM and the compiled class are there.
#include "event_delivery/lib/state_correlator.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "event_delivery/client/mox_client.h"
#include "event_delivery/client/tests/client_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer cannot stop the Java VM's threads to scan them (its tracer faults inside the VM),
// so this binary runs without the leak check; AddressSanitizer still checks every access.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }
#endif

namespace {

class Correlator : public ClientFixture {
 protected:
  std::string config(const std::string& jvm, const std::string& extra = "") {
    root_.write("/out/keep", "");
    return conf("TransportList=tf\ntfType=FILE\ntfChannels=cf\ncfFileName=" + root_.file("/out/events") +
                    "\ncfFileMode=append\nBufferEvents=NO\nUseStateCorrelation=YES\nJvmLibrary=" + jvm +
                    "\nPREPEND_CLASSPATH=" ZQ_TEST_CORRELATOR_CLASSES "\n" + extra,
                "/etc/sc.conf");
  }
};

TEST_F(Correlator, EventsPassThroughTheJavaClass) {
  const std::string jvm = ZQ_TEST_JVM_LIB;
  if (!state_correlator_supported() || jvm.empty() || access(jvm.c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no Java VM (libjvm.so) on this machine: skipped";
  }
  if (access(ZQ_TEST_CORRELATOR_CLASSES "/zq/eventdelivery/StateCorrelator.class", R_OK) != 0) {
    GTEST_SKIP() << "the correlator class was not compiled (no javac): skipped";
  }
  // A library that cannot be loaded: the loader's text on standard error and no handle.
  // With PREPEND_JVMPATH and no LD_LIBRARY_PATH the search path is the prepend value alone.
  std::string missing = config("/nonexistent/libjvm.so", "PREPEND_JVMPATH=/nonexistent/jvm\n");
  unsetenv("LD_LIBRARY_PATH");
  testing::internal::CaptureStderr();
  mox_errno = 0;
  EXPECT_EQ(mox_create_handle_c(missing.c_str(), nullptr, 0, 0, 0, 0), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(mox_errno, 827);
  EXPECT_NE(err.find("Unable to load libjvm.so"), std::string::npos);
  ASSERT_NE(getenv("LD_LIBRARY_PATH"), nullptr);
  EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), "/nonexistent/jvm");

  std::string file = config(jvm);
  MoxHandle* a = mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(a->correlation_on);
  MoxHandle* b = mox_create_handle_c(file.c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(jvm_use_count(), 2);  // one VM for both handles
  EXPECT_EQ(mox_put_event(a, "Ev;n=1"), static_cast<int>(strlen("Ev;n=1;END\n\x01")));
  EXPECT_GT(mox_put_event(a, "Ev;Correlate=drop"), 0);  // taken by the correlator, not sent
  int sent = 0;
  std::thread other([&] { sent = mox_put_event(b, "Ev;n=2"); });  // a thread the VM has not seen
  other.join();
  EXPECT_GT(sent, 0);
  EXPECT_EQ(root_.read("/out/events"), "Ev;n=1;END\n\x01" "Ev;n=2;END\n\x01");
  mox_destroy_handle(a);
  mox_destroy_handle(b);

  // A class that cannot be found: the handle works without correlation.
  std::string no_class = config(jvm, "StateCorrelatorClass=zq/eventdelivery/Missing\n");
  MoxHandle* c = mox_create_handle_c(no_class.c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->correlation_on);
  EXPECT_GT(mox_put_event(c, "Ev;Correlate=drop"), 0);
  EXPECT_NE(root_.read("/out/events").find("Correlate=drop"), std::string::npos);
  mox_destroy_handle(c);
}

}  // namespace
