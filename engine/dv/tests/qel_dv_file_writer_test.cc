// The piecewise data-vector file writer: whole files of any size read back with their length
// and CRC right (across the buffer's flushes), and nothing reaches the target on failure.
#include "engine/dv/qel_dv_file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/dv/testing/qel_dv_test_support.h"

namespace {

using DV = QelDataVector;

class DvFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zq-dvwriter-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    iv_dir = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + iv_dir + "'").c_str()); }
  std::vector<char> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
  std::string iv_dir;
};

TEST_F(DvFileWriterTest, FilesOfEverySizeReadBackWithTheirLengthAndCrc) {
  // Body sizes around the 64 KiB buffer: below, at, just over and several times its size; the
  // last one written in odd-sized pieces.
  const std::size_t prefixAndHeader = DV::cuPrefixLength + DV::cuHeaderLength;
  struct Case {
    std::size_t body;
    std::size_t piece;
  };
  for (const Case c : {Case{0, 4}, Case{24, 4}, Case{65536 - prefixAndHeader, 4}, Case{65536 - prefixAndHeader + 4, 4},
                       Case{3 * 65536 + 12, 4}, Case{3 * 65536 + 12, 7}}) {
    SCOPED_TRACE(c.body);
    const std::string path = iv_dir + "/sub/dir/v.dvs";
    std::vector<char> body(c.body);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i * 131 + (i >> 8));
    {
      QelDvFileWriter w(path);
      ASSERT_TRUE(w.ok());
      w.prefixAndHeader(DV::mvManagerRequest);
      for (std::size_t at = 0; at < body.size(); at += c.piece) w.write(body.data() + at, std::min(c.piece, body.size() - at));
      EXPECT_EQ(w.size(), prefixAndHeader + c.body);
      ASSERT_TRUE(w.commit());
    }
    const std::vector<char> file = read(path);
    ASSERT_EQ(file.size(), prefixAndHeader + c.body);
    std::vector<unsigned> words(file.size() / 4);
    std::memcpy(words.data(), file.data(), file.size());
    EXPECT_EQ(words[0], DV::cuEncodingId);
    EXPECT_EQ(words[2], file.size());
    EXPECT_EQ(words[3], unsigned(DV::mvManagerRequest));
    EXPECT_EQ(DV::xorWords(words.data(), words.size()), 0u);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), file.begin() + std::ptrdiff_t(prefixAndHeader)));
    if (c.body == 24) {  // a whole (empty-dictionary) vector the parser takes
      const unsigned dict[6] = {24, DV::svDictionary, 1, 0, 0, 0};
      QelDvFileWriter w(path);
      w.prefixAndHeader(DV::mvManagerRequest);
      w.write(dict, sizeof dict);
      ASSERT_TRUE(w.commit());
      const std::vector<char> v = read(path);
      QelDvParsedVector parsed = QelDvParsedVector::parse(v.data(), v.size());
      EXPECT_TRUE(parsed.ok);
      EXPECT_EQ(parsed.integrity, 0u);
      EXPECT_EQ(parsed.eyeCatcher, "QELDVECT");
    }
  }
}

TEST_F(DvFileWriterTest, NothingReachesTheTargetWhenTheFileCannotBeWhole) {
  const std::string path = iv_dir + "/v.dvs";
  { std::ofstream(path) << "old"; }
  {
    QelDvFileWriter w(path);  // not a whole number of words
    w.prefixAndHeader(DV::mvManagerRequest);
    w.write("abc", 3);
    EXPECT_FALSE(w.commit());
  }
  {
    QelDvFileWriter w(path);  // dropped before its commit
    w.prefixAndHeader(DV::mvManagerRequest);
  }
  const std::vector<char> kept = read(path);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
  // No temporary file is left beside it.
  EXPECT_EQ(std::system(("test $(ls '" + iv_dir + "' | wc -l) -eq 1").c_str()), 0);
  // A folder on the way that is a file: nothing can be opened.
  QelDvFileWriter w(path + "/below");
  EXPECT_FALSE(w.ok());
  EXPECT_FALSE(w.commit());
}

}  // namespace
