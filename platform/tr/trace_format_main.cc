// zqtrfmt PATH: writes a trace file to standard output, its older generation ("PATH.1") first,
// so the output reads oldest to newest. PATH is tried as given, then under the install root.
// Exit status 0 when anything was written, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/cu/env.h"

namespace {

bool copyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::cout << "==== " << path << " ====\n" << in.rdbuf();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TRACE_FILE\n", argv[0]);
    return 2;
  }
  std::string path = argv[1];
  if (!std::ifstream(path) && !std::ifstream(path + ".1")) path = zq::env::rootedPath(path);
  bool any = copyFile(path + ".1");
  any = copyFile(path) || any;
  std::cout.flush();
  return any ? 0 : 1;
}
