// The trace facility: a trace manager owns components; a component has categories with levels
// and records entries as text lines into size-bounded trace files.
//
// Levels: a new component starts each category at its default level, then the manager's level
// specification (setLevels / tr_set_trace_levels_1, see trace_levels.h) is applied; a level
// never goes below the category's minimum and never above 255. A new specification replaces
// the previous one: every component goes back to its defaults and the new rules are applied.
// Files: entries go to the manager's trace file (tr_set_filename_1; default
// "/var/zq/log/<program>.trace") unless a file map sends their "component:category" to a file
// of its own. All paths are fixed paths of the system, resolved under the install root.
// Sizes: setFileSize / tr_set_size_1 (default 1 MiB); see trace_file.h for the bound.
// Line form: "YYYY-MM-DD HH:MM:SS.uuuuuu <thread> <component>:<category> <level> <point> <text>",
// continuation lines of a text begin with a tab.
//
// Buffering (setBuffered): a manager's files gather lines in memory and write them a block at a
// time, at least every kFlushInterval, at a rotation and when the process ends (normal exit,
// zq::env::exit / exitNoRestart / die, SIGTERM/SIGINT left at their default, and the fatal
// signals SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, whose earlier handler runs afterwards). The
// files hold the same bytes as unbuffered, a little later (a process killed outright loses the
// lines of the last interval). A forked child drops the lines its parent still held (the parent
// writes them) and writes its own unbuffered. Off by default.
//
// Threads: everything is safe for concurrent callers. Components stay valid until deleted
// through their manager (or the manager goes). A line takes no manager-wide lock once its
// category's file is known (a route cached per category, renewed when the file settings change).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cu/trace_component.h"
#include "platform/tr/trace_file.h"
#include "platform/tr/trace_levels.h"

namespace qopl_trace {

// Results of the setting calls.
constexpr int TR_SUCCESS = 0;
constexpr int TR_BAD_ARGUMENT = 22;
constexpr int TR_NO_CHANGE = 35;  // the setting already had that value: a success

constexpr size_t TR_DEFAULT_FILE_SIZE = 1048576;

class TraceManager;

struct TraceFileEntry {
  std::mutex mu;
  std::unique_ptr<TraceFile> file;
};

class TrComponent final : public TraceComponent {
 public:
  const char* getName() const override { return its_name.c_str(); }
  int getLevel(int category) const override;
  void recordEntry(int category, int level, int id, std::string_view text) override;

  // Sets one category's level (held at or above its minimum). Returns false for an unknown id.
  bool setLevel(int category, int level);
  std::vector<tr_category_t> categories() const;

 private:
  friend class TraceManager;
  struct Category {
    int id;
    std::string name;
    int defaultLevel;
    int minimumLevel;
    std::atomic<int> level;
    // The file this category's lines go to, valid while routeGeneration is the manager's.
    mutable std::atomic<TraceFileEntry*> route{nullptr};
    mutable std::atomic<uint64_t> routeGeneration{0};
  };
  TrComponent(TraceManager* manager, std::string name, const tr_category_t* categories, int count);
  const Category* find(int id) const;
  void applyRules(const std::vector<LevelRule>& rules);

  TraceManager* its_manager;
  std::string its_name;
  std::vector<std::unique_ptr<Category>> its_categories;
};

class TraceManager {
 public:
  // The process's manager (never destroyed, so components outlive static destruction).
  static TraceManager& instance();

  TraceManager();
  ~TraceManager();
  TraceManager(const TraceManager&) = delete;
  TraceManager& operator=(const TraceManager&) = delete;

  // A new component, or null for a null/empty name, a negative count, or categories missing.
  TrComponent* newComponent(const char* name, const tr_category_t* categories, int count);
  // Deletes a component of this manager (null or unknown: ignored).
  void deleteComponent(TraceComponent* component);

  // Sends the entries of mapping ("component:category") to path.
  int setFileMap(const char* path, const char* mapping);
  // Limits the file at path (the main trace file or a mapped one) to bytes.
  int setFileSize(const char* path, size_t bytes);
  int setFileName(const char* path);
  int setSize(size_t bytes);
  int setLevels(const char* spec);
  // The rooted path of the main trace file.
  std::string fileName() const;

  static constexpr std::chrono::milliseconds kFlushInterval{50};
  void setBuffered(bool buffered);
  // Writes the lines the files hold.
  void flush();
  // flush() of every buffered manager of the process (the process-end paths call it).
  static void flushAll();

 private:
  friend class TrComponent;
  using FileEntry = TraceFileEntry;
  static constexpr int kSignalFiles = 32;
  FileEntry& fileFor(const std::string& rooted);  // requires its_mutex
  FileEntry* route(const TrComponent& component, const TrComponent::Category* category,
                   std::string_view name);
  void flushFromSignal();
  void flusherLoop();
  static void onSignal(int sig);
  static void beforeFork();
  static void afterForkParent();
  static void afterForkChild();
  // Locks (hold) or unlocks the files of every buffered manager: the fork handlers' one walk.
  static void holdBufferedFiles(bool hold);

  mutable std::mutex its_mutex;
  std::atomic<uint64_t> its_routeGeneration{1};
  bool its_buffered = false;  // guarded by its_mutex
  std::atomic<FileEntry*> its_signalFiles[kSignalFiles] = {};
  std::mutex its_flushMutex;
  std::condition_variable its_flushWake;
  bool its_flushStop = false;
  std::thread its_flusher;
  std::vector<std::unique_ptr<TrComponent>> its_components;
  std::vector<LevelRule> its_rules;
  std::map<std::string, std::string> its_fileMaps;  // "component:category" -> rooted path
  std::map<std::string, size_t> its_sizes;          // rooted path -> limit
  std::map<std::string, std::unique_ptr<FileEntry>> its_files;
  std::string its_mainFile;
  size_t its_mainSize = TR_DEFAULT_FILE_SIZE;
};

}  // namespace qopl_trace

// Process-wide settings on the process's trace manager, used before any component exists.
// Results: TR_SUCCESS, TR_NO_CHANGE (also a success), TR_BAD_ARGUMENT.
int tr_set_filename_1(const char* path);
int tr_set_size_1(size_t bytes);
int tr_set_trace_levels_1(const char* spec);
