/*
 * Turns one payload into a run of numbered segments and back again. On the sending side
 * newOutgoingMessage copies the payload and repeated sendData calls cut it up, each moving the
 * cursor, the unsent count and the header's segment number on by one step. On the receiving side
 * peerMsg checks a segment against the header kept from the one before and appends its payload to
 * a single buffer. Both sides share the same fields under the message lock, and the direction flag
 * decides which calls have an effect.
 */
#include "daemon/peer/message.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/versions.h"

// The id is the index, so the order of the names is fixed: a new name belongs at the position of
// its id. With 13 entries, id 12 is the last one looked up and 13 already gets the fallback.
const char* msg_name(uint32_t id) {
  static const char* const kNames[] = {"NO_MSG",        "SYNCHCONFIG_MSG", "SENDCONFIG_MSG", "SENDDELTAS_MSG",
                                       "REQCONFIG_MSG", "UPDERROR_MSG",    "UNKNOWN_MESSAGE", "SENDREQ_MSGID",
                                       "MIGRATE_MSGID", "SENDIVN_MSGID",   "TIME_SYNCH_MSGID", "UNKNOWN_MESSAGE",
                                       "INVALID_MSGID"};
  return id < sizeof(kNames) / sizeof(kNames[0]) ? kNames[id] : "UNKNOWN_MESSAGE";
}

// its_Hdr{} zeroes the padding and reserved words first; the whole struct is later copied onto the
// wire, so they must hold defined bytes.
MsgHdr::MsgHdr(const DaemonContext& context, MSGID mid, int seg, unsigned sender, bool flag) : its_Hdr{} {
  its_Hdr.LenHdr = kMsgHdrLen;
  its_Hdr.Version = DROMA_INSTALL_VN;
  its_Hdr.MsgID = mid;
  its_Hdr.SegNumber = static_cast<uint32_t>(seg);
  its_Hdr.senderID = sender;
  its_Hdr.remaining = 0;
  its_Hdr.flag = flag ? 1 : 0;
  its_Hdr.activeVersion = context.gActiveDROMA_VN;
  its_Hdr.endianness = static_cast<uint32_t>(getLocalEndian());
}

// Active version and byte order are not taken over: peerMsg builds the header from the whole first
// segment, and those two keep that segment's values for the rest of the message.
void MsgHdr::setValues(const MsgHdr_t* received) {
  its_Hdr.LenHdr = received->LenHdr;
  its_Hdr.MsgID = received->MsgID;
  its_Hdr.SegNumber = received->SegNumber;
  its_Hdr.senderID = received->senderID;
  its_Hdr.Version = received->Version;
  its_Hdr.remaining = received->remaining;
  its_Hdr.flag = received->flag;
}

// A null d or a size of zero or less gives an empty message. its_Remaining is initialised from
// its_Msgsize, which works because its_Msgsize is declared before it in the class.
Message::Message(MsgHdr* h, char* d, int size, bool ctl, bool freeMe)
    : its_pMsgHdr(h),
      its_pData(d),
      its_pCData(d),
      its_MsgFree(freeMe),
      its_Msgsize(d != nullptr && size > 0 ? size : 0),
      its_Remaining(its_Msgsize),
      its_MsgType(ctl) {}

Message::Message() = default;

Message* newOutgoingMessage(const DaemonContext& context, MSGID id, unsigned sender, const void* data, size_t length) {
  char* copy = nullptr;
  if (length != 0) {
    // Allocated with malloc because the message is created with freeMe true and its destructor
    // releases the data with free.
    copy = static_cast<char*>(std::malloc(length));
    if (copy == nullptr) die(1, __LINE__, __FILE__);
    std::memcpy(copy, data, length);
  }
  return new Message(new MsgHdr(context, id, 1, sender, false), copy, static_cast<int>(length), true, true);
}

Message::~Message() {
  delete its_pMsgHdr;
  if (its_MsgFree) std::free(its_pData);
}

// Example with 5000 payload bytes: the first two calls give 2048-byte segments with 2004 payload
// bytes each and return true, leaving 2996 and then 992; the third gives 1036 bytes and returns
// false. A payload of exactly 2004 fits in one segment, since 2048 is not above the limit.
bool Message::sendData(ha_gs_provider_message_t* pgs_Msg) {
  std::lock_guard<Qel_Mutex> g(its_MessageLock);
  pgs_Msg->gs_length = 0;
  pgs_Msg->gs_message = nullptr;
  if (!its_MsgType || its_pMsgHdr == nullptr) return false;
  // The segment number tells an empty message from a finished one: at segment 1 a message without
  // payload still goes out as a bare header, after which the number is 2 and this test ends it.
  if (its_Remaining == 0 && its_pMsgHdr->getSegment() > 1) return false;
  bool more = its_Remaining + kMsgHdrLen > gMaxGSMsgSize;
  int segLen = more ? gMaxGSMsgSize : its_Remaining + kMsgHdrLen;
  char* seg = new (std::nothrow) char[static_cast<size_t>(segLen)];
  if (seg == nullptr) die(4, __LINE__, __FILE__);
  int payload = segLen - kMsgHdrLen;
  its_Remaining -= payload;
  // The count is set before the header is copied, so the segment states what follows it; stepSeg
  // comes after the copy, so the segment carries its own number and not the next one.
  its_pMsgHdr->setLeft(static_cast<uint32_t>(its_Remaining));
  std::memcpy(seg, &its_pMsgHdr->raw(), kMsgHdrLen);
  if (payload > 0) std::memcpy(seg + kMsgHdrLen, its_pCData, static_cast<size_t>(payload));
  its_pCData += payload;
  its_pMsgHdr->stepSeg();
  pgs_Msg->gs_length = segLen;
  pgs_Msg->gs_message = seg;
  return more;
}

namespace {

[[noreturn]] void refuse(int line, const char* why) { throwOperError("Message::peerMsg", line, __FILE__, why, 0); }

}  // namespace

// Every check comes before the first change to the message, which is what leaves it intact when a
// segment is refused.
void Message::peerMsg(const char* pPeerMsg, int segLen) {
  if (its_MsgType || pPeerMsg == nullptr) return;
  if (segLen < kMsgHdrLen) refuse(__LINE__, "(segLen < sizeof(MsgHdr_t))");
  MsgHdr_t in;
  // Copied into a local struct because the received bytes need not be aligned for 32-bit reads.
  std::memcpy(&in, pPeerMsg, kMsgHdrLen);
  if (in.LenHdr != static_cast<uint32_t>(kMsgHdrLen)) refuse(__LINE__, "(pPeerHdr->LenHdr != sizeof(MsgHdr_t))");
  if (in.endianness != static_cast<uint32_t>(getLocalEndian())) refuse(__LINE__, "(pPeerHdr->endianness != gLocalEndian)");
  // Held in 64 bits so that adding the 32-bit remaining field below cannot wrap round and slip
  // under a limit.
  const uint64_t payload = static_cast<uint64_t>(segLen - kMsgHdrLen);
  std::unique_lock<Qel_Mutex> g(its_MessageLock);
  bool first = its_pMsgHdr == nullptr;
  uint32_t expected = first ? 1 : its_pMsgHdr->getSegment() + 1;
  if (in.SegNumber != expected) {
    g.unlock();
    refuse(__LINE__, "!(pPeerHdr->SegNumber != Segment)");
  }
  // For 5000 bytes the first segment announces 2004 + 2996. The second must fit in 5000 - 2004 =
  // 2996 and brings 2004 + 992, just enough. As each segment passes this test, its_Msgsize stays
  // within its_Announced and the subtraction does not go below zero.
  if (first) {
    uint64_t announced = payload + in.remaining;
    if (announced > kMaxPeerMessage) {
      g.unlock();
      refuse(__LINE__, "(announced message size above the limit)");
    }
    its_Announced = announced;
  } else if (payload + in.remaining > its_Announced - static_cast<uint64_t>(its_Msgsize)) {
    g.unlock();
    refuse(__LINE__, "!(pPeerHdr->SegNumber != Segment)");
  }
  // The buffer gets the full announced size once, so later segments are appended without growing
  // it. The test is on its_pData and not on first, because a first segment may carry no payload
  // yet announce some.
  if (payload > 0 && its_pData == nullptr) {
    its_pData = static_cast<char*>(std::malloc(static_cast<size_t>(its_Announced)));
    if (its_pData == nullptr) die(4, __LINE__, __FILE__);
    its_MsgFree = true;
  }
  if (first) {
    // Peers are trusted as group services are: their versions are only recorded.
    droma_trace(TR_INFO, 3, 4050, "Message::peerMsg() %s from node %u: version 0x%x, active version 0x%x, %llu bytes",
                msg_name(in.MsgID), in.senderID, in.Version, in.activeVersion,
                static_cast<unsigned long long>(its_Announced));
    its_pMsgHdr = new MsgHdr(in);
  }
  // From here the header holds this segment's number, which is what the next call counts on from
  // and what isLastSegment compares with.
  its_pMsgHdr->setValues(&in);
  if (payload > 0) std::memcpy(its_pData + its_Msgsize, pPeerMsg + kMsgHdrLen, static_cast<size_t>(payload));
  its_Msgsize += static_cast<int>(payload);
  its_Remaining += static_cast<int>(payload);
}

// Only the segment number is compared, not the content. Handing such a repeat to peerMsg would
// raise an error, as it expects the number after this one.
bool Message::isLastSegment(const char* pPeerMsg, int segLen) {
  if (its_MsgType || pPeerMsg == nullptr || segLen < kMsgHdrLen) return false;
  uint32_t seg = 0;
  std::memcpy(&seg, pPeerMsg + offsetof(MsgHdr_t, SegNumber), sizeof seg);
  std::lock_guard<Qel_Mutex> g(its_MessageLock);
  return its_pMsgHdr != nullptr && seg == its_pMsgHdr->getSegment();
}

uint32_t Message::isMore() {
  std::lock_guard<Qel_Mutex> g(its_MessageLock);
  if (its_MsgType) return static_cast<uint32_t>(its_Remaining);
  return its_pMsgHdr != nullptr ? its_pMsgHdr->getLeft() : 0;
}

// The header's remaining field is left stale here; sendData sets it anew before it copies the
// header.
void Message::reset() {
  std::lock_guard<Qel_Mutex> g(its_MessageLock);
  if (!its_MsgType) return;
  if (its_pMsgHdr != nullptr) its_pMsgHdr->reset();
  its_pCData = its_pData;
  its_Remaining = its_Msgsize;
}
