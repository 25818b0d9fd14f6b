// QelDvFileWriter: writes one native-order data vector to a file in pieces, so that a large
// answer (a work item's history) never needs a buffer of its whole size. The bytes go to a
// temporary file beside the target through a small buffer; the prefix's length word and the
// header's CRC (the XOR of every word with the CRC word 0) are patched in place at the end, and
// the file is renamed into place only when everything was written: a link planted at the name
// is replaced, never followed, and readers never see half a file.
// Threads: one writer per thread; no shared state.
// Invariants: the bytes written so far are kept in the file or the buffer, in order; the XOR
// covers the flushed bytes (flushes happen at word boundaries).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/dv/qel_data_vector.h"

class QelDvFileWriter {
 public:
  // Opens the temporary file beside `path`, making the folders on the way when missing;
  // ok() tells whether that worked.
  explicit QelDvFileWriter(std::string path);
  ~QelDvFileWriter();  // removes the temporary file unless committed
  QelDvFileWriter(const QelDvFileWriter&) = delete;
  QelDvFileWriter& operator=(const QelDvFileWriter&) = delete;

  bool ok() const { return iv_fd >= 0 && iv_fOk; }
  std::size_t size() const { return iv_uFlushed + iv_uBuffered; }

  void write(const void* data, std::size_t length) {
    // Most pieces are a word or a short text that fits the buffer.
    if (length < cuBufferSize - iv_uBuffered) {
      if (length) std::memcpy(iv_buffer + iv_uBuffered, data, length);
      iv_uBuffered += length;
      return;
    }
    writeAcross(data, length);
  }
  void word(unsigned w) { write(&w, sizeof w); }
  void text(std::string_view t) { write(t.data(), t.size()); }
  // Zero bytes up to the next multiple of four.
  void padToWord();

  // Writes the prefix (encoding, native characters, length 0 for now, `major`) and a header
  // as the engine writes it for an answer to no input (return code 0).
  void prefixAndHeader(unsigned major);
  // Patches the length and the CRC, closes the file and renames it into place; false (and the
  // target untouched) when any step failed or the size is not a whole number of words.
  bool commit();

 private:
  // write() for a piece that fills the buffer: flushed as it fills.
  void writeAcross(const void* data, std::size_t length);
  void flush();
  bool pwriteWord(std::size_t at, unsigned w);

  std::string iv_strPath;
  std::string iv_strTemp;
  int iv_fd = -1;
  bool iv_fOk = true;
  bool iv_fCommitted = false;
  unsigned iv_uXor = 0;
  std::size_t iv_uFlushed = 0;
  std::size_t iv_uBuffered = 0;
  static constexpr std::size_t cuBufferSize = 64 * 1024;  // a multiple of 4
  alignas(4) char iv_buffer[cuBufferSize];
};
