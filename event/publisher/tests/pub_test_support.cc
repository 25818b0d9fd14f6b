#include "event/publisher/tests/pub_test_support.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "event/publisher/pub_module.h"
#include "event/publisher/pub_trace.h"

qopl_trace::TraceComponent* pTrace = nullptr;
bool doSysMsgLogging = true;

qopl_trace::TraceComponent* program_trace() { return pTrace; }
bool program_sysmsg_logging() { return doSysMsgLogging; }

namespace {

std::mutex gLock;
std::vector<pubtest::SysMsg> gSysMsgs;
std::vector<pubtest::Published> gPublished;
std::function<void(const char*, void*)> gHook;
std::atomic<int> gLivePlugins{0};

}  // namespace

extern "C" void zq_test_plugin_live(int delta) { gLivePlugins += delta; }

nl_catd open_catfile() { return reinterpret_cast<nl_catd>(-1); }

void log_sysmsg(int err_idx, const char*, int, const char*, int, const void* detail, int detailLen, const char*) {
  std::lock_guard<std::mutex> g(gLock);
  std::string text;
  if (detail != nullptr && detailLen > 0) text.assign(static_cast<const char*>(detail), strnlen(static_cast<const char*>(detail), size_t(detailLen)));
  gSysMsgs.push_back({err_idx, text});
}

// The test plug-in's report of one row.
extern "C" void zq_test_plugin_event(const char* publisher, void* row) {
  std::function<void(const char*, void*)> hook;
  {
    std::lock_guard<std::mutex> g(gLock);
    hook = gHook;
  }
  if (hook) {
    hook(publisher, row);
    return;
  }
  auto* r = static_cast<qel_evt_table_row_t*>(row);
  pubtest::Published p;
  p.publisher = publisher;
  for (int c = 0; c < QEL_EVT_COLUMNS; ++c) {
    if (r->colTable[c].strVal[0] != '\0') p.text.emplace_back(c, r->colTable[c].strVal);
    if (r->colTable[c].intVal != 0) p.numbers.emplace_back(c, r->colTable[c].intVal);
  }
  std::lock_guard<std::mutex> g(gLock);
  gPublished.push_back(std::move(p));
}

namespace pubtest {

int livePlugins() { return gLivePlugins.load(); }

bool libraryLoaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

std::vector<SysMsg> sysMsgs() {
  std::lock_guard<std::mutex> g(gLock);
  return gSysMsgs;
}
void clearSysMsgs() {
  std::lock_guard<std::mutex> g(gLock);
  gSysMsgs.clear();
}
bool hasSysMsg(int index, const std::string& detail) {
  for (const SysMsg& m : sysMsgs()) {
    if (m.index == index && (detail.empty() || m.detail == detail)) return true;
  }
  return false;
}

std::string Published::str(int column) const {
  for (const auto& [c, t] : text) {
    if (c == column) return t;
  }
  return "";
}
int Published::num(int column) const {
  for (const auto& [c, n] : numbers) {
    if (c == column) return n;
  }
  return 0;
}
std::vector<Published> published() {
  std::lock_guard<std::mutex> g(gLock);
  return gPublished;
}
void clearPublished() {
  std::lock_guard<std::mutex> g(gLock);
  gPublished.clear();
}
void setPluginHook(std::function<void(const char*, void*)> hook) {
  std::lock_guard<std::mutex> g(gLock);
  gHook = std::move(hook);
}

void writeConfig(const zq::testing::TempRoot& root, const std::string& text) {
  root.write(PUB_CONFIG_FILE, text);
  chmod(root.file(PUB_CONFIG_FILE).c_str(), 0644);
}

QelDvBuilder::Words eventVector(const char* cluster, const std::vector<EngineEvent>& events) {
  QelDvBuilder b;
  std::vector<QelDvBuilder::Row> rows, subscriptions;
  for (const EngineEvent& e : events) {
    QelDvBuilder::Row row;
    row.fixed = {e.family, e.type};
    for (const EngineParam& p : e.params) row.blocks.push_back({p.type, b.str(p.qualifier), p.number, b.str(p.text)});
    rows.push_back(row);
    QelDvBuilder::Row sub;
    for (const char* s : e.subscribers) sub.blocks.push_back({b.str(s)});
    subscriptions.push_back(sub);
  }
  b.withInstructions(false);
  b.majorVector(0x90001);
  b.eventTable(cluster, 0x80000105, 0x80000105, {{0x16010}, {0x16020}}, {0x16040, 0x16051, 0x16060, 0x16071}, rows);
  b.table(0x80000106, 0x80000106, {}, {0x16081}, subscriptions);
  return b.build();
}

}  // namespace pubtest
