// QelInstallRoot: where the engine's fixed paths ("/var/zq/...") lie on this machine. The root is
// the environment variable ZQ_ROOT (default "/"), read on every call so that tests can point it
// at a temporary folder.
//
// Threads: any; reads the environment only.
#pragma once

#include <string>

class QelInstallRoot {
 public:
  static std::string get();
  // The place of an absolute fixed path under the root ("/var/zq/ZOLM" -> "<root>/var/zq/ZOLM").
  static std::string rootedPath(const char* szFixedPath);
};
