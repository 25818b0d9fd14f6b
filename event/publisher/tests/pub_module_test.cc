// Publisher modules and plug-ins: parameters, loading through the three entry points, the
// failures 21 to 25, and where libraries may come from.
#include <gtest/gtest.h>

#include <filesystem>

#include "event/publisher/pub_error.h"
#include "event/publisher/pub_module.h"
#include "event/publisher/pub_trace.h"
#include "event/publisher/tests/pub_test_support.h"

namespace {

class Module : public ::testing::Test {
 protected:
  void SetUp() override {
    pubtest::clearSysMsgs();
    for (const char* p : {ZQ_TEST_PLUGIN, ZQ_TEST_PLUGIN_NOENTRY}) {
      std::filesystem::create_directories(std::filesystem::path(root.file(p)).parent_path());
      std::filesystem::copy_file(p, root.file(p), std::filesystem::copy_options::overwrite_existing);
    }
    root.write("/etc/m.conf", "x");
    // A library that other users may write.
    std::filesystem::create_directories(root.file("/lib"));
    std::filesystem::copy_file(ZQ_TEST_PLUGIN, root.file("/lib/open.so"), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(root.file("/lib/open.so"), std::filesystem::perms::all);
  }
  PubModule& make(const char* name, const char* library, const char* config = "/etc/m.conf") {
    module = std::make_unique<PubModule>();
    module->setPublisherName(name);
    if (library != nullptr) module->addParam("LIBRARYPATH", library);
    if (config != nullptr) module->addParam("CONFIGPATH", config);
    return *module;
  }
  int loadError(PubModule& m, std::string* details = nullptr) {
    try {
      m.initDLL();
    } catch (PubError& e) {
      if (details != nullptr) *details = e.getDetails();
      return e.getRetCodeReason();
    }
    return 0;
  }
  zq::testing::TempRoot root;
  std::unique_ptr<PubModule> module;
};

TEST_F(Module, Parameters) {
  PubModule& m = make("M", nullptr, nullptr);
  m.addParam("K", "first");
  m.addParam("K", "second");
  m.addParam("", "v");
  m.addParam("E", "");
  EXPECT_STREQ(m.getParam("K"), "first");
  EXPECT_EQ(m.getParam("E"), nullptr);
  EXPECT_EQ(m.getParam("k"), nullptr);
  for (int i = 0; i < 20; ++i) m.addParam(("P" + std::to_string(i)).c_str(), "v");
  EXPECT_EQ(m.getParamNumber(), PubModule::cv_maxParameters);
  EXPECT_EQ(m.getParam("P13"), nullptr);  // the 16th is refused
}

TEST_F(Module, LoadFailuresTable) {
  struct {
    const char* name;
    const char* library;
    const char* config;
    int rc;
    const char* details;
    int sysmsg;
  } cases[] = {
      {"M", nullptr, "/etc/m.conf", 21, "Parameter: LibraryPath= not found in config file.\n", 21},
      {"M", ZQ_TEST_PLUGIN, nullptr, 21, "Parameter: ConfigPath= not found in config file.\n", 21},
      {"M", ZQ_TEST_PLUGIN, "/etc/none.conf", 25, "Can't open file: /etc/none.conf", 25},
      {"M", "relative/lib.so", "/etc/m.conf", 24, nullptr, 24},
      {"M", "/no/such/lib.so", "/etc/m.conf", 24, nullptr, 24},
      {"M", "/../../elsewhere/lib.so", "/etc/m.conf", 24, "Plugin Library: '/../../elsewhere/lib.so' leaves the install root.\n", 24},
      {"M", "/lib/open.so", "/etc/m.conf", 24, "Plugin Library: '/lib/open.so' is not trusted: it is writable by others.\n", 24},
      {"RMC", ZQ_TEST_PLUGIN, nullptr, 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    pubtest::clearSysMsgs();
    std::string details;
    EXPECT_EQ(loadError(make(c.name, c.library, c.config), &details), c.rc) << c.name << " " << (c.library ? c.library : "-");
    if (c.details != nullptr) {
      EXPECT_EQ(details, c.details);
    }
    if (c.sysmsg != 0) {
      EXPECT_TRUE(pubtest::hasSysMsg(c.sysmsg));
    }
    EXPECT_EQ(module->isEnabled(), c.rc == 0 ? 1 : 0);
  }
}

TEST_F(Module, InitRefusedAndMissingEntryPoint) {
  PubModule& refused = make("M", ZQ_TEST_PLUGIN);
  refused.addParam("FAIL", "init");
  std::string details;
  EXPECT_EQ(loadError(refused, &details), 23);
  EXPECT_EQ(details, std::string("Plugin Library: '") + ZQ_TEST_PLUGIN + "' could not be initialized.\n");
  EXPECT_FALSE(refused.isEnabled());
  EXPECT_NO_THROW(refused.publish(nullptr));  // a disabled module publishes nothing

  PubModule& noentry = make("M", ZQ_TEST_PLUGIN_NOENTRY);
  ASSERT_EQ(loadError(noentry), 0);
  EXPECT_TRUE(noentry.isEnabled());
  try {
    noentry.publish(nullptr);
    FAIL();
  } catch (PubError& e) {
    EXPECT_STREQ(e.getDetails(), "Function not found in DLL.\n");
  }
  try {
    noentry.publish(nullptr);
    FAIL();
  } catch (PubError& e) {
    EXPECT_STREQ(e.getDetails(), "DLL not initialized.\n");
  }
  EXPECT_THROW(noentry.destroyDLL(), PubError);
  EXPECT_FALSE(noentry.isEnabled());
}

TEST_F(Module, PublishFailureAndUnload) {
  PubModule& m = make("M", ZQ_TEST_PLUGIN);
  m.addParam("FAIL", "publish");
  ASSERT_EQ(loadError(m), 0);
  EXPECT_NE(m.getPublisher(), nullptr);
  try {
    m.publish(nullptr);
    FAIL();
  } catch (PubError& e) {
    EXPECT_EQ(e.getRetCodeReason(), 24);
    EXPECT_EQ(std::string(e.getDetails()), std::string("Plugin Library: '") + ZQ_TEST_PLUGIN + "' failed.\n");
  }
  m.destroyDLL();
  EXPECT_FALSE(m.isEnabled());
  EXPECT_EQ(m.getPublisher(), nullptr);  // the plug-in's destroy ran
}

// Every initialisation of a plug-in meets one destroy, and its library is closed, whichever way
// the module ends.
TEST_F(Module, EveryInitialisationMeetsOneDestroyAndTheLibraryCloses) {
  const std::string library = root.file(ZQ_TEST_PLUGIN);
  const int before = pubtest::livePlugins();
  PubModule& refused = make("M", ZQ_TEST_PLUGIN);
  refused.addParam("FAIL", "init");
  EXPECT_EQ(loadError(refused), 23);
  EXPECT_FALSE(pubtest::libraryLoaded(library));

  PubModule& m = make("M", ZQ_TEST_PLUGIN);
  ASSERT_EQ(loadError(m), 0);
  EXPECT_EQ(pubtest::livePlugins(), before + 1);
  EXPECT_TRUE(pubtest::libraryLoaded(library));
  m.enable(0);  // as the scheduler does after a failing publish
  ASSERT_EQ(loadError(m), 0);
  EXPECT_EQ(pubtest::livePlugins(), before + 1);  // the first one was destroyed before the second init
  module.reset();
  EXPECT_EQ(pubtest::livePlugins(), before);
  EXPECT_FALSE(pubtest::libraryLoaded(library));
}

}  // namespace
