#include "engine/dv/qel_dv_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/dv/qel_out_msg.h"

namespace {

using DV = QelDataVector;

// Where the patched words lie: the prefix's length and the header's CRC.
constexpr std::size_t kLengthAt = 8;
constexpr std::size_t kCrcAt = DV::cuPrefixLength + offsetof(DV::Header, uCRC);

}  // namespace

QelDvFileWriter::QelDvFileWriter(std::string path) : iv_strPath(std::move(path)) {
  for (std::size_t at = iv_strPath.find('/', 1); at != std::string::npos; at = iv_strPath.find('/', at + 1)) {
    ::mkdir(iv_strPath.substr(0, at).c_str(), 0700);
  }
  iv_strTemp = iv_strPath + ".XXXXXX";
  iv_fd = ::mkstemp(iv_strTemp.data());
}

QelDvFileWriter::~QelDvFileWriter() {
  if (iv_fd >= 0) ::close(iv_fd);
  if (!iv_fCommitted && iv_fd >= 0) ::unlink(iv_strTemp.c_str());
}

void QelDvFileWriter::writeAcross(const void* data, std::size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length) {
    const std::size_t n = std::min(length, cuBufferSize - iv_uBuffered);
    std::memcpy(iv_buffer + iv_uBuffered, p, n);
    iv_uBuffered += n;
    p += n;
    length -= n;
    if (iv_uBuffered == cuBufferSize) flush();
  }
}

void QelDvFileWriter::padToWord() {
  static const char zeros[4] = {};
  write(zeros, (4 - size() % 4) % 4);
}

void QelDvFileWriter::flush() {
  // Flushed at word boundaries only: full buffers, and the last one of a whole-word file.
  const std::size_t words = iv_uBuffered / 4;
  iv_uXor ^= DV::xorWords(reinterpret_cast<const unsigned*>(iv_buffer), words);
  for (std::size_t done = 0; iv_fOk && iv_fd >= 0 && done < iv_uBuffered;) {
    const ssize_t n = ::write(iv_fd, iv_buffer + done, iv_uBuffered - done);
    if (n < 0 && errno == EINTR) continue;
    iv_fOk = n > 0;
    if (iv_fOk) done += std::size_t(n);
  }
  iv_uFlushed += iv_uBuffered;
  iv_uBuffered = 0;
}

void QelDvFileWriter::prefixAndHeader(unsigned major) {
  const unsigned prefix[4] = {DV::cuEncodingId, DV::cuCharEncodingNative, 0, major};
  write(prefix, sizeof prefix);
  DV::Header header;
  DV::OutMsg::setupHeader(&header, nullptr, 0, 0);
  write(&header, sizeof header);
}

bool QelDvFileWriter::pwriteWord(std::size_t at, unsigned w) {
  return ::pwrite(iv_fd, &w, sizeof w, off_t(at)) == ssize_t(sizeof w);
}

bool QelDvFileWriter::commit() {
  if (iv_fd < 0) return false;
  const std::size_t total = size();
  bool ok = iv_fOk && total % 4 == 0 && total >= kCrcAt + 4 && total <= 0xFFFFFFFFu;
  if (ok) flush();
  // The length word was 0 and the CRC word 0: the XOR with the length in place, written as
  // the CRC, makes the XOR of the whole file 0.
  ok = ok && iv_fOk && pwriteWord(kLengthAt, unsigned(total)) && pwriteWord(kCrcAt, iv_uXor ^ unsigned(total));
  ok = ::close(iv_fd) == 0 && ok;
  iv_fd = -1;
  if (ok) ok = ::rename(iv_strTemp.c_str(), iv_strPath.c_str()) == 0;
  if (!ok) ::unlink(iv_strTemp.c_str());
  iv_fCommitted = ok;
  return ok;
}
