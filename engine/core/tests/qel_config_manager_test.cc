// The configuration manager on files of a temporary install root: map, set and part files read
// and staged, parts applied, replaced and removed with the objects of their sources, reading
// errors as a table, and the confinement of every file it opens to the folder of files named
// by work items.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/qel_config_files.h"
#include "engine/core/qel_config_manager.h"
#include "engine/core/tests/admin_fixture.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/store/tests/snapshot_file.h"

namespace {

class ConfigManagerTest : public AdminTest {
 protected:
  using M = QelConfig::Manager;
  static std::string row(unsigned rc, DV::RetCodeReason reason, const std::string& text) {
    return rowOf(rc, reason, text);
  }
  bool hasRow(const std::string& r) const {
    const auto rows = retCodeRows();
    return std::find(rows.begin(), rows.end(), r) != rows.end();
  }
  // A structure part whose MAIN declares the resources in one complete update of the source.
  static std::vector<std::uint32_t> structurePart(const char* source, std::vector<const char*> resources) {
    B b;
    b.procedure("MAIN");
    b.record(P::instUpdateConfiguration, {2, b.str(source)});
    for (const char* r : resources) b.record(P::instCreateResource, {b.str(r)});
    b.record(P::instCompleteConfiguration, {});
    return b.build(false, false);
  }
  void standardFiles() {
    writeText("CFGWUKACFMP", "* PROD x NOTTHIS\n  prod  x SETA\nPROD x SETB\n");
    writeText("CFGSETA", "CFGLEVEL=1\nVERSION = 7\nP1 structure s1\n");
    writeWords("CFGP1", structurePart("SRC1", {"R1", "R2"}));
  }
};

TEST_F(ConfigManagerTest, ReadStagesApplyRunsAndASignatureChangeReplacesThePartWithItsObjects) {
  standardFiles();
  EXPECT_EQ(read("CFG", " Prod "), 0u);
  EXPECT_EQ(readRow(), "1|CFG|101");
  QelConfig::Part* p1 = manager()->locateConfigPart("CFGP1.STRUCTURE.s1");
  ASSERT_NE(p1, nullptr);
  EXPECT_TRUE(p1->isNew());
  EXPECT_EQ(structure()->locateResource("R1"), nullptr);
  EXPECT_EQ(manager()->getConfigLevel(), "");  // in force only once applied

  EXPECT_EQ(apply(), 2u);
  EXPECT_TRUE(hasRow(row(2, DV::rsnProcessingConfigPart, "CFGP1.STRUCTURE.s1")));
  ASSERT_NE(structure()->locateResource("R1"), nullptr);
  EXPECT_FALSE(p1->isNew());
  QelConfig::Source* src1 = structure()->locateConfigSource("SRC1");
  ASSERT_NE(src1, nullptr);
  EXPECT_EQ(src1->getConfigPart(), p1);
  EXPECT_EQ(manager()->getConfigSet(), "CFGSETA");
  EXPECT_EQ(manager()->getConfigLevel(), "1");
  EXPECT_EQ(manager()->getConfigVersion(), "7");
  EXPECT_EQ(manager()->getConfigLocation(), "CFG");

  // The same set again: nothing new, nothing to remove, nothing else changed.
  EXPECT_EQ(read("CFG", "PROD"), 2u);
  EXPECT_TRUE(hasRow(row(2, DV::rsnConfigPartNoUpdateSkip, "P1: CFGP1.STRUCTURE.s1")));
  EXPECT_EQ(readRow(), "1|CFG|000");
  EXPECT_EQ(apply(), 8u);
  EXPECT_TRUE(hasRow(row(8, DV::rsnNoConfigPartsFoundForUpdate, "")));

  // A new signature: the new part runs, then the old one goes with its source and objects.
  writeText("CFGSETA", "CFGLEVEL=1\nVERSION=7\nP2 STRUCTURE s2\n");
  writeWords("CFGP2", structurePart("SRC2", {"R3"}));
  EXPECT_EQ(read("CFG", "PROD"), 0u);
  EXPECT_EQ(readRow(), "1|CFG|110");
  EXPECT_EQ(apply(), 2u);
  EXPECT_TRUE(hasRow(row(2, DV::rsnDeletingConfigPart, "CFGP1.STRUCTURE.s1")));
  EXPECT_EQ(manager()->locateConfigPart("CFGP1.STRUCTURE.s1"), nullptr);
  EXPECT_EQ(structure()->locateConfigSource("SRC1"), nullptr);
  EXPECT_EQ(structure()->locateResource("R1"), nullptr);
  EXPECT_EQ(structure()->locateResource("R2"), nullptr);
  EXPECT_NE(structure()->locateResource("R3"), nullptr);
  EXPECT_EQ(manager()->getNumberOfConfigParts(), 1u);
}

TEST_F(ConfigManagerTest, VersionOnlyChangeDuplicatesCancelAndTakeover) {
  standardFiles();
  read("CFG", "PROD");
  apply();
  // Only the version changes: the update commits it without running a part.
  writeText("CFGSETA", "CFGLEVEL=1\nVERSION=8\nP1 STRUCTURE s1\n");
  read("CFG", "PROD");
  EXPECT_EQ(readRow(), "1|CFG|001");
  EXPECT_EQ(apply(), 0u);
  EXPECT_EQ(manager()->getConfigVersion(), "8");

  // A part listed twice is read once; a cancel deletes the new part, and the next read reads
  // its file again.
  writeText("CFGSETA", "CFGLEVEL=1\nP1 STRUCTURE s1\nP3 STRUCTURE s3\nP3 structure s3\n");
  B empty;  // a structure part without MAIN
  empty.procedure("OTHER");
  empty.record(P::instFootprint, textWords("x"));
  writeWords("CFGP3", empty.build(false, false));
  EXPECT_EQ(read("CFG", "PROD"), 2u);
  EXPECT_TRUE(hasRow(row(2, DV::rsnConfigPartDuplicateSkip, "P3: CFGP3.STRUCTURE.s3")));
  EXPECT_EQ(apply(QelConfig::Manager::CancelConfigUpdate), 0u);
  EXPECT_EQ(manager()->locateConfigPart("CFGP3.STRUCTURE.s3"), nullptr);
  EXPECT_EQ(apply(QelConfig::Manager::CancelConfigUpdate), 4u);  // nothing left to cancel
  std::filesystem::remove(file("CFGP3"));
  EXPECT_EQ(read("CFG", "PROD"), 8u);
  EXPECT_EQ(answer.reason, DV::getReasonCode(DV::rsnConfigPartCouldNotBeOpened));
  // The failed read staged nothing: P1 is still the one applied part.
  EXPECT_EQ(manager()->getNumberOfConfigParts(), 1u);
  EXPECT_FALSE(manager()->locateConfigPart("CFGP1.STRUCTURE.s1")->isNew());

  // A part without MAIN runs the takeover processing and an evaluation.
  writeWords("CFGP3", empty.build(false, false));
  read("CFG", "PROD");
  EXPECT_EQ(apply(), 2u);
  EXPECT_NE(manager()->locateConfigPart("CFGP3.STRUCTURE.s3"), nullptr);
}

TEST_F(ConfigManagerTest, ByteSwappedPrefixIsAccepted) {
  writeText("CFGWUKACFMP", "PROD x SETA\n");
  writeText("CFGSETA", "CFGLEVEL=2\nP1 STRUCTURE s1\n");
  B b;
  b.procedure("MAIN");
  b.record(P::instUpdateConfiguration, {2, b.str("S")});
  b.record(P::instCreateResource, {b.str("RS")});
  b.record(P::instCompleteConfiguration, {});
  auto w = b.build(true, false);
  w.push_back(0xdeadbeef);  // bytes after the vector are ignored
  writeWords("CFGP1", w);
  EXPECT_EQ(read("CFG", "PROD"), 0u) << ::testing::PrintToString(retCodeRows());
  EXPECT_EQ(apply(), 2u) << ::testing::PrintToString(retCodeRows());
  EXPECT_NE(structure()->locateResource("RS"), nullptr);
}

// Applied parts are saved with the image and come back as applied parts with their sources;
// the values in force do not, so the next read reports a change beside the parts.
TEST_F(ConfigManagerTest, AppliedPartsAndTheirSourcesComeBackWithTheImage) {
  standardFiles();
  read("CFG", "PROD");
  apply();
  const std::string image = file("image");
  ASSERT_NO_FATAL_FAILURE(store_test::saveSnapshot(*QelAdmStructure::current->getPersistentStorage(), image));
  QelAdmStructure::destroyInstance();  // the parts go, with their sources and objects
  EXPECT_EQ(structure()->locateConfigSource("SRC1"), nullptr);
  engine->reinit();
  QelAdmStructure::createInstance();
  IString level;
  ASSERT_NO_FATAL_FAILURE(store_test::loadSnapshot(*QelAdmStructure::current->getPersistentStorage(), image, &level));
  EXPECT_EQ(std::string(level.c_str()), "1");  // written at the update

  QelConfig::Part* part = manager()->locateConfigPart("CFGP1.STRUCTURE.s1");
  ASSERT_NE(part, nullptr);
  EXPECT_FALSE(part->isNew());
  QelConfig::Source* src = structure()->locateConfigSource("SRC1");
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->getConfigPart(), part);
  EXPECT_EQ(read("CFG", "PROD"), 2u);
  EXPECT_EQ(readRow(), "1|CFG|001");
}

// Reading errors: each leaves nothing staged and answers rc 8 with its reason and detail.
TEST_F(ConfigManagerTest, ReadingErrors) {
  struct Case {
    const char* name;
    const char* location;
    const char* map;
    const char* set;
    const char* part;  // words of CFGP1: "ok", "short", "badid", "long", or null for none
    DV::RetCodeReason reason;
    const char* detail;  // prefix of the detail text
  };
  const Case cases[] = {
      {"empty location", "  ", nullptr, nullptr, nullptr, DV::rsnInvalidConfigLocation, "  "},
      {"library without member", "A()", nullptr, nullptr, nullptr, DV::rsnInvalidConfigLocation, "A()"},
      {"open paren only", "A(", nullptr, nullptr, nullptr, DV::rsnInvalidConfigLocation, "A("},
      {"unbalanced quote", "'A(M)", nullptr, nullptr, nullptr, DV::rsnInvalidConfigLocation, "'A(M)"},
      {"no map", "CFG", nullptr, nullptr, nullptr, DV::rsnConfigMapCouldNotBeOpened, "CFGWUKACFMP: ERROR 2: "},
      {"map line of two words", "CFG", "PROD x\n", nullptr, nullptr, DV::rsnConfigMapIsNotValid, "CFGWUKACFMP"},
      {"id only in a comment", "CFG", "*PROD x SETA\n", nullptr, nullptr, DV::rsnConfigIdNotFound,
       "CFGWUKACFMP: PROD"},
      {"no set", "CFG", "PROD x SETA\n", nullptr, nullptr, DV::rsnConfigSetCouldNotBeOpened, "CFGSETA: ERROR 2"},
      {"assignment of another key", "CFG", "PROD x SETA\n", "CFGLEVEL=1\nX=Y\n", nullptr,
       DV::rsnConfigSetMissingPartType, "CFGSETA: X=Y"},
      {"invalid type", "CFG", "PROD x SETA\n", "P1 OTHER s\n", nullptr, DV::rsnConfigSetInvalidPartType,
       "CFGSETA: P1 OTHER s"},
      {"no signature", "CFG", "PROD x SETA\n", "P1 SCHEDULE\n", nullptr, DV::rsnConfigSetMissingPartSignature,
       "CFGSETA: P1"},
      {"no level", "CFG", "PROD x SETA\n", "P1 STRUCTURE s=1\n", "ok", DV::rsnConfigSetNoConfigLevelDefined,
       "CFGSETA"},
      {"short part", "CFG", "PROD x SETA\n", "CFGLEVEL=1\nP1 STRUCTURE s\n", "short", DV::rsnConfigPartIsNotValid,
       "CFGP1"},
      {"other encoding id", "CFG", "PROD x SETA\n", "CFGLEVEL=1\nP1 STRUCTURE s\n", "badid",
       DV::rsnConfigPartIsNotValid, "CFGP1"},
      {"length beyond the file", "CFG", "PROD x SETA\n", "CFGLEVEL=1\nP1 STRUCTURE s\n", "long",
       DV::rsnConfigPartIsNotValid, "CFGP1"},
      {"part that does not preprocess", "CFG", "PROD x SETA\n", "CFGLEVEL=1\nP1 STRUCTURE s\n", "bad",
       DV::rsnConfigPartIsNotValid, "CFGP1.STRUCTURE.s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(QelDiagFile::folder());
    std::filesystem::create_directories(QelDiagFile::folder());
    if (c.map) writeText("CFGWUKACFMP", c.map);
    if (c.set) writeText("CFGSETA", c.set);
    if (c.part) {
      std::vector<std::uint32_t> w = structurePart("S", {"X"});
      const std::string kind = c.part;
      if (kind == "short") w.resize(2);
      if (kind == "badid") w[0] = 0x11111111;
      if (kind == "long") w[2] += 4;
      if (kind == "bad") w[5] ^= 0xffff;
      writeWords("CFGP1", w);
    }
    EXPECT_EQ(read(c.location, "PROD"), 8u);
    EXPECT_EQ(answer.reason, DV::getReasonCode(c.reason));
    const auto rows = retCodeRows();
    ASSERT_FALSE(rows.empty());
    const std::string expected = rowOf(8, c.reason, c.detail);
    EXPECT_EQ(rows.back().substr(0, expected.size()), expected) << rows.back();
    EXPECT_EQ(manager()->getNumberOfConfigParts(), 0u);
  }
}

// Every file the manager opens is a plain name of the confined folder: locations and members
// that would make a path do not open (EINVAL), and nothing outside the folder is read.
TEST_F(ConfigManagerTest, FilesAreConfinedToTheFolder) {
  root.write("/var/zq/OUTWUKACFMP", "PROD x SETA\n");
  root.write("/var/zq/SETA", "CFGLEVEL=1\n");
  struct Case {
    const char* location;
    const char* id;
    DV::RetCodeReason reason;
  };
  ASSERT_EQ(::mkfifo(file("CFGFIFO").c_str(), 0600), 0);
  writeText("CFGWUKACFMP", "PROD x ../SETA\nSUB x sub/SETA\nFIFO x FIFO\n");
  const Case cases[] = {
      {"CFG", "PROD", DV::rsnConfigSetCouldNotBeOpened},  // member "../SETA"
      {"CFG", "SUB", DV::rsnConfigSetCouldNotBeOpened},   // member "sub/SETA"
      {"CFG", "FIFO", DV::rsnConfigSetCouldNotBeOpened},  // not a regular file: never blocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.location) + " " + c.id);
    EXPECT_EQ(read(c.location, c.id), 8u);
    EXPECT_EQ(answer.reason, DV::getReasonCode(c.reason));
    EXPECT_NE(retCodeRows().back().find(": ERROR 22: "), std::string::npos) << retCodeRows().back();
  }
  // The manager itself refuses a location with a path (the preprocessor refuses it first in a
  // work item), and a prefix "." with member "." does not make "..".
  writeText(".WUKACFMP", "PROD x .\n");
  QelAdmStructure::AdminInterpreter interpreter;
  QelPCode::Interpreter::Context context(&interpreter);
  DV::InpMsg input(QelPart::Request::getCurrent(), structure()->dictionary(), QelStructure::getProcedureFactory());
  ASSERT_EQ(input.preprocess(&context, nullptr, 0, "ADMIN"), 1);
  const char* refused[] = {"../var/zq/OUT", "/var/zq/OUT", "."};
  for (const char* location : refused) {
    SCOPED_TRACE(location);
    (void)context.resetRetCode();
    manager()->readConfig(&context, "PROD", location);
    EXPECT_EQ(context.getRetCode(), 8u);
    EXPECT_EQ(manager()->getNumberOfConfigParts(), 0u);
  }
}

TEST(ConfigFilesTest, LocationsAndFileNames) {
  using F = QelConfigFiles;
  struct Case {
    const char* location;
    bool ok;
    const char* map;
    const char* set;  // member SETA
    const char* reported;
  };
  const Case cases[] = {
      {"  /cfg/  ", true, "/cfg/WUKACFMP", "/cfg/SETA", "/cfg/"},
      {"'A.B'", true, "'A.BWUKACFMP'", "'A.BSETA'", "'A.B'"},
      {"'CFG.LIB(MAPMBR)'", true, "'CFG.LIB(MAPMBR)'", "'CFG.LIB(SETA)'", "'CFG.LIB'"},
      {"LIB(M)", true, "LIB(M)", "LIB(SETA)", "LIB"},
      {"A(", false, "", "", ""},
      {"A()", false, "", "", ""},
      {"'A(M)", false, "", "", ""},
      {"'", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    F::Location loc;
    ASSERT_EQ(F::parseLocation(c.location, loc), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(loc.mapFile, c.map);
    EXPECT_EQ(F::fileName(loc, "SETA"), c.set);
    EXPECT_EQ(F::reportedLocation(loc), c.reported);
  }
  auto level = F::parseSetLine("cfglevel=3\n");
  EXPECT_EQ(level.kind, F::SetLine::Level);
  EXPECT_EQ(level.value, "3");
  auto part = F::parseSetLine("P1 structure sig=1 more\n");
  EXPECT_EQ(part.kind, F::SetLine::Part);
  EXPECT_EQ(part.member + "|" + part.type + "|" + part.signature, "P1|STRUCTURE|sig=1");
  EXPECT_TRUE(F::isComment(F::stripLeading(" \t\r\n")));
}

}  // namespace
