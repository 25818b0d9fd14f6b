/*
 * Carries stdio-style calls either to a C stream, when a path was given, or to a chain of heap
 * blocks. curblock and curpos hold the place in the chain, while lastpos counts the bytes used in
 * its last block, so the end of the data is known without a stored length. Reading and writing in
 * memory need an earlier _fopen, which sets the mode they check. Closing resets the mode but keeps
 * the blocks and lastpos for the next open.
 */
#include "engine/base/ifile.h"

#include <cstdlib>
#include <cstring>

IMemBlock::~IMemBlock() {
  _erase(0);
  std::free(memblocks);
}

void IMemBlock::push_back(char* block) {
  if (cursize == maxsize) {
    void* grown = std::realloc(memblocks, sizeof(char*) * (maxsize + 10));
    if (!grown) std::abort();
    memblocks = static_cast<ICharPtrArray>(grown);
    maxsize += 10;
  }
  memblocks[cursize++] = block;
}

void IMemBlock::_erase(unsigned n) {
  if (n >= cursize) return;
  for (unsigned i = n; i < cursize; ++i) std::free(memblocks[i]);
  cursize = n;
}

void IMemBlock::resize(unsigned n) {
  if (maxsize < n) return;
  _erase(n);
  // Only the recorded capacity falls here; the pointer array itself is resized by the next realloc
  // in push_back.
  maxsize = n;
}

IFile::~IFile() {
  if (_file) std::fclose(_file);
  std::free(_path);
}

IFile* IFile::fopen(const char* path, const char* mode, IFile* file) {
  IFile* f = file ? file : new IFile;
  if (!f->_fopen(path, mode)) {
    if (!file) delete f;
    return nullptr;
  }
  return f;
}

unsigned IFile::fread(void* buffer, unsigned size, unsigned count, IFile* file) {
  return file->_fread(buffer, size, count);
}

unsigned IFile::fwrite(const void* buffer, unsigned size, unsigned count, IFile* file) {
  return file->_fwrite(buffer, size, count);
}

void IFile::addBlock() {
  char* block = static_cast<char*>(std::malloc(blocklen));
  if (!block) std::abort();
  memblocks.push_back(block);
}

bool IFile::_adopt(const char* path, std::FILE* stream) {
  // On false the stream is not taken over, so closing it stays with the caller.
  if (!stream || !path || !*path) return false;
  mode = 0;
  eof = 0;
  std::free(_path);
  _path = strdup(path);
  _file = stream;
  return true;
}

bool IFile::_fopen(const char* path, const char* openMode) {
  mode = 0;
  eof = 0;
  if (path && *path) {
    std::free(_path);
    _path = strdup(path);
    _file = std::fopen(path, openMode);
    if (!_file) {
      std::free(_path);
      _path = nullptr;
      return false;
    }
    return true;
  }
  _file = nullptr;
  std::free(_path);
  _path = nullptr;
  // 'r' is tested first, so "r+" opens an in-memory file for reading only.
  if (std::strchr(openMode, 'r')) {
    curpos = 0;
    curblock = 0;
    mode = 1;
  } else if (std::strchr(openMode, 'w') || (std::strchr(openMode, 'a') && memblocks.empty())) {
    // A rewrite drops every earlier block, so no old data stays behind the new end.
    memblocks._erase(1);
    // _erase(1) kept the first block for reuse; one is added only when there is none, because
    // _fwrite copies into the current block without checking that it exists.
    if (memblocks.empty()) addBlock();
    curpos = curblock = lastpos = 0;
    mode = 2;
  } else if (std::strchr(openMode, 'a')) {
    curblock = memblocks.size() - 1;
    curpos = lastpos;
    mode = 2;
  }
  return true;
}

unsigned IFile::_fread(void* buffer, unsigned size, unsigned count) {
  if (onDisk()) return unsigned(std::fread(buffer, size, count, _file));
  if (size == 0 || mode != 1) return 0;
  if (memblocks.empty()) {
    eof = 1;
    return 0;
  }
  char* out = static_cast<char*>(buffer);
  const std::size_t want = std::size_t(size) * count;
  std::size_t done = 0;
  while (done < want) {
    const bool last = curblock + 1 == memblocks.size();
    const std::size_t avail = last ? lastpos - curpos : blocklen - curpos;
    // Because of <=, a read that stops exactly at the end of the data already sets eof: asking for
    // 10 bytes of a 10-byte file returns them all with eof 1.
    if (avail <= want - done) {
      std::memcpy(out + done, memblocks[curblock] + curpos, avail);
      done += avail;
      if (last) {
        curpos += unsigned(avail);
        eof = 1;
        // Bytes of an incomplete last item are copied and passed over but not counted: 10 bytes
        // read as three items of 4 return 2.
        return unsigned(done / size);
      }
      ++curblock;
      curpos = 0;
    } else {
      std::memcpy(out + done, memblocks[curblock] + curpos, want - done);
      curpos += unsigned(want - done);
      done = want;
    }
  }
  return unsigned(done / size);
}

unsigned IFile::_fwrite(const void* buffer, unsigned size, unsigned count) {
  if (onDisk()) return unsigned(std::fwrite(buffer, size, count, _file));
  if (size == 0 || mode != 2) return 0;
  const char* in = static_cast<const char*>(buffer);
  std::size_t left = std::size_t(size) * count;
  std::size_t done = 0;
  while (left > 0) {
    const std::size_t room = blocklen - curpos;
    // A block filled to its last byte is left at once, and a next one is made sure of even if
    // nothing remains to write, so curblock stays valid. Writing 2000 bytes to an empty file fills
    // block 0 and leaves curpos and lastpos at 976 in block 1.
    if (room <= left) {
      std::memcpy(memblocks[curblock] + curpos, in + done, room);
      done += room;
      left -= room;
      ++curblock;
      curpos = lastpos = 0;
      if (curblock >= memblocks.size()) addBlock();
    } else {
      std::memcpy(memblocks[curblock] + curpos, in + done, left);
      done += left;
      curpos += unsigned(left);
      lastpos = curpos;
      left = 0;
    }
  }
  return unsigned(done / size);
}

int IFile::_feof() const { return onDisk() ? std::feof(_file) : eof; }

long IFile::_ftell() const {
  // Block 1 with curpos 976 gives 1024 + 976 = 2000.
  return onDisk() ? std::ftell(_file) : long(curblock) * blocklen + curpos;
}

int IFile::_fseek(long offset, int whence) {
  if (!onDisk()) std::abort();
  return std::fseek(_file, offset, whence);
}

int IFile::_fflush() { return onDisk() ? std::fflush(_file) : 0; }

int IFile::_ferror() const { return onDisk() ? std::ferror(_file) : 0; }

int IFile::_fclose() {
  if (onDisk()) {
    std::free(_path);
    _path = nullptr;
    int rc = std::fclose(_file);
    _file = nullptr;
    return rc;
  }
  std::free(_path);
  _path = nullptr;
  mode = 0;
  eof = 0;
  return 0;
}
