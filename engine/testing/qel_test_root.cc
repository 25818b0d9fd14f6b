/*
 * Makes a uniquely named folder, points ZQ_ROOT at it and undoes both on destruction. Paths handed
 * to file() and write() are placed below that folder.
 */
#include "engine/testing/qel_test_root.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

QelTestRoot::QelTestRoot() {
  if (const char* old = std::getenv("ZQ_ROOT")) {
    iv_fHadRoot = true;
    iv_strOldRoot = old;
  }
  std::string base = std::filesystem::temp_directory_path().string() + "/zq_engine_root_XXXXXX";
  // mkdtemp replaces the X characters in place, so base holds the real name afterwards. A failure
  // throws before ZQ_ROOT is touched.
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("cannot create a temporary root");
  iv_strPath = base;
  setenv("ZQ_ROOT", iv_strPath.c_str(), 1);
}

QelTestRoot::~QelTestRoot() {
  if (iv_fHadRoot) {
    setenv("ZQ_ROOT", iv_strOldRoot.c_str(), 1);
  } else {
    unsetenv("ZQ_ROOT");
  }
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(iv_strPath, ignored);
}

std::string QelTestRoot::file(std::string_view fixedPath) const {
  std::string p(fixedPath);
  if (!p.empty() && p.front() != '/') p.insert(p.begin(), '/');
  return iv_strPath + p;
}

void QelTestRoot::write(std::string_view fixedPath, std::string_view text) const {
  std::filesystem::path p(file(fixedPath));
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
