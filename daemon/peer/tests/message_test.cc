// Peer messages: segmentation of outgoing payloads, reassembly and the refusals of the receiver.
#include "daemon/peer/message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "platform/cu/exception.h"

namespace {

// An outgoing message of n payload bytes (byte k is k mod 251) from node 3.
Message* outgoing(size_t n, MSGID id = SENDDELTAS_MSGID) {
  // With n = 0 the data pointer stays null, which is how an empty message is made.
  char* data = nullptr;
  if (n > 0) {
    data = static_cast<char*>(std::malloc(n));
    // The pattern does not line up with the segments: 2004 mod 251 is 247, so the second segment
    // starts with byte 247 where the first starts with 0. Swapped or repeated segments would show
    // in a comparison.
    for (size_t k = 0; k < n; ++k) data[k] = static_cast<char>(k % 251);
  }
  return new Message(new MsgHdr(daemonContext(), id, 1, 3, false), data, static_cast<int>(n), true, true);
}

std::vector<std::string> segmentsOf(Message& m) {
  std::vector<std::string> out;
  for (;;) {
    ha_gs_provider_message_t seg{};
    bool more = m.sendData(&seg);
    // The segment is stored before the result of sendData is looked at, because the last segment
    // already comes with false. The length check covers a message that has nothing left to send.
    if (seg.gs_length == 0) break;
    out.emplace_back(seg.gs_message, static_cast<size_t>(seg.gs_length));
    delete[] seg.gs_message;
    if (!more) break;
  }
  return out;
}

MsgHdr_t headerOf(const std::string& segment) {
  MsgHdr_t h;
  // The header is copied out, since the bytes of a string need not be aligned for the structure.
  std::memcpy(&h, segment.data(), sizeof h);
  return h;
}

// A segment as a peer writes it: header fields given, payload of n bytes.
std::string segment(uint32_t seg, uint32_t remaining, size_t n) {
  MsgHdr hdr(daemonContext(), SENDCONFIG_MSGID, static_cast<int>(seg), 2, false);
  // The announced remainder is independent of the n bytes appended, so a test can build headers
  // that contradict their payload.
  hdr.setLeft(remaining);
  std::string s(reinterpret_cast<const char*>(&hdr.raw()), sizeof(MsgHdr_t));
  s.append(n, 'x');
  return s;
}

TEST(PeerMessage, HeaderIsTheFixedWireLayout) {
  MsgHdr h(daemonContext(), TIME_SYNCH_MSGID, 1, 7, false);
  const MsgHdr_t& raw = h.raw();
  EXPECT_EQ(raw.LenHdr, 44u);
  EXPECT_EQ(raw.Version, 0x02020001u);
  EXPECT_EQ(raw.MsgID, 10u);
  EXPECT_EQ(raw.SegNumber, 1u);
  EXPECT_EQ(raw.senderID, 7u);
  EXPECT_EQ(raw.remaining, 0u);
  EXPECT_EQ(raw.flag, 0);
  EXPECT_EQ(raw.activeVersion, 0x01010100u);
  EXPECT_EQ(raw.endianness, 1u);  // x86_64
  EXPECT_EQ(getLocalEndian(), 1);
}

TEST(PeerMessage, PayloadsAreCutIntoSegmentsOfAtMost2048Bytes) {
  struct Case {
    size_t payload;
    std::vector<size_t> lengths;
    std::vector<uint32_t> remaining;
  };
  // A segment of 2048 bytes holds the 44-byte header and 2004 of payload. 5120 splits into 2004,
  // 2004 and 1112, so 3116 and then 1112 bytes remain, and the last segment is 1112 + 44 = 1156
  // long.
  const Case cases[] = {
      {0, {44}, {0}},
      {1, {45}, {0}},
      {2004, {2048}, {0}},
      {2005, {2048, 45}, {1, 0}},
      {4008, {2048, 2048}, {2004, 0}},
      {5120, {2048, 2048, 1156}, {3116, 1112, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    Message* m = outgoing(c.payload);
    std::vector<bool> more;
    std::vector<std::string> segs;
    for (size_t k = 0; k < c.lengths.size(); ++k) {
      ha_gs_provider_message_t seg{};
      more.push_back(m->sendData(&seg));
      ASSERT_NE(seg.gs_message, nullptr);
      segs.emplace_back(seg.gs_message, static_cast<size_t>(seg.gs_length));
      delete[] seg.gs_message;
    }
    for (size_t k = 0; k < segs.size(); ++k) {
      EXPECT_EQ(segs[k].size(), c.lengths[k]);
      EXPECT_EQ(headerOf(segs[k]).SegNumber, k + 1);
      EXPECT_EQ(headerOf(segs[k]).remaining, c.remaining[k]);
      // sendData returns true only while another segment follows, so the last one, or the only
      // one, comes with false.
      EXPECT_EQ(more[k], k + 1 < segs.size());
    }
    EXPECT_EQ(m->isMore(), 0u);
    // Sent completely: nothing more, however often asked.
    for (int again = 0; again < 2; ++again) {
      // The length starts at 1 so that the check for 0 proves the call overwrote it.
      ha_gs_provider_message_t seg{1, nullptr};
      EXPECT_FALSE(m->sendData(&seg));
      EXPECT_EQ(seg.gs_length, 0);
      EXPECT_EQ(seg.gs_message, nullptr);
    }
    delete m;
  }
}

TEST(PeerMessage, ResetSendsFromTheFirstSegmentAgain) {
  Message* m = outgoing(2005);
  std::vector<std::string> first = segmentsOf(*m);
  ASSERT_EQ(first.size(), 2u);
  m->reset();
  EXPECT_EQ(m->getOffset(), 0);
  // On an outgoing message isMore() counts the payload bytes still to be sent, which after the
  // reset is the whole payload again.
  EXPECT_EQ(m->isMore(), 2005u);
  // Whole segments are compared, headers included, so the numbering has to start again at 1 as
  // well.
  EXPECT_EQ(segmentsOf(*m), first);
  delete m;
}

TEST(PeerMessage, AnEmptyMessageArrivesCompleteWithoutBuffer) {
  Message* m = outgoing(0, UPDERROR_MSGID);
  std::vector<std::string> segs = segmentsOf(*m);
  // A message without payload still travels as one segment, the bare header, which tells the
  // receiver its id and sender.
  ASSERT_EQ(segs.size(), 1u);
  Message in;
  in.peerMsg(segs[0].data(), static_cast<int>(segs[0].size()));
  EXPECT_EQ(in.isMore(), 0u);
  EXPECT_EQ(in.getLen(), 0);
  EXPECT_EQ(in.getData(), nullptr);
  EXPECT_FALSE(in.getType());
  EXPECT_EQ(in.getHdr()->getMsgID(), UPDERROR_MSGID);
  EXPECT_EQ(in.getHdr()->getSenderID(), 3u);
  delete m;
}

TEST(PeerMessage, LargePayloadsComeBackByteForByte) {
  const size_t n = 1 << 20;
  Message* m = outgoing(n);
  Message in;
  size_t count = 0;
  for (const std::string& s : segmentsOf(*m)) {
    // Before the first segment isMore() is 0 as well, so 0 alone does not tell a finished message
    // from one not yet begun.
    EXPECT_EQ(in.isMore() != 0, count > 0);  // incomplete between the segments
    in.peerMsg(s.data(), static_cast<int>(s.size()));
    ++count;
  }
  // Rounded up, 1048576 bytes make 524 segments: 523 full ones and a last one with 484 bytes.
  EXPECT_EQ(count, (n + 2003) / 2004);
  EXPECT_EQ(in.isMore(), 0u);
  ASSERT_EQ(in.getLen(), static_cast<int>(n));
  EXPECT_EQ(std::memcmp(in.getData(), m->getData(), n), 0);
  // The header kept is that of the latest segment, not the first.
  EXPECT_EQ(in.getHdr()->getSegment(), count);
  delete m;
}

TEST(PeerMessage, ReceiverRefusesMalformedSegmentsAndKeepsWhatItHad) {
  struct Case {
    const char* what;
    std::string before;  // taken in first (may be empty)
    std::string bad;
  };
  std::string foreignOrder = segment(1, 0, 4);
  reinterpret_cast<MsgHdr_t*>(foreignOrder.data())->endianness = 0;
  std::string foreignLength = segment(1, 0, 4);
  reinterpret_cast<MsgHdr_t*>(foreignLength.data())->LenHdr = 40;
  // The size of a message is the payload of its first segment plus what that announces: segment(1,
  // 5, 5) makes 10 bytes, so 2000 more are refused. For the 4 GiB case a 32-bit sum, 0xffffffff +
  // 2004, would wrap to 2003 and look harmless.
  const Case cases[] = {
      {"segment 2 first", "", segment(2, 0, 10)},
      {"43 bytes", "", segment(1, 0, 0).substr(0, 43)},
      {"announced 10, then 2000 more", segment(1, 5, 5), segment(2, 0, 2000)},
      {"a later segment announcing more than was announced", segment(1, 10, 5), segment(2, 20, 5)},
      {"segment 3 after 1", segment(1, 10, 5), segment(3, 0, 5)},
      {"an announcement above the bound", "", segment(1, static_cast<uint32_t>(kMaxPeerMessage), 5)},
      {"an announcement of 4 GiB", "", segment(1, 0xffffffffu, 2004)},
      {"a foreign byte order", "", foreignOrder},
      {"a foreign header length", "", foreignLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Message in;
    if (!c.before.empty()) in.peerMsg(c.before.data(), static_cast<int>(c.before.size()));
    // Length and remainder are noted before the bad segment, since a refusal must change neither.
    // With nothing taken in before, both are 0.
    int len = in.getLen();
    uint32_t more = in.isMore();
    EXPECT_THROW(in.peerMsg(c.bad.data(), static_cast<int>(c.bad.size())), qopl_base::CErrorException);
    EXPECT_EQ(in.getLen(), len);
    EXPECT_EQ(in.isMore(), more);
    // The lock is free again and the message goes on: the right next segment completes it.
    uint32_t next = in.getHdr() != nullptr ? in.getHdr()->getSegment() + 1 : 1;
    // The number comes from the header still kept, so a refused header that had replaced it would
    // make this segment wrong. After segment(1, 10, 5) it is segment 2 with 10 bytes, giving 15.
    // With nothing before, a bare header completes an empty message.
    std::string good = segment(next, 0, more);
    in.peerMsg(good.data(), static_cast<int>(good.size()));
    EXPECT_EQ(in.isMore(), 0u);
    EXPECT_EQ(in.getLen(), len + static_cast<int>(more));
  }
}

TEST(PeerMessage, AFinalNotificationsRepeatOfTheLastSegmentIsRecognised) {
  Message* m = outgoing(2005);
  std::vector<std::string> segs = segmentsOf(*m);
  Message in;
  EXPECT_FALSE(in.isLastSegment(segs[0].data(), static_cast<int>(segs[0].size())));
  in.peerMsg(segs[0].data(), static_cast<int>(segs[0].size()));
  // The comparison is with the segment taken in last, not with the end of the message, so the
  // first one counts while the second is still to come.
  EXPECT_TRUE(in.isLastSegment(segs[0].data(), static_cast<int>(segs[0].size())));
  EXPECT_FALSE(in.isLastSegment(segs[1].data(), static_cast<int>(segs[1].size())));
  in.peerMsg(segs[1].data(), static_cast<int>(segs[1].size()));
  EXPECT_TRUE(in.isLastSegment(segs[1].data(), static_cast<int>(segs[1].size())));
  EXPECT_FALSE(in.isLastSegment(segs[1].data(), 43));
  EXPECT_FALSE(m->isLastSegment(segs[0].data(), static_cast<int>(segs[0].size())));  // outgoing
  delete m;
}

TEST(PeerMessage, ErrorTextsNameTheRefusal) {
  Message in;
  std::string shortSeg(43, '\0');
  try {
    in.peerMsg(shortSeg.data(), 43);
    FAIL();
  } catch (const qopl_base::CErrorException& e) {
    EXPECT_NE(std::string(e.what()).find("(segLen < sizeof(MsgHdr_t))"), std::string::npos) << e.what();
  }
  // The same message object is used again: the refusal above left it as new, so it still expects
  // segment 1 and the text names the number check.
  std::string two = segment(2, 0, 0);
  try {
    in.peerMsg(two.data(), static_cast<int>(two.size()));
    FAIL();
  } catch (const qopl_base::CErrorException& e) {
    EXPECT_NE(std::string(e.what()).find("!(pPeerHdr->SegNumber != Segment)"), std::string::npos) << e.what();
  }
}

TEST(PeerMessage, OutgoingAndIncomingIgnoreTheOtherDirection) {
  Message* m = outgoing(10);
  std::string s = segment(1, 0, 4);
  m->peerMsg(s.data(), static_cast<int>(s.size()));
  // The length stays 10, so the 4 bytes of the incoming segment were not taken into the outgoing
  // message.
  EXPECT_EQ(m->getLen(), 10);
  Message in;
  // A null segment is ignored whatever length comes with it, without an exception.
  in.peerMsg(nullptr, 100);
  ha_gs_provider_message_t seg{5, nullptr};
  EXPECT_FALSE(in.sendData(&seg));
  EXPECT_EQ(seg.gs_length, 0);
  delete m;
}

TEST(PeerMessage, TraceNames) {
  const char* const names[] = {"NO_MSG",          "SYNCHCONFIG_MSG", "SENDCONFIG_MSG", "SENDDELTAS_MSG",
                               "REQCONFIG_MSG",   "UPDERROR_MSG",    "UNKNOWN_MESSAGE", "SENDREQ_MSGID",
                               "MIGRATE_MSGID",   "SENDIVN_MSGID",   "TIME_SYNCH_MSGID", "UNKNOWN_MESSAGE",
                               "INVALID_MSGID",   "UNKNOWN_MESSAGE"};
  // The position in the list is the message id. Ids 6, 11 and 13 have no name of their own and
  // give the same text as an id far out of range.
  for (uint32_t id = 0; id < 14; ++id) EXPECT_STREQ(msg_name(id), names[id]) << id;
  EXPECT_STREQ(msg_name(0xffffffffu), "UNKNOWN_MESSAGE");
}

}  // namespace
