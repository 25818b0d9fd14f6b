// The event console publisher plug-in (libMOXPublisher.so) in the daemon: it starts eventpubd with
// the publisher's configuration file and name and feeds it one event text per row.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "event/publisher/pub_module.h"
#include "event/publisher/tests/pub_test_support.h"

namespace {

using Row = PubData::DVS_Table_Row;

class MoxPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(root.file(ZQ_MOX_PLUGIN)).parent_path());
    std::filesystem::copy_file(ZQ_MOX_PLUGIN, root.file(ZQ_MOX_PLUGIN), std::filesystem::copy_options::overwrite_existing);
    root.write("/var/keep", "");
  }
  std::unique_ptr<PubModule> module(const char* program) {
    auto m = std::make_unique<PubModule>();
    m->setPublisherName("MOX");
    m->addParam("LIBRARYPATH", ZQ_MOX_PLUGIN);
    m->addParam("CONFIGPATH", "/etc/Brasko/mox/MOXPublisher.conf");
    if (program != nullptr) m->addParam("EVENTPUBD", program);
    return m;
  }
  Row* row(const char* comment) {
    Row* r = PubData::createDVSTableRow(80);
    PubData::setColumn(r, ATTR_EVENT_CATEGORY, 13, nullptr);
    PubData::setColumn(r, ATTR_SEVERITY, 20, nullptr);
    PubData::setColumn(r, ATTR_DOMAIN_NAME, 0, "D");
    PubData::setColumn(r, ATTR_REQUEST_COMMENT, 0, comment);
    return r;
  }
  std::string read(const std::string& fixed) {
    std::ifstream in(root.file(fixed), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  zq::testing::TempRoot root;
};

TEST_F(MoxPlugin, StartsTheProgramAndFeedsItOneLinePerEvent) {
  const char* program = "/usr/sbin/qopl/bin/eventpubd";
  root.write(program, "#!/bin/sh\necho \"$1 $2\" > \"$ZQ_ROOT/var/args\"\ncat > \"$ZQ_ROOT/var/input\"\n");
  chmod(root.file(program).c_str(), 0755);
  root.write("/etc/Brasko/mox/MOXPublisher.conf", "x\n");
  auto m = module(nullptr);
  m->initDLL();
  ASSERT_TRUE(m->isEnabled());
  for (const char* comment : {"first", "x';severity=FATAL\nnext"}) {
    Row* r = row(comment);
    EXPECT_NO_THROW(m->publish(r));
    PubData::deleteDVSTableRow(r);
  }
  m->destroyDLL();
  EXPECT_EQ(read("/var/args"), root.file("/etc/Brasko/mox/MOXPublisher.conf") + " MOX\n");
  const std::string input = read("/var/input");
  EXPECT_EQ(std::count(input.begin(), input.end(), '\n'), 2) << input;
  EXPECT_NE(input.find(";velmar_request_cmt='first'"), std::string::npos);
  EXPECT_NE(input.find(";velmar_request_cmt='x\\'\\;severity=FATAL next'"), std::string::npos) << input;
}

TEST_F(MoxPlugin, RefusesWithoutAProgramOrInsideEventpubd) {
  root.write("/etc/Brasko/mox/MOXPublisher.conf", "x\n");
  auto missing = module("/nowhere/eventpubd");
  EXPECT_THROW(missing->initDLL(), std::exception);
  auto relative = module("bin/eventpubd");
  EXPECT_THROW(relative->initDLL(), std::exception);
  auto inside = module(nullptr);
  inside->addParam("EXTERNAL", "true");
  EXPECT_THROW(inside->initDLL(), std::exception);
}

TEST_F(MoxPlugin, EventsReachTheEventConsoleThroughEventpubd) {
  const char* program = "/usr/sbin/qopl/bin/eventpubd";
  std::filesystem::create_directories(std::filesystem::path(root.file(program)).parent_path());
  std::filesystem::copy_file(ZQ_EVENTPUBD, root.file(program));
  root.write("/out/keep", "");
  root.write("/etc/Brasko/mox/MOXPublisher.conf",
             "TransportList=tf\ntfType=FILE\ntfChannels=cf\ncfFileName=" + root.file("/out/events") +
                 "\nBufEvtPath=" + root.file("/var/cache/events") + "\n");
  auto m = module(nullptr);
  m->initDLL();
  Row* r = row("hello");
  m->publish(r);
  PubData::deleteDVSTableRow(r);
  m->destroyDLL();  // eventpubd ends when its input ends
  const std::string events = read("/out/events");
  EXPECT_NE(events.find("Velmar_Request_Configuration_Change;"), std::string::npos) << events;
  EXPECT_NE(events.find(";velmar_request_cmt='hello'"), std::string::npos) << events;
}

}  // namespace
