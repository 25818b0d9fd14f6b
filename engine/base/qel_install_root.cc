/*
 * Places fixed paths under a root taken from the environment.
 */
#include "engine/base/qel_install_root.h"

#include <cstdlib>

std::string QelInstallRoot::get() {
  const char* root = std::getenv("ZQ_ROOT");
  return (root != nullptr && *root != '\0') ? std::string(root) : std::string("/");
}

// Root "/tmp/t/" with path "var/zq" gives "/tmp/t/var/zq"; under root "/" the path comes back
// unchanged, even a relative one.
std::string QelInstallRoot::rootedPath(const char* szFixedPath) {
  std::string root = get();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string path = szFixedPath != nullptr ? szFixedPath : "";
  if (root == "/") return path;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return root + path;
}
