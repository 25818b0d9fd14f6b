/*
 * Checks how diagnostic files are named, placed and created, inside a temporary directory that
 * ZQ_ROOT makes the root of all rooted paths. Each test gets a fresh directory, removed again
 * afterwards.
 */
#include "engine/base/qel_diag_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "engine/base/qel_install_root.h"

namespace {

class DiagFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/zq_diag_XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    iv_root = templ;
    ::setenv("ZQ_ROOT", iv_root.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZQ_ROOT");
    std::filesystem::remove_all(iv_root);
  }
  std::string iv_root;
};

TEST_F(DiagFileTest, RootedPathFollowsTheEnvironment) {
  EXPECT_EQ(QelInstallRoot::rootedPath("/var/zq/ZOLM"), iv_root + "/var/zq/ZOLM");
  ::setenv("ZQ_ROOT", (iv_root + "/").c_str(), 1);
  // A trailing slash on the root must not produce a double slash in the result.
  EXPECT_EQ(QelInstallRoot::rootedPath("/var/zq/ZOLM"), iv_root + "/var/zq/ZOLM");
  ::unsetenv("ZQ_ROOT");
  EXPECT_EQ(QelInstallRoot::rootedPath("/var/zq/ZOLM"), "/var/zq/ZOLM");
}

TEST_F(DiagFileTest, OnlyPlainNamesAreAccepted) {
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc/passwd", "x/"}) {
    EXPECT_FALSE(QelDiagFile::isPlainName(bad)) << bad;
    EXPECT_TRUE(QelDiagFile::path(bad).empty()) << bad;
    errno = 0;
    EXPECT_EQ(QelDiagFile::create(bad), nullptr) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  EXPECT_FALSE(QelDiagFile::isPlainName(nullptr));
  // 256 characters is one more than the 255 a file name may have on Linux.
  EXPECT_FALSE(QelDiagFile::isPlainName(std::string(256, 'a').c_str()));
  for (const char* good : {"snap1", "..x", "a.b", "x..y"}) EXPECT_TRUE(QelDiagFile::isPlainName(good));
}

TEST_F(DiagFileTest, CreatesExclusivelyWithOwnerOnlyModes) {
  std::FILE* f = QelDiagFile::create("snap1");
  ASSERT_NE(f, nullptr);
  std::fputs("data", f);
  std::fclose(f);
  struct stat st{};
  ASSERT_EQ(::stat((iv_root + "/var/zq/diag/snap1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((iv_root + "/var/zq/diag").c_str(), &st), 0);
  // The fresh root holds no var/zq/diag, so create has made the directories as well.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  errno = 0;
  EXPECT_EQ(QelDiagFile::create("snap1"), nullptr);  // never reused or truncated
  EXPECT_EQ(errno, EEXIST);
  // The link's target need not exist: exclusive creation fails on the link itself, whereas
  // following it would create a file elsewhere.
  ASSERT_EQ(::symlink("/tmp/elsewhere", (iv_root + "/var/zq/diag/link").c_str()), 0);
  EXPECT_EQ(QelDiagFile::create("link"), nullptr);  // a planted link is not followed
}

}  // namespace
