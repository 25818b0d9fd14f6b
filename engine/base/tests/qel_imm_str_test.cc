/*
 * Tests interned strings through the dictionaries that hold them: a text is acquired as a handle,
 * counted per usage and dropped with its last release. The memory parts serve as the dictionaries
 * themselves, so an entry lives no longer than its part. Raw handles and QelImmStr values draw on
 * the same usage count, which the tests read back to see that acquires and releases balance. Later
 * tests cover restored and persistent entries, the transient Request part and, without any
 * dictionary, the text index.
 */
#include "engine/base/qel_imm_str.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_text_index.h"

namespace {

using Handle = QelImmStr::Handle;
using StructureDictionary = QelGlobDictionary<QelPart::Structure>;

// The parts are members, so a test starts with new dictionaries, and strings local to a test body
// are destroyed before the parts that hold their entries.
class QelImmStrTest : public ::testing::Test {
 protected:
  QelPart::Structure structure;
  QelPart::Admin admin;
  StructureDictionary& dict() { return structure; }
};

TEST_F(QelImmStrTest, OneHandlePerTextPerPart) {
  Handle* a = dict().acquireHandle("res/a");
  Handle* b = dict().acquireHandle("res/a");
  // The second acquire finds the first entry and adds a usage to it, which gives usage 2 with 1
  // entry.
  EXPECT_EQ(a, b);
  EXPECT_EQ(QelImmStr::getUsage(a), 2u);
  EXPECT_EQ(dict().numberOfEntries(), 1u);
  // Equal text in another part makes a separate entry; getDictionary leads from a handle back to
  // the part that owns it.
  Handle* other = admin.acquireHandle("res/a");
  EXPECT_NE(other, a);
  EXPECT_EQ(QelImmStr::getDictionary(other), QelGlobPartFor<QelPart::Admin>::current);
  EXPECT_EQ(QelImmStr::getDictionary(a), &static_cast<QelImmStr::Dictionary&>(structure));
  // a and b are one pointer, so this takes the usage from 2 to 1 and b stays readable. The release
  // of b takes it to 0 and removes the entry.
  QelImmStr::releaseHandle(a);
  EXPECT_EQ(dict().numberOfEntries(), 1u);
  EXPECT_EQ(QelImmStr::getText(b), "res/a");
  QelImmStr::releaseHandle(b);
  EXPECT_EQ(dict().numberOfEntries(), 0u);
  QelImmStr::releaseHandle(other);
}

TEST_F(QelImmStrTest, LocateNeverCreates) {
  EXPECT_EQ(dict().locateHandle("missing"), nullptr);
  EXPECT_EQ(dict().numberOfEntries(), 0u);
  Handle* h = dict().acquireHandle("present");
  EXPECT_EQ(dict().locateHandle("present"), h);
  // Still 1 after a successful locate: a located handle carries no usage of its own, so releasing
  // it would take away someone else's.
  EXPECT_EQ(QelImmStr::getUsage(h), 1u);
  // The cast picks the text overload; a bare nullptr would fit the void* overload for persistent
  // handles just as well.
  EXPECT_EQ(dict().locateHandle(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(dict().acquireHandle(static_cast<const char*>(nullptr)), nullptr);
  QelImmStr::releaseHandle(h);
}

// Texts interned and released in random order, through both lookups and both text forms, over
// a dictionary that grows and drains: each text has one entry while it is used, found by
// locateHandle exactly then, and its entry goes with its last usage.
TEST_F(QelImmStrTest, EveryTextIsFoundWhileUsedUnderRandomChurn) {
  std::vector<std::string> texts;
  // 7919 and the modulus 100003 have no common factor, so the 1500 numbers differ. For example, i
  // = 1 gives "res/7919/x" and i = 3 gives "res/23757".
  for (int i = 0; i < 1500; ++i) texts.push_back("res/" + std::to_string(i * 7919 % 100003) + (i % 3 ? "/x" : ""));
  std::map<std::string, std::vector<Handle*>> held;  // text -> one entry per usage
  // The fixed seed repeats the same sequence in each run, so a failing step can be reproduced.
  std::mt19937 rng(3);
  for (int step = 0; step < 60000; ++step) {
    const std::string& t = texts[rng() % texts.size()];
    // Blocks of 8000 steps take turns: even blocks acquire about two times in three and fill the
    // dictionary, odd ones about one time in three and drain it. Step 9000 is in block 1 and so
    // mostly releases.
    const bool acquire = (step / 8000) % 2 == 0 ? rng() % 3 != 0 : rng() % 3 == 0;
    std::vector<Handle*>& usages = held[t];
    if (acquire) {
      Handle* h = rng() % 2 ? dict().acquireHandle(t.c_str())
                            : dict().acquireHandle(QelImmStr::String(t.c_str(), unsigned(t.size())));
      // Usages of one text share one handle, so comparing with the front of the list covers the
      // rest of it.
      ASSERT_TRUE(usages.empty() || usages.front() == h);
      ASSERT_EQ(QelImmStr::getText(h), t.c_str());
      usages.push_back(h);
    } else if (!usages.empty()) {
      // A release drawn for a text without usages is skipped, so the test never gives back more
      // than it acquired.
      QelImmStr::releaseHandle(usages.back());
      usages.pop_back();
    }
    // The text form is drawn anew here, so an entry acquired with an explicit length also gets
    // looked up by a plain terminated text, and the other way round.
    Handle* found = rng() % 2 ? dict().locateHandle(t.c_str()) : dict().locateHandle(QelImmStr::String(t.c_str()));
    ASSERT_EQ(found, usages.empty() ? nullptr : usages.front());
    if (found) {
      ASSERT_EQ(QelImmStr::getUsage(found), usages.size());
    }
  }
  // Counts texts in use, not usages: a text held five times adds 1, as it has one entry.
  std::size_t live = 0;
  for (auto& [t, usages] : held) {
    live += usages.empty() ? 0 : 1;
    EXPECT_EQ(dict().locateHandle(t.c_str()), usages.empty() ? nullptr : usages.front());
  }
  EXPECT_EQ(dict().numberOfEntries(), live);
  for (auto& [t, usages] : held) {
    for (Handle* h : usages) QelImmStr::releaseHandle(h);
  }
  EXPECT_EQ(dict().numberOfEntries(), 0u);
}

TEST_F(QelImmStrTest, ValueSemanticsBalanceUsages) {
  {
    QelImmStr s("x/y", &dict());
    Handle* h = s.getHandle();
    EXPECT_EQ(QelImmStr::getUsage(h), 1u);
    {
      QelImmStr copy(s);
      QelImmStr assigned;
      assigned = s;
      // s, copy and assigned hold one usage each. The end of the scope gives two back, leaving the
      // 1 checked below.
      EXPECT_EQ(QelImmStr::getUsage(h), 3u);
      EXPECT_TRUE(copy == s);
      assigned = assigned;  // self-assignment keeps the usage
      EXPECT_EQ(QelImmStr::getUsage(h), 3u);
    }
    EXPECT_EQ(QelImmStr::getUsage(h), 1u);
    // h must not be used from here on, since its entry went with its last usage; the checks below
    // ask s for its present handle.
    s.setText("x/y", &dict());  // usage 1: destroyed and made again
    EXPECT_EQ(s.getText(), "x/y");
    EXPECT_EQ(QelImmStr::getUsage(s.getHandle()), 1u);
    EXPECT_EQ(s.getTextLength(), 3u);
  }
  EXPECT_EQ(dict().numberOfEntries(), 0u);
}

TEST_F(QelImmStrTest, NullStringAndTheTextNull) {
  QelImmStr null;
  QelImmStr text("<NULL>", &dict());
  EXPECT_TRUE(null.isNull());
  EXPECT_FALSE(text.isNull());
  // Both strings print alike, so getText can't tell a null string from one holding these six
  // characters; isNull and the comparison can. The length also differs from the printed text: 0
  // for the null string.
  EXPECT_EQ(null.getText(), "<NULL>");
  EXPECT_EQ(text.getText(), "<NULL>");
  EXPECT_TRUE(null != text);
  EXPECT_EQ(null.getTextLength(), 0u);
  EXPECT_EQ(null.getPersistentHandle(), nullptr);
  EXPECT_EQ(QelImmStr::getUsage(nullptr), 0u);
  QelImmStr::releaseHandle(nullptr);  // ignored
  // A null pointer interns nothing and gives a null string, unlike "", which gets an entry.
  QelImmStr fromNull(static_cast<const char*>(nullptr), &dict());
  EXPECT_TRUE(fromNull.isNull());
}

TEST(QelImmStrKeyTest, LengthFirstThenBytes) {
  using S = QelImmStr::String;
  // Length decides first, so "b" comes before "ab". At equal length the bytes count as unsigned:
  // "\xff" follows "\x01", where signed chars would turn the order round.
  struct Case { const char* a; const char* b; int sign; } cases[] = {
      {"b", "ab", -1}, {"zz", "aaa", -1}, {"ab", "ac", -1}, {"ac", "ab", 1},
      {"abc", "abc", 0}, {"", "a", -1}, {"\xff", "\x01", 1}};
  for (const auto& c : cases) {
    int r = S::compare(S(c.a), S(c.b));
    // Reduces the result to its sign, as compare promises no particular magnitude: -7 becomes 0 -
    // 1 = -1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST_F(QelImmStrTest, EmptyTextIsAnEntry) {
  QelImmStr empty("", &dict());
  EXPECT_FALSE(empty.isNull());
  EXPECT_EQ(empty.getTextLength(), 0u);
  EXPECT_EQ(empty.getText(), "");
}

TEST_F(QelImmStrTest, RestoreKeepsOneUsagePerReference) {
  using Factory = StructureDictionary::Entry::Factory;
  auto* onlyRestored = Factory::restoreObject(QelImmStr::String("gone"));
  auto* kept = Factory::restoreObject(QelImmStr::String("kept"));
  // The references have to exist before completeRestore runs: an entry that nobody refers to by
  // then disappears, as "gone" does. What remains on "kept" is one usage each for ref1 and ref2.
  QelImmStr ref1(kept), ref2(kept);  // two restored objects refer to it
  Factory::completeRestore(onlyRestored);
  Factory::completeRestore(kept);
  EXPECT_EQ(dict().locateHandle("gone"), nullptr);
  EXPECT_EQ(QelImmStr::getUsage(kept), 2u);
}

// The locator is a plain function and can't capture anything, so the entry it should return is
// passed through this global.
StructureDictionary::Entry* gRestored = nullptr;
// Compares the stored address without ever dereferencing it, so made-up values such as 0x1234 will
// do.
StructureDictionary::Entry* locateStored(void* stored) {
  return stored == reinterpret_cast<void*>(0x1234) ? gRestored : nullptr;
}

TEST_F(QelImmStrTest, PersistentHandlesGoThroughTheInstalledLocator) {
  QelImmStr s("saved", &dict());
  auto* entry = static_cast<StructureDictionary::Entry*>(s.getHandle());
  EXPECT_EQ(s.getPersistentHandle(), nullptr);  // not written yet
  entry->setPersistentHandle(reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(s.getPersistentHandle(), reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(dict().locateHandle(reinterpret_cast<void*>(0x1234)), nullptr);  // no locator yet
  gRestored = entry;
  StructureDictionary::setPersistentLocator(locateStored);
  // The dictionary asks the locator for the entry and adds a usage to it: one from s and one from
  // here make 2.
  EXPECT_EQ(dict().acquireHandle(reinterpret_cast<void*>(0x1234)), entry);
  EXPECT_EQ(QelImmStr::getUsage(entry), 2u);
  EXPECT_EQ(dict().acquireHandle(reinterpret_cast<void*>(0x99)), nullptr);
  QelImmStr::releaseHandle(entry);
  // The locator belongs to the dictionary type, not to the fixture. Left installed, it would offer
  // later tests an entry that is destroyed with this one.
  StructureDictionary::setPersistentLocator(nullptr);
}

TEST_F(QelImmStrTest, UsageTrackingFlag) {
  EXPECT_FALSE(structure.isTrackingUsage());  // the engine switches it on after creation
  EXPECT_TRUE(admin.isTrackingUsage());
  structure.enableUsageTracking(1);
  EXPECT_TRUE(structure.isTrackingUsage());
}

TEST(QelThrdDictionaryTest, RequestEntriesAreTransient) {
  QelPart::Request request;
  QelImmStr s("req", &request);
  EXPECT_TRUE(request.isTrackingUsage());
  // Entries of a Request part have no persistent handle, and a stored address finds nothing there.
  EXPECT_EQ(s.getPersistentHandle(), nullptr);
  EXPECT_EQ(request.locateHandle(reinterpret_cast<void*>(0x1234)), nullptr);
  EXPECT_EQ(QelImmStr::getDictionary(s.getHandle()), &static_cast<QelImmStr::Dictionary&>(request));
  // Acquiring from the part directly reaches the entry made by s and adds a usage, which the next
  // line gives back.
  EXPECT_EQ(request.acquireHandle("req"), s.getHandle());
  QelImmStr::releaseHandle(s.getHandle());
}

TEST(QelGlobDictionaryTest, DestroyingThePartFreesEveryEntry) {
  auto* part = new QelPart::Structure;
  // Later counts are compared with this starting value, so the test needn't assume how many
  // segments a new part has.
  unsigned segmentsEmpty = part->numberOfPoolSegments();
  // The returned handles are dropped without a release, so the entries are still in use when
  // cleanupEntries has to remove them.
  for (int i = 0; i < 2000; ++i) part->acquireHandle(IString(unsigned(i)).c_str());
  EXPECT_EQ(part->numberOfEntries(), 2000u);
  EXPECT_GT(part->numberOfPoolSegments(), segmentsEmpty);
  part->cleanupEntries();
  EXPECT_EQ(part->numberOfEntries(), 0u);
  EXPECT_EQ(part->numberOfPoolSegments(), segmentsEmpty);
  part->acquireHandle("left over");
  delete part;  // entries go whatever their usage
  // Destroying the part also clears the global pointer to it, so nothing reaches the deleted part
  // through it.
  EXPECT_EQ(QelGlobPartFor<QelPart::Structure>::current, nullptr);
}

}  // namespace

namespace {

TEST(QelDictionaryTest, DestroyingAForeignHandleChangesNothing) {
  QelPart::Structure structure;
  QelPart::Admin admin;
  QelImmStr mine("shared text", &structure);
  QelImmStr foreign("shared text", &admin);
  // The structure has an entry with equal text, so a removal that went by text alone would take
  // out mine.
  structure.destroyHandle(foreign.getHandle());  // same text, other dictionary
  EXPECT_EQ(structure.locateHandle("shared text"), mine.getHandle());
  EXPECT_EQ(admin.locateHandle("shared text"), foreign.getHandle());
}

}  // namespace

namespace {

// The text index alone, over more entries than one probe tag can tell apart by itself: each
// text finds its own entry and nothing else (near misses: one byte off, a prefix, one byte
// longer), through growth, removals scattered over the table (each shifting its run back) and
// indexing again.
TEST(QelTextIndexTest, FindsExactlyTheIndexedTextsThroughGrowthAndRemovals) {
  using Key = QelImmStr::String;
  // The lengths are 0, 1, 7, 8, 9, 16, 17 and 17, on both sides of 8 and 16. The last two texts
  // differ in their final byte only.
  std::vector<std::string> texts = {"", "a", "abcdefg", "abcdefgh", "abcdefghi", "abcdefgh/abcdefg",
                                    "abcdefgh/abcdefgh", "abcdefgh/abcdefgi"};
  for (int i = 0; i < 70000; ++i) texts.push_back("node/" + std::to_string(i * 7919 % 100003) + (i % 2 ? "/v" : ""));
  // The index deals in pointers to keys, and find returns the very pointer inserted. Separate
  // allocations keep those addresses fixed for as long as the index uses them.
  std::vector<std::unique_ptr<Key>> keys;
  for (const std::string& t : texts) keys.push_back(std::make_unique<Key>(t.c_str(), unsigned(t.size())));
  QelTextIndex<Key> index;
  auto lookup = [&](const std::string& t) { return index.find(t.c_str(), unsigned(t.size())); };
  // The predicate takes a text's position. Texts it rejects must give null, so a pass checks what
  // was erased as well as what is left.
  auto expectIndexed = [&](auto indexed) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_EQ(lookup(texts[i]), indexed(i) ? keys[i].get() : nullptr) << texts[i];
    }
  };
  for (auto& k : keys) index.insert(k.get());
  EXPECT_EQ(index.size(), texts.size());
  expectIndexed([](std::size_t) { return true; });
  for (const char* miss : {"b", "abcdefgi", "abcdefghij", "abcdefgh/abcdefgj", "node/", "node/7919/"}) {
    EXPECT_EQ(lookup(miss), nullptr) << miss;
  }
  for (std::size_t i = 0; i < texts.size(); i += 3) index.erase(keys[i].get());
  expectIndexed([](std::size_t i) { return i % 3 != 0; });
  // Puts the erased third back first, so that the next round of removals starts from a full index.
  for (std::size_t i = 0; i < texts.size(); i += 3) index.insert(keys[i].get());
  for (std::size_t i = 1; i < texts.size(); i += 2) index.erase(keys[i].get());
  expectIndexed([](std::size_t i) { return i % 2 == 0; });
  // Even positions remain: of 70008 texts that is 35004. Adding 1 before halving would also count
  // the last text of an odd total.
  EXPECT_EQ(index.size(), (texts.size() + 1) / 2);
  index.clear();
  EXPECT_EQ(lookup(texts[0]), nullptr);
}

}  // namespace
