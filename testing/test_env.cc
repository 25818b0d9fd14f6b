/*
 * Swaps process-wide state for a test and puts it back: two environment variables and the exit
 * hook. Each constructor saves the old value before installing its own, and for the variables a
 * flag tells unset from empty, so the destructor can choose between setenv and unsetenv. As each
 * object restores what it found, nested ones must end in reverse order.
 */
#include "testing/test_env.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace zq::testing {

TempRoot::TempRoot() {
  const char* old = std::getenv("ZQ_ROOT");
  hadRoot_ = old != nullptr;
  if (hadRoot_) oldRoot_ = old;
  std::string base = std::filesystem::temp_directory_path().string() + "/zq_root_XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so path_ is taken only afterwards. A failure throws
  // before ZQ_ROOT is changed.
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("cannot create a temporary root");
  path_ = base;
  setenv("ZQ_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
  if (hadRoot_) {
    setenv("ZQ_ROOT", oldRoot_.c_str(), 1);
  } else {
    unsetenv("ZQ_ROOT");
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempRoot::file(std::string_view fixedPath) const {
  std::string p(fixedPath);
  // Both "var/x" and "/var/x" give path_ + "/var/x"; an empty path gives the root itself.
  if (!p.empty() && p.front() != '/') p.insert(p.begin(), '/');
  return path_ + p;
}

void TempRoot::write(std::string_view fixedPath, std::string_view text) const {
  std::filesystem::path p(file(fixedPath));
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string TempRoot::read(std::string_view fixedPath) const {
  std::ifstream in(file(fixedPath), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

ScopedBuildCatalogs::ScopedBuildCatalogs() {
  const char* old = std::getenv("NLSPATH");
  hadOld_ = old != nullptr;
  if (hadOld_) old_ = old;
  const char* build = std::getenv("ZQ_BUILD_DIR");
  // Without a build folder NLSPATH stays as it was and folder_ stays empty.
  if (build != nullptr && *build != '\0') {
    folder_ = std::string(build) + "/msg";
    setenv("NLSPATH", (folder_ + "/%N").c_str(), 1);
  }
}

ScopedBuildCatalogs::~ScopedBuildCatalogs() {
  if (hadOld_) {
    setenv("NLSPATH", old_.c_str(), 1);
  } else {
    unsetenv("NLSPATH");
  }
}

struct ExitTrap::Shared {
  mutable std::mutex mu;
  std::vector<Call> calls;
};

ExitTrap::ExitTrap() : shared_(new Shared) {
  Shared* s = shared_;
  previous_ = env::setExitHookForTest([s](env::ExitKind kind, int code, std::string_view why) {
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->calls.push_back({kind, code, std::string(why)});
    }
    // The call is recorded first, so calls() shows it even when the code under test catches this
    // exception.
    throw ExitTrapped(kind, code, why);
  });
}

ExitTrap::~ExitTrap() {
  // The hook holds the raw pointer, so it is taken out before shared_ is deleted.
  env::setExitHookForTest(std::move(previous_));
  delete shared_;
}

std::vector<ExitTrap::Call> ExitTrap::calls() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->calls;
}

}  // namespace zq::testing
