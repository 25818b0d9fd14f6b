/*
 * Turns trace calls into lines and brings each to the right file. A component builds the line in a
 * buffer of its thread, asks the manager for the file of its category, and appends under that
 * file's lock. The manager owns components, rules, mappings and open files under its_mutex. With
 * buffering on, a flusher thread writes waiting lines at intervals, and exit, fork and signal
 * hooks reach the same files through gBuffered and its_signalFiles. Where both locks are needed,
 * its_mutex is taken before a file's mu.
 */
#include "platform/tr/trace.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cu/env.h"

namespace qopl_trace {
namespace {

// The minimum wins over the level asked for, and the result stays within 0 to 255: level 0 with
// minimum 1 gives 1, level 300 gives 255.
int clampLevel(int level, int minimum) { return std::clamp(std::max(level, minimum), 0, 255); }

// The time stamp "YYYY-MM-DD HH:MM:SS.uuuuuu": the part up to the second is formatted once a
// second per thread, the fraction is patched in.
void appendTimeStamp(std::string& line) {
  thread_local long long tlSecond = -1;
  thread_local char tlHead[40];
  thread_local size_t tlHeadSize = 0;
  auto now = zq::env::wallNow();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  long long second = micros / 1000000;
  // Second -1 stands for an empty cache. Times before the epoch are not cached: the division
  // rounds toward zero, so half a second before and half a second after it would both give second
  // 0.
  if (micros < 0 || second != tlSecond) {
    time_t seconds = static_cast<time_t>(second);
    struct tm parts;
    gmtime_r(&seconds, &parts);
    int n = std::snprintf(tlHead, sizeof tlHead, "%04d-%02d-%02d %02d:%02d:%02d.", parts.tm_year + 1900,
                          parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    tlHeadSize = n > 0 ? static_cast<size_t>(n) : 0;
    tlSecond = micros < 0 ? -1 : second;
  }
  line.append(tlHead, tlHeadSize);
  long long fraction = micros % 1000000;
  if (fraction < 0) {
    char text[24];
    int n = std::snprintf(text, sizeof text, "%06lld", fraction);
    line.append(text, n > 0 ? static_cast<size_t>(n) : 0);
    return;
  }
  char digits[6];
  // Filled from the right so that leading zeros stay: 1234 microseconds become "001234".
  for (int k = 5; k >= 0; --k) {
    digits[k] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  line.append(digits, sizeof digits);
}

// Thread ids are asked once per thread (and again in a forked child).
std::atomic<unsigned> gForkGeneration{0};
// The handler runs only in a forked child. The child's copy of the thread-local id is still the
// parent's, and the changed generation makes threadId ask the kernel again.
const int gForkWatch = pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1); });

long threadId() {
  thread_local long tlId = 0;
  thread_local unsigned tlGeneration = 0;
  unsigned generation = gForkGeneration.load(std::memory_order_relaxed);
  if (tlId == 0 || tlGeneration != generation) {
    tlId = static_cast<long>(syscall(SYS_gettid));
    tlGeneration = generation;
  }
  return tlId;
}

template <class Int>
void appendNumber(std::string& line, Int value) {
  char text[24];
  auto r = std::to_chars(text, text + sizeof text, value);
  line.append(text, r.ptr);
}

// Inner line ends become continuation lines; trailing ones are dropped.
void appendText(std::string& line, std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return;
  // The marks are looked for with memchr and strnlen (whole words at a time), not a char at a
  // time through the line string; each is looked for again only once passed, so that a text of
  // many lines and NULs is scanned once.
  const char* p = text.data();
  const size_t n = text.size();
  auto newlineFrom = [&](size_t from) {
    const void* at = std::memchr(p + from, '\n', n - from);
    return at != nullptr ? static_cast<size_t>(static_cast<const char*>(at) - p) : n;
  };
  // Both positions are at or beyond start, with n for none left. For the five bytes a, line end,
  // b, NUL, c they begin as 1 and 3: "a" and the continuation mark are written and start becomes
  // 2; the line end is looked for again and gives 5, the NUL at 3 still holds. After it, both are
  // 5, "c" is written and the loop ends.
  size_t start = 0, newline = newlineFrom(0), nul = strnlen(p, n);
  while (start < n) {
    if (newline < start) newline = newlineFrom(start);
    if (nul < start) nul = start + strnlen(p + start, n - start);
    const size_t at = std::min(newline, nul);
    line.append(p + start, at - start);
    if (at == n) break;
    line += p[at] == '\n' ? "\n\t" : "\\0";
    start = at + 1;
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
  // The names are copied, so the caller's table need not outlive this call. A null name becomes an
  // empty one, and out-of-range levels are brought into 0 to 255.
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

// With duplicate ids the first category wins, here as in setLevel.
const TrComponent::Category* TrComponent::find(int id) const {
  for (const auto& c : its_categories) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

int TrComponent::getLevel(int category) const {
  const Category* c = find(category);
  // Relaxed order is enough because no other data is published through the level. An unknown
  // category counts as level 0.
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
    // The name pointers lead into this component's own strings, so the result must not be used
    // after deleteComponent.
    out.push_back({c->id, c->name.c_str(), c->defaultLevel, c->minimumLevel});
  }
  return out;
}

// Starts from the default, not from the current level, so a new specification replaces the old one
// completely and also undoes earlier setLevel calls.
void TrComponent::applyRules(const std::vector<LevelRule>& rules) {
  for (auto& c : its_categories) {
    c->level = clampLevel(levelFromRules(rules, its_name, c->name, c->defaultLevel), c->minimumLevel);
  }
}

// Does not look at the level: a caller that wants filtering must check it first. The line reads
// time stamp, thread id, component:category, level, id and text; for an unknown category its
// number stands in place of the name.
void TrComponent::recordEntry(int category, int level, int id, std::string_view text) {
  const Category* c = find(category);
  std::string number;
  if (c == nullptr) number = std::to_string(category);
  std::string_view name = c ? std::string_view(c->name) : std::string_view(number);
  // Kept from entry to entry so that its memory is reused; being per thread, it needs no lock
  // while the line is put together.
  thread_local std::string tlLine;
  std::string& line = tlLine;
  line.clear();
  appendTimeStamp(line);
  line += ' ';
  appendNumber(line, threadId());
  line += ' ';
  line += its_name;
  line += ':';
  line += name;
  line += ' ';
  appendNumber(line, level);
  line += ' ';
  appendNumber(line, id);
  line += ' ';
  appendText(line, text);
  line += '\n';
  // The route is found before the file's lock is taken, and route has released its_mutex by then.
  // Asking for it under entry->mu would reverse the lock order of flush and could deadlock. The
  // whole line goes in by one append under the lock, so entries of different threads do not mix.
  TraceFileEntry* entry = its_manager->route(*this, c, name);
  std::lock_guard<std::mutex> lock(entry->mu);
  entry->file->append(line);
  if (line.capacity() > 4 * TraceFile::kBlock) std::string().swap(line);  // no huge leftovers
}

// ---- TraceManager ----

TraceManager& TraceManager::instance() {
  // Allocated and never deleted, so code that still traces during process exit finds it alive. Its
  // destructor therefore never runs, and lines still buffered at exit depend on the hooks that
  // setBuffered installs.
  static TraceManager* manager = new TraceManager;
  return *manager;
}

namespace {

// The buffered managers of the process, for the process-end paths and signal handlers.
constexpr int kMaxBuffered = 16;
// A fixed array of atomics rather than a locked container, because the signal handler reads it and
// must not wait for a lock.
std::atomic<TraceManager*> gBuffered[kMaxBuffered];

void registerBuffered(TraceManager* m) {
  for (auto& slot : gBuffered) {
    TraceManager* expected = nullptr;
    if (slot.load() == m || slot.compare_exchange_strong(expected, m)) return;
  }
}

void unregisterBuffered(TraceManager* m) {
  for (auto& slot : gBuffered) {
    TraceManager* expected = m;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

constexpr int kEndSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT};
// Runs parallel to kEndSignals: element k holds the disposition that signal k had before.
struct sigaction gPrevious[sizeof kEndSignals / sizeof kEndSignals[0]];

}  // namespace

TraceManager::TraceManager() = default;

TraceManager::~TraceManager() {
  {
    // The flag is set under the mutex the flusher waits with; otherwise the wake-up could fall
    // between its check and its wait and be missed until the interval ends. The final flush comes
    // after the join and writes what was recorded since the last round.
    std::lock_guard<std::mutex> lock(its_flushMutex);
    its_flushStop = true;
  }
  its_flushWake.notify_all();
  if (its_flusher.joinable()) its_flusher.join();
  unregisterBuffered(this);
  flush();
}

void TraceManager::setBuffered(bool buffered) {
  {
    std::lock_guard<std::mutex> lock(its_mutex);
    // Files opened later take their mode from this flag in fileFor; those already open are
    // switched one by one.
    its_buffered = buffered;
    for (auto& [path, entry] : its_files) {
      std::lock_guard<std::mutex> fileLock(entry->mu);
      entry->file->setBuffered(buffered);
    }
  }
  if (!buffered) {
    unregisterBuffered(this);
    {
      std::lock_guard<std::mutex> lock(its_flushMutex);
      its_flushStop = true;
    }
    its_flushWake.notify_all();
    // its_mutex must be free here: the flusher may be inside flush waiting for it, and joining
    // while holding it would never end.
    if (its_flusher.joinable()) its_flusher.join();
    return;
  }
  registerBuffered(this);
  static std::once_flag once;
  // The hooks belong to the process, so the first manager that buffers installs them for all; they
  // reach the individual managers through gBuffered.
  std::call_once(once, [] {
    std::atexit(&TraceManager::flushAll);
    pthread_atfork(&TraceManager::beforeFork, &TraceManager::afterForkParent,
                   &TraceManager::afterForkChild);
    zq::env::setEndFlush(&TraceManager::flushAll);
    for (size_t k = 0; k < sizeof kEndSignals / sizeof kEndSignals[0]; ++k) {
      int sig = kEndSignals[k];
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) != 0) continue;
      // A stop signal someone handles or ignores is theirs; a fatal one is chained.
      bool fatal = sig != SIGTERM && sig != SIGINT;
      if (!fatal && old.sa_handler != SIG_DFL) continue;
      // Saved before the handler is installed, since the signal can arrive right after and
      // onSignal needs the old disposition.
      gPrevious[k] = old;
      struct sigaction sa {};
      sa.sa_handler = &TraceManager::onSignal;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, nullptr);
    }
  });
  std::lock_guard<std::mutex> lock(its_flushMutex);
  // Cleared before the thread starts, as flusherLoop leaves at once when it sees the flag. After a
  // stop the joined thread is no longer joinable, so a new one starts; one that still runs is
  // kept.
  its_flushStop = false;
  if (!its_flusher.joinable()) its_flusher = std::thread([this] { flusherLoop(); });
}

// A fork waits for the lines being written to buffered files, so that the child finds their
// locks free and their buffers whole.
void TraceManager::holdBufferedFiles(bool hold) {
  for (auto& slot : gBuffered) {
    TraceManager* m = slot.load();
    if (m == nullptr) continue;
    for (auto& file : m->its_signalFiles) {
      FileEntry* entry = file.load();
      if (entry == nullptr) break;
      if (hold) {
        entry->mu.lock();
      } else {
        entry->mu.unlock();
      }
    }
  }
}

void TraceManager::beforeFork() { holdBufferedFiles(true); }

void TraceManager::afterForkParent() { holdBufferedFiles(false); }

// The child has only the forking thread (no flusher): its files write at once from now on.
void TraceManager::afterForkChild() {
  for (auto& slot : gBuffered) {
    // Taking the manager out of the list keeps the child's exit and signal paths away from it.
    TraceManager* m = slot.exchange(nullptr);
    if (m == nullptr) continue;
    m->its_buffered = false;
    for (auto& file : m->its_signalFiles) {
      FileEntry* entry = file.load();
      if (entry == nullptr) break;
      // The waiting lines are copies of the parent's, which the parent will write. They must be
      // dropped before buffering is turned off, because that writes out what waits.
      entry->file->dropPending();
      entry->file->setBuffered(false);
      // Releases the lock beforeFork took; the child's only thread is the copy of the one that
      // locked it.
      entry->mu.unlock();
    }
  }
}

void TraceManager::flusherLoop() {
  std::unique_lock<std::mutex> lock(its_flushMutex);
  // A wake-up without cause does no harm, it only flushes early. The mutex is released during
  // flush so that a stop request need not wait for the file writes, and a flag set meanwhile is
  // seen by the loop condition.
  while (!its_flushStop) {
    // Real time: lines become visible within the interval whatever clock the process runs on.
    its_flushWake.wait_until(lock, zq::env::realMonoNow() + kFlushInterval);
    // Leaves without a last flush; whoever asked for the stop writes the rest, the destructor by
    // flush and setBuffered by switching the files.
    if (its_flushStop) break;
    lock.unlock();
    flush();
    lock.lock();
  }
}

void TraceManager::flush() {
  std::lock_guard<std::mutex> lock(its_mutex);
  for (auto& [path, entry] : its_files) {
    std::lock_guard<std::mutex> fileLock(entry->mu);
    entry->file->flush();
  }
}

void TraceManager::flushAll() {
  for (auto& slot : gBuffered) {
    if (TraceManager* m = slot.load()) m->flush();
  }
}

// Only plain writes of what the files hold; a file whose lock is held (by the thread the
// signal stopped, say) is left as it is rather than waited for.
void TraceManager::flushFromSignal() {
  // Walks the atomic array instead of its_files, which would need its_mutex, perhaps held by the
  // very thread the signal stopped. fileFor fills the slots from the front, so the first null ends
  // the list.
  for (auto& slot : its_signalFiles) {
    FileEntry* entry = slot.load();
    if (entry == nullptr) break;
    if (!entry->mu.try_lock()) continue;
    entry->file->flushFromSignal();
    entry->mu.unlock();
  }
}

void TraceManager::onSignal(int sig) {
  // The writes below may change errno, which the interrupted code may be about to read if it goes
  // on after the handler.
  int saved = errno;
  for (auto& slot : gBuffered) {
    if (TraceManager* m = slot.load()) m->flushFromSignal();
  }
  for (size_t k = 0; k < sizeof kEndSignals / sizeof kEndSignals[0]; ++k) {
    if (kEndSignals[k] != sig) continue;
    // The earlier disposition takes the signal again: it is raised once this handler returns
    // (a fault recurs when its instruction runs again).
    ::sigaction(sig, &gPrevious[k], nullptr);
    ::raise(sig);
  }
  errno = saved;
}

TrComponent* TraceManager::newComponent(const char* name, const tr_category_t* categories, int count) {
  // A component without categories is allowed: a null table is refused only when count is above 0.
  if (name == nullptr || *name == '\0' || count < 0 || (count > 0 && categories == nullptr)) return nullptr;
  std::unique_ptr<TrComponent> component(new TrComponent(this, name, categories, count));
  std::lock_guard<std::mutex> lock(its_mutex);
  // Rules are applied and the component is listed under one lock, so a setLevels from another
  // thread comes either before and is seen here, or after and finds the component in the list.
  component->applyRules(its_rules);
  its_components.push_back(std::move(component));
  return its_components.back().get();
}

// Destroys the component, so no thread may record through it any more. An unknown pointer changes
// nothing.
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
  // Both sides of the colon must be there: in "_KPZ:Audit" it stands at 4 of 10 characters, while
  // "Audit", ":Audit" and "_KPZ:" are refused. The whole text is the key that route compares
  // exactly, so a star is no wildcard here.
  if (colon == 0 || colon == m.npos || colon + 1 == m.size()) return TR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(its_mutex);
  std::string rooted = zq::env::rootedPath(path);
  auto& slot = its_fileMaps[std::string(m)];
  if (slot == rooted) return TR_NO_CHANGE;
  slot = rooted;
  // Makes the remembered routes of all categories stale. It comes after the map has changed and
  // under the same lock, so a thread that sees the new number looks up the new mapping.
  its_routeGeneration.fetch_add(1, std::memory_order_release);
  return TR_SUCCESS;
}

int TraceManager::setFileSize(const char* path, size_t bytes) {
  if (path == nullptr || *path == '\0' || bytes == 0) return TR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(its_mutex);
  std::string rooted = zq::env::rootedPath(path);
  // Remembered also for a file not open yet, and kept apart from the main size: a size set for a
  // path takes precedence over setSize.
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
  // The file used before stays in its_files, so a thread that has just fetched its route still
  // holds a valid entry.
  its_mainFile = rooted;
  its_routeGeneration.fetch_add(1, std::memory_order_release);
  return TR_SUCCESS;
}

int TraceManager::setSize(size_t bytes) {
  if (bytes == 0) return TR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> lock(its_mutex);
  if (bytes == its_mainSize) return TR_NO_CHANGE;
  its_mainSize = bytes;
  if (!its_mainFile.empty()) {
    auto it = its_files.find(its_mainFile);
    // A main file with a size of its own from setFileSize keeps it.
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
  // Parsed into a local list before anything is touched, so a refused specification leaves rules
  // and levels as they were.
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

// The caller must hold its_mutex. Entries are allocated one by one, so their addresses stay valid
// while the map grows, which the remembered routes and its_signalFiles rely on.
TraceManager::FileEntry& TraceManager::fileFor(const std::string& rooted) {
  auto& slot = its_files[rooted];
  if (!slot) {
    // A size set for the path comes first, then the main size for the main or default file, then
    // TR_DEFAULT_FILE_SIZE. After setSize(4000) alone, the main file gets 4000 and a mapped one
    // the default.
    size_t limit = its_mainSize;
    if (auto it = its_sizes.find(rooted); it != its_sizes.end()) {
      limit = it->second;
    } else if (rooted != its_mainFile && !(its_mainFile.empty() && rooted == defaultMainFile())) {
      limit = TR_DEFAULT_FILE_SIZE;
    }
    slot = std::make_unique<FileEntry>();
    slot->file = std::make_unique<TraceFile>(rooted, limit);
    slot->file->setBuffered(its_buffered);
    for (auto& s : its_signalFiles) {
      if (s.load(std::memory_order_relaxed) != nullptr) continue;
      // Stored only once the entry is complete, since a signal handler may use it from this moment
      // on.
      s.store(slot.get());
      break;
    }
  }
  return *slot;
}

TraceManager::FileEntry* TraceManager::route(const TrComponent& component,
                                             const TrComponent::Category* category,
                                             std::string_view name) {
  // The usual path takes no lock. If a category stored its route at generation 3 and setFileMap
  // has moved the manager to 4, the numbers differ and the lookup below runs. An unknown category
  // has nowhere to keep a route and takes the lock for each entry.
  if (category != nullptr && category->routeGeneration.load(std::memory_order_acquire) ==
                                 its_routeGeneration.load(std::memory_order_acquire)) {
    return category->route.load(std::memory_order_relaxed);
  }
  std::lock_guard<std::mutex> lock(its_mutex);
  std::string key = component.its_name;
  key += ':';
  key += name;
  auto mapped = its_fileMaps.find(key);
  // Without a file name set, the default is taken under the install root of the moment, so
  // such a route is not kept.
  bool fixed = mapped != its_fileMaps.end() || !its_mainFile.empty();
  // A mapping goes before the main file, and the default is used only when neither is set.
  FileEntry* entry = &fileFor(mapped != its_fileMaps.end() ? mapped->second
                              : its_mainFile.empty()        ? defaultMainFile()
                                                            : its_mainFile);
  if (fixed && category != nullptr) {
    // The route is stored first and the generation last, with release order: a thread that reads
    // the matching generation with acquire order also sees this route. The manager's own number
    // can be read relaxed because it changes only under its_mutex, held here.
    category->route.store(entry, std::memory_order_relaxed);
    category->routeGeneration.store(its_routeGeneration.load(std::memory_order_relaxed),
                                    std::memory_order_release);
  }
  return entry;
}

}  // namespace qopl_trace

// These three act on the process-wide manager and hand back its TR_ codes, so a null argument
// gives TR_BAD_ARGUMENT and components of that manager created earlier are affected as well.
int tr_set_filename_1(const char* path) { return qopl_trace::TraceManager::instance().setFileName(path); }
int tr_set_size_1(size_t bytes) { return qopl_trace::TraceManager::instance().setSize(bytes); }
int tr_set_trace_levels_1(const char* spec) { return qopl_trace::TraceManager::instance().setLevels(spec); }
