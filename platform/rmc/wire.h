// Framing and bounds-checked encoding of the messages between the domain process and its clients
// (RMC sessions, resource managers, the command-line tools).
//
// A frame is: u32 length of the rest, u16 family, u16 type, u32 sequence number, body. All numbers
// little-endian. The family lets several services share one socket (RMC, resource managers,
// domain control, and later group services). `Reader` never reads past its input: a failed read
// sets a sticky error and returns zero values, so a decoder checks `ok()` once at the end.
//
// Threads: Writer/Reader are plain values for one thread. readFrame/writeFrame may be called on
// one descriptor by one reader and (under the caller's lock) one writer at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zq::wire {

enum Family : uint16_t { FAMILY_RMC = 1, FAMILY_RM = 2, FAMILY_CTL = 3, FAMILY_GS = 4 };

constexpr uint32_t MAX_FRAME = 16u << 20;       // whole frame body
constexpr uint32_t MAX_TEXT = 1u << 20;         // one text or byte string
constexpr uint32_t MAX_COUNT = 1u << 20;        // elements of one list
constexpr int MAX_VALUE_DEPTH = 16;             // nesting of structured values
// Whether a frame can carry a body of this size (its length word counts the header's last 8
// bytes too); a receiver drops the connection of a sender that sends a longer one.
constexpr bool fitsFrame(size_t bodySize) { return bodySize <= MAX_FRAME - 8; }

struct Frame {
  uint16_t family = 0;
  uint16_t type = 0;
  uint32_t seq = 0;
  std::string body;
};

// 20 bytes of a resource handle in host form (header halves, four words).
struct HandleBytes {
  uint16_t header[2] = {0, 0};
  uint32_t word[4] = {0, 0, 0, 0};
  bool operator==(const HandleBytes&) const = default;
  bool isNull() const { return !header[0] && !header[1] && !word[0] && !word[1] && !word[2] && !word[3]; }
  uint16_t classId() const { return header[1]; }
  bool isFixed() const { return (header[0] & 0x4000) != 0; }
  uint64_t nodeId() const { return (static_cast<uint64_t>(word[0]) << 32) | word[1]; }
};
std::string formatHandle(const HandleBytes& h);

class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void str(std::string_view s);  // u32 length + bytes
  void raw(std::string_view s) { out_.append(s); }
  void handle(const HandleBytes& h);
  const std::string& data() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  std::string str();
  std::string_view strView();
  // A byte string only the frame bounds (opaque payloads such as a peer's whole registry,
  // which outgrow MAX_TEXT with thousands of resources).
  std::string bytes();
  HandleBytes handle();
  // A list count, refused when it exceeds MAX_COUNT or could not fit in what is left
  // (each element takes at least minElementSize bytes).
  uint32_t count(size_t minElementSize = 1);
  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && pos_ == in_.size(); }
  size_t remaining() const { return in_.size() - pos_; }
  size_t position() const { return pos_; }
  std::string_view rest() const { return in_.substr(pos_); }
  void fail() { ok_ = false; pos_ = in_.size(); }
  bool take(size_t n, std::string_view* out);

 private:
  std::string_view in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Reads one whole frame from a blocking descriptor. False on end of stream (*error empty) or on
// a malformed header or an oversized frame (*error set).
bool readFrame(int fd, Frame* frame, std::string* error);
// Writes one whole frame; false when the peer is gone.
bool writeFrame(int fd, const Frame& frame);
std::string encodeFrame(const Frame& frame);
bool writeAll(int fd, std::string_view data);

// Decodes one frame from the front of a buffer: 1 done (consumed bytes in *used), 0 need more,
// -1 malformed (error set).
int decodeFrame(std::string_view buffer, Frame* frame, size_t* used, std::string* error);

}  // namespace zq::wire
