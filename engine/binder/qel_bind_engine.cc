// Relationship codes of engine relationship names, and the binder's history lines.
#include "engine/binder/qel_bind_engine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/binder/qel_bind_records.h"
#include "engine/core/qel_structure.h"

namespace {

struct Keyword {
  std::string_view text;
  int32_t reltype;
};

// In the order of testing: the first keyword the name begins with wins.
constexpr Keyword kKeywords[] = {
    {"RunsOn", REL_RUNSON},
    {"DependsOn", REL_DEPENDSON},
    {"StartsAfter", REL_STARTSAFTER},
    {"StopsAfter", REL_STOPSAFTER},
    {"ForceDown", REL_FORCEDOWN},
    {"HasMember", REL_HASMEMBER},
    {"bind/DependsOn", REL_BIND_DEPENDSON},
    {"bind/StartsAfter", REL_BIND_STARTSAFTER},
    {"bind/StopsAfter", REL_BIND_STOPSAFTER},
    {"bind/ForceDown", REL_BIND_FORCEDOWN},
    {"bind/HasMember", REL_BIND_HASMEMBER},
    {"Collocated", REL_COLLOCATED},
    {"AntiCollocated", REL_ANTICOLLOCATED},
    {"Affinity", REL_AFFINITY},
    {"AntiAffinity", REL_ANTIAFFINITY},
    {"IsStartable", REL_ISSTARTABLE},
    {"Selects", REL_SELECT},
};

constexpr const char* kConditions[] = {"IfOnline", "IfNotOnline", "IfOffline", "IfNotOffline", "IfPossible"};

constexpr const char kTypeNames[REL_NUM_TYPES][20] = {
    "X",         "RunsOn",          "DependsOn",       "StartsAfter",   "HasMember",
    "Bind_DependsOn", "Bind_StartsAfter", "Bind_HasMember", "Collocated", "Affinity",
    "Anti_Collocated", "Anti_Affinity", "IsStartable",   "Select",        "StopsAfter",
    "ForceDown",      "Bind_StopsAfter", "Bind_ForceDown", "Shadow",        "MakesWay"};

// The text after the keyword and its one separator character ("" when nothing follows).
const char* afterSeparator(const char* rest) { return *rest ? rest + 1 : rest; }

int32_t conditionOf(const char* text) {
  for (int32_t i = 0; i < 5; ++i) {
    if (std::strcmp(text, kConditions[i]) == 0) return i + 1;
  }
  return COND_NONE;
}

// A signed decimal number at the front of the text, or -1 when none can be read in 32 bits.
int32_t orderOf(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return -1;
  return int32_t(n);
}

void record(const char* text, int category, int detailLevel) {
  QelStructure* s = QelStructure::current;
  if (!s) return;
  std::string line = kBinderPrefix;
  line += text ? text : "";
  s->recordHistory(nullptr, line.c_str(), category, detailLevel);
}

}  // namespace

const char* const kBinderPrefix = "BINDER: ";

const char* reltypeName(int32_t reltype) {
  return reltype >= 0 && reltype < REL_NUM_TYPES ? kTypeNames[reltype] : kTypeNames[0];
}

int parseRelForBinder(const char* szRelationshipId, int32_t& reltype, int32_t& relcond, int32_t& order,
                      QEL_BOOL& mandatory) {
  if (!szRelationshipId) return 0;
  // The keywords by their first byte, each list in the order of testing: the first byte tells
  // most of them apart, so a name is compared with a few keywords at most.
  constexpr std::size_t kMostPerByte = [] {
    std::size_t most = 0;
    for (const Keyword& a : kKeywords) {
      std::size_t n = 0;
      for (const Keyword& b : kKeywords) n += a.text[0] == b.text[0];
      most = std::max(most, n);
    }
    return most;
  }();
  struct ByFirst {
    uint8_t at[256][kMostPerByte + 1] = {};  // 1 + the keyword's index, closed by a 0
    ByFirst() {
      for (uint8_t i = 0; i < std::size(kKeywords); ++i) {
        uint8_t* list = at[static_cast<unsigned char>(kKeywords[i].text[0])];
        std::size_t n = 0;
        while (list[n]) ++n;
        list[n] = uint8_t(i + 1);
      }
    }
  };
  static const ByFirst byFirst;
  for (const uint8_t* i = byFirst.at[static_cast<unsigned char>(szRelationshipId[0])]; *i; ++i) {
    const Keyword& k = kKeywords[*i - 1];
    // A name shorter than the keyword differs at or before its NUL, so the comparison stops there.
    if (std::strncmp(szRelationshipId, k.text.data(), k.text.size()) != 0) continue;
    const char* rest = afterSeparator(szRelationshipId + k.text.size());
    reltype = k.reltype;
    relcond = k.reltype == REL_SELECT ? COND_NONE : conditionOf(rest);
    order = k.reltype == REL_SELECT ? orderOf(rest) : -1;
    mandatory = 0;
    return 1;
  }
  return 0;
}

void recordBindHistory(const char* text) { record(text, 1, 2); }

bool bindHistoryEnabled() { return QelStructure::current != nullptr; }

void recordPrefixedBindHistory(const std::string& line) {
  if (QelStructure* s = QelStructure::current) s->recordHistory(nullptr, line.c_str(), 1, 2);
}
void recordDetailedBindHistory(const char* text) { record(text, 1, 3); }
void recordAuditBindHistory(const char* text) { record(text, 4, 2); }

const char* binderExcludeList(const resource_structure* res) {
  return res && res->resQEL ? res->resQEL->getVarStr("resource/exclude/list") : nullptr;
}

unsigned binderEngineObservedStatus(const resource_structure* res) {
  return res && res->resQEL ? res->resQEL->getVarInt("status/observed") : 0;
}
