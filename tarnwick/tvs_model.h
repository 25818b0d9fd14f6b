// A data vector taken apart without loss, for the printer and the decoder: header fields,
// signature, and per procedure its dictionary, tables and records, all in native byte order
// and character set. Parsing checks every length against the bytes it covers.
// Threads: plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/tvs_compiler.h"

namespace tvs {

struct VScope;

struct VRecord {
  std::uint32_t code = 0;
  std::size_t offset = 0, length = 0;  // in the vector
  Words words;  // the whole record, native; character bytes (footprint, nested dictionaries) as
                // native characters
  std::unique_ptr<VScope> nested;  // AddGlobalProcedure
};

struct VPart {
  std::uint32_t id = 0;
  Words words;  // after the frame
};

struct VScope {
  std::vector<std::string> dict{std::string()};
  bool hasDict = false;
  bool dictCanonical = true;  // laid out as the compiler lays it out
  bool dictLast = false;
  std::vector<VPart> parts;       // tables and other sub-vectors between dictionary and code
  bool hasCode = false;
  std::uint32_t procIdIndex = 0;
  std::vector<VRecord> records;
  bool layoutCanonical = true;  // nothing the text form cannot say
};

struct VVector {
  bool swapped = false, ebcdic = false;
  std::uint32_t total = 0, major = 0;
  std::uint32_t headerLength = 72, version = 1, correlator = 0, flags = 0, retCode = 0,
                reason = 0, sigLength = 0, expDate = 0, expTime = 0;
  std::string eyeCatcher, language;
  Words reserved, extra;
  std::string signature;
  VScope scope;
};

// False with a reason for bytes that are no well-formed data vector.
bool parseVector(const char* data, std::size_t length, VVector* out, std::string* error);

}  // namespace tvs
