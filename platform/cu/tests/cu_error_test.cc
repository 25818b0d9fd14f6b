/*
 * Checks how packaged errors get their message text: from the caller's default text, from a
 * message catalog, or from saved arguments. Most tests build an error through pkg, which owns the
 * result, and compare its composed message with a literal. The fixture gives each test a temporary
 * root, and a test that needs the built catalogs calls useBuildCatalogs first. Until then, lookups
 * are expected to fall back to the default text.
 */
#include "platform/cu/cu_error.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_env.h"

namespace {

const char* kTestCatalog = "zq_cu_test.cat";

struct ErrorDeleter {
  void operator()(cu_error_t* e) const { cu_rel_error_1(e); }
};
using ErrorPtr = std::unique_ptr<cu_error_t, ErrorDeleter>;

// Arguments are taken by value, so string literals decay to pointers before they pass through the
// C variadic call. The id, first-failure id and set 1 are fixed; tests vary only the catalog,
// message number and text.
template <class... A>
ErrorPtr pkg(const char* catalog, int msg, const char* text, A... args) {
  cu_error_t* e = nullptr;
  EXPECT_EQ(cu_pkg_error_1(&e, 0x10007, "ffdc-1", catalog, 1, msg, text, args...), CU_SUCCESS);
  return ErrorPtr(e);
}

std::string messageOf(const cu_error_t* e) {
  char* text = nullptr;
  EXPECT_EQ(cu_get_errmsg_1(e, &text), CU_SUCCESS);
  // Copies the text before releasing it, so the caller gets a string independent of the library's
  // buffer.
  std::string s = text ? text : "";
  cu_rel_errmsg_1(text);
  return s;
}

// Catalogs are looked up through NLSPATH (the build tree) or under the install root.
class CatalogEnv : public ::testing::Test {
 protected:
  void useBuildCatalogs() {
    catalogs_ = std::make_unique<zq::testing::ScopedBuildCatalogs>();
    // A failed ASSERT here leaves only this helper; the calling test carries on.
    ASSERT_FALSE(catalogs_->folder().empty()) << "tests run under ctest";
  }
  zq::testing::TempRoot root_;
  // Declared after root_, so it is destroyed first, while the temporary root still exists.
  std::unique_ptr<zq::testing::ScopedBuildCatalogs> catalogs_;
};

TEST_F(CatalogEnv, DefaultTextWithPositionalAndPlainArguments) {
  auto e = pkg(nullptr, 3, "2621-003 Class name \"%1$s\" is not recognized.\n", "NRV.Foo");
  EXPECT_EQ(messageOf(e.get()), "2621-003 Class name \"NRV.Foo\" is not recognized.\n");
  EXPECT_EQ(e->error_id, 0x10007);
  EXPECT_EQ(e->ffdc_id, "ffdc-1");
  EXPECT_EQ(e->msg_num, 3);

  auto swapped = pkg(nullptr, 1, "%2$s then %1$d and %2$s", 7, "x");
  EXPECT_EQ(swapped->message, "x then 7 and x");
  // With %5.2f, 2.5 becomes the four characters 2.50, padded by one space to width 5.
  auto plain = pkg(nullptr, 1, "%s=%u (%5.2f) %c%%", "a", 4000000000u, 2.5, 'z');
  EXPECT_EQ(plain->message, "a=4000000000 ( 2.50) z%");
  // %hhd narrows 300 to a signed char: 300 - 256 = 44.
  auto wide = pkg(nullptr, 1, "%lld %lu %hhd %zu", -5LL, 6UL, 300, static_cast<size_t>(9));
  EXPECT_EQ(wide->message, "-5 6 44 9");
}

TEST_F(CatalogEnv, MissingCatalogFallsBackToDefaultText) {
  auto e = pkg("NRV.Nowhere.cat", 1, "node %1$d has %2$s", 3, "r1");
  EXPECT_EQ(e->message, "node 3 has r1");
  auto t = pkg(kTestCatalog, 1, "node %1$d has %2$s", 3, "r1");  // no NLSPATH, not under root
  EXPECT_EQ(t->message, "node 3 has r1");
}

TEST_F(CatalogEnv, CatalogTextReplacesDefaultAndMayReorder) {
  useBuildCatalogs();
  // The catalog text names the resource before the node, so this passes only if positions, not
  // order of appearance, select the arguments. The default text must survive unchanged beside the
  // composed message.
  auto e = pkg(kTestCatalog, 1, "node %1$d has %2$s\n", 3, "r1");
  EXPECT_EQ(e->message, "Catalog: resource r1 on node 3.\n");
  EXPECT_EQ(e->default_text, "node %1$d has %2$s\n");
  auto n = pkg(kTestCatalog, 2, "%d things", 12);
  EXPECT_EQ(n->message, "Catalog: 12 items\n");
}

TEST_F(CatalogEnv, CatalogUnderInstallRootIsFound) {
  const char* build = std::getenv("ZQ_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  std::string catalog = zq::env::rootedPath("/usr/share/zq/msg/") + kTestCatalog;
  std::filesystem::create_directories(std::filesystem::path(catalog).parent_path());
  // Places the catalog where the install root lookup expects it, so it is found without
  // useBuildCatalogs.
  std::filesystem::copy_file(std::string(build) + "/msg/" + kTestCatalog, catalog);
  auto e = pkg(kTestCatalog, 2, "%d things", 5);
  EXPECT_EQ(e->message, "Catalog: 5 items\n");
  // The set comes before the message number: this reads set 2, message 1.
  EXPECT_EQ(cu_catalog_text_1(kTestCatalog, 2, 1).value_or(""), "Set two, message one.");
}

TEST_F(CatalogEnv, CatalogTextWithIncompatibleArgumentsIsIgnored) {
  useBuildCatalogs();
  // The translation asks for a string where the caller passed a number: never read it.
  auto wrongType = pkg(kTestCatalog, 3, "count %1$d", 42);
  EXPECT_EQ(wrongType->message, "count 42");
  // It asks for more arguments than the default text has.
  auto tooMany = pkg(kTestCatalog, 4, "only %1$s", "one");
  EXPECT_EQ(tooMany->message, "only one");
  // A message the catalog lacks.
  auto absent = pkg(kTestCatalog, 77, "absent %s", "x");
  EXPECT_EQ(absent->message, "absent x");
}

TEST_F(CatalogEnv, MalformedDefaultTextIsKeptLiterallyAndReadsNoArguments) {
  // In turn: a %n conversion, a position 2 without a position 1, a percent sign at the end, an
  // unknown conversion, and an excessive width. Each must come back unchanged with no collected
  // arguments, even though one was passed.
  for (const char* text : {"bad %n here", "gap %2$s only", "open %", "odd %k", "huge %99999d"}) {
    auto e = pkg(nullptr, 1, text, "ignored");
    EXPECT_EQ(e->message, text);
    EXPECT_TRUE(e->args.empty()) << text;
  }
  auto nullText = pkg(nullptr, 1, nullptr);
  EXPECT_EQ(nullText->message, "");
}

TEST_F(CatalogEnv, CopyAndArgumentsBuildTheSameMessage) {
  auto e = pkg(nullptr, 9, "%1$s:%2$u", "a", 5u);
  ErrorPtr copy(cu_dup_error_1(e.get()));
  EXPECT_EQ(copy->message, "a:5");
  cu_error_t* rebuilt = nullptr;
  // The saved default text and arguments are enough to compose the message again without the
  // original variadic call.
  ASSERT_EQ(cu_pkg_error_args_1(&rebuilt, 1, nullptr, nullptr, 1, 9, e->default_text.c_str(), e->args),
            CU_SUCCESS);
  EXPECT_EQ(rebuilt->message, "a:5");
  // This pointer isn't held by an ErrorPtr, so it is released by hand.
  cu_rel_error_1(rebuilt);
  EXPECT_EQ(cu_pkg_error_1(nullptr, 1, nullptr, nullptr, 1, 1, "x"), CU_BAD_ARGUMENT);
  char* text = nullptr;
  EXPECT_EQ(cu_get_errmsg_1(nullptr, &text), CU_BAD_ARGUMENT);
  // Releasing null must be harmless; the test only needs to get past this call.
  cu_rel_error_1(nullptr);
}

TEST_F(CatalogEnv, CommonErrorsMatchTheirCatalog) {
  for (int id : {0x10005, 0x10006, 0x10007, 0x10008, 0x1000e, 0x1000f, 0x10014, 0x10015, 0x18001,
                 0x18004, 0x18006, 98344, 98349, 98350}) {
    const rm_common_error_t* c = rm_get_common_error(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, id);
    EXPECT_STREQ(c->catalog, CU_COMMON_CATALOG);
  }
  // An unknown id yields a usable entry with id 0 rather than null, so callers can read its
  // fields.
  const rm_common_error_t* unknown = rm_get_common_error(12345);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->id, 0);

  useBuildCatalogs();
  // Id 0 is included so that the entry for unknown ids is compared with its catalog text too. A
  // message absent from the catalog gives the placeholder, which makes the comparison fail
  // visibly.
  for (int id : {0, 0x10005, 0x1000e, 98350}) {
    const rm_common_error_t* c = rm_get_common_error(id);
    EXPECT_EQ(cu_catalog_text_1(c->catalog, c->set, c->msg_num).value_or("<none>"), c->default_text);
  }
}

}  // namespace
