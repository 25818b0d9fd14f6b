// What the daemon core provides to the publisher library, for its tests: the trace component
// and the system-log switch, the error-log writer (recording every entry), a catalog-less open_catfile, and the
// hooks the test plug-in reports its rows and its initialisations to. Also helpers for configuration files and engine
// event vectors.
// Threads: the records are guarded; set the hooks before threads run.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/dv/testing/qel_dv_builder.h"
#include "event/publisher/pub_data.h"
#include "testing/test_env.h"

namespace qopl_trace {
class TraceComponent;
}

// The test program's trace component (null: none) and system-log switch, which program_trace and
// program_sysmsg_logging hand to the library; a test points pTrace at its own trace.
extern qopl_trace::TraceComponent* pTrace;
extern bool doSysMsgLogging;

namespace pubtest {

struct SysMsg {
  int index;
  std::string detail;
};
std::vector<SysMsg> sysMsgs();
void clearSysMsgs();
bool hasSysMsg(int index, const std::string& detail = "");

// A row the test plug-in received: the publisher's name and a copy of the row.
struct Published {
  std::string publisher;
  std::vector<std::pair<int, std::string>> text;  // column -> text, only set columns
  std::vector<std::pair<int, int>> numbers;       // column -> number, only non-zero
  std::string str(int column) const;
  int num(int column) const;
};
std::vector<Published> published();
void clearPublished();
// Initialisations of the test plug-in not yet destroyed.
int livePlugins();
// Whether the dynamic loader holds the library at this path now.
bool libraryLoaded(const std::string& path);
// Replaces what the test plug-in does with a row (benchmarks count instead of copying).
void setPluginHook(std::function<void(const char* publisher, void* row)> hook);

// Writes the publisher configuration file under the root, mode 0644.
void writeConfig(const zq::testing::TempRoot& root, const std::string& text);

// One engine event of the events table.
struct EngineParam {
  unsigned type;
  const char* qualifier;
  unsigned number;
  const char* text;
};
struct EngineEvent {
  unsigned family, type;
  std::vector<EngineParam> params;
  std::vector<const char*> subscribers;
};
// An engine event vector: the events table (an event table of the cluster) and the event
// subscriptions table, laid out as the engine writes them.
QelDvBuilder::Words eventVector(const char* cluster, const std::vector<EngineEvent>& events);

}  // namespace pubtest
