/*
 * Tests the conversions between status bits and their numbers, and the interned texts that the
 * logic classes keep in static handles. The conversions need no preparation. The texts come from
 * acquireHandles, which needs a live Structure part to hold the entries, and releaseHandles has to
 * run before that part goes.
 */
#include "engine/base/qel_logic.h"

#include <gtest/gtest.h>

#include "engine/base/qel_mem_part.h"

namespace {

using L = QelLogic;

TEST(QelLogicTest, BitsAndNumbers) {
  using O = L::ObservedStatus;
  using B = L::BindingStatus;
  using D = L::DesiredStatus;
  EXPECT_EQ(O::bit2num(O::Bit::Inhibited), O::Num::Inhibited);
  // 512 + 1024 sets two bits at once, and a combination gives Null rather than the number of
  // either bit. For D, 3 = 1 + 2 does the same.
  EXPECT_EQ(O::bit2num(O::Bit::Value(512 + 1024)), O::Num::Null);
  EXPECT_EQ(B::bit2num(B::Bit::Value(268435456)), B::Num::Excluded);
  EXPECT_EQ(B::bit2num(B::Bit::Value(128)), B::Num::None);
  EXPECT_EQ(D::bit2num(D::Bit::Value(3)), D::Num::Null);
  EXPECT_NE(unsigned(B::Bit::Sacrificed), unsigned(B::Bit::Sacrifical));
  // Going from number to bit and back must return the same number, which fails if two numbers
  // share a bit.
  for (unsigned n = 0; n < O::Num::_TOTAL_; ++n) {
    EXPECT_EQ(O::bit2num(O::num2bit(O::Num::Value(n))), n);
  }
  for (unsigned n = 0; n < B::Num::_TOTAL_; ++n) {
    EXPECT_EQ(B::bit2num(B::num2bit(B::Num::Value(n))), n);
  }
  using Auto = L::AgentRole::GroupAutomater::OrderId;
  using Req = L::AgentRequest::DesiredStatus::OrderId;
  EXPECT_EQ(Auto::convertToRequestOrderId(Auto::MakeAvailable), Req::MakeAvailable);
  EXPECT_EQ(Auto::convertToRequestOrderId(Auto::MakeUnavailable), Req::MakeUnavailable);
  // TriggerBind has no matching request order, so it converts to Null.
  EXPECT_EQ(Auto::convertToRequestOrderId(Auto::TriggerBind), Req::Null);
}

TEST(QelLogicTest, HandlesLiveWithTheStructure) {
  QelPart::Structure structure;
  const unsigned before = structure.numberOfEntries();
  L::acquireHandles();
  // 85 texts plus 13 + 9 + 3 + 2 status texts and 10 request variable ids; some texts repeat.
  EXPECT_GT(structure.numberOfEntries(), before + 100);
  EXPECT_EQ(QelImmStr::getText(L::Relationship::Bind::cv_hId), "bind");
  QelImmStr again("bind", &structure);
  // Interning "bind" again in this part gives the static handle itself, so the shared texts live
  // in this part's dictionary.
  EXPECT_EQ(again.getHandle(), L::Relationship::Bind::cv_hId);
  EXPECT_EQ(QelImmStr::getText(L::ObservedStatus::getText(L::ObservedStatus::Bit::Inhibited)),
            "Inhibited");
  EXPECT_EQ(QelImmStr::getText(L::ObservedStatus::getText(L::ObservedStatus::Bit::Value(1536))),
            "Null");
  EXPECT_EQ(QelImmStr::getText(L::BindingStatus::getText(L::BindingStatus::Num::Waiting)), "Waiting");
  EXPECT_EQ(QelImmStr::getText(L::StartableGroupFlag::getText(L::StartableGroupFlag::Bit::Broken)),
            "Group is broken. Automation role(s) not found.");
  EXPECT_EQ(QelImmStr::getText(L::Group::Mode::getText(L::Group::Mode::Bit::Recovery)),
            "In recovery mode");
  EXPECT_EQ(QelImmStr::getText(L::Relationship::IsScheduling::Disabled::cv_hId),
            "IsScheduling/Disabled");
  EXPECT_EQ(QelImmStr::getText(L::DromaMembersUnbound::cv_hVariableId), "%fd:membersUnbound");
  EXPECT_EQ(QelImmStr::getText(L::History::TimerExpired::cv_hMessage), "QELL6293I Timer expired");
  for (const auto& v : L::Group::DefaultRequest::cv_vars) {
    EXPECT_EQ(v.hText, nullptr);
    EXPECT_EQ(v.uNumber, 0u);
    EXPECT_EQ(QelImmStr::getText(v.hId), v.szId);
  }
  L::releaseHandles();
  // again has its own usage on "bind", which keeps that entry after releaseHandles; the count
  // returns to its starting value only once this is dropped.
  again.setToNull();
  EXPECT_EQ(structure.numberOfEntries(), before);
  // The static handles outlive the part, so releasing also sets them to null and leaves no pointer
  // to a freed entry.
  EXPECT_EQ(L::Relationship::Bind::cv_hId, nullptr);
}

}  // namespace
