#include "event_delivery/cache/event_cache.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "event_delivery/cache/sys_file.h"
#include "testing/test_env.h"

namespace {

std::string ev(int i, int len = 100) {
  char head[32];
  snprintf(head, sizeof head, "Ev%05d;", i);
  std::string s = head;
  s.resize(len - 1, 'x');
  return s + '\x01';
}

class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = root_.file("/etc/Brasko/mox/cache");
    cache_constructor(&ec_);
  }
  void TearDown() override {
    cache_destructor(&ec_);
    sys_set_fault_ForTest(nullptr);
  }
  bool open(int size = 8192) { return cache_open_file(&ec_, path_.c_str(), size, true); }
  void reopen(int size = 8192) {
    cache_destructor(&ec_);
    ASSERT_TRUE(open(size));
  }
  std::string header() { return file_bytes().substr(0, EC_HEADER_SIZE); }
  std::string file_bytes() {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static std::string hdr(long m, long h, long t) {
    char b[64];
    snprintf(b, sizeof b, "maxsz: %10ld\nhead : %10ld\ntail : %10ld\n", m, h, t);
    return b;
  }
  void append(const std::string& e) { ASSERT_TRUE(cache_append_event_l(&ec_, e.data(), static_cast<int>(e.size()))); }
  std::vector<std::string> drain(EventCache* ec = nullptr) {
    ec = ec ? ec : &ec_;
    std::vector<std::string> out;
    char* t = nullptr;
    while (cache_get_curr_event(ec, &t) == 1) {
      out.push_back(t);
      free(t);
      if (!cache_step_file(ec)) break;
    }
    return out;
  }

  zq::testing::TempRoot root_;
  std::string path_;
  EventCache ec_;
};

TEST_F(Cache, NewFileAndFirstEvent) {
  ASSERT_TRUE(open());
  EXPECT_EQ(file_bytes(), hdr(8192, 0, 0));
  EXPECT_TRUE(cache_is_empty(&ec_));
  EXPECT_EQ(cache_free_space(&ec_), 8192 - 54);
  append(ev(1));
  ASSERT_TRUE(cache_sync(&ec_, false));
  EXPECT_EQ(header(), hdr(8192, 54, 154));
  EXPECT_EQ(file_bytes().substr(54), ev(1));
  EXPECT_EQ(drain(), std::vector<std::string>{ev(1)});
  EXPECT_TRUE(cache_is_empty(&ec_));
  EXPECT_EQ(cache_curr_step_no(&ec_), 1);
}

TEST_F(Cache, SmallSizeIsRaisedAndBigEventsRefused) {
  ASSERT_TRUE(open(100));
  EXPECT_EQ(cache_max_size(&ec_), 8192);
  std::string huge = ev(1, 20000), big = ev(2, 9000);
  EXPECT_FALSE(cache_append_event_l(&ec_, huge.data(), static_cast<int>(huge.size())));
  EXPECT_FALSE(cache_append_event_l(&ec_, big.data(), static_cast<int>(big.size())));
  EXPECT_TRUE(cache_is_empty(&ec_));
  EXPECT_FALSE(cache_open_file(&ec_, path_.c_str(), 8192, true));  // already open
}

TEST_F(Cache, EventAcrossTheEndWraps) {
  ASSERT_TRUE(open());
  // 80 events of 100 bytes: tail at 8054; deliver them all.
  for (int i = 0; i < 80; ++i) append(ev(i));
  ASSERT_TRUE(cache_sync(&ec_, false));
  EXPECT_EQ(drain().size(), 80u);
  append(ev(100, 300));
  ASSERT_TRUE(cache_sync(&ec_, false));
  std::string bytes = file_bytes();
  std::string e = ev(100, 300);
  EXPECT_EQ(bytes.substr(8054, 138), e.substr(0, 138));
  EXPECT_EQ(bytes.substr(54, 162), e.substr(138));
  EXPECT_EQ(header(), hdr(8192, 8054, 54 + 162));
  reopen();
  EXPECT_EQ(drain(), std::vector<std::string>{e});
}

TEST_F(Cache, ReadBackInOrderAfterRestart) {
  ASSERT_TRUE(open(65536));
  std::vector<std::string> expect;
  for (int i = 0; i < 200; ++i) {
    append(ev(i, 90 + i % 17));
    if (i % 7 == 0) {
      ASSERT_TRUE(cache_sync(&ec_, false));
    }
    if (i % 3 == 0) {
      char* t = nullptr;
      ASSERT_EQ(cache_get_curr_event(&ec_, &t), 1);
      free(t);
      ASSERT_EQ(cache_step_file(&ec_), 1);
    }
  }
  ASSERT_TRUE(cache_sync(&ec_, false));
  for (int i = 67; i < 200; ++i) expect.push_back(ev(i, 90 + i % 17));
  reopen(65536);
  EXPECT_FALSE(cache_done_with_ev_cached_at_open(&ec_));
  EXPECT_EQ(drain(), expect);
  EXPECT_TRUE(cache_done_with_ev_cached_at_open(&ec_));
}

TEST_F(Cache, FullCacheDropsOldest) {
  ASSERT_TRUE(open());
  for (int i = 0; i < 300; ++i) append(ev(i));
  ASSERT_TRUE(cache_sync(&ec_, false));
  std::vector<std::string> got = drain();
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size() * 100, 8192u - 54);
  EXPECT_EQ(got.back(), ev(299));
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i], ev(300 - static_cast<int>(got.size()) + static_cast<int>(i)));
  }
}

TEST_F(Cache, FileHeaderSizeWins) {
  ASSERT_TRUE(open(16384));
  append(ev(1));
  ASSERT_TRUE(cache_sync(&ec_, false));
  reopen(8192);
  EXPECT_EQ(cache_max_size(&ec_), 16384);
  EXPECT_EQ(drain(), std::vector<std::string>{ev(1)});
}

TEST_F(Cache, FileWithoutHeaderIsConverted) {
  std::string legacy = ev(1) + ev(2);
  root_.write("/etc/Brasko/mox/cache", legacy);
  ASSERT_TRUE(open());
  EXPECT_EQ(cache_max_size(&ec_), static_cast<int>(legacy.size()) + 8192 + 54);
  EXPECT_EQ(header(), hdr(legacy.size() + 8192 + 54, 54, legacy.size() + 54));
  EXPECT_EQ(drain(), (std::vector<std::string>{ev(1), ev(2)}));
}

TEST_F(Cache, BackupTakesTheMissingFilesPlace) {
  ASSERT_TRUE(open());
  append(ev(7));
  ASSERT_TRUE(cache_sync(&ec_, false));
  cache_destructor(&ec_);
  std::filesystem::rename(path_, path_ + ".bak");
  ASSERT_TRUE(open());
  EXPECT_EQ(drain(), std::vector<std::string>{ev(7)});
  EXPECT_FALSE(std::filesystem::exists(path_ + ".bak"));
}

TEST_F(Cache, DamagedHeaderIsSetAside) {
  for (std::string bad : {hdr(8192, 54, 99999), hdr(100, 0, 0), std::string("maxsz: garbage"), std::string(54, '\0')}) {
    cache_destructor(&ec_);
    std::filesystem::remove(path_ + ".corrupt");
    root_.write("/etc/Brasko/mox/cache", bad + ev(1));
    ASSERT_TRUE(open()) << bad;
    EXPECT_TRUE(cache_is_empty(&ec_));
    EXPECT_EQ(header(), hdr(8192, 0, 0));
    EXPECT_TRUE(std::filesystem::exists(path_ + ".corrupt"));
  }
}

TEST_F(Cache, FileCutShortKeepsWholeEvents) {
  ASSERT_TRUE(open());
  for (int i = 0; i < 10; ++i) append(ev(i));
  ASSERT_TRUE(cache_sync(&ec_, false));
  cache_destructor(&ec_);
  std::filesystem::resize_file(path_, 54 + 5 * 100 + 40);  // half of the sixth event is gone
  ASSERT_TRUE(open());
  std::vector<std::string> expect;
  for (int i = 0; i < 5; ++i) expect.push_back(ev(i));
  EXPECT_EQ(drain(), expect);
  append(ev(50));
  ASSERT_TRUE(cache_sync(&ec_, false));
  reopen();
  EXPECT_EQ(drain(), std::vector<std::string>{ev(50)});
}

TEST_F(Cache, WrappedFileCutShortKeepsEventsAfterTheGap) {
  ASSERT_TRUE(open());
  for (int i = 0; i < 70; ++i) append(ev(i));
  ASSERT_TRUE(cache_sync(&ec_, false));
  EXPECT_EQ(drain().size(), 70u);
  for (int i = 100; i < 110; ++i) append(ev(i, 200));  // wraps at 8192
  ASSERT_TRUE(cache_sync(&ec_, false));
  cache_destructor(&ec_);
  std::filesystem::resize_file(path_, 7000 + 54 + 200 + 20);  // the stretch before the end is lost
  ASSERT_TRUE(open());
  std::vector<std::string> got = drain();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), ev(100, 200));
  for (const auto& e : got) EXPECT_EQ(e.size(), 200u);
  EXPECT_EQ(got.back(), ev(109, 200));
}

// ---- crashes and write failures -------------------------------------------------------------

int g_writes_before_kill = -1;
int kill_at_write(sys_op_t op, size_t) {
  if (op == SYS_OP_WRITE && g_writes_before_kill-- == 0) _exit(9);
  return 0;
}

TEST_F(Cache, KillAtEveryWriteOfASync) {
  for (int kill_at = 0; kill_at < 6; ++kill_at) {
    std::filesystem::remove(path_);
    // Committed state: a full ring whose oldest events the new batch overwrites.
    ASSERT_TRUE(open());
    for (int i = 0; i < 75; ++i) append(ev(i));
    ASSERT_TRUE(cache_sync(&ec_, false));
    cache_destructor(&ec_);
    pid_t child = fork();
    if (child == 0) {
      EventCache c;
      cache_constructor(&c);
      if (!cache_open_file(&c, path_.c_str(), 8192, true)) _exit(3);
      for (int i = 100; i < 120; ++i) {
        std::string e = ev(i, 150);
        if (!cache_append_event_l(&c, e.data(), static_cast<int>(e.size()))) _exit(4);
      }
      g_writes_before_kill = kill_at;
      sys_set_fault_ForTest(kill_at_write);
      cache_sync(&c, false);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3);
    ASSERT_NE(WEXITSTATUS(status), 4);
    ASSERT_TRUE(open());
    std::vector<std::string> got = drain();
    // Whatever survived is whole events: a run of old ones up to the last, then new ones from
    // the first, each in order; once the header of the last sync is written, all of them.
    int expect_old = -1, expect_new = 100;
    for (const auto& e : got) {
      int n = std::atoi(e.substr(2, 5).c_str());
      if (n < 100) {
        EXPECT_EQ(expect_new, 100) << kill_at;  // no old event after a new one
        if (expect_old >= 0) {
          EXPECT_EQ(n, expect_old) << kill_at;
        }
        expect_old = n + 1;
        EXPECT_EQ(e, ev(n)) << kill_at;
      } else {
        EXPECT_EQ(n, expect_new) << kill_at;
        expect_new = n + 1;
        EXPECT_EQ(e, ev(n, 150)) << kill_at;
      }
    }
    if (expect_old >= 0) {
      EXPECT_EQ(expect_old, 75) << kill_at;
    }
    EXPECT_GT(expect_new, 100) << kill_at;  // events synced while room was made
    if (kill_at >= 4) {
      EXPECT_EQ(expect_new, 120) << kill_at;
    }
    cache_destructor(&ec_);
  }
}

struct LoggedWrite {
  int fd;
  int64_t offset;
  std::string data;
  bool sync;
};
std::vector<LoggedWrite>* gp_log = nullptr;
void log_write(int fd, int64_t offset, const void* data, size_t length) {
  gp_log->push_back({fd, offset, data ? std::string(static_cast<const char*>(data), length) : "", data == nullptr});
}

// Applies writes of `fd` from the log to a file image.
void apply_write(std::string* image, const LoggedWrite& w) {
  if (w.sync) return;
  if (image->size() < w.offset + w.data.size()) image->resize(w.offset + w.data.size(), '\0');
  image->replace(static_cast<size_t>(w.offset), w.data.size(), w.data);
}

std::string varied(int n) { return ev(n, 100 + (n * 37) % 150); }

TEST_F(Cache, PowerLossAtAnyPointLeavesWholeEvents) {
  std::vector<LoggedWrite> log;
  gp_log = &log;
  sys_set_write_observer_ForTest(log_write);
  ASSERT_TRUE(open());
  int next = 0;
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 9; ++i) append(varied(next++));
    ASSERT_TRUE(cache_sync(&ec_, false));
    for (int i = 0; i < round % 4; ++i) {
      char* t = nullptr;
      if (cache_get_curr_event(&ec_, &t) == 1) cache_step_file(&ec_);
      free(t);
    }
  }
  sys_set_write_observer_ForTest(nullptr);
  int fd = ec_.fd;
  std::string copy = path_ + ".image";
  int checked = 0;
  for (size_t k = 0; k <= log.size(); ++k) {
    std::string durable, killed;
    size_t last_sync = 0;
    for (size_t i = 0; i < k; ++i) {
      if (log[i].fd != fd) continue;
      apply_write(&killed, log[i]);
      if (log[i].sync) last_sync = i + 1;
    }
    for (size_t i = 0; i < last_sync; ++i) {
      if (log[i].fd == fd) apply_write(&durable, log[i]);
    }
    std::string headers_only = durable, data_only = durable;
    for (size_t i = last_sync; i < k; ++i) {
      if (log[i].fd != fd) continue;
      apply_write(log[i].offset == 0 ? &headers_only : &data_only, log[i]);
    }
    for (const std::string* image : {&killed, &headers_only, &data_only}) {
      std::filesystem::remove(copy);
      std::filesystem::remove(copy + ".corrupt");
      std::ofstream(copy, std::ios::binary) << *image;
      EventCache c;
      cache_constructor(&c);
      ASSERT_TRUE(cache_open_file(&c, copy.c_str(), 8192, true)) << k;
      EXPECT_FALSE(std::filesystem::exists(copy + ".corrupt")) << k;
      int last = -1;
      for (const std::string& e : drain(&c)) {
        int n = std::atoi(e.substr(2, 5).c_str());
        EXPECT_EQ(e, varied(n)) << k;
        EXPECT_GT(n, last) << k;
        last = n;
      }
      cache_destructor(&c);
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
  gp_log = nullptr;
}

int g_fail_writes = 0;
int no_space(sys_op_t op, size_t) { return op == SYS_OP_WRITE && g_fail_writes > 0 && g_fail_writes-- ? ENOSPC : 0; }

TEST_F(Cache, FullDiskDropsPendingEventsOnly) {
  ASSERT_TRUE(open());
  append(ev(1));
  ASSERT_TRUE(cache_sync(&ec_, false));
  append(ev(2));
  g_fail_writes = 100;
  sys_set_fault_ForTest(no_space);
  EXPECT_FALSE(cache_sync(&ec_, false));
  sys_set_fault_ForTest(nullptr);
  append(ev(3));
  ASSERT_TRUE(cache_sync(&ec_, false));
  reopen();
  EXPECT_EQ(drain(), (std::vector<std::string>{ev(1), ev(3)}));
  // One failed write is mended by the retry.
  append(ev(4));
  g_fail_writes = 1;
  sys_set_fault_ForTest(no_space);
  EXPECT_TRUE(cache_sync(&ec_, false));
  sys_set_fault_ForTest(nullptr);
  EXPECT_EQ(drain(), std::vector<std::string>{ev(4)});
}

// ---- the other operations -------------------------------------------------------------------

TEST_F(Cache, PacketsHoldWholeEvents) {
  ASSERT_TRUE(open());
  for (int i = 0; i < 5; ++i) append(ev(i));
  ASSERT_TRUE(cache_sync(&ec_, false));
  char* t = nullptr;
  ASSERT_EQ(cache_get_curr_packet(&ec_, 250, &t), 1);
  EXPECT_EQ(std::string(t), ev(0) + ev(1));
  free(t);
  EXPECT_EQ(cache_step_packet_file(&ec_, 200), 1);
  EXPECT_EQ(cache_step_packet_file(&ec_, 100000), 0);
  ASSERT_EQ(cache_get_curr_packet(&ec_, 10000, &t), 1);
  EXPECT_EQ(std::string(t), ev(2) + ev(3) + ev(4));
  free(t);
  EXPECT_EQ(cache_step_packet_file(&ec_, 300), 1);
  EXPECT_TRUE(cache_is_empty(&ec_));
}

TEST_F(Cache, NulStretchesAreSkipped) {
  ASSERT_TRUE(open());
  append(ev(1));
  ASSERT_TRUE(cache_sync(&ec_, false));
  cache_destructor(&ec_);
  std::string bytes = file_bytes();
  bytes[54] = '\0';
  bytes[55] = '\0';
  std::ofstream(path_, std::ios::binary) << bytes;
  ASSERT_TRUE(open());
  char* t = nullptr;
  ASSERT_EQ(cache_get_curr_event(&ec_, &t), 1);  // the NUL bytes in front are skipped
  EXPECT_EQ(std::string(t), ev(1).substr(2));
  free(t);
}

TEST_F(Cache, MemoryMode) {
  ASSERT_TRUE(cache_open_file(&ec_, nullptr, 8192, false));
  EXPECT_TRUE(cache_is_open(&ec_));
  for (int i = 0; i < 100; ++i) {
    append(ev(i));
    ASSERT_TRUE(cache_sync(&ec_, false));
  }
  std::vector<std::string> got = drain();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), ev(99));
  EXPECT_TRUE(cache_is_empty(&ec_));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(Cache, ResizeKeepsNewestEvents) {
  ASSERT_TRUE(open(32768));
  for (int i = 0; i < 200; ++i) append(ev(i));
  ASSERT_TRUE(cache_sync(&ec_, false));
  ASSERT_EQ(cache_resize_file(&ec_, 8192), 0);
  EXPECT_EQ(cache_max_size(&ec_), 8192);
  EXPECT_EQ(cache_resize_file(&ec_, 8192), 0);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".TMPXYZ"));
  reopen();
  std::vector<std::string> got = drain();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), ev(199));
  EXPECT_EQ(got.size(), 81u);
}

int fail_rename(sys_op_t op, size_t) { return op == SYS_OP_RENAME ? EIO : 0; }

TEST_F(Cache, FailedResizeKeepsTheOldFile) {
  ASSERT_TRUE(open(16384));
  for (int i = 0; i < 10; ++i) append(ev(i));
  ASSERT_TRUE(cache_sync(&ec_, false));
  sys_set_fault_ForTest(fail_rename);
  EXPECT_EQ(cache_resize_file(&ec_, 8192), 2);
  sys_set_fault_ForTest(nullptr);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".TMPXYZ"));
  EXPECT_EQ(cache_max_size(&ec_), 16384);
  EXPECT_EQ(drain().size(), 10u);  // the record still holds them
  reopen(16384);
  EXPECT_EQ(drain().size(), 10u);  // and so does the file
}

TEST_F(Cache, DumpTruncateAndInfo) {
  ASSERT_TRUE(open());
  for (int i = 0; i < 4; ++i) append(ev(i));
  ASSERT_TRUE(cache_sync(&ec_, false));
  char* t = nullptr;
  cache_get_curr_event(&ec_, &t);
  free(t);
  cache_step_file(&ec_);
  struct Seen { std::vector<std::string> events; std::vector<int> unsent; } seen;
  auto cb = [](void* user, const char* e, int len, int unsent) {
    auto* s = static_cast<Seen*>(user);
    s->events.emplace_back(e, len);
    s->unsent.push_back(unsent);
    return 1;
  };
  EXPECT_EQ(cache_dump(&ec_, cb, &seen, 1), 1);
  EXPECT_EQ(seen.events, (std::vector<std::string>{ev(1), ev(2), ev(3)}));
  EXPECT_EQ(seen.unsent, (std::vector<int>{1, 1, 1}));
  seen = {};
  cache_dump(&ec_, cb, &seen, 0);
  EXPECT_EQ(seen.events, (std::vector<std::string>{ev(0), ev(1), ev(2), ev(3)}));
  EXPECT_EQ(seen.unsent, (std::vector<int>{0, 1, 1, 1}));
  char* info = dump_cache_info_str(&ec_);
  EXPECT_NE(std::string(info).find("maxsz          8192\nhead           154\n"), std::string::npos);
  free(info);
  EXPECT_TRUE(cache_truncate(&ec_));
  EXPECT_TRUE(cache_is_empty(&ec_));
  EXPECT_EQ(file_bytes(), hdr(8192, 0, 0));
  append(ev(9));
  ASSERT_TRUE(cache_sync(&ec_, false));
  reopen();
  EXPECT_EQ(drain(), std::vector<std::string>{ev(9)});
}

TEST_F(Cache, DirectBuffering) {
  AgentInfo* info = ac_create();
  ac_set_key_value(info, "BufEvtPath", path_.c_str());
  std::string text = "\x03" + ev(1) + ev(2) + "partial";
  MoxHandle handle{};
  handle.agent_info = info;
  EXPECT_EQ(mox_buffer_event(&handle, text.c_str()), 200);
  ac_set_key_value(info, "BufferEvents", "NO");
  info->initialized = 0;
  EXPECT_EQ(mox_buffer_event(&handle, text.c_str()), -1);
  ac_destroy(info);
  ASSERT_TRUE(open());
  EXPECT_EQ(drain(), (std::vector<std::string>{ev(1), ev(2)}));
}

TEST_F(Cache, MissingDirectoryIsMade) {
  path_ = root_.file("/var/new/dir/cache");
  ASSERT_TRUE(open());
  EXPECT_TRUE(std::filesystem::exists(path_));
}

}  // namespace
