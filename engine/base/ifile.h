// IFile: the engine's file object, on disk (given a path) or in memory (no path).
// IMemBlock: the growable array of 1024-byte blocks that holds an in-memory file's data.
//
// An in-memory file keeps its data after fclose and can be opened again for reading. Opening
// it again for writing starts over: the earlier contents are gone, so a shorter rewrite never
// leaves an older tail readable. Seeking is for disk files only (aborts otherwise).
// Threads: one thread at a time per object.
#pragma once

#include <cstdio>

class IMemBlock {
 public:
  using ICharPtrArray = char**;

  IMemBlock() = default;
  IMemBlock(const IMemBlock&) = delete;
  IMemBlock& operator=(const IMemBlock&) = delete;
  ~IMemBlock();

  // Takes ownership of a malloc'ed block; the array grows by 10 entries when full.
  void push_back(char* block);
  char* operator[](unsigned i) const { return memblocks[i]; }
  // Frees the blocks from index n on.
  void _erase(unsigned n);
  // Only when the capacity is at least n: keeps at most n blocks; capacity becomes n.
  void resize(unsigned n);
  unsigned size() const { return cursize; }
  bool empty() const { return cursize == 0; }
  unsigned capacity() const { return maxsize; }

 private:
  unsigned cursize = 0;
  unsigned maxsize = 0;
  ICharPtrArray memblocks = nullptr;
};

class IFile {
 public:
  IFile() = default;
  IFile(const IFile&) = delete;
  IFile& operator=(const IFile&) = delete;
  ~IFile();

  // Opens `file`, or a new IFile when it is null. Null when a disk file cannot be opened
  // (errno tells why); an IFile made by this call is then freed, a given one stays closed.
  static IFile* fopen(const char* path, const char* mode, IFile* file = nullptr);
  static unsigned fread(void* buffer, unsigned size, unsigned count, IFile* file);
  static unsigned fwrite(const void* buffer, unsigned size, unsigned count, IFile* file);
  static int feof(IFile* file) { return file->_feof(); }
  static long ftell(IFile* file) { return file->_ftell(); }
  static int fseek(IFile* file, long offset, int whence) { return file->_fseek(offset, whence); }
  static int fflush(IFile* file) { return file->_fflush(); }
  static int ferror(IFile* file) { return file->_ferror(); }
  // Closes but does not free the object.
  static int fclose(IFile* file) { return file->_fclose(); }

  bool _fopen(const char* path, const char* mode);
  // Takes over a stream opened elsewhere (the path is kept for messages); false for null.
  bool _adopt(const char* path, std::FILE* stream);
  unsigned _fread(void* buffer, unsigned size, unsigned count);
  unsigned _fwrite(const void* buffer, unsigned size, unsigned count);
  int _feof() const;
  long _ftell() const;
  int _fseek(long offset, int whence);
  int _fflush();
  int _ferror() const;
  int _fclose();

  bool isInMemory() const { return _file == nullptr; }

 private:
  bool onDisk() const { return _path != nullptr && _file != nullptr; }
  void addBlock();

  char* _path = nullptr;
  std::FILE* _file = nullptr;
  unsigned blocklen = 1024;
  unsigned lastpos = 0;
  unsigned curpos = 0;
  int mode = 0;  // 0 closed, 1 reading, 2 writing (in-memory form)
  int eof = 0;
  unsigned curblock = 0;
  IMemBlock memblocks;
};
