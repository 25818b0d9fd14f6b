// The payload layouts of requests, replicated state, the master's time and migration: the bytes
// each writer gives, and readers that refuse whatever runs past the payload.
#include "daemon/core/peer_payloads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace {

// The bytes a writer gives (it is called with the length it fills in).
template <class Write>
std::string bytesOf(Write write) {
  // The writer hands over a buffer that is released with std::free, so its bytes are copied out
  // first. The copy goes by len, because the payloads hold zero bytes that would end a C string
  // early.
  int len = 0;
  char* data = write(&len);
  std::string s(data, static_cast<size_t>(len));
  std::free(data);
  return s;
}

// Copies the value as it lies in memory, so these bytes are little-endian on a little-endian host,
// which the literal header bytes in sampleBytes assume as well. The explicit size keeps the zero
// bytes: le32(7) is 07 00 00 00.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string le64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

// sampleBytes spells out the same values by hand, so a change here needs the matching change there
// and in the offsets 44, 57 and 86 at which the refusal tests cut.
SendReqPayload sampleRequest() {
  SendReqPayload p;
  p.handle.header[0] = 0x0001;
  p.handle.header[1] = 0x0011;
  p.handle.word[0] = 0;
  p.handle.word[1] = 0x101;
  p.handle.word[2] = 0;
  p.handle.word[3] = 7;
  p.priority = 1;
  p.action = 2;
  p.token = {0x101, {5, 6}};
  p.source = "Operator";
  p.nodeIds = {1, 2};
  p.userID = "root";
  // With the user fields, an empty text still takes five bytes on the wire: the length 1 and the
  // NUL.
  p.comments = "";
  return p;
}

// The request above as it goes on the wire, without and with the user fields.
std::string sampleBytes(bool withUser) {
  std::string b("\x01\x00\x11\x00", 4);
  b += le32(0) + le32(0x101) + le32(0) + le32(7);
  b += le32(1) + le32(2);
  // The token starts at offset 28, after 20 bytes of handle and 8 of priority and action. It ends
  // at 44, where the source length stands.
  b += le64(0x101) + le32(5) + le32(6);
  // A text's length counts its NUL: "Operator" has 8 characters and goes out as 9 bytes, which
  // puts the node count at 48 + 9 = 57.
  b += le32(9) + std::string("Operator\0", 9);
  b += le32(2) + le64(1) + le64(2);
  if (withUser) b += le32(5) + std::string("root\0", 5) + le32(1) + std::string("\0", 1);
  return b;
}

TEST(SendReqPayload, WritesTheFieldsInOrderAndReadsThemBack) {
  for (bool withUser : {false, true}) {
    SCOPED_TRACE(withUser);
    std::string wire = bytesOf([&](int* len) { return encodeSendReq(sampleRequest(), withUser, len); });
    EXPECT_EQ(wire, sampleBytes(withUser));
    // Without the user fields: 44 + (4 + 9) for the source + (4 + 2 * 8) for the nodes = 77. The
    // user adds 4 + 5 and the empty comment 4 + 1, giving 91.
    EXPECT_EQ(wire.size(), withUser ? 91u : 77u);
    SendReqPayload back;
    ASSERT_TRUE(decodeSendReq(wire.data(), wire.size(), withUser, &back));
    EXPECT_EQ(back.source, "Operator");
    EXPECT_EQ(back.nodeIds, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(back.token.nodeID, 0x101u);
    EXPECT_EQ(back.token.time[1], 6u);
    EXPECT_EQ(back.action, 2u);
    EXPECT_EQ(back.userID, withUser ? "root" : "");
    EXPECT_TRUE(cu_rsrcs_are_same_1(back.handle, sampleRequest().handle));
    // Bytes behind the last field are not read.
    std::string longer = wire + "trailing";
    ASSERT_TRUE(decodeSendReq(longer.data(), longer.size(), withUser, &back));
    EXPECT_EQ(back.source, "Operator");
  }
}

TEST(SendReqPayload, ATextEndsAtItsFirstNulWithinItsLength) {
  std::string b = sampleBytes(false);
  // A source length of 4 over "Oper" without NUL: the text is what the length covers.
  std::string cut = b.substr(0, 44) + le32(4) + "Oper" + le32(0);
  SendReqPayload p;
  ASSERT_TRUE(decodeSendReq(cut.data(), cut.size(), false, &p));
  EXPECT_EQ(p.source, "Oper");
  // The text stops at the NUL, yet the reader has to step over all 6 bytes. If it went on right
  // behind the NUL, it would take "rat" and a zero byte as the node count, 0x00746172, and refuse
  // the payload.
  std::string inner = b.substr(0, 44) + le32(6) + std::string("Op\0rat", 6) + le32(0);
  ASSERT_TRUE(decodeSendReq(inner.data(), inner.size(), false, &p));
  EXPECT_EQ(p.source, "Op");
}

TEST(SendReqPayload, LengthsAndCountsPastTheEndAreRefused) {
  std::string b = sampleBytes(true);
  // A refusal counts only if the output is untouched too: "kept" must survive, so a reader that
  // fills the source before it finds a later field bad fails here.
  auto refused = [](const std::string& wire, bool withUser) {
    SendReqPayload p;
    p.source = "kept";
    bool ok = decodeSendReq(wire.data(), wire.size(), withUser, &p);
    return !ok && p.source == "kept";
  };
  std::string hugeSource = b.substr(0, 44) + le32(0xFFFFFFFF) + b.substr(48);
  // 0x20000000 ids of 8 bytes make 2^32 bytes, which is 0 in 32-bit arithmetic. A size check done
  // in 32 bits would let this count through.
  std::string hugeCount = b.substr(0, 57) + le32(0x20000000) + b.substr(61);
  // The comment length sits at 77 + 9 = 86. 0x7FFFFFFF is the largest positive 32-bit int, so
  // adding it to an offset in that type would overflow.
  std::string hugeComment = b.substr(0, 86) + le32(0x7FFFFFFF) + b.substr(90);
  EXPECT_TRUE(refused(hugeSource, true));
  EXPECT_TRUE(refused(hugeCount, false));
  EXPECT_TRUE(refused(hugeComment, true));
  // With the user fields required, a payload without them is refused; without, it is read.
  std::string old = sampleBytes(false);
  EXPECT_TRUE(refused(old, true));
  EXPECT_FALSE(refused(old, false));
  // An empty payload has to be refused before the null output is used.
  EXPECT_FALSE(decodeSendReq(nullptr, 0, false, nullptr));
}

TEST(StateReplPayload, CountThenThirtyTwoBytesARecord) {
  zq_resource_handle_t h = cu_make_resource_handle_1(17, 1, 0x101, 3, false);
  std::vector<StateReplication> one{StateReplication(h, 1, 2, 0x10)};
  std::string wire = bytesOf([&](int* len) { return encodeStateRepl(one, len); });
  // 4 bytes of count and one record: 20 of handle and three 4-byte fields, 32 together. The 70
  // records below take 4 + 70 * 32 = 2244.
  ASSERT_EQ(wire.size(), 36u);
  EXPECT_EQ(wire.substr(0, 4), le32(1));
  EXPECT_EQ(std::memcmp(wire.data() + 4, &h, 20), 0);
  EXPECT_EQ(wire.substr(24), le32(1) + le32(2) + le32(0x10));
  std::vector<StateReplication> many(70, StateReplication(h, 2, 1, 0));
  EXPECT_EQ(bytesOf([&](int* len) { return encodeStateRepl(many, len); }).size(), 2244u);
  std::vector<StateReplication> back;
  ASSERT_TRUE(decodeStateRepl(wire.data(), wire.size(), &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].flag, 0x10u);
  EXPECT_TRUE(cu_rsrcs_are_same_1(back[0].rsrcHndl, h));
  // A count the payload does not hold.
  std::string lying = le32(2) + wire.substr(4);
  // Two records would need 68 bytes and there are 36. The vector still holds the record read
  // before, so a refusal does not clear it.
  EXPECT_FALSE(decodeStateRepl(lying.data(), lying.size(), &back));
  EXPECT_EQ(back.size(), 1u);
  std::string huge = le32(0xFFFFFFFF) + wire.substr(4);
  // Taken as a signed 32-bit number this count is -1, and -1 * 32 + 4 = -28 would pass as less
  // than 36.
  EXPECT_FALSE(decodeStateRepl(huge.data(), huge.size(), &back));
}

TEST(TimeSynchPayload, TheTimeTextWithItsNul) {
  time_t t = 0;
  char text[32];
  ctime_r(&t, text);
  // ctime_r gives 24 characters, a newline and the NUL. The local time zone may change the text
  // but not this length.
  EXPECT_EQ(timeSynchLength(text), 26u);
  std::string got;
  ASSERT_TRUE(decodeTimeSynch(text, 26, &got));
  EXPECT_EQ(got, text);
  EXPECT_FALSE(decodeTimeSynch(text, 25, &got));  // no NUL within the payload
  std::string endless(200, 'x');
  EXPECT_FALSE(decodeTimeSynch(endless.data(), endless.size(), &got));
}

TEST(MigrationPayloads, FixedRecords) {
  MigrationRequest m = makeMigrationRequest(0x02020001);
  // The struct's own bytes serve as the payload, so the comparison fixes its layout at 36 bytes
  // and demands zeros in the 28 behind the first two words.
  std::string wire(reinterpret_cast<const char*>(&m), sizeof m);
  EXPECT_EQ(wire, le32(1) + le32(0x02020001) + std::string(28, '\0'));
  MigrationRequest back{};
  ASSERT_TRUE(decodeMigrate(wire.data(), wire.size(), &back));
  EXPECT_EQ(back.proposedDROMA_AVN, 0x02020001u);
  INVinfo_t ivn{3, 0x02010000};
  std::string ivnWire(reinterpret_cast<const char*>(&ivn), sizeof ivn);
  EXPECT_EQ(ivnWire, le32(3) + le32(0x02010000));
  INVinfo_t ivnBack{};
  ASSERT_TRUE(decodeSendIVN(ivnWire.data(), ivnWire.size(), &ivnBack));
  EXPECT_EQ(ivnBack.vIVN, 0x02010000u);
}

// Every payload cut short anywhere is refused.
TEST(PeerPayloads, EveryTruncationIsRefused) {
  std::vector<StateReplication> two(2);
  MigrationRequest m = makeMigrationRequest(0x02010000);
  INVinfo_t ivn{1, 2};
  struct Case {
    const char* name;
    std::string full;
    std::function<bool(const char*, size_t)> read;
  } cases[] = {
      {"SENDREQ", sampleBytes(false),
       [](const char* d, size_t n) { SendReqPayload p; return decodeSendReq(d, n, false, &p); }},
      {"SENDREQ with user", sampleBytes(true),
       [](const char* d, size_t n) { SendReqPayload p; return decodeSendReq(d, n, true, &p); }},
      {"STATE_REPL", bytesOf([&](int* len) { return encodeStateRepl(two, len); }),
       [](const char* d, size_t n) { std::vector<StateReplication> v; return decodeStateRepl(d, n, &v); }},
      {"MIGRATE", std::string(reinterpret_cast<const char*>(&m), sizeof m),
       [](const char* d, size_t n) { MigrationRequest r; return decodeMigrate(d, n, &r); }},
      {"SENDIVN", std::string(reinterpret_cast<const char*>(&ivn), sizeof ivn),
       [](const char* d, size_t n) { INVinfo_t r; return decodeSendIVN(d, n, &r); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole payload must be accepted first; otherwise a reader that refuses everything would
    // pass the loop below.
    ASSERT_TRUE(c.read(c.full.data(), c.full.size()));
    // Some cuts end on a field boundary and look complete: 36 bytes of STATE_REPL hold one whole
    // record while the count says 2, and 77 bytes of the request with user are a valid request
    // without one.
    for (size_t n = 0; n < c.full.size(); ++n) {
      // A buffer of exactly n bytes, so that a read past it is caught by the address checker.
      std::unique_ptr<char[]> cut(new char[n > 0 ? n : 1]);
      std::memcpy(cut.get(), c.full.data(), n);
      EXPECT_FALSE(c.read(cut.get(), n)) << n;
    }
  }
}

}  // namespace
