// Fuzzes the change block decoder (and the value decoder inside it): any input is either refused
// with BlockError or decodes to a block that encodes back to the very same bytes. Each input is
// tried as given and with its length and checksum fields made right, so that mutations reach the
// payload parser past the checksum.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sr/byte_io.h"
#include "platform/sr/sr_block.h"

namespace {

void tryDecode(const std::string& in) {
  zq::sr::Block b;
  try {
    b = zq::sr::decodeBlock(in.data(), in.size());
  } catch (const zq::sr::BlockError&) {
    return;
  }
  if (zq::sr::encodeBlock(b) != in) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  tryDecode(in);
  if (size >= zq::sr::kBlockHeaderSize) {
    zq::sr::ByteWriter w;
    w.bytes(data, size);
    w.patchU32(28, static_cast<uint32_t>(size - zq::sr::kBlockHeaderSize));
    w.patchU32(32, 0);
    w.patchU32(32, zq::sr::crc32(w.buffer().data(), w.size()));
    tryDecode(std::string(reinterpret_cast<const char*>(w.buffer().data()), w.size()));
  }
  return 0;
}
