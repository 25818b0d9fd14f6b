#include "event_delivery/transport/transport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/transport/file_transport.h"
#include "testing/test_env.h"

namespace {

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_.agent_info = ac_create();
  }
  void TearDown() override {
    for (Transport_t* t : made_) {
      if (t->ops.destroy) t->ops.destroy(t->info);
      destroyTransport_t(t);
    }
    free_transport_names(&handle_);
    ac_destroy(handle_.agent_info);
  }
  void set(const std::string& k, const std::string& v) { ac_set_key_value(handle_.agent_info, k.c_str(), v.c_str()); }
  // A transport of `name` set up the way the controller does it.
  Transport_t* make(const char* name, int kind, void (*setfor)(Transport_t*)) {
    Transport_t* t = newTransport();
    made_.push_back(t);
    t->handle = &handle_;
    t->info->kind = kind;
    TransportDefinition* def = getTransportDefinition(&handle_, name);
    t->info->channel_count = def->channel_count;
    t->info->channel_names = static_cast<char**>(calloc(def->channel_count + 1, sizeof(char*)));
    for (int i = 0; i < def->channel_count; ++i) t->info->channel_names[i] = strdup(def->channel_names[i]);
    t->type = def->type;
    destroyTransportDefinition(def);
    setfor(t);
    t->ops.create(t->info);
    t->ops.init(t->info);
    return t;
  }
  int send(Transport_t* t, const std::string& text) {
    TransportData* d = newTransportData();
    setTransportData_wnull(d, text.data(), static_cast<int>(text.size()));
    int rc = t->ops.send(t->info, d);
    destroyTransportData(d);
    return rc;
  }
  zq::testing::TempRoot root_;
  MoxHandle handle_{};
  std::vector<Transport_t*> made_;
};

TEST_F(TransportTest, ListAndDefinitions) {
  set("TransportList", "  tr1 ,\ttr2 , tr3 ");
  set("tr1Type", "FILE");
  set("tr2Type", "socket");
  set("tr3Type", "MQ");
  set("tr1Channels", " ch1 , ch2");
  set("tr1RetryInterval", "x5");
  set("tr1RetryCount", "3");
  set("ch1Port", "1234");
  ASSERT_EQ(evaluate_transport_list(&handle_), 3);
  EXPECT_STREQ(handle_.transport_names[0], "tr1");
  EXPECT_STREQ(handle_.transport_names[2], "tr3");
  struct { const char* name; int type; } cases[] = {{"tr1", TT_FILE}, {"tr2", TT_NONE}, {"tr3", TT_MQ}, {"none", TT_NONE}};
  for (const auto& c : cases) {
    TransportDefinition* def = getTransportDefinition(&handle_, c.name);
    EXPECT_EQ(def->type, c.type) << c.name;
    destroyTransportDefinition(def);
  }
  TransportDefinition* def = getTransportDefinition(&handle_, "tr1");
  ASSERT_EQ(def->channel_count, 2);
  EXPECT_STREQ(def->channel_names[1], "ch2");
  EXPECT_EQ(def->retry_interval, 0);
  EXPECT_EQ(def->retry_count, 3);
  destroyTransportDefinition(def);
  ChannelDefinition* ch = getChannelDefinition(&handle_, "ch1");
  EXPECT_EQ(ch->pairs->count, 1);
  EXPECT_STREQ(getChannelValue(ch, "Port"), "1234");
  EXPECT_EQ(getChannelValue(ch, "ServerLocation"), nullptr);
  destroyChannelDefinition(ch);
  EXPECT_STREQ(transportToString(TT_CONSOLE), "CONSOLE");
  EXPECT_STREQ(transportToString(9), "unknown");
}

TEST_F(TransportTest, FileSenderTruncatesOnceThenAppends) {
  std::string path = root_.file("/out/events");
  root_.write("/out/events", "old content");
  set("tfType", "FILE");
  set("tfChannels", "cf");
  set("cfFileName", path);
  Transport_t* t = make("tf", MOX_KIND_SENDER, setforFileTransport);
  EXPECT_EQ(send(t, "a;END\n\x01"), 7);
  EXPECT_EQ(send(t, "b;END\n\x01"), 7);
  EXPECT_EQ(root_.read("/out/events"), "a;END\n\x01" "b;END\n\x01");
}

// A symbolic link planted where the file should be is not followed, for writing, appending or
// reading; a file the transport creates is its owner's alone.
TEST_F(TransportTest, FileTransportFollowsNoPlantedLink) {
  const std::string path = root_.file("/out/events"), target = root_.file("/elsewhere");
  struct Case {
    int kind;
    const char* mode;  // "" or a FileMode value (append)
  } cases[] = {{MOX_KIND_SENDER, ""}, {MOX_KIND_SENDER, "a"}, {MOX_KIND_RECEIVER, ""}};
  root_.write("/out/keep", "");
  for (const Case& c : cases) {
    root_.write("/elsewhere", "victim\x01");
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    set("tfType", "FILE");
    set("tfChannels", "cf");
    set("cfFileName", path);
    if (*c.mode) set("cfFileMode", c.mode);
    Transport_t* t = make("tf", c.kind, setforFileTransport);
    EXPECT_EQ(t->ops.open(t->info), 2) << c.kind << c.mode;
    if (c.kind == MOX_KIND_SENDER) {
      EXPECT_EQ(send(t, "evil\x01"), 0) << c.mode;
    }
    EXPECT_EQ(root_.read("/elsewhere"), "victim\x01") << c.kind << c.mode;
  }
  ::unlink(path.c_str());
  Transport_t* fresh = make("tf", MOX_KIND_SENDER, setforFileTransport);
  EXPECT_EQ(send(fresh, "mine\x01"), 5);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(TransportTest, FileUnwritableThenWritableKeepsEarlierEvents) {
  std::string path = root_.file("/out/events");
  root_.write("/out/keep", "");
  set("tfType", "FILE");
  set("tfChannels", "cf");
  set("cfFileName", path);
  Transport_t* t = make("tf", MOX_KIND_SENDER, setforFileTransport);
  EXPECT_EQ(send(t, "one\x01"), 4);
  file_closeTransport(t->info);  // the stream is lost, e.g. the file was moved away
  std::string moved = path + ".moved";
  ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // a folder in its place: unwritable even for root
  EXPECT_EQ(send(t, "two\x01"), 0);
  ASSERT_EQ(rmdir(path.c_str()), 0);
  ASSERT_EQ(rename(moved.c_str(), path.c_str()), 0);
  EXPECT_EQ(send(t, "three\x01"), 6);
  EXPECT_EQ(root_.read("/out/events"), "one\x01three\x01");  // reopening appends
}

TEST_F(TransportTest, FileModeAndDefaultPath) {
  std::string path = root_.file("/out/events");
  root_.write("/out/events", "kept\x01");
  set("tfType", "FILE");
  set("tfChannels", "cf");
  set("cfFileName", path);
  set("cfFileMode", "no");
  Transport_t* t = make("tf", MOX_KIND_SENDER, setforFileTransport);
  EXPECT_EQ(static_cast<FileLocalTr*>(t->info->local)->mode, FILE_MODE_APPEND);
  EXPECT_EQ(send(t, "x\x01"), 2);
  EXPECT_EQ(root_.read("/out/events"), "kept\x01x\x01");
  set("tnType", "FILE");
  Transport_t* bare = make("tn", MOX_KIND_SENDER, setforFileTransport);
  EXPECT_STREQ(static_cast<FileLocalTr*>(bare->info->local)->path, "transport");
  EXPECT_STREQ(static_cast<FileLocalTr*>(bare->info->local)->display_name, "File");
}

TEST_F(TransportTest, FileReceiverReadsEventsUpToSeparator) {
  std::string big(3000, 'z');
  root_.write("/in/events", "first;END\n\x01" + big + "\x01");
  set("trType", "FILE");
  set("trChannels", "cr");
  set("crFileName", root_.file("/in/events"));
  Transport_t* t = make("tr", MOX_KIND_RECEIVER, setforFileTransport);
  TransportData* d = newTransportData();
  EXPECT_EQ(t->ops.receive(t->info, d), 11);
  EXPECT_EQ(std::string(d->data, d->length), "first;END\n\x01");
  EXPECT_EQ(t->ops.receive(t->info, d), 3001);
  EXPECT_EQ(std::string(d->data, d->length), big + "\x01");
  EXPECT_EQ(t->ops.receive(t->info, d), 0);
  destroyTransportData(d);
}

TEST_F(TransportTest, ConsoleFlagsAndOutput) {
  set("tcType", "CONSOLE");
  set("tcChannels", "cc");
  set("ccASCII", "YES");
  set("ccHEX", "yes");
  set("ccName", "Con");
  testing::internal::CaptureStdout();
  Transport_t* t = make("tc", MOX_KIND_SENDER, setforConsoleTransport);
  EXPECT_EQ(send(t, "hello"), 0);
  std::string out = testing::internal::GetCapturedStdout();
  auto* l = static_cast<ConsoleLocalTr*>(t->info->local);
  EXPECT_EQ(l->hex, 0);
  EXPECT_EQ(l->ascii, 1);
  EXPECT_NE(out.find("Working with channel [cc]\n"), std::string::npos);
  EXPECT_NE(out.find("Con: Event: [5] [hello]\n"), std::string::npos);
}

}  // namespace
