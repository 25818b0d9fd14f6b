// Peer messages of the daemon group: the 44-byte segment header (a wire format), the message ids,
// and Message, which cuts an outgoing payload into segments of at most gMaxGSMsgSize bytes and
// reassembles an incoming one from its segments.
//
// Wire rules: integers in the sender's byte order (this system's peers all write one order;
// a receiver refuses a segment of another order or header length); segment numbers count from 1;
// `remaining` is what follows in later segments. The first segment announces the total payload,
// which may be at most kMaxPeerMessage bytes; later segments must fit within it.
// Threads: a Message is used by one protocol at a time; its lock only makes sendData and peerMsg
// atomic against each other.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "daemon/core/msg_ids.h"
#include "daemon/core/qel_mutex.h"
#include "platform/gs/gs_types.h"

struct DaemonContext;

// The trace name of a message id ("UNKNOWN_MESSAGE" for 6, 11 and ids above 12).
const char* msg_name(uint32_t id);

struct MsgHdr_t {
  uint32_t LenHdr;
  uint32_t Version;
  uint32_t MsgID;
  uint32_t SegNumber;
  uint32_t senderID;
  uint32_t remaining;
  uint8_t flag;
  uint8_t pad[3];
  uint32_t activeVersion;
  uint32_t endianness;
  uint32_t reserve[2];
};
static_assert(sizeof(MsgHdr_t) == 44);
static_assert(offsetof(MsgHdr_t, LenHdr) == 0 && offsetof(MsgHdr_t, Version) == 4 && offsetof(MsgHdr_t, MsgID) == 8);
static_assert(offsetof(MsgHdr_t, SegNumber) == 12 && offsetof(MsgHdr_t, senderID) == 16);
static_assert(offsetof(MsgHdr_t, remaining) == 20 && offsetof(MsgHdr_t, flag) == 24);
static_assert(offsetof(MsgHdr_t, activeVersion) == 28 && offsetof(MsgHdr_t, endianness) == 32);
static_assert(offsetof(MsgHdr_t, reserve) == 36);

// Largest segment, header included; a segment carries at most 2004 payload bytes.
constexpr int gMaxGSMsgSize = 2048;
constexpr int kMsgHdrLen = static_cast<int>(sizeof(MsgHdr_t));
// Largest payload a first segment may announce (a whole configuration of 10,000 resources is far
// below it).
constexpr uint64_t kMaxPeerMessage = 256ull << 20;

// This host's byte order: 1 on a little-endian host, 0 on a big-endian one.
constexpr int getLocalEndian() { return std::endian::native == std::endian::little ? 1 : 0; }

// The header of a message in memory.
class MsgHdr {
 public:
  // context: the sending daemon's, whose active version the header carries.
  MsgHdr(const DaemonContext& context, MSGID mid, int seg, unsigned sender, bool flag);
  // The header of a received segment, its active version the sender's.
  explicit MsgHdr(const MsgHdr_t& received) : its_Hdr(received) {}

  uint32_t getDROMAVersion() const { return its_Hdr.Version; }
  uint32_t getActiveVersion() const { return its_Hdr.activeVersion; }
  uint32_t getEndianness() const { return its_Hdr.endianness; }
  MSGID getMsgID() const { return static_cast<MSGID>(its_Hdr.MsgID); }
  uint32_t getSenderID() const { return its_Hdr.senderID; }
  uint32_t getSegment() const { return its_Hdr.SegNumber; }
  uint32_t getLeft() const { return its_Hdr.remaining; }
  bool getFlag() const { return its_Hdr.flag != 0; }
  void setLeft(uint32_t left) { its_Hdr.remaining = left; }
  void stepSeg() { ++its_Hdr.SegNumber; }
  void reset() { its_Hdr.SegNumber = 1; }
  // Takes a received header's length, id, segment, sender, version, remaining and flag.
  void setValues(const MsgHdr_t* received);
  const MsgHdr_t& raw() const { return its_Hdr; }

 private:
  MsgHdr_t its_Hdr;
};

class Message {
 public:
  // An outgoing (ctl true) or incoming message with header h (owned) and the size bytes at d
  // (owned when freeMe; allocate them with malloc).
  Message(MsgHdr* h, char* d, int size, bool ctl, bool freeMe);
  // An empty incoming message.
  Message();
  ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // The next segment of an outgoing message into pgs_Msg (a new[] buffer the caller deletes);
  // returns whether more follow. Length 0 and no buffer once all were sent, and on an incoming
  // message.
  bool sendData(ha_gs_provider_message_t* pgs_Msg);
  // Takes one received segment into an incoming message; throws the operation error for a
  // segment that is short, of a foreign header length or byte order, out of sequence, or that
  // announces or carries more than fits. Nothing is taken from a refused segment.
  void peerMsg(const char* pPeerMsg, int segLen);
  // Whether segLen bytes at pPeerMsg are the segment this incoming message took in last (a final
  // notification repeats the segment of the protocol's last phase).
  bool isLastSegment(const char* pPeerMsg, int segLen);
  // Outgoing: payload bytes not yet sent; incoming: `remaining` of the last header taken in.
  uint32_t isMore();
  // Makes an outgoing message sendable again from its first segment.
  void reset();

  MsgHdr* getHdr() { return its_pMsgHdr; }
  char* getData() { return its_pData; }
  int getLen() const { return its_Msgsize; }
  bool getType() const { return its_MsgType; }
  int getOffset() const { return static_cast<int>(its_pCData - its_pData); }
  int getRemaining() const { return its_Remaining; }

 private:
  MsgHdr* its_pMsgHdr = nullptr;
  char* its_pData = nullptr;
  char* its_pCData = nullptr;
  bool its_MsgFree = true;
  int its_Msgsize = 0;
  int its_Remaining = 0;
  bool its_MsgType = false;
  Qel_Mutex its_MessageLock;
  // Incoming: the payload size the first segment announced.
  uint64_t its_Announced = 0;
};

// A new outgoing message of sender (segment 1, flag false, the active version of its daemon's
// context) owning a copy of the length bytes at data (none for length 0). Allocation failure ends
// the daemon.
Message* newOutgoingMessage(const DaemonContext& context, MSGID id, unsigned sender, const void* data = nullptr,
                            size_t length = 0);
