// QelDiagFile: the one folder where files named by work items live (diagnostic snapshots and
// recordings, configuration locations): "<install root>/var/zq/diag". A work item names a file
// only by a plain name, never by a path, so it cannot reach or overwrite anything else.
//
// Threads: any; no state.
// Invariants: a plain name is 1 to 255 bytes, holds no "/" and no NUL, and is neither "." nor
// "..". Files are created exclusively (an existing file or link is never followed or reused)
// with mode 0600 in a folder of mode 0700.
#pragma once

#include <cstdio>
#include <string>

class QelDiagFile {
 public:
  static constexpr const char* cv_szFolder = "/var/zq/diag";

  static bool isPlainName(const char* szName);
  // The folder under the install root.
  static std::string folder();
  // The path of a plain name in the folder; empty for a name that is not plain.
  static std::string path(const char* szName);
  // Creates the file anew for reading and writing ("wb+"); null with errno set when the name is
  // not plain (EINVAL), the file exists (EEXIST) or the system refuses.
  static std::FILE* create(const char* szName);
  // Opens an existing regular file of the folder for reading ("rb"); a link is not followed.
  // Null with errno set (EINVAL for a name that is not plain or not a regular file).
  static std::FILE* openForReading(const char* szName);
};
