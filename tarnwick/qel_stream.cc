// File descriptors, input buffers and byte streams.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "tarnwick/tarnwick.h"

namespace {

// Carries bytes between stdio files and memory. A descriptor names and opens a file,
// qel_read_buffer loads its whole content, and a stream borrows, copies or collects bytes that can
// be decoded as words or written out through a descriptor. Each new stream is entered in a set
// guarded by gStreamsLock and leaves it on deletion, which is how qel_free picks the right
// release. A stream that borrows a buffer must not be used after that buffer is freed.
constexpr unsigned kEncodingId = 0x12345678;
// The same four bytes as kEncodingId in reverse order, which is what readWord sees when the data
// was written in the opposite byte order.
constexpr unsigned kEncodingIdReversed = 0x78563412;
// One GiB, 1073741824 bytes, which also keeps a buffer's length within an unsigned.
constexpr std::size_t kMaxInput = std::size_t(1) << 30;

// The streams handed out, so that qel_free can tell them from plain memory.
std::mutex gStreamsLock;
// Callers hold gStreamsLock while they use the returned set, as the reference itself gives no
// protection.
std::set<const void*>& liveStreams() {
  static std::set<const void*> streams;
  return streams;
}

// On failure returns null and leaves start alone, so a caller that allocated it must free it.
qel_stream* newStream(char* start, std::size_t size, std::size_t capacity, bool owned) {
  auto* s = new (std::nothrow) qel_stream{start, start + size, start + capacity, 0, owned, nullptr, nullptr};
  if (s == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(gStreamsLock);
  liveStreams().insert(s);
  return s;
}

// Copying with memcpy allows an address that is not aligned for an unsigned; the bytes are taken
// in the machine's own order.
unsigned readWord(const char* p) {
  unsigned w;
  std::memcpy(&w, p, 4);
  return w;
}

char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

extern "C" {

void qel_init(void) {}
void qel_destroy(void) {}

// The zeroed fp makes a fresh descriptor stand for stdin when read and stdout when written, until
// a file is opened.
qel_file_desc* qel_createFileDesc(const char* name) {
  auto* d = static_cast<qel_file_desc*>(std::calloc(1, sizeof(qel_file_desc)));
  if (d != nullptr) d->name = copyText(name);
  return d;
}

// A file that is already open stays open; the new name counts from the next qel_openFileDesc.
void qel_setFileDescName(qel_file_desc* desc, const char* name) {
  if (desc == nullptr) return;
  std::free(desc->name);
  desc->name = copyText(name);
}

// Returns 1 for success and 0 for failure, the reverse of the stream functions. Modes 1 and 5
// read, mode 2 truncates and writes, and other modes are refused.
int qel_openFileDesc(qel_file_desc* desc, int mode) {
  if (desc == nullptr || desc->name == nullptr) return 0;
  const char* how = (mode == 1 || mode == 5) ? "rb" : (mode == 2 ? "wb" : nullptr);
  if (how == nullptr) return 0;
  FILE* fp = std::fopen(desc->name, how);
  if (fp == nullptr) return 0;
  // The earlier file is closed only once the new one is open, so a failed open leaves the
  // descriptor usable as before.
  if (desc->fp != nullptr) std::fclose(desc->fp);
  desc->fp = fp;
  desc->mode = mode;
  return 1;
}

void qel_deleteFileDesc(qel_file_desc* desc) {
  if (desc == nullptr) return;
  if (desc->fp != nullptr) std::fclose(desc->fp);
  std::free(desc->name);
  std::free(desc);
}

// Empty input is not an error: it gives a buffer of length 0 that still holds the closing zero
// byte.
qel_buffer* qel_read_buffer(qel_file_desc* desc) {
  if (desc == nullptr) return nullptr;
  FILE* fp = desc->fp != nullptr ? desc->fp : stdin;
  std::string data;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, fp)) > 0) {
    // Checked before appending; input of exactly kMaxInput bytes is still accepted.
    if (data.size() + n > kMaxInput) return nullptr;
    data.append(chunk, n);
  }
  // fread returns 0 at the end of the file and on an error alike, so this test keeps a partial
  // read from passing as complete.
  if (std::ferror(fp)) return nullptr;
  auto* b = static_cast<qel_buffer*>(std::calloc(1, sizeof(qel_buffer)));
  if (b == nullptr) return nullptr;
  // A zero byte after the data lets text parsers stop safely; not counted in the length.
  b->start = static_cast<char*>(std::malloc(data.size() + 1));
  if (b->start == nullptr) {
    std::free(b);
    return nullptr;
  }
  std::memcpy(b->start, data.data(), data.size());
  b->start[data.size()] = '\0';
  b->length = unsigned(data.size());
  return b;
}

void qel_deleteBuffer(qel_buffer* buffer) {
  if (buffer == nullptr) return;
  std::free(buffer->start);
  std::free(buffer);
}

// The minimum of 16 bytes applies to the capacity; the stream itself starts empty.
qel_stream* qel_createStream(unsigned size) {
  const std::size_t capacity = size < 16 ? 16 : size;
  char* start = static_cast<char*>(std::malloc(capacity));
  if (start == nullptr) return nullptr;
  qel_stream* s = newStream(start, 0, capacity, true);
  if (s == nullptr) std::free(start);
  return s;
}

// Keeps the caller's pointer without copying. With owned false, qel_streamWrite refuses the stream
// and deletion leaves the bytes alone.
qel_stream* qel_createStreamFromBuffer(const char* buffer, unsigned length) {
  if (buffer == nullptr && length != 0) return nullptr;
  char* start = const_cast<char*>(buffer);
  return newStream(start, length, length, false);
}

// Makes an independent copy with no spare room, so the first non-empty write has to grow it.
qel_stream* qel_allocateStreamFromBuffer(const char* buffer, unsigned length) {
  if (buffer == nullptr && length != 0) return nullptr;
  char* start = static_cast<char*>(std::malloc(length == 0 ? 1 : length));
  if (start == nullptr) return nullptr;
  if (length != 0) std::memcpy(start, buffer, length);
  qel_stream* s = newStream(start, length, length, true);
  if (s == nullptr) std::free(start);
  return s;
}

// Takes no length, so the caller must guarantee 4 readable bytes, and 12 when the first word is
// recognised. An unrecognised first word gives 0.
unsigned qel_get_dvs_size(const char* buffer) {
  if (buffer == nullptr) return 0;
  const unsigned id = readWord(buffer);
  if (id == kEncodingId) return readWord(buffer + 8);
  if (id == kEncodingIdReversed) return __builtin_bswap32(readWord(buffer + 8));
  return 0;
}

// Call before qel_decIntA when the data may be in the other byte order, since a new stream starts
// without swapping. An unrecognised word returns 1 and leaves swap as it was.
int qel_decByteOrder(qel_stream* stream, unsigned offset) {
  if (stream == nullptr || stream->start == nullptr) return 1;
  const std::size_t size = std::size_t(stream->end - stream->start);
  if (std::size_t(offset) + 4 > size) return 1;
  const unsigned id = readWord(stream->start + offset);
  if (id == kEncodingId) {
    stream->swap = 0;
    return 0;
  }
  if (id == kEncodingIdReversed) {
    stream->swap = 1;
    return 0;
  }
  return 1;
}

// An offset without four bytes behind it reads as 0, which cannot be told from a stored 0.
unsigned qel_decIntA(const qel_stream* stream, unsigned offset) {
  if (stream == nullptr || stream->start == nullptr) return 0;
  const std::size_t size = std::size_t(stream->end - stream->start);
  if (std::size_t(offset) + 4 > size) return 0;
  const unsigned w = readWord(stream->start + offset);
  return stream->swap ? __builtin_bswap32(w) : w;
}

int qel_streamWrite(qel_stream* stream, const void* bytes, unsigned length) {
  if (stream == nullptr || !stream->owned) return 1;
  const std::size_t used = std::size_t(stream->end - stream->start);
  const std::size_t capacity = std::size_t(stream->limit - stream->start);
  if (used + length > capacity) {
    std::size_t grown = capacity * 2;
    // Doubling may fall short: with 16 bytes of capacity and 10 used, writing 10 grows to 32, but
    // writing 40 needs 50. It also covers a capacity of 0, which doubling cannot enlarge.
    if (grown < used + length) grown = used + length;
    if (grown > UINT_MAX) return 1;
    char* p = static_cast<char*>(std::realloc(stream->start, grown));
    if (p == nullptr) return 1;
    // realloc may move the block, so all three pointers are rebuilt; when it fails, the old block
    // and the stream remain valid.
    stream->start = p;
    stream->end = p + used;
    stream->limit = p + grown;
  }
  if (length != 0) std::memcpy(stream->end, bytes, length);
  stream->end += length;
  return 0;
}

int qel_sendStream(const qel_stream* stream, qel_file_desc* desc) {
  if (stream == nullptr || desc == nullptr) return 1;
  FILE* fp = desc->fp != nullptr ? desc->fp : stdout;
  const std::size_t n = std::size_t(stream->end - stream->start);
  if (n != 0 && std::fwrite(stream->start, 1, n, fp) != n) return 1;
  // Flushing brings delayed write errors into the result; the file stays open.
  return std::fflush(fp) == 0 ? 0 : 1;
}

void qel_deleteStream(qel_stream* stream) {
  if (stream == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(gStreamsLock);
    // Removed from the set before the memory is released, so that a plain block later given the
    // same address is not taken for a stream.
    liveStreams().erase(stream);
  }
  if (stream->owned) std::free(stream->start);
  std::free(stream->signature);
  delete stream;
}

void qel_free(void* p) {
  if (p == nullptr) return;
  bool isStream;
  {
    std::lock_guard<std::mutex> lock(gStreamsLock);
    isStream = liveStreams().count(p) != 0;
  }
  // The lock is already released here, because qel_deleteStream takes the same non-recursive
  // mutex.
  if (isStream) {
    qel_deleteStream(static_cast<qel_stream*>(p));
  } else {
    std::free(p);
  }
}

// "name/kind/class[/node]" (with "?" for "/" in the name) reads "class:name[:node]"; any other
// text is its own display form.
char* qel_translate_engine_resname(const char* name) {
  const std::string in = name != nullptr ? name : "";
  const std::size_t p1 = in.find('/');
  // An empty name before the first slash counts as no match, so such text is returned unchanged.
  const std::size_t p2 = p1 == std::string::npos || p1 == 0 ? std::string::npos : in.find('/', p1 + 1);
  if (p2 == std::string::npos) return copyText(in.c_str());
  std::string resource = in.substr(0, p1);
  for (char& c : resource) {
    if (c == '?') c = '/';
  }
  const std::size_t p3 = in.find('/', p2 + 1);
  // The second part is dropped: "db?main/x/Res/n1" becomes "Res:db/main:n1", and "a/b/c" becomes
  // "c:a".
  std::string out = in.substr(p2 + 1, p3 == std::string::npos ? std::string::npos : p3 - p2 - 1) + ":" + resource;
  if (p3 != std::string::npos) out += ":" + in.substr(p3 + 1);
  return copyText(out.c_str());
}
char* qel_translate_droma_resname(const char* name) { return copyText(name != nullptr ? name : ""); }

}  // extern "C"
