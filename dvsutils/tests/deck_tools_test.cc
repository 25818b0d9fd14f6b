// The deck tools as programs: options, usage texts, messages, exit codes, files and standard
// streams.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/test_env.h"

namespace {

struct Result {
  // Stays -1 when the command did not exit normally, which no expected status equals.
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DeckTools : public ::testing::Test {
 protected:
  std::string dir() const { return root.path(); }
  // Needs ZQ_BUILD_DIR in the environment; the tools are run from its dvsutils folder.
  std::string tool(const char* name) const {
    return std::string(std::getenv("ZQ_BUILD_DIR")) + "/dvsutils/" + name;
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir() + "/" + name, std::ios::binary) << text;
  }
  // Runs the command line in the temporary folder; stdin from `input` when given.
  Result run(const std::string& args, const std::string& input = "") const {
    // The input file is rewritten for each run, so a tool that reads standard input without being
    // given any meets end of file at once instead of waiting on the terminal.
    write(".stdin", input);
    // The line goes through the shell inside the temporary folder, so relative names land there,
    // and arguments with blanks or | need their own quotes. Dot names keep the captured streams
    // apart from the files of the tests.
    const std::string cmd = "cd '" + dir() + "' && " + args + " < .stdin > .stdout 2> .stderr";
    Result r;
    const int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(dir() + "/.stdout");
    r.err = slurp(dir() + "/.stderr");
    return r;
  }
  std::string enc() const { return tool("deckenc"); }
  std::string dec() const { return tool("deckdec"); }

  zq::testing::TempRoot root;
};

// Written exactly as the decoder prints it, since the round-trip test compares the decoder's
// output with this text character for character.
const char kDeck[] = "Footprint \"t\";\nAddByName string[ 1 ]={ \"a\" };\n";
const char kEncUsage[] = "deckenc                  - starts encoding stdin to stdout\n";

TEST_F(DeckTools, EncoderOptionsAndExitCodes) {
  // err has to occur somewhere in stderr, and an empty one matches anything. usage tells whether
  // stdout must begin with the usage text; false requires that it does not. In the row with three
  // -d and one -D, argv holds the program, four options and two names, so k stops at 5 of 7; three
  // -d give 0x3B000 and -D adds 0x1000000. Status 248 is the low byte of -8.
  struct Case {
    const char* args;
    int status;
    const char* err;
    bool usage;
  } cases[] = {
      {" -h", 4, "", true},
      {" -d -?", 4, "", true},
      {" -s", 4, "Signature missing\n", true},
      {" -F", 4, "Reload path missing\n", true},
      {" -S", 4, "Variable definitions missing\n", true},
      {" -d -d -d -D in.tvs out.dvs", 0, "k is 5 7 (debug 103b000) \n", false},
      {" -d -d -d -d -d in.tvs", 0, "(debug 7f060)", false},
      {" in.tvs out.tvs", 0, "Encoding over a tvs file out.tvs ?\n", false},
      {" missing.tvs", 248, "Could not open file missing.tvs\n", false},
      {" -x in.tvs", 0, "encode tvs in.tvs to (null)\n", false},
  };
  write("in.tvs", kDeck);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = run(enc() + c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kEncUsage) == 0, c.usage) << r.out;
  }
  // A missing file passes here as well as an empty one, since slurp gives an empty string for a
  // file it cannot open.
  EXPECT_TRUE(slurp(dir() + "/out.tvs").empty());
}

TEST_F(DeckTools, EncodesFilesAndStandardStreamsAlike) {
  write("in.tvs", kDeck);
  Result file = run(enc() + " -s sig in.tvs out.dvs");
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_NE(file.err.find("open dvsfile " + dir() + "/out.dvs\n"), std::string::npos);
  EXPECT_NE(file.err.find("----ENCODE----\n"), std::string::npos);
  Result piped = run(enc() + " -s sig", kDeck);
  ASSERT_EQ(piped.status, 0);
  // The same deck and signature must give the same bytes by either route, so the input and output
  // names may not get into the vector.
  EXPECT_EQ(piped.out, slurp(dir() + "/out.dvs"));
  EXPECT_NE(piped.err.find("encode tvs (null) to (null)\n"), std::string::npos);
}

TEST_F(DeckTools, InvalidDeckEndsWithZeroAndWritesNothing) {
  write("bad.tvs", "Evaluate;\nAddByName 1;\n");
  Result r = run(enc() + " bad.tvs bad.dvs");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("bad.tvs:2: AddByName:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Could not generate dvs, invalid instruction stream\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir() + "/bad.dvs"));
  // A deck encoded before is not truncated by a later invalid one.
  write("good.tvs", "Evaluate;\n");
  ASSERT_EQ(run(enc() + " good.tvs bad.dvs").status, 0);
  const std::string good = slurp(dir() + "/bad.dvs");
  ASSERT_FALSE(good.empty());
  // bad.dvs now holds a valid vector, so this run shows that the output is not opened until the
  // deck has passed.
  EXPECT_EQ(run(enc() + " bad.tvs bad.dvs").status, 0);
  EXPECT_EQ(slurp(dir() + "/bad.dvs"), good);
}

TEST_F(DeckTools, DatesAndTimesOffTheCalendarOrTheClockAreRefusedWithTheirLine) {
  struct Case {
    const char* date;
    const char* time;
    const char* error;  // empty: accepted
  } cases[] = {
      {"2030-13-45", "25:61:00.0000", "invalid date '2030-13-45'"},
      {"2030-02-30", "12:00:00.0000", "invalid date '2030-02-30'"},
      {"2031-02-29", "12:00:00.0000", "invalid date '2031-02-29'"},
      {"2030-04-31", "12:00:00.0000", "invalid date '2030-04-31'"},
      {"0-01-01", "12:00:00.0000", "invalid date '0-01-01'"},
      {"2030-00-10", "12:00:00.0000", "invalid date '2030-00-10'"},
      {"2032-02-29", "24:00:00.0000", "invalid time '24:00:00.0000'"},
      {"2032-02-29", "23:60:00.0000", "invalid time '23:60:00.0000'"},
      {"2032-02-29", "23:59:60.0000", "invalid time '23:59:60.0000'"},
      {"2032-02-29", "23:59:59.0999", ""},
      {"2000-02-29", "00:00:00.0000", ""},
      {"2030-12-31", "23:59:00.0000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + ", " + c.time);
    write("in.tvs", std::string("Footprint \"t\";\nAddRequest \"Start\", \"Operator\", 1, 0x10, 0, NEVER,\n  ") +
                        c.date + ", " + c.time + ", NULL, var[ 0 ];\n");
    // Removes the vector of the case before, so that its existence below tells about this case
    // alone.
    std::filesystem::remove(dir() + "/in.dvs");
    Result r = run(enc() + " in.tvs in.dvs");
    EXPECT_EQ(r.status, 0);
    if (*c.error) {
      EXPECT_NE(r.err.find(std::string("in.tvs:3: AddRequest: ") + c.error), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(dir() + "/in.dvs"));
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(dir() + "/in.dvs")) << r.err;
    EXPECT_NE(run(dec() + " -s in.dvs").out.find(std::string(c.date) + ", " + c.time), std::string::npos);
  }
  // Words that are no date or time (from another encoder) come back as the numbers they are.
  write("words.tvs", "AddRequest \"Start\", \"Operator\", 1, 0x10, 0, NEVER, 0x7EE0D2D, 0x193D0000, NULL, var[ 0 ];\n");
  ASSERT_EQ(run(enc() + " words.tvs words.dvs").status, 0);
  Result text = run(dec() + " -s words.dvs");
  // The raw word holds the date's fields in hex: 0x7EE is 2030, 0x0D is 13 and 0x2D is 45. The
  // encoder takes it as a number, and the decoder must not print it as a date, since that text
  // would be refused when encoded again.
  EXPECT_EQ(text.out.find("2030-13-45"), std::string::npos) << text.out;
  write("again.tvs", text.out);
  ASSERT_EQ(run(enc() + " again.tvs again.dvs").status, 0);
  EXPECT_EQ(slurp(dir() + "/again.dvs"), slurp(dir() + "/words.dvs"));
}

TEST_F(DeckTools, DeckcheckNamesTheFileAndLineOfTheRecordTheEngineRefuses) {
  struct Case {
    const char* deck;
    const char* message;
  } cases[] = {
      {"Footprint \"t\";\n\nraw 0x03210099 { 1, 2 };\n",
       "bad.tvs:3: MAIN.2( 0x03210099 ): INVALID INSTRUCTION CODE"},
      {"Footprint \"t\";\nprocedure \"P\" rank 0 {\n  Footprint \"p\";\n  raw 0x03210099 {\n    1 };\n}\n",
       "bad.tvs:4: MAIN.2( 0x01030001 ): P.2( 0x03210099 ): INVALID INSTRUCTION CODE"},
  };
  // The numbers after the dots count instructions within a procedure from 1. In the nested deck,
  // procedure P is MAIN's second instruction and the raw one is P's second, while the line named
  // is 4, where raw begins and not where its data stands.
  for (const Case& c : cases) {
    write("bad.tvs", c.deck);
    Result r = run(tool("deckcheck") + " bad.tvs");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bad.tvs: FAILED"), std::string::npos) << r.err;
  }
}

TEST_F(DeckTools, DefinitionsAreEncodedLastFirstAndTablesReload) {
  write("in.tvs", "SendOrder \"r\", A | B;\n");
  // The last -S is encoded first, so B may use A only when A is given after it.
  Result r = run(enc() + " -S 'B = 2 | A' -S 'A = 1' in.tvs out.dvs");
  ASSERT_EQ(r.status, 0) << r.err;
  write("ref.tvs", "SendOrder \"r\", 3;\n");
  ASSERT_EQ(run(enc() + " ref.tvs ref.dvs").status, 0);
  // A is 1 and B is 2 | 1, so A | B is 3 and both decks must give the same bytes.
  EXPECT_EQ(slurp(dir() + "/out.dvs"), slurp(dir() + "/ref.dvs"));
  Result wrong = run(enc() + " -S 'A = 1' -S 'B = 2 | A' in.tvs out2.dvs");
  EXPECT_NE(wrong.err.find("-S:1: B: unknown name 'A'"), std::string::npos) << wrong.err;
  // Reloaded tables replace the built-in names.
  write("tables/linconst.txt", "");
  std::system(("mkdir -p '" + dir() + "/tables'").c_str());
  write("tables/linconst.txt", "A = 1;\nB = 2;\n");
  write("tables/instdesc.txt", "Order = 0x03210001;\n");
  write("tables/cinstdesc.txt", "ALWAYS = 0;\n");
  write("alias.tvs", "Order \"r\", A | B;\n");
  Result reloaded = run(enc() + " -F tables alias.tvs alias.dvs");
  ASSERT_EQ(reloaded.status, 0) << reloaded.err;
  // Order has the code of SendOrder in the reloaded table, and A | B is again 3, so the vector
  // must equal the reference made with the built-in names.
  EXPECT_EQ(slurp(dir() + "/alias.dvs"), slurp(dir() + "/ref.dvs"));
}

TEST_F(DeckTools, DecoderWritesTheTextFormBack) {
  write("in.tvs", kDeck);
  ASSERT_EQ(run(enc() + " in.tvs in.dvs").status, 0);
  Result r = run(dec() + " -s -t in.dvs");
  ASSERT_EQ(r.status, 0);
  // rfind from position 0 matches at the very start or not at all.
  EXPECT_EQ(r.err.rfind("----DECODE in.dvs\n", 0), 0u) << r.err;
  EXPECT_EQ(r.out, kDeck);
  write("again.tvs", r.out);
  ASSERT_EQ(run(enc() + " again.tvs again.dvs").status, 0);
  EXPECT_EQ(slurp(dir() + "/again.dvs"), slurp(dir() + "/in.dvs"));
  Result listing = run(dec() + " in.dvs");
  EXPECT_NE(listing.out.find("PROCEDURE MAIN\n  1: Footprint \"t\"\n  2: AddByName string[ 1 ]={ \"a\" }\n"),
            std::string::npos)
      << listing.out;
}

TEST_F(DeckTools, DecoderOptionsAndExitCodes) {
  write("in.tvs", "table 5 scope 5 { fixed 0x1010; row 7; }\ninstructions off;\n");
  ASSERT_EQ(run(enc() + " in.tvs t.dvs").status, 0);
  // -h ends the run before any file is opened, and the -s before it has no effect.
  Result usage = run(dec() + " -s -h t.dvs");
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(usage.out.rfind("Usage: deckdec [-d][-e][-t][-s] <dvsfile>\n", 0), 0u);
  Result missing = run(dec() + " nothere.dvs");
  EXPECT_EQ(missing.status, 8);
  EXPECT_NE(missing.err.find("dvs file nothere.dvs does not exist.\n"), std::string::npos);
  Result tables = run(dec() + " t.dvs");
  EXPECT_EQ(tables.status, 0);
  EXPECT_NE(tables.out.find("TABLE ID: 5\nSCOPE ID: 5\nNUM ROWS: 1\n"), std::string::npos);
  EXPECT_NE(tables.out.find(" DATA[ 0:0 ] = 00000007 7\n"), std::string::npos) << tables.out;
  Result extract = run(dec() + " -X -s t.dvs");
  // Three line ends after the first size and five before the second make the eight between them.
  EXPECT_EQ(extract.out.rfind("\n\n\n\nSize is 0\n\n\n\n\n\n\n\nSize is ", 0), 0u) << extract.out;
  EXPECT_NE(extract.out.find("table 5 scope 5 {"), std::string::npos);
  Result junk = run(dec(), "not a vector");
  EXPECT_EQ(junk.status, 0);
  EXPECT_EQ(junk.out, "");
}

}  // namespace
