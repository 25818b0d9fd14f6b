/*
 * Converts between raw payload bytes and the fixed-layout structs by plain memory copy, with no
 * conversion of single fields. The decoders test pointer and length first and write to the output
 * only after that, so a false return leaves the caller's object as it was. The encoders produce
 * the same layouts in a string, which may contain zero bytes and must be passed on with its size.
 */
#include "daemon/peer/peer_payloads.h"

#include <cstring>

namespace peer_payload {

namespace {

template <class T>
bool decodeExact(const char* data, size_t length, T* out) {
  if (data == nullptr || length != sizeof(T)) return false;
  std::memcpy(out, data, sizeof(T));
  return true;
}

template <class T>
std::string bytesOf(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

// Bytes after the handle are accepted and ignored, as the handle is only the start of a longer
// record.
bool decodeRequestHandle(const char* data, size_t length, zq_resource_handle_t* handle) {
  static_assert(sizeof(zq_resource_handle_t) == kRequestHandleLen);
  if (data == nullptr || length < kRequestHandleLen) return false;
  std::memcpy(handle, data, kRequestHandleLen);
  return true;
}

bool decodeMigration(const char* data, size_t length, MigrationRequest* out) { return decodeExact(data, length, out); }

bool decodeIVN(const char* data, size_t length, INVinfo_t* out) { return decodeExact(data, length, out); }

bool decodeStateReplication(const char* data, size_t length, std::vector<StateReplication>* out) {
  static_assert(sizeof(StateReplication) == kStateRecordLen);
  uint32_t count = 0;
  if (data == nullptr || length < sizeof count) return false;
  std::memcpy(&count, data, sizeof count);
  // Compared in 64 bits: a count that does not match the length is refused before any record
  // is read, whatever its size.
  if (static_cast<uint64_t>(length) != sizeof count + static_cast<uint64_t>(count) * kStateRecordLen) return false;
  // The count now matches the bytes present, so it cannot ask for more than the payload holds: 3
  // records need exactly 100 bytes. In 32 bits a count of 134217728 times 32 would wrap to 0 and
  // pass with a 4-byte payload. Records already in the vector are replaced.
  out->resize(count);
  if (count != 0) std::memcpy(out->data(), data + sizeof count, static_cast<size_t>(count) * kStateRecordLen);
  return true;
}

std::string encodeMigration(const MigrationRequest& request) { return bytesOf(request); }

std::string encodeIVN(const INVinfo_t& info) { return bytesOf(info); }

std::string encodeStateReplication(const std::vector<StateReplication>& records) {
  const auto count = static_cast<uint32_t>(records.size());
  std::string out = bytesOf(count);
  if (count != 0) out.append(reinterpret_cast<const char*>(records.data()), records.size() * kStateRecordLen);
  return out;
}

}  // namespace peer_payload
