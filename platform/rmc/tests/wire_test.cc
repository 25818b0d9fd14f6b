/*
 * Exercises the message codecs, the framing and the value conversions. The sample builders supply
 * a request that is encoded, decoded and encoded again, and equal bytes count as a faithful round
 * trip. Other tests feed cut, oversized or malformed input and expect a refusal through the
 * result. The value tests go from text to the encoded form and back to printed text.
 */
#include <gtest/gtest.h>

#include "platform/rmc/protocol.h"
#include "platform/rmc/wire_value.h"

namespace zq::wire {
namespace {

// word[2] keeps its default, which the string expected in ValuesConvertForExpressions shows as
// 0x00000000. That string has to change together with these numbers.
HandleBytes sampleHandle() {
  HandleBytes h;
  h.header[0] = 0x4001;
  h.header[1] = 48;
  h.word[0] = 0;
  h.word[1] = 0x1234;
  h.word[3] = 9;
  return h;
}

// Non-default values expose a decoder that skips a field, because encoding the result again would
// write the default and the bytes would differ. The second handle is a default one, and attrs[1]
// nests an array inside a structure.
Request sampleRequest() {
  Request q;
  q.kind = RQ_REG_SELECT;
  q.className = "NRV.Test";
  q.hasHandle = true;
  q.handle = sampleHandle();
  q.handles = {sampleHandle(), HandleBytes{}};
  q.names = {"Name", "OpState"};
  q.ids = {0, 3};
  q.attrs = {{"Name", 0, encText("t1")},
             {"MoveState", 7, encStruct({encUint32(1), encUint64Array({5, 6})})}};
  q.select = "Name==\"t1\"";
  q.expr = "OpState!=OpState@P";
  q.options = 2;
  q.regId = 77;
  q.sd = encStruct({encUint32(1), encHandleArray({sampleHandle()})});
  return q;
}

TEST(Wire, MessagesRoundTripAndTruncationIsRefused) {
  std::string body = encode(sampleRequest());
  Request back;
  ASSERT_TRUE(decode(body, &back));
  EXPECT_EQ(encode(back), body);
  EXPECT_EQ(back.attrs[1].name, "MoveState");
  EXPECT_EQ(back.handle, sampleHandle());
  // Each proper prefix must fail, so no field may be treated as optional at the end of the input.
  // A fresh Request per length keeps one attempt out of the next.
  for (size_t n = 0; n < body.size(); ++n) {
    Request r;
    EXPECT_FALSE(decode(std::string_view(body).substr(0, n), &r)) << n;
  }
  EXPECT_FALSE(decode(body + "x", &back));  // trailing bytes

  Response resp;
  resp.kind = RQ_QDEF_CLASS;
  resp.final = false;
  resp.redirectNode = 0x99;
  Record rec;
  rec.errnum = 0x10008;
  rec.errmsg = "gone";
  rec.className = "NRV.Test";
  rec.attrs = {{"OpState", 1, encUint32(1)}};
  rec.sd = encStruct({encUint32(1)});
  resp.records = {rec, Record{}};
  std::string rb = encode(resp);
  Response rback;
  ASSERT_TRUE(decode(rb, &rback));
  EXPECT_EQ(encode(rback), rb);
  EXPECT_FALSE(rback.final);

  ClassDef c;
  c.name = "NRV.Test";
  c.id = 48;
  c.persResource = {{0, "Name", DT_CHAR_PTR, 0, {}, {}}};
  c.dynResource = {{5, "MoveState", DT_SD_PTR, 0, {"State", "NodeIDs"}, {DT_UINT32, DT_UINT64_ARRAY}}};
  c.resourceActions = {{0, "MovePrepare"}};
  std::vector<ClassDef> defs{c}, dback;
  std::string cb = encode(defs);
  ASSERT_TRUE(decode(cb, &dback));
  EXPECT_EQ(encode(dback), cb);
}

// A group member's copy of a whole registry travels as a peer request's payload and its answer's
// text: with thousands of resources it is several MiB, more than one attribute text may hold.
// Such an answer once failed to decode and its sender was dropped.
TEST(Wire, PeerPayloadsAndAnswersLongerThanATextDecodeUpToTheFrame) {
  const std::string registry(3 * MAX_TEXT + 7, 'r');
  Response answer;
  answer.kind = RQ_PEER;
  answer.records.resize(1);
  answer.records[0].text = registry;
  std::string body = encode(answer);
  ASSERT_TRUE(fitsFrame(body.size()));
  Response back;
  ASSERT_TRUE(decode(body, &back));
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(back.records[0].text, registry);
  EXPECT_FALSE(decode(std::string_view(body).substr(0, body.size() - 1), &back));  // one byte short

  Request ask;
  ask.kind = RQ_PEER;
  ask.action = "ZQ.Program";
  ask.select = registry;
  Request askBack;
  ASSERT_TRUE(decode(encode(ask), &askBack));
  EXPECT_EQ(askBack.select, registry);

  // Other texts keep their bound.
  Response named = answer;
  // The payload moves from text to errmsg with its size unchanged, so the frame bound still holds
  // and the refusal comes from the bound on ordinary texts.
  named.records[0].text.clear();
  named.records[0].errmsg = registry;
  EXPECT_FALSE(decode(encode(named), &back));
  // A length past the frame's bound is refused before anything is read.
  Writer w;
  w.u32(MAX_FRAME + 1);
  Reader r(w.data());
  EXPECT_EQ(r.bytes(), "");
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(fitsFrame(MAX_FRAME));
}

// The fields before the count are written by hand and must follow the order in which a Request is
// decoded. If that layout changes, decode may fail earlier and the test would still pass without
// reaching the count.
TEST(Wire, HugeCountsAreRefusedWithoutAllocating) {
  Writer w;
  w.u32(RQ_ENUMERATE);
  w.str("X");
  w.u16(0);
  w.u8(0);
  w.handle(HandleBytes{});
  w.u32(0xFFFFFFF0u);  // handle count far beyond the input
  Request r;
  EXPECT_FALSE(decode(w.data(), &r));
}

TEST(Wire, FramesDecodeAndRefuseBadLengths) {
  Frame f;
  f.family = FAMILY_RM;
  f.type = MSG_NOTIFY;
  f.seq = 5;
  f.body = "abc";
  std::string bytes = encodeFrame(f);
  Frame g;
  size_t used = 0;
  std::string error;
  // The body abc gives a length field of 11 and 15 bytes in all. Five bytes hold the length but
  // not the rest, so the answer is 0: more input is needed.
  EXPECT_EQ(decodeFrame(std::string_view(bytes).substr(0, 5), &g, &used, &error), 0);
  ASSERT_EQ(decodeFrame(bytes + "zz", &g, &used, &error), 1);
  EXPECT_EQ(used, bytes.size());
  EXPECT_EQ(g.body, "abc");
  EXPECT_EQ(g.seq, 5u);
  std::string huge = bytes;
  // Byte 3 is the highest byte of the little-endian length, which becomes 0x7f00000b. The check
  // after it uses length 2, less than the 8 header bytes that must follow the length.
  huge[3] = '\x7f';
  EXPECT_EQ(decodeFrame(huge, &g, &used, &error), -1);
  EXPECT_EQ(decodeFrame(std::string("\x02\0\0\0", 4), &g, &used, &error), -1);
}

TEST(Wire, ValuesConvertForExpressions) {
  std::vector<std::string> names{"State", "NodeIDs"};
  expr::Value v = toExpr(encStruct({encUint32(2), encUint64Array({7})}), &names);
  ASSERT_EQ(v.kind, expr::Value::Kind::STRUCT);
  ASSERT_NE(v.field("State"), nullptr);
  EXPECT_EQ(v.field("State")->u, 2u);
  EXPECT_EQ(toExpr(encHandle(sampleHandle())).toString(),
            "0x4001 0x0030 0x00000000 0x00001234 0x00000000 0x00000009");
  EXPECT_EQ(toExpr(encInt32(-4)).i, -4);
  EXPECT_EQ(toExpr("\x0c\0\0\0").kind, expr::Value::Kind::NONE);  // type 12 is not a type
  // The encoding is 4 bytes of type, 4 of length and 3 of text; nine bytes leave one character
  // where the length promises three.
  EXPECT_FALSE(validValue(encText("abc").substr(0, 9)));
}

// The shown column is the printed form of the encoded value, not an echo of the input: 0x10 comes
// back as 16, and a text gets quotes only inside a list. It is ignored when ok is false.
TEST(Wire, ValueTextParses) {
  struct Case { uint32_t type; const char* text; bool ok; const char* shown; };
  const Case cases[] = {
      {DT_UINT32, "42", true, "42"},
      {DT_UINT32, "0x10", true, "16"},
      {DT_UINT32, "4294967296", false, ""},
      {DT_UINT32, "-1", false, ""},
      {DT_INT32, "-7", true, "-7"},
      {DT_UINT64, "18446744073709551615", true, "18446744073709551615"},
      {DT_CHAR_PTR, "\"a b\"", true, "a b"},
      {DT_CHAR_PTR, "plain", true, "plain"},
      {DT_RSRC_HANDLE_PTR, "0x4001 0x30 0x0 0x1234 0x0 0x9", true,
       "0x4001 0x0030 0x00000000 0x00001234 0x00000000 0x00000009"},
      {DT_RSRC_HANDLE_PTR, "0x1 0x2", false, ""},
      {DT_UINT32_ARRAY, "{1, 2, 3}", true, "{1, 2, 3}"},
      {DT_UINT32_ARRAY, "{}", true, "{}"},
      {DT_CHAR_PTR_ARRAY, "{\"a,b\", c}", true, "{\"a,b\", \"c\"}"},
      {DT_SD_PTR, "{u32:1, u64[]:{5}, str:x}", true, "{1, {5}, \"x\"}"},
      {DT_SD_PTR, "{1, \"2\"}", true, "{1, \"2\"}"},
      {DT_SD_PTR, "{1, {2}", false, ""},
      {DT_FLOAT64, "1.5", true, "1.5"},
  };
  for (const Case& c : cases) {
    std::string out, error;
    bool ok = parseValueText(c.type, c.text, &out, &error);
    EXPECT_EQ(ok, c.ok) << c.text << " " << error;
    if (ok) {
      EXPECT_TRUE(validValue(out)) << c.text;
      EXPECT_EQ(valueText(out), c.shown) << c.text;
    }
  }
}

}  // namespace
}  // namespace zq::wire
