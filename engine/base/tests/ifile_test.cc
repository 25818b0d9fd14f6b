/*
 * Checks IFile's stdio-like calls both on a null or empty path, where the data stays in memory
 * between close and reopen, and on a real disk file, along with the growth of IMemBlock. The
 * in-memory tests write, close and reopen one and the same object, since that object holds the
 * content.
 */
#include "engine/base/ifile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(IFileTest, InMemoryWriteCloseRead) {
  IFile* f = IFile::fopen(nullptr, "w");
  ASSERT_NE(f, nullptr);
  std::vector<char> data(1500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  EXPECT_EQ(IFile::fwrite(data.data(), 1, 1500, f), 1500u);
  EXPECT_EQ(IFile::ftell(f), 1500);
  IFile::fclose(f);
  // Passing f reopens that same object instead of creating one, so the pointer that comes back
  // must be f.
  ASSERT_EQ(IFile::fopen("", "r", f), f);  // empty path: in memory
  EXPECT_EQ(IFile::ftell(f), 0);
  std::vector<char> back(2000);
  EXPECT_EQ(IFile::fread(back.data(), 1, 2000, f), 1500u);
  EXPECT_TRUE(IFile::feof(f));
  back.resize(1500);
  EXPECT_EQ(back, data);
  delete f;
}

TEST(IFileTest, InMemoryBlockBoundary) {
  IFile f;
  std::vector<char> data(1024, 'x');
  ASSERT_TRUE(f._fopen(nullptr, "w"));
  EXPECT_EQ(f._fwrite(data.data(), 1, 1024), 1024u);
  f._fclose();
  ASSERT_TRUE(f._fopen(nullptr, "r"));
  EXPECT_EQ(f._fread(data.data(), 1, 1024), 1024u);
  // Reading exactly up to the end does not raise end of file; the next read, which finds nothing,
  // does.
  EXPECT_FALSE(f._feof());
  EXPECT_EQ(f._fread(data.data(), 1, 1), 0u);
  EXPECT_TRUE(f._feof());
}

TEST(IFileTest, ShortReadReturnsWholeItems) {
  IFile f;
  ASSERT_TRUE(f._fopen(nullptr, "w"));
  f._fwrite("abcdef", 1, 6);
  f._fclose();
  ASSERT_TRUE(f._fopen(nullptr, "r"));
  char buf[8];
  // Six bytes hold one whole 4-byte item; the 2 left over are not counted but do bring end of
  // file.
  EXPECT_EQ(f._fread(buf, 4, 2), 1u);
  EXPECT_TRUE(f._feof());
  EXPECT_EQ(f._fread(buf, 0, 2), 0u);
}

TEST(IFileTest, AppendContinuesAndEmptyAppendWrites) {
  IFile f;
  ASSERT_TRUE(f._fopen(nullptr, "a"));  // no blocks yet: as "w"
  f._fwrite("abc", 1, 3);
  f._fclose();
  ASSERT_TRUE(f._fopen(nullptr, "a"));
  f._fwrite("def", 1, 3);
  f._fclose();
  ASSERT_TRUE(f._fopen(nullptr, "r"));
  char buf[16] = {};
  EXPECT_EQ(f._fread(buf, 1, 16), 6u);
  EXPECT_STREQ(buf, "abcdef");
}

// A shorter rewrite used to keep the old blocks, and reading ran on into the old data.
TEST(IFileTest, RewriteLeavesNoOldTail) {
  IFile f;
  std::vector<char> big(5000, 'O');
  ASSERT_TRUE(f._fopen(nullptr, "w"));
  f._fwrite(big.data(), 1, 5000);
  f._fclose();
  ASSERT_TRUE(f._fopen(nullptr, "w"));
  f._fwrite("new", 1, 3);
  f._fclose();
  ASSERT_TRUE(f._fopen(nullptr, "r"));
  std::vector<char> back(6000);
  EXPECT_EQ(f._fread(back.data(), 1, 6000), 3u);
  EXPECT_EQ(std::string(back.data(), 3), "new");
}

TEST(IFileTest, DiskFile) {
  char dir[] = "/tmp/ifile_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/f.bin";
  IFile* f = IFile::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->isInMemory());
  EXPECT_EQ(IFile::fwrite("hello", 1, 5, f), 5u);
  EXPECT_EQ(IFile::fflush(f), 0);
  EXPECT_EQ(IFile::fclose(f), 0);
  ASSERT_EQ(IFile::fopen(path.c_str(), "r", f), f);
  EXPECT_EQ(IFile::fseek(f, 1, SEEK_SET), 0);
  char buf[8] = {};
  EXPECT_EQ(IFile::fread(buf, 1, 8, f), 4u);
  EXPECT_STREQ(buf, "ello");
  EXPECT_TRUE(IFile::feof(f));
  EXPECT_EQ(IFile::ferror(f), 0);
  delete f;  // closes the open stream
  // Cleared first so that the ENOENT checked below can only come from the failed open.
  errno = 0;
  std::string missing = std::string(dir) + "/no/such/file";
  EXPECT_EQ(IFile::fopen(missing.c_str(), "w"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // A failed open returns null even when the caller supplies the object, which here stays a local
  // of the test.
  IFile given;
  EXPECT_EQ(IFile::fopen(missing.c_str(), "r", &given), nullptr);
  // The file goes first, because rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir);
}

TEST(IFileDeathTest, SeekInMemoryAborts) {
  IFile f;
  ASSERT_TRUE(f._fopen(nullptr, "w"));
  // The statement runs in a child process, so the abort does not end the test run.
  EXPECT_DEATH(f._fseek(0, SEEK_SET), "");
}

TEST(IMemBlockTest, GrowthAndResize) {
  IMemBlock m;
  m.push_back(static_cast<char*>(std::malloc(4)));
  EXPECT_EQ(m.capacity(), 10u);
  // With the first push this makes 11 entries, one more than the capacity of 10, which forces the
  // step to 20.
  for (int i = 1; i < 11; ++i) m.push_back(static_cast<char*>(std::malloc(4)));
  EXPECT_EQ(m.capacity(), 20u);
  EXPECT_EQ(m.size(), 11u);
  m.resize(3);
  EXPECT_EQ(m.size(), 3u);
  m.resize(50);  // larger than the capacity: nothing
  EXPECT_EQ(m.size(), 3u);
  EXPECT_FALSE(m.empty());
}

}  // namespace
