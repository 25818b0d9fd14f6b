// The chain of declared trees and its synchronisation into the source "DROMA Resources": a
// declaration stands in for the translation, making one engine resource per tree top.
#include <set>
#include <string>

#include "daemon/bridge/tests/bridge_test_support.h"
#include "engine/core/qel_zolme.h"

namespace bridge_test {
namespace {

class ConfigTest : public BridgeTest {
 protected:
  ConfigTest() {
    startBridge();
    bridge_->setDeclareForTest([this](DROMA_ZOLM& bridge, ResBase* root) {
      const std::string name = root->getName(true);
      declared_.push_back(name);
      if (failing_.count(name) != 0) {
        bridge.setRc(RC_OH_NO);
        return;
      }
      EXPECT_EQ(bridge.engine()->Qel_Ins_Create_Resource(name.c_str()), 0);
    });
  }
  // The trees go before the bridge (a member of the base): their entries leave the chain first.
  ~ConfigTest() override {
    for (Object* tree : {&a_, &b_, &c_}) bridge_->Delete_Configuration(tree);
  }
  // Marks the chain out of date and synchronises it; the result of the sync.
  ZOLM_RC resync() {
    bridge_->setRcForTest(RC_OK);
    declared_.clear();
    bridge_->Sync_Config();
    return bridge_->getRc();
  }
  std::vector<std::string> declared_;
  std::set<std::string> failing_;
  Object a_{"a", ROOT}, b_{"b", ROOT}, c_{"c", ROOT};
};

TEST_F(ConfigTest, EntriesAreKeptOncePerTreeNewestFirst) {
  resync();  // the first sync always runs
  EXPECT_FALSE(bridge_->configSyncNeeded());
  EXPECT_EQ(bridge_->Add_Configuration(&a_), RC_OK);
  EXPECT_TRUE(bridge_->configSyncNeeded());
  EXPECT_TRUE(a_.isTouched());
  resync();
  EXPECT_EQ(bridge_->Add_Configuration(&a_), RC_OK);  // a second time: one entry, flag set again
  EXPECT_TRUE(bridge_->configSyncNeeded());
  bridge_->Add_Configuration(&b_);
  EXPECT_EQ(resync(), RC_OK);
  EXPECT_EQ(declared_, (std::vector<std::string>{"b", "a"}));
  // Deleting a tree that has no entry changes nothing, the flag included.
  EXPECT_EQ(bridge_->Delete_Configuration(&c_), RC_OK);
  EXPECT_FALSE(bridge_->configSyncNeeded());
}

TEST_F(ConfigTest, ASyncDeclaresTheChainAndTheEngineDeletesWhatIsNotDeclaredAgain) {
  bridge_->Add_Configuration(&a_);
  bridge_->Add_Configuration(&b_);
  resync();
  const int32_t token = bridge_->configToken();
  EXPECT_TRUE(hasResource("a"));
  EXPECT_TRUE(hasResource("b"));
  bridge_->Sync_Config();  // no change since: nothing at all
  EXPECT_EQ(bridge_->configToken(), token);
  bridge_->Delete_Configuration(&a_);
  EXPECT_TRUE(bridge_->configSyncNeeded());
  EXPECT_EQ(resync(), RC_OK);
  EXPECT_EQ(bridge_->configToken(), token + 1);
  EXPECT_FALSE(hasResource("a"));
  EXPECT_TRUE(hasResource("b"));
  EXPECT_TRUE(a_.isTouched());  // declared once: the translation keeps the mark
  bridge_->Delete_Configuration(&b_);
  EXPECT_EQ(resync(), RC_OK);  // an empty chain: every tree resource goes
  EXPECT_TRUE(declared_.empty());
  EXPECT_FALSE(hasResource("b"));
  EXPECT_TRUE(traced("Resyncing complete"));
}

TEST_F(ConfigTest, ATreeNeverSyncedClearsItsInUseMarkWhenItGoes) {
  bridge_->Add_Configuration(&a_);
  ASSERT_TRUE(a_.isTouched());
  bridge_->Delete_Configuration(&a_);
  EXPECT_FALSE(a_.isTouched());
}

TEST_F(ConfigTest, AFailedDeclarationStopsTheWalkAndTheUpdateStillCompletes) {
  bridge_->Add_Configuration(&a_);
  bridge_->Add_Configuration(&b_);
  bridge_->Add_Configuration(&c_);
  ASSERT_EQ(resync(), RC_OK);
  ASSERT_EQ(declared_, (std::vector<std::string>{"c", "b", "a"}));
  failing_.insert("b");
  bridge_->Add_Configuration(&a_);  // any change makes the chain out of date
  EXPECT_EQ(resync(), RC_OH_NO);
  EXPECT_EQ(declared_, (std::vector<std::string>{"c", "b"}));
  EXPECT_TRUE(hasResource("c"));
  EXPECT_FALSE(hasResource("b"));
  EXPECT_FALSE(hasResource("a"));  // after the failing one: deleted by the completion
  // A result raised before the sync does not stop the walk.
  failing_.clear();
  bridge_->Add_Configuration(&a_);
  declared_.clear();
  bridge_->setRcForTest(RC_NOGO);
  bridge_->Sync_Config();
  EXPECT_EQ(declared_, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(bridge_->getRc(), RC_NOGO);
}

TEST_F(ConfigTest, AnUpdateThatCannotBeOpenedDeclaresNothing) {
  bridge_->Add_Configuration(&a_);
  ASSERT_EQ(bridge_->engine()->Qel_Ins_Update_Configuration("Other", 1), 0);
  EXPECT_EQ(resync(), RC_OH_NO);
  EXPECT_TRUE(declared_.empty());
  EXPECT_FALSE(bridge_->configSyncNeeded());
  EXPECT_TRUE(traced("Sync_Config: Update_Configuration failed"));
  ASSERT_EQ(bridge_->engine()->Qel_Ins_Complete_Configuration(), 0);
}

TEST_F(ConfigTest, DestroyingTheHeadDestroysTheWholeChain) {
  // The bridge's destructor relies on it; a long chain goes without deep recursion.
  std::vector<std::unique_ptr<Object>> trees;
  for (int i = 0; i < 5000; ++i) {
    trees.push_back(std::make_unique<Object>(("t" + std::to_string(i)).c_str(), ROOT));
    bridge_->Add_Configuration(trees.back().get());
  }
  delete queue_.getBridge();
  queue_.adoptBridgeForTest(new DROMA_ZOLM(&droma_));
  bridge_ = queue_.getBridge();
  for (const auto& t : trees) EXPECT_FALSE(t->isTouched());
}

}  // namespace
}  // namespace bridge_test
