#include "engine/base/qel_chunked_vector.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

// Lengths around the vector's end and the blocks' ends (chunks of four): every element reads
// back in order and by index, and a change through the walk is kept.
TEST(QelChunkedVectorTest, HoldsWhatAVectorWouldAcrossChunkEnds) {
  for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 13u, 40u}) {
    SCOPED_TRACE(n);
    QelChunkedVector<std::size_t, 4> c;
    std::vector<std::size_t> want;
    for (std::size_t i = 0; i < n; ++i) {
      c.push_back(i * 7);
      want.push_back(i * 7);
      ASSERT_EQ(c.back(), i * 7);
    }
    EXPECT_EQ(c.size(), n);
    EXPECT_EQ(c.empty(), n == 0);
    std::vector<std::size_t> walked(c.begin(), c.end());
    EXPECT_EQ(walked, want);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(c[i], want[i]) << i;
    for (std::size_t& v : c) ++v;
    const QelChunkedVector<std::size_t, 4>& k = c;
    std::size_t i = 0;
    for (const std::size_t v : k) ASSERT_EQ(v, want[i++] + 1);
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.size(), 0u);
    c.push_back(1);  // usable again after a clear
    EXPECT_EQ(c[0], 1u);
  }
}

// An element's place never moves once it is past the vector: a long list grows by blocks.
TEST(QelChunkedVectorTest, ElementsPastTheFirstChunkStayPut) {
  QelChunkedVector<int, 4> c;
  for (int i = 0; i < 6; ++i) c.push_back(i);
  const int* fifth = &c[4];
  for (int i = 6; i < 100; ++i) c.push_back(i);
  EXPECT_EQ(fifth, &c[4]);
  EXPECT_EQ(*fifth, 4);
}

}  // namespace
