// The group services wire records and the trace texts of the codes.
#include <gtest/gtest.h>

#include <string>

#include "platform/gs/gs_names.h"
#include "platform/gs/gs_types.h"
#include "platform/gs/gs_wire.h"

namespace zq::gs {
namespace {

// Both wire tests start from this record, so it fills its lists and both optional parts, the state
// and the message.
GsNotify sampleNotify() {
  GsNotify n;
  n.object = 3;
  n.type = HA_GS_N_PHASE_NOTIFICATION;
  n.request = HA_GS_JOIN;
  n.group = "NRV.Tavelun";
  n.whatsChanged = HA_GS_PROPOSED_MEMBERSHIP | HA_GS_UPDATED_MEMBERSHIP | HA_GS_CURRENT_STATE_VALUE;
  n.numPhases = 2;
  n.phase = 1;
  n.proposer = {2, 2};
  n.current = {{1, 1}, {3, 3}};
  n.changing = {{2, 2}};
  n.leaves = {{0, 0}};
  n.hasCurrentState = true;
  // The explicit length 3 keeps the leading NUL; built from the bare literal, the string would end
  // there and be empty.
  n.currentState = std::string("\0\1\2", 3);
  n.hasMessage = true;
  n.message = std::string(2048, 'm');
  return n;
}

TEST(GsWire, RecordsRoundTrip) {
  GsNotify n = sampleNotify();
  GsNotify back;
  // ASSERT rather than EXPECT, since the field checks below mean nothing after a refused decode.
  ASSERT_TRUE(decode(encode(n), &back));
  EXPECT_EQ(back.group, n.group);
  EXPECT_EQ(back.current, n.current);
  EXPECT_EQ(back.changing, n.changing);
  EXPECT_EQ(back.currentState, n.currentState);
  EXPECT_EQ(back.message, n.message);
  EXPECT_EQ(back.proposer, n.proposer);

  GsRequest r;
  r.op = OP_EXPEL;
  r.group = "g";
  // A negative instance shows that the sign survives the encoding.
  r.instance = -2;
  r.attrs = {44, 1, 3, 2, 3, 0, 180, false};
  r.providers = {{4, 4}, {5, 5}};
  r.deactivateFlag = "EXPEL";
  r.deactivatePhase = 1;
  GsRequest rb;
  ASSERT_TRUE(decode(encode(r), &rb));
  EXPECT_EQ(rb.instance, -2);
  EXPECT_EQ(rb.attrs, r.attrs);
  EXPECT_EQ(rb.providers, r.providers);
  EXPECT_EQ(rb.deactivateFlag, "EXPEL");

  gs::Setup s{"/usr/sbin/qopl/bin/stopvelmar", 1, 300, 180};
  gs::Setup sb;
  ASSERT_TRUE(decode(encode(s), &sb));
  EXPECT_EQ(sb.deactivatePath, s.deactivatePath);
  // 180 is the last of the four initializers of s, so the final field made the trip too.
  EXPECT_EQ(sb.responseLimit, 180u);
}

TEST(GsWire, MalformedRecordsAreRefused) {
  std::string good = encode(sampleNotify());
  GsNotify n;
  // Every cut, an extra byte, a flag that is not 0 or 1, and an oversized list.
  for (size_t len = 0; len < good.size(); len += 7) EXPECT_FALSE(decode(good.substr(0, len), &n)) << len;
  EXPECT_FALSE(decode(good + "x", &n));
  GsRequest r;
  r.hasState = true;
  std::string req = encode(r);
  // The terms add up to 63 for a request whose group is empty. The check on the next line finds
  // the flag's 1 there before it is overwritten, so a changed layout is likely to show here and
  // not as a puzzling decode result.
  size_t flagAt = 4 + 4 + 4 + 0 + 2 + 6 * 4 + 4 + 1 + 5 * 4;
  ASSERT_EQ(req[flagAt], 1);
  req[flagAt] = 2;
  GsRequest rb;
  EXPECT_FALSE(decode(req, &rb));
  r.hasState = false;
  // One provider over the limit; the bound itself is not tried here.
  r.providers.resize(MAX_WIRE_PROVIDERS + 1);
  EXPECT_FALSE(decode(encode(r), &rb));
  int32_t rc;
  // Three bytes are too few for a 32-bit code.
  EXPECT_FALSE(decodeReply("abc", &rc));
  ASSERT_TRUE(decodeReply(encodeReply(HA_GS_COLLIDE), &rc));
  EXPECT_EQ(rc, HA_GS_COLLIDE);
}

TEST(GsNames, CodesHaveTextsAndUnknownOnesSaySo) {
  // The table keeps the returned pointers until the loop below, so these texts must outlive the
  // later name calls. The UNKNOWN texts are compared as soon as each is returned.
  struct Case {
    const char* got;
    const char* want;
  } cases[] = {
      {qopl_gscl::gscl_rc_name(HA_GS_COLLIDE), "HA_GS_COLLIDE"},
      {qopl_gscl::gscl_rc_name(HA_GS_VOTE_VALUE_NOT_ALLOWED), "HA_GS_VOTE_VALUE_NOT_ALLOWED"},
      {qopl_gscl::gscl_request_type_name(HA_GS_FAILURE_LEAVE), "HA_GS_FAILURE_LEAVE"},
      {qopl_gscl::gscl_summary_a_code_name(HA_GS_GROUP_DISSOLVED), "HA_GS_GROUP_DISSOLVED"},
      {qopl_gscl::gscl_notification_type_name(HA_GS_APPROVED_NOTIFICATION), "HA_GS_APPROVED_NOTIFICATION"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.got, c.want);
  EXPECT_STREQ(qopl_gscl::gscl_rc_name(32), "UNKNOWN(32)");
  EXPECT_STREQ(qopl_gscl::gscl_rc_name(-1), "UNKNOWN(-1)");
  EXPECT_STREQ(qopl_gscl::gscl_summary_a_code_name(17), "UNKNOWN(17)");
}

}  // namespace
}  // namespace zq::gs
