/*
 * Exercises a growable list of untyped pointers whose behaviour is supplied by callbacks for
 * matching, walking and destroying. The list stores the addresses it is given, so the tests
 * compare pointers to local integers and pass no destroy function when emptying it. Null and
 * zeroed lists are expected to act as empty ones. A final test covers the character class helpers.
 */
#include "event_delivery/lib/sl_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int match_int(void* item, const void* key) {
  return *static_cast<int*>(item) == *static_cast<const int*>(key) ? 1 : 0;
}

// Returns neither 0 nor 1, to show that such a result does not count as a match.
int match_two(void*, const void*) { return 2; }

TEST(SlList, GrowsByFiveKeepingOrder) {
  SL_List* list = SL_Create();
  int v[6] = {0, 1, 2, 3, 4, 5};
  for (int& x : v) ASSERT_EQ(SL_InsLast(list, &x), 1);
  // The first five slots are full when the sixth item arrives, so five more are added.
  EXPECT_EQ(list->capacity, 10);
  EXPECT_EQ(list->count, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list->items[i], &v[i]);
  int key = 4;
  EXPECT_EQ(SL_FindPos(list, &key, match_int), 4);
  EXPECT_EQ(SL_Find(list, &key, match_two), nullptr);
  SL_DelAll(list, nullptr);
}

TEST(SlList, DeleteMovesLaterItemsDown) {
  SL_List* list = SL_Create();
  int v[3] = {7, 8, 9};
  for (int& x : v) SL_InsLast(list, &x);
  int destroyed = 0;
  static int* counter;
  // The destroy lambda cannot capture, so it reaches the local count through a static pointer.
  counter = &destroyed;
  EXPECT_EQ(SL_Delete(list, &v[0], [](void*) { ++*counter; }), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(list->items[0], &v[1]);
  EXPECT_EQ(list->items[1], &v[2]);
  // The item is found by its address, and v[0] has already left the list.
  EXPECT_EQ(SL_Delete(list, &v[0], nullptr), -1);
  SL_DelAll(list, nullptr);
}

TEST(SlList, WalkStopsAsTold) {
  SL_List* list = SL_Create();
  int v[3] = {1, 2, 3};
  for (int& x : v) SL_InsLast(list, &x);
  static int visits;
  visits = 0;
  // Positions count from 1. A callback goes on by returning 1, while -1 and 0 both stop the walk
  // at the second item: -1 makes SL_Walk return 0, and 0 makes it return 1.
  EXPECT_EQ(SL_Walk(list, [](void*, int pos) { ++visits; return pos == 2 ? -1 : 1; }), 0);
  EXPECT_EQ(visits, 2);
  visits = 0;
  EXPECT_EQ(SL_Walk(list, [](void*, int pos) { ++visits; return pos == 2 ? 0 : 1; }), 1);
  EXPECT_EQ(visits, 2);
  int sum = 0;
  EXPECT_EQ(SL_Walk2(list, [](void* item, void* user) { *static_cast<int*>(user) += *static_cast<int*>(item); return 1; }, &sum), 0);
  EXPECT_EQ(sum, 6);
  SL_DelAll(list, nullptr);
}

TEST(SlList, MissingListsAreEmpty) {
  int key = 1;
  EXPECT_EQ(SL_Find(nullptr, &key, match_int), nullptr);
  EXPECT_EQ(SL_InsLast(nullptr, &key), 0);
  SL_List empty{};
  EXPECT_EQ(SL_FindPos(&empty, &key, match_int), -1);
  EXPECT_EQ(SL_Delete(&empty, &key, nullptr), -1);
  EXPECT_EQ(SL_Walk(&empty, [](void*, int) { return 0; }), 0);
  SL_DelAll(nullptr, nullptr);
}

TEST(CharClass, HandlesHighBytes) {
  EXPECT_TRUE(krt_isalnum('a'));
  // Where char is signed, 0xE9 is negative, and the standard character functions must not be given
  // such a value directly.
  EXPECT_FALSE(krt_isalnum(static_cast<char>(0xE9)));
  EXPECT_TRUE(krt_isspace('\t'));
  EXPECT_TRUE(krt_iscntrl(0x01));
  EXPECT_EQ(krt_toupper('q'), 'Q');
}

}  // namespace
