#include "platform/tr/trace.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/cu/env.h"

namespace qopl_trace {
namespace {

int clampLevel(int level, int minimum) { return std::clamp(std::max(level, minimum), 0, 255); }

std::string timeStamp() {
  auto now = zq::env::wallNow();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(micros / 1000000);
  struct tm parts;
  gmtime_r(&seconds, &parts);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<long long>(micros % 1000000));
  return text;
}

// Inner line ends become continuation lines; trailing ones are dropped.
void appendText(std::string& line, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  for (char c : text) {
    if (c == '\n') {
      line += "\n\t";
    } else if (c == '\0') {
      line += "\\0";
    } else {
      line += c;
    }
  }
}

std::string defaultMainFile() {
  return zq::env::rootedPath(std::string("/var/zq/log/") + program_invocation_short_name + ".trace");
}

}  // namespace

// ---- TrComponent ----

TrComponent::TrComponent(TraceManager* manager, std::string name, const tr_category_t* categories,
                         int count)
    : its_manager(manager), its_name(std::move(name)) {
  for (int k = 0; k < count; ++k) {
    const tr_category_t& c = categories[k];
    auto cat = std::make_unique<Category>();
    cat->id = c.id;
    cat->name = c.name ? c.name : "";
    cat->defaultLevel = std::clamp(c.default_level, 0, 255);
    cat->minimumLevel = std::clamp(c.minimum_level, 0, 255);
    cat->level = clampLevel(cat->defaultLevel, cat->minimumLevel);
    its_categories.push_back(std::move(cat));
  }
}

const TrComponent::Category* TrComponent::find(int id) const {
  for (const auto& c : its_categories) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

int TrComponent::getLevel(int category) const {
  const Category* c = find(category);
  return c ? c->level.load(std::memory_order_relaxed) : 0;
}

bool TrComponent::setLevel(int category, int level) {
  for (auto& c : its_categories) {
    if (c->id != category) continue;
    c->level = clampLevel(level, c->minimumLevel);
    return true;
  }
  return false;
}

std::vector<tr_category_t> TrComponent::categories() const {
  std::vector<tr_category_t> out;
  for (const auto& c : its_categories) {
    out.push_back({c->id, c->name.c_str(), c->defaultLevel, c->minimumLevel});
  }
  return out;
}

void TrComponent::applyRules(const std::vector<LevelRule>& rules) {
  for (auto& c : its_categories) {
    c->level = clampLevel(levelFromRules(rules, its_name, c->name, c->defaultLevel), c->minimumLevel);
  }
}

void TrComponent::recordEntry(int category, int level, int id, std::string_view text) {
  const Category* c = find(category);
  std::string name = c ? c->name : std::to_string(category);
  std::string line = timeStamp();
  char head[96];
  std::snprintf(head, sizeof head, " %ld %s:", static_cast<long>(syscall(SYS_gettid)), its_name.c_str());
  line += head;
  line += name;
  std::snprintf(head, sizeof head, " %d %d ", level, id);
  line += head;
  appendText(line, text);
  line += '\n';
  its_manager->write(*this, name, line);
}

// ---- TraceManager ----

TraceManager& TraceManager::instance() {
  static TraceManager* manager = new TraceManager;
  return *manager;
}

TraceManager::TraceManager() = default;
TraceManager::~TraceManager() = default;

TrComponent* TraceManager::newComponent(const char* name, const tr_category_t* categories, int count) {
  if (name == nullptr || *name == '\0' || count < 0 || (count > 0 && categories == nullptr)) return nullptr;
  std::unique_ptr<TrComponent> component(new TrComponent(this, name, categories, count));
  std::lock_guard<std::mutex> lock(its_mutex);
  component->applyRules(its_rules);
  its_components.push_back(std::move(component));
  return its_components.back().get();
}

void TraceManager::deleteComponent(TraceComponent* component) {
  std::lock_guard<std::mutex> lock(its_mutex);
  auto it = std::find_if(its_components.begin(), its_components.end(),
                         [&](const auto& c) { return c.get() == component; });
  if (it != its_components.end()) its_components.erase(it);
}

int TraceManager::setFileMap(const char* path, const char* mapping) {
  if (path == nullptr || *path == '\0' || mapping == nullptr) return TR_BAD_ARGUMENT;
  std::string_view m(mapping);
  size_t colon = m.find(':');
  if (colon == 0 || colon == m.npos || colon + 1 == m.size()) return TR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(its_mutex);
  std::string rooted = zq::env::rootedPath(path);
  auto& slot = its_fileMaps[std::string(m)];
  if (slot == rooted) return TR_NO_CHANGE;
  slot = rooted;
  return TR_SUCCESS;
}

int TraceManager::setFileSize(const char* path, size_t bytes) {
  if (path == nullptr || *path == '\0' || bytes == 0) return TR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(its_mutex);
  std::string rooted = zq::env::rootedPath(path);
  its_sizes[rooted] = bytes;
  auto it = its_files.find(rooted);
  if (it != its_files.end()) {
    std::lock_guard<std::mutex> fileLock(it->second->mu);
    it->second->file->setLimit(bytes);
  }
  return TR_SUCCESS;
}

int TraceManager::setFileName(const char* path) {
  if (path == nullptr || *path == '\0') return TR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(its_mutex);
  std::string rooted = zq::env::rootedPath(path);
  if (rooted == its_mainFile) return TR_NO_CHANGE;
  its_mainFile = rooted;
  return TR_SUCCESS;
}

int TraceManager::setSize(size_t bytes) {
  if (bytes == 0) return TR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(its_mutex);
  if (bytes == its_mainSize) return TR_NO_CHANGE;
  its_mainSize = bytes;
  if (!its_mainFile.empty()) {
    auto it = its_files.find(its_mainFile);
    if (it != its_files.end() && its_sizes.count(its_mainFile) == 0) {
      std::lock_guard<std::mutex> fileLock(it->second->mu);
      it->second->file->setLimit(bytes);
    }
  }
  return TR_SUCCESS;
}

int TraceManager::setLevels(const char* spec) {
  if (spec == nullptr) return TR_BAD_ARGUMENT;
  std::vector<LevelRule> rules;
  if (!parseLevelSpec(spec, rules)) return TR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(its_mutex);
  its_rules = std::move(rules);
  for (auto& c : its_components) c->applyRules(its_rules);
  return TR_SUCCESS;
}

std::string TraceManager::fileName() const {
  std::lock_guard<std::mutex> lock(its_mutex);
  return its_mainFile.empty() ? defaultMainFile() : its_mainFile;
}

TraceManager::FileEntry& TraceManager::fileFor(const std::string& rooted) {
  auto& slot = its_files[rooted];
  if (!slot) {
    size_t limit = its_mainSize;
    if (auto it = its_sizes.find(rooted); it != its_sizes.end()) {
      limit = it->second;
    } else if (rooted != its_mainFile && !(its_mainFile.empty() && rooted == defaultMainFile())) {
      limit = TR_DEFAULT_FILE_SIZE;
    }
    slot = std::make_unique<FileEntry>();
    slot->file = std::make_unique<TraceFile>(rooted, limit);
  }
  return *slot;
}

void TraceManager::write(const TrComponent& component, const std::string& category,
                         std::string_view line) {
  FileEntry* entry;
  {
    std::lock_guard<std::mutex> lock(its_mutex);
    auto mapped = its_fileMaps.find(component.its_name + ":" + category);
    // Without a file name set, the default is taken under the install root of the moment.
    entry = &fileFor(mapped != its_fileMaps.end() ? mapped->second
                     : its_mainFile.empty()        ? defaultMainFile()
                                                   : its_mainFile);
  }
  std::lock_guard<std::mutex> lock(entry->mu);
  entry->file->append(line);
}

}  // namespace qopl_trace

int tr_set_filename_1(const char* path) { return qopl_trace::TraceManager::instance().setFileName(path); }
int tr_set_size_1(size_t bytes) { return qopl_trace::TraceManager::instance().setSize(bytes); }
int tr_set_trace_levels_1(const char* spec) { return qopl_trace::TraceManager::instance().setLevels(spec); }
