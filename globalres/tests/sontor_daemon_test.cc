/*
 * Checks how a version text in four parts is taken in and compared: setActiveVersion() is given
 * texts, typed values and structures, and versionAvailable() tells whether the active version is
 * at least the one asked for. Input that gives no version has to leave the former one standing, so
 * later checks in a test build on what the earlier calls left.
 */
#include "globalres/sontor_daemon.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ActiveDromaVersion, StartsBelowTwoTwo) {
  ActiveDromaVersion v;
  EXPECT_FALSE(v.versionAvailable(2, 2, 0, 0));
  EXPECT_TRUE(v.versionAvailable(1, 1, 0, 0));
}

TEST(ActiveDromaVersion, ComparesPartByPart) {
  struct Case {
    const char* active;
    uint32_t want[4];
    bool available;
  } cases[] = {
      {"2.2.0.0", {2, 2, 0, 0}, true},  {"2.3.0.0", {2, 2, 0, 0}, true},  {"3.0.0.0", {2, 2, 0, 0}, true},
      {"2.1.9.9", {2, 2, 0, 0}, false}, {"3.1.0.0", {2, 1, 5, 0}, true},  {"2.2.0.0", {2, 2, 0, 1}, false},
  };
  for (const Case& c : cases) {
    ActiveDromaVersion v;
    v.setActiveVersion(c.active);
    EXPECT_EQ(v.versionAvailable(c.want[0], c.want[1], c.want[2], c.want[3]), c.available) << c.active;
  }
}

TEST(ActiveDromaVersion, PartsThatDoNotParseKeepTheirValue) {
  ActiveDromaVersion v;
  v.setActiveVersion("3.4.5.6");
  v.setActiveVersion("2.2");  // M and F stay 5 and 6
  EXPECT_TRUE(v.versionAvailable(2, 2, 5, 6));
  // Together with the check above this pins the last part to exactly 6.
  EXPECT_FALSE(v.versionAvailable(2, 2, 5, 7));
  v.setActiveVersion("garbage");
  EXPECT_TRUE(v.versionAvailable(2, 2, 5, 6));
  v.setActiveVersion(nullptr);
  EXPECT_TRUE(v.versionAvailable(2, 2, 5, 6));
}

TEST(ActiveDromaVersion, TakesTheTextOrTheStructureOfTheControlClass) {
  ActiveDromaVersion v;
  char text[] = "2.2.0.0";
  zq_value_t plain{};
  plain.ptr_char = text;
  v.setActiveVersion(ZQ_CHAR_PTR, plain);
  EXPECT_TRUE(v.versionAvailable(2, 2, 0, 0));
  // recoveryd's ActiveVersion: {V_R_M_F, TimeStamp}.
  zq_structured_data_t* sd = zq_alloc_sd(2);
  char newer[] = "3.0.0.1", stamp[] = "2030-12-31";
  sd->elems[0].data_type = ZQ_CHAR_PTR;
  sd->elems[0].value.ptr_char = newer;
  sd->elems[1].data_type = ZQ_CHAR_PTR;
  sd->elems[1].value.ptr_char = stamp;
  zq_value_t structured{};
  structured.ptr_sd = sd;
  v.setActiveVersion(ZQ_SD_PTR, structured);
  EXPECT_TRUE(v.versionAvailable(3, 0, 0, 1));
  zq_value_t number{};
  number.val_uint32 = 1;
  v.setActiveVersion(ZQ_UINT32, number);  // not a version: kept
  sd->elems[0].data_type = ZQ_UINT32;
  v.setActiveVersion(ZQ_SD_PTR, structured);
  EXPECT_TRUE(v.versionAvailable(3, 0, 0, 1));
  // The texts are arrays on the stack, so only the structure is released.
  free(sd);
}

}  // namespace
