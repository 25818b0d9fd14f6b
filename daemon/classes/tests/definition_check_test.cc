// The check of a definition request's attributes against the class record.
#include "daemon/classes/definition_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/classes/class_tables.h"
#include "daemon/classes/tests/classes_world.h"
#include "daemon/core/messages.h"

namespace {

using classes_test::Error;

// Every handleAt value holds the address of this one object, so it sits at file scope and outlives
// every case.
zq_resource_handle_t gHandle = cu_make_resource_handle_1(2, 1, 1, 1, false);

// The value borrows the caller's string and never frees it; const_cast is needed only because the
// union member is not const.
rm_attribute_value text(int id, const char* s) { return {id, ZQ_CHAR_PTR, {.ptr_char = const_cast<char*>(s)}}; }
rm_attribute_value number(int id, uint32_t n) { return {id, ZQ_UINT32, {.val_uint32 = n}}; }
rm_attribute_value handleAt(int id) { return {id, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = &gHandle}}; }

// Several cases break two rules at once to pin which check comes first. In "twice before the
// type", number(2, 5) repeats id 2 and also has the wrong type; the answer 0x18004 shows that the
// repeat is checked first. Missing attributes are reported only once every given value has passed,
// lowest id first: with only id 6 given, "Source" is named and not "Relationship".
TEST(DefinitionScan, RefusesInTheOrderOfTheChecks) {
  struct Case {
    const char* what;
    const RMClassDef* def;
    std::vector<rm_attribute_value> values;
    int errorId;       // 0: accepted
    std::string text;  // the message, or its beginning for common errors
  } cases[] = {
      {"accepted", &resourceGroupClassDef, {text(2, "web"), number(4, 5)}, 0, ""},
      {"id past the table", &resourceGroupClassDef, {text(2, "web"), number(12, 1)}, 0x10006,
       "The attribute identifier is not valid"},
      {"negative id", &resourceGroupClassDef, {number(-1, 1)}, 0x10006, "The attribute identifier is not valid"},
      {"twice", &resourceGroupClassDef, {text(2, "a"), number(4, 1), text(2, "b")}, 0x18004,
       "2621-002 Attribute \"Name\" appears in request more than once.\n"},
      {"twice before the type", &resourceGroupClassDef, {text(2, "a"), number(2, 5)}, 0x18004, "2621-002"},
      {"wrong type", &resourceGroupClassDef, {text(2, "a"), text(4, "high")}, 0x10014,
       "The data type of the value does not match"},
      {"type before the invalid set", &resourceGroupClassDef, {number(0, 1)}, 0x10014, "The data type"},
      {"handle given", &resourceGroupClassDef, {text(2, "a"), handleAt(0)}, 0x10006,
       "2621-001 Attribute \"ResourceHandle\" cannot be specified when defining a new resource.\n"},
      {"variety given", &equivalencyClassDef, {number(1, 1), text(2, "a")}, 0x10006,
       "2621-001 Attribute \"Variety\" cannot be specified when defining a new resource.\n"},
      {"the first refusal ends the scan", &resourceGroupClassDef, {number(2, 1), handleAt(0)}, 0x10014, "The data"},
      {"name missing", &resourceGroupClassDef, {number(4, 5)}, 0x18006,
       "2621-005 Attribute \"Name\" must be specified when defining a new resource.\n"},
      {"relationship missing", &managedRelationshipClassDef, {handleAt(2)}, 0x18006,
       "2621-005 Attribute \"Relationship\" must be specified when defining a new resource.\n"},
      {"lowest missing first", &managedRelationshipClassDef, {text(6, "dep")}, 0x18006,
       "2621-005 Attribute \"Source\" must be specified when defining a new resource.\n"},
      {"managed resource missing", &managedResourceClassDef, {text(4, "web")}, 0x18006,
       "2621-005 Attribute \"ManagedResource\""},
      {"empty request", &equivalencyClassDef, {}, 0x18006, "2621-005 Attribute \"Name\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DefinitionScan scan(*c.def);
    Error e(scan.run(c.values.data(), static_cast<unsigned>(c.values.size())));
    EXPECT_EQ(e.id(), c.errorId);
    // Only the beginning is compared, cut to the length of the expected text. The accepted case
    // expects "" and so compares nothing here; its check is the id 0 above.
    EXPECT_EQ(e.text().substr(0, c.text.size()), c.text);
  }
}

// The request is deliberately not in id order (2, 6, 4, 3), so the ids seen by the hook show that
// values are handed over in request order. The hook refuses id 4, therefore id 3 behind it never
// arrives.
TEST(DefinitionScan, HandsEachCheckedValueToTheClassAndKeepsWhatPassed) {
  std::vector<rm_attribute_value> values = {text(2, "web"), number(6, 1), number(4, 250), number(3, 1)};
  std::vector<int> seen;
  DefinitionScan scan(resourceGroupClassDef);
  Error refused(scan.run(values.data(), 4, [&](const rm_attribute_value& v) -> cu_error_t* {
    seen.push_back(v.rm_attribute_id);
    return v.rm_attribute_id == 4 ? pkgError(54, 36, "test", __LINE__, __FILE__, nullptr) : nullptr;
  }));
  EXPECT_EQ(refused.id(), 54);  // the class's refusal ends the scan
  EXPECT_EQ(seen, (std::vector<int>{2, 6, 4}));

  DefinitionScan accepted(resourceGroupClassDef);
  Error none(accepted.run(values.data(), 4, [](const rm_attribute_value&) -> cu_error_t* { return nullptr; }));
  EXPECT_EQ(none.e, nullptr);
  // given() returns the address inside the request's own array, not a copy, so that array must
  // live as long as the scan is asked. Id 4 was third in the request, hence &values[2].
  EXPECT_EQ(accepted.given(2), &values[0]);
  EXPECT_EQ(accepted.given(4), &values[2]);
  EXPECT_EQ(accepted.given(5), nullptr);
  // Id 5 is valid but was not in the request; 12 lies past the table and -1 before it. All three
  // give null, so a caller may ask for an id without checking its range first.
  EXPECT_EQ(accepted.given(12), nullptr);
  EXPECT_EQ(accepted.given(-1), nullptr);
}

}  // namespace
