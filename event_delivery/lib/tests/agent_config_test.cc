#include "event_delivery/lib/agent_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/ed_filter.h"
#include "testing/test_env.h"

namespace {

class AgentConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    ac_reset_ForTest();
    EdDiag_reset_ForTest();
  }
  void TearDown() override {
    ac_reset_ForTest();
    EdDiag_reset_ForTest();
  }
  std::string file(const std::string& text, const std::string& name = "/etc/Brasko/test.conf") {
    root_.write(name, text);
    return root_.file(name);
  }
  zq::testing::TempRoot root_;
};

TEST_F(AgentConfig, BufferDefaults) {
  EXPECT_EQ(common_agent_init(nullptr, nullptr), 0);
  EXPECT_STREQ(ac_diag_config_file(), "./.ed_diag_config");
  AgentInfo* info = gglobal_agent_info();
  mox_buffer_init(info);
  EXPECT_EQ(info->initialized, 1);
  EXPECT_EQ(info->do_buffer, 1);
  EXPECT_EQ(info->persistence, 1);
  EXPECT_EQ(info->event_max_size, 4096);
  EXPECT_EQ(info->maxPacketSize, 0);
  EXPECT_EQ(info->max_size, 65536);
  EXPECT_EQ(info->shrink_size, 8192);
  EXPECT_EQ(info->flush_rate, 0);
  EXPECT_EQ(info->read_blk_len, 65536);
  EXPECT_EQ(std::string(info->buffer_path), root_.file("/etc/Brasko/mox/cache"));
  EXPECT_EQ(info->filter_in, 0);
  EXPECT_EQ(info->pre_filter_in, 0);
  EXPECT_EQ(gAgentPortmap.try_seconds, 0);
  EXPECT_EQ(gAgentPortmap.try_usec, 50000);
  EXPECT_EQ(gAgentPortmap.total_seconds, 0);
  EXPECT_EQ(gAgentPortmap.total_usec, 50000);
  EXPECT_EQ(gAgentPortmap.verify, 0);
}

TEST_F(AgentConfig, BufferSettingsFromKeys) {
  struct Case {
    const char* lines;
    int do_buffer, persistence, event_max, packet, max_size, shrink, flush, rdblk;
  } cases[] = {
      {"BufEvtMaxSize=abc\n", 1, 1, 4096, 0, 65536, 8192, 0, 65536},
      {"BufEvtMaxSize=16\n", 1, 1, 4096, 0, 16384, 8192, 0, 65536},
      {"BufEvtShrinkSize=1\n", 1, 1, 4096, 0, 65536, 4096, 0, 65536},
      {"BufferEvents=Yessir\n", 1, 1, 4096, 0, 65536, 8192, 0, 65536},
      {"BufferEvents=memory_only\n", 1, 0, 4096, 0, 65536, 8192, 0, 65536},
      {"BufferEvents=NO\n", 0, 0, 4096, 0, 65536, 8192, 0, 65536},
      {"EventMaxSize=100\nMaxPacketSize=2000\nBufferFlushRate=60\nBufEvtRdBlkLen=512\n", 1, 1, 100, 2000, 65536,
       8192, 60, 512},
      {"EventMaxSize=10000\n", 1, 1, 10000, 0, 65536, 10000, 0, 65536},
      {"BufferFlushRate=70000\nBufEvtMaxSize=99999999999\n", 1, 1, 4096, 0, 65536, 8192, 0, 65536},
      {"EventMaxSize= 5\n", 1, 1, 4096, 0, 65536, 8192, 0, 65536},
  };
  for (const auto& c : cases) {
    AgentInfo* info = ac_create();
    ASSERT_EQ(common_agent_init(file(c.lines).c_str(), info), 0);
    mox_buffer_init(info);
    EXPECT_EQ(info->do_buffer, c.do_buffer) << c.lines;
    EXPECT_EQ(info->persistence, c.persistence) << c.lines;
    EXPECT_EQ(info->event_max_size, c.event_max) << c.lines;
    EXPECT_EQ(info->maxPacketSize, c.packet) << c.lines;
    EXPECT_EQ(info->max_size, c.max_size) << c.lines;
    EXPECT_EQ(info->shrink_size, c.shrink) << c.lines;
    EXPECT_EQ(info->flush_rate, c.flush) << c.lines;
    EXPECT_EQ(info->read_blk_len, c.rdblk) << c.lines;
    ac_destroy(info);
  }
}

TEST_F(AgentConfig, KeysAndLines) {
  std::string long_value(10000, 'v');
  std::string path = file(
      "# a comment\n"
      "  Key1=first  \r\n"
      "Key1=second\n"
      "Spaced = both \n"
      "NoEqualsHere\n"
      "\n"
      "FilterMode=inside\n"
      "PreFilterMode=out\n"
      "getport_timeout_secondsX=5\n"
      "getport_timeout_usec=7\n"
      "getport_total_timeout_seconds=9\n"
      "getport_total_timeout_usec=11\n"
      "eipc_verify_portmapper=YES\n"
      "Long=" + long_value + "\n"
      "ServerLocation=a,,b, c\n"
      "Last=no line end");
  ASSERT_EQ(mox_agent_init(path.c_str()), 0);
  EXPECT_STREQ(mox_agent_getenv("Key1"), "first");
  EXPECT_STREQ(mox_agent_getenv("Spaced "), " both");
  EXPECT_EQ(mox_agent_getenv("Spaced"), nullptr);
  EXPECT_EQ(mox_agent_getenv("NoEqualsHere"), nullptr);
  EXPECT_EQ(std::string(mox_agent_getenv("Long")), long_value);
  EXPECT_STREQ(mox_agent_getenv("Last"), "no line end");
  EXPECT_EQ(gglobal_agent_info()->filter_in, 1);
  EXPECT_EQ(gglobal_agent_info()->pre_filter_in, 0);
  EXPECT_EQ(gAgentPortmap.try_seconds, 5);
  EXPECT_EQ(gAgentPortmap.try_usec, 7);
  EXPECT_EQ(gAgentPortmap.total_seconds, 9);
  EXPECT_EQ(gAgentPortmap.total_usec, 11);
  EXPECT_EQ(gAgentPortmap.verify, 1);
  EXPECT_EQ(mox_agent_getenv("getport_timeout_secondsX"), nullptr);
  EXPECT_EQ(mox_agent_getenv("eipc_verify_portmapper"), nullptr);
  EXPECT_EQ(std::string(ac_recorded_config_file()), path);
  EXPECT_EQ(ac_diag_config_file(), nullptr);

  int n = 0;
  char** f = common_split_entries(nullptr, "ServerLocation", &n);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(f[0], "a");
  EXPECT_STREQ(f[1], "b");
  EXPECT_STREQ(f[2], " c");
  EXPECT_EQ(f[3], nullptr);
  free(f);
  f = common_split_entries_n(nullptr, "ServerLocation", &n, 0);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(f[1], "");
  EXPECT_STREQ(f[3], "c");
  free(f);
  f = common_split_entries_n(nullptr, "ServerLocation", &n, 2);
  EXPECT_EQ(n, 2);
  free(f);
  f = common_split_entries(nullptr, "Missing", &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(f[0], nullptr);
  free(f);
  mox_agent_setenv_r(nullptr, "ServerLocation", "1,2,3,4,5,6,7,8,9,10");
  f = common_split_entries(nullptr, "ServerLocation", &n);
  EXPECT_EQ(n, 8);
  free(f);
}

TEST_F(AgentConfig, UnusableFiles) {
  std::filesystem::create_directories(root_.file("/etc/dir.conf"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(common_agent_init(root_.file("/etc/dir.conf").c_str(), nullptr), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(": Not a regular file\n"), std::string::npos);
  EXPECT_STREQ(ac_diag_config_file(), "./.ed_diag_config");
  EXPECT_EQ(common_agent_init(root_.file("/etc/absent.conf").c_str(), nullptr), 0);
  if (geteuid() != 0) {
    std::string p = file("A=b\n");
    chmod(p.c_str(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(common_agent_init(p.c_str(), nullptr), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(": Can not fopen\n"), std::string::npos);
  }
}

TEST_F(AgentConfig, HandleDefaultFileAndCopy) {
  std::string global = file("Shared=global\nFilter:Class=Disk\n", "/etc/global.conf");
  ASSERT_EQ(mox_agent_init(global.c_str()), 0);
  root_.write("/etc/Brasko/moxad_krt.conf", "Shared=handle\nOwn=mine\n");
  AgentInfo* h = ac_create();
  ac_copy(h, gglobal_agent_info());
  // A file is recorded already, so the handle's default file is not read.
  EXPECT_EQ(common_agent_init(nullptr, h), 0);
  EXPECT_EQ(agent_getenv(h, "Own"), nullptr);
  EXPECT_EQ(common_agent_init(root_.file("/etc/Brasko/moxad_krt.conf").c_str(), h), 0);
  EXPECT_STREQ(agent_getenv(h, "Shared"), "global");  // the process-wide value came first
  EXPECT_STREQ(agent_getenv(h, "Own"), "mine");
  ASSERT_EQ(h->event_filters->count, 1);
  EXPECT_EQ(common_filter_event(h, "Disk;a=b;END", ED_FILTER_SUBMISSION), 1);
  ac_destroy(h);

  ac_reset_ForTest();
  AgentInfo* fresh = ac_create();
  EXPECT_EQ(common_agent_init(nullptr, fresh), 0);  // nothing recorded: the default file is read
  EXPECT_STREQ(agent_getenv(fresh, "Own"), "mine");
  ac_destroy(fresh);
}

TEST_F(AgentConfig, SyntaxErrorsNameTheLine) {
  std::string path = file("A=b\nFilter:\nFilterCache:Nope=x\nPreFilter:Bad=1\nFilter:Class=Ok\n");
  testing::internal::CaptureStdout();
  ASSERT_EQ(mox_agent_init(path.c_str()), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Configuration file syntax error in Filter:, line 2 ignored\n"), std::string::npos);
  EXPECT_NE(out.find("Configuration file syntax error in FilterCache:, line 3 ignored\n"), std::string::npos);
  EXPECT_NE(out.find("Configuration file syntax error in PreFilter:, line 4 ignored\n"), std::string::npos);
  EXPECT_EQ(gglobal_agent_info()->event_filters->count, 1);
  EXPECT_EQ(gglobal_agent_info()->cache_filters->count, 0);
  EXPECT_EQ(gglobal_agent_info()->pre_filters->count, 0);
}

TEST_F(AgentConfig, DiagnosticsFileFromConfiguration) {
  std::string log = root_.file("/var/log/ed.log");
  root_.write("/var/log/ed.log", "");
  root_.write("/etc/diag", "Highest_level trace2\nmox_ed ed_agent_util trace2 " + log + "\n");
  std::string path = file("A=b\ned_diag_config_file=" + root_.file("/etc/diag") + "\nBufferEvents=YES\n");
  ASSERT_EQ(mox_agent_init(path.c_str()), 0);
  EXPECT_EQ(std::string(ac_diag_config_file()), root_.file("/etc/diag"));
  mox_buffer_init(nullptr);
  std::string text = root_.read("/var/log/ed.log");
  EXPECT_NE(text.find("Diagnostics initialized using"), std::string::npos);
  EXPECT_NE(text.find("Setting buffer events 1"), std::string::npos);
}

TEST_F(AgentConfig, DiagnosticsFileKeyWinsOverTheFallback) {
  std::string log = root_.file("/var/log/ed.log");
  root_.write("/var/log/ed.log", "");
  root_.write("/etc/diag", "Highest_level trace2\nmox_ed ed_agent_util trace2 " + log + "\n");
  EXPECT_EQ(common_agent_init(nullptr, nullptr), 0);  // no file: the working-folder fallback
  EXPECT_STREQ(ac_diag_config_file(), "./.ed_diag_config");
  std::string first = file("ed_diag_config_file=" + root_.file("/etc/diag") + "\ned_diag_config_file=/other\n");
  ASSERT_EQ(mox_agent_init(first.c_str()), 0);
  EXPECT_EQ(std::string(ac_diag_config_file()), root_.file("/etc/diag"));
  EXPECT_NE(root_.read("/var/log/ed.log").find("Diagnostics initialized using"), std::string::npos);
  AgentInfo* h = ac_create();
  EXPECT_EQ(common_agent_init(root_.file("/etc/absent.conf").c_str(), h), 0);
  EXPECT_EQ(std::string(ac_diag_config_file()), root_.file("/etc/diag"));  // kept
  ac_destroy(h);
}

TEST_F(AgentConfig, HandleKeysWithTheirDefaults) {
  struct Case {
    const char* lines;
    AgentHandleSettings expect;
  } cases[] = {
      {"", {120, 0, 0, 0, 0, 0, 0, 0}},
      {"RetryInterval=0\nPingTimeout=5\n", {120, 5, 3, 0, 0, 0, 0, 0}},
      {"RetryInterval=30\nPingTimeout=5\nNumberOfPingCalls=7\n", {30, 5, 7, 0, 0, 0, 0, 0}},
      {"NumberOfPingCalls=7\n", {120, 0, 7, 0, 0, 0, 0, 0}},
      {"TestMode=yes\nInMoxServer=YES\nNO_UTF8_CONVERSION=Yessir\nUseStateCorrelation=y\nPre37Server=YES\n",
       {120, 0, 0, 1, 1, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    AgentInfo* info = ac_create();
    ASSERT_EQ(common_agent_init(file(c.lines).c_str(), info), 0);
    AgentHandleSettings got;
    ac_handle_settings(info, &got);
    EXPECT_EQ(got.retry_interval, c.expect.retry_interval) << c.lines;
    EXPECT_EQ(got.ping_timeout, c.expect.ping_timeout) << c.lines;
    EXPECT_EQ(got.ping_calls, c.expect.ping_calls) << c.lines;
    EXPECT_EQ(got.test_mode, c.expect.test_mode) << c.lines;
    EXPECT_EQ(got.in_mox_server, c.expect.in_mox_server) << c.lines;
    EXPECT_EQ(got.no_utf8_conversion, c.expect.no_utf8_conversion) << c.lines;
    EXPECT_EQ(got.use_state_correlation, c.expect.use_state_correlation) << c.lines;
    EXPECT_EQ(got.pre37_server, c.expect.pre37_server) << c.lines;
    ac_destroy(info);
  }
  AgentInfo* info = ac_create();
  ASSERT_EQ(common_agent_init(file("ServerLocation=h1,h2\nStateCorrelationConfigURL=file:/x\n"
                                   "PREPEND_JVMPATH=/j\nPre37ServerEncoding=CP037\nTransportList=a,b\n").c_str(), info), 0);
  EXPECT_STREQ(agent_getenv(info, "StateCorrelationConfigURL"), "file:/x");
  EXPECT_STREQ(agent_getenv(info, "PREPEND_JVMPATH"), "/j");
  EXPECT_STREQ(agent_getenv(info, "Pre37ServerEncoding"), "CP037");
  legacy_check(info, 1);
  EXPECT_STREQ(agent_getenv(info, "TransportList"), "a,b");  // present: left alone
  ac_destroy(info);
}

TEST_F(AgentConfig, TransportDefaultsAndListing) {
  AgentInfo* info = ac_create();
  legacy_check(info, 1);
  EXPECT_STREQ(agent_getenv(info, "TransportList"), "_krtlegacy_tr");
  EXPECT_STREQ(agent_getenv(info, "_krtlegacy_trType"), "SOCKET");
  testmode_override(info);
  EXPECT_STREQ(agent_getenv(info, "TransportList"), "_krtsys_tr");
  EXPECT_STREQ(agent_getenv(info, "_krtsys_trType"), "FILE");
  legacy_check(info, 1);
  EXPECT_STREQ(agent_getenv(info, "TransportList"), "_krtsys_tr");
  char* all = mox_agent_getallenv(info);
  EXPECT_STREQ(all, " _krtlegacy_trType=SOCKET\n TransportList=_krtsys_tr\n _krtsys_trType=FILE\n");
  free(all);
  testing::internal::CaptureStdout();
  mox_add_filter(info, "Class=A;x=re:'^y'", ED_FILTER_SUBMISSION);
  mox_agent_listenv_r(info, "T");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nT-----\nbuffer_info\n"), std::string::npos);
  EXPECT_NE(out.find("3 Environment Variables\n[000]  _krtlegacy_trType=SOCKET\n"), std::string::npos);
  EXPECT_NE(out.find("filter [00.01]  n:[x] v:[NULL] r:[^y] e:[SET]\n"), std::string::npos);
  EXPECT_NE(out.find("mox_event_filters       1 elements\n"), std::string::npos);
  ac_destroy(info);
}

}  // namespace
