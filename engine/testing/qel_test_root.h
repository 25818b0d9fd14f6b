// Test support of the engine's own tests: QelTestRoot, a temporary install root that ZQ_ROOT
// names while it lives (the engine resolves its fixed paths through QelInstallRoot). The engine
// and its tests use no platform library; this is their counterpart of the shared test support.
// Threads: construct and destroy on the test's main thread.
// Invariants: the folder exists for the object's whole life and is removed with it; ZQ_ROOT
// points at it meanwhile and is restored afterwards.
#pragma once

#include <string>
#include <string_view>

class QelTestRoot {
 public:
  QelTestRoot();
  ~QelTestRoot();
  QelTestRoot(const QelTestRoot&) = delete;
  QelTestRoot& operator=(const QelTestRoot&) = delete;

  const std::string& path() const { return iv_strPath; }
  // The rooted form of a fixed path, e.g. file("/var/zq/x") == path() + "/var/zq/x".
  std::string file(std::string_view fixedPath) const;
  // Creates the parent folders of the rooted path and writes text into it.
  void write(std::string_view fixedPath, std::string_view text) const;

 private:
  std::string iv_strPath;
  std::string iv_strOldRoot;
  bool iv_fHadRoot = false;
};
