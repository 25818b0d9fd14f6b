// QelConfigFiles: the names and lines of the engine's configuration files (a configuration map
// naming a configuration set per id, the set listing the part files with their type and
// signature, and the binary part files). Pure text work: nothing here opens a file.
//
// A location is "library(member)" (the map is the whole location, other files replace the
// member) or a plain prefix (the map is prefix + "WUKACFMP", other files prefix + member),
// optionally enclosed in single quotes. Every file name built here is opened by the manager
// only as a plain name of the engine's one folder for files named by work items.
// Threads: any; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class QelConfigFiles {
 public:
  static constexpr const char* cv_szMapSuffix = "WUKACFMP";
  // Lines are read with a buffer of this size; a longer line is read as several lines.
  static constexpr int cv_nLineBuffer = 256;

  struct Location {
    std::string prefix;   // up to and including "(" for a library, without the closing quote
    std::string mapFile;  // with the closing quote when quoted
    bool quoted = false;
  };
  // False for an empty location, an unbalanced quote, or a "(" without a member and ")".
  static bool parseLocation(const char* szText, Location& out);
  // prefix + member, then ")" for a library, then the closing quote when quoted.
  static std::string fileName(const Location& loc, const std::string& member);
  // The location as the response and the image carry it: the prefix without a trailing "(",
  // with the closing quote when quoted.
  static std::string reportedLocation(const Location& loc);

  // Line rules: leading white space stripped; empty or "*" first is a comment.
  static std::string stripLeading(const std::string& line);
  static std::string trim(const std::string& text);
  static bool isComment(const std::string& stripped);
  // Word n (from 1), separated by blanks, tabs, carriage returns and line feeds; empty when the
  // line has fewer.
  static std::string word(const std::string& line, int n);
  static std::string upper(std::string text);

  // One line of a configuration set, already stripped and not a comment.
  struct SetLine {
    enum Kind { Version, Level, Part } kind = Part;
    std::string value;                      // Version, Level
    std::string member, type, signature;    // Part (type in upper case)
  };
  static SetLine parseSetLine(const std::string& stripped);
  static bool isPartType(const std::string& upperType) {
    return upperType == "STRUCTURE" || upperType == "SCHEDULE";
  }

  // The 12-byte data vector prefix of a part file: encoding id 0x12345678 (or byte-swapped,
  // then the length word is swapped too), character encoding id, total length.
  enum PrefixCheck { PrefixOk, PrefixBadEncoding };
  static PrefixCheck checkPartPrefix(const unsigned char* prefix12, std::uint32_t* puTotalLength);
};
