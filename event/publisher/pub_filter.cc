#include "event/publisher/pub_filter.h"

#include <cstring>

#include "event/publisher/pub_text.h"
#include "event/publisher/pub_trace.h"

char PubFilter::cv_tempStr[1024];

namespace {

using Row = PubFilter::DVS_Table_Row;

int num(Row* row, int column) { return PubData::getDVSTableRowIntVal(row, column); }
const char* str(Row* row, int column) { return PubData::getDVSTableRowStrVal(row, column); }
bool begins(const char* text, const char* prefix, size_t n) { return text != nullptr && std::strncmp(text, prefix, n) == 0; }
void setText(Row* row, int column, const char* text) { PubData::setColumn(row, column, num(row, column), text); }
void trace(const std::string& text) { publisher_trace(text.c_str()); }
std::string nameOr(Row* row, int column) {
  const char* t = str(row, column);
  return t != nullptr ? t : "unkown";
}

}  // namespace

int PubFilter::checkStatusChanged(int, int a, int b, int, int, int) { return a != b ? 1 : 0; }

int PubFilter::checkStartedFinished(int r, int a, int b, int c, int d, int) {
  switch (r) {
    case 300: return a == 8 && c == 64 && b != 64;
    case 310: return a == 8 && c != 64 && b == 64;
    case 320: return a == 32 && c == 0 && b == 1;
    case 330: return a == 32 && c == 1 && b == 0 && d != 2;
    default: return 0;
  }
}

int PubFilter::checkProblem(int r, int a, int b, int c, int d, int) {
  switch (r) {
    case 605: return a == 32 && b != 512 && c == 512 && d == 1;
    case 610: return a == 16;
    case 630: return a == 1 && (b == 4 || b == 8);
    case 640: return a != 32 && b == 2 && c == 0;
    case 650: return a == 64 && b == 1;
    default: return 0;
  }
}

int PubFilter::checkWarning(int r, int a, int b, int c, int, int) {
  switch (r) {
    case 520: return a == 32 && (b == 512 || b == 1024);
    case 530: return a == 32 && (b == 512 || b == 1024) && c > 39;
    case 540: return a != 32 && b == 4;
    default: return 0;
  }
}

int PubFilter::checkOk(int r, int a, int b, int c, int d, int e) {
  const bool plain = a != 8 && a != 16 && a != 32;
  switch (r) {
    case 410: return plain && b == 64 && c != 64 && d == 512 && e == 1;
    case 420: return plain && b == 64 && c != 64 && d == 4 && e == 1;
    case 430: return a == 32 && b == 512 && c != 512;
    case 440: return a == 32 && b != 512 && c == 512 && d != 1;
    default: return 0;
  }
}

int PubFilter::checkConfigChanged(int r, int a, int, int, int, int) {
  switch (r) {
    case 100: return a == 1;
    case 120: return a == 2;
    default: return 0;
  }
}

int PubFilter::checkDefaults(int r, int best, int, int, int, int) { return (r == 5 || r == 0) && best == 0; }

int PubFilter::translateResourceName(const char* in, std::string& name, std::string& kind) {
  const std::string s = in != nullptr ? in : "";
  auto fail = [&] {
    trace("translateResourceName() res name: " + s + " not translated");
    return 1;
  };
  const size_t p1 = s.find('/');
  if (p1 == std::string::npos || p1 == 0) return fail();
  std::string resource = s.substr(0, p1);
  for (char& c : resource) {
    if (c == '?') c = '/';
  }
  const size_t p2 = s.find('/', p1 + 1);
  if (p2 == std::string::npos) return fail();
  kind += s.substr(p1 + 1, p2 - p1 - 1);
  const size_t p3 = s.find('/', p2 + 1);
  if (p3 == std::string::npos) {
    name += s.substr(p2 + 1) + ":" + resource;
  } else {
    name += s.substr(p2 + 1, p3 - p2 - 1) + ":" + resource + ":" + s.substr(p3 + 1);
  }
  trace("translateResourceName() old res name: " + s + " new res name: " + name);
  return 0;
}

void PubFilter::createAttributeCommonControl(Row* row, int old, qel_state_status* out) {
  if (qel_state_getCommonControlState(num(row, old ? ATTR_CONTROL_STATE_OLD : ATTR_CONTROL_STATE), out) != 0) {
    *out = {0, "Null"};
  }
}

void PubFilter::createAttributeCommonDesired(Row* row, int old, qel_state_status* out) {
  if (qel_state_getCommonDesiredState(num(row, old ? ATTR_STATUS_DESIRED_OLD : ATTR_STATUS_DESIRED),
                                      num(row, old ? ATTR_COMMON_CONTROL_OLD : ATTR_COMMON_CONTROL), out) != 0) {
    *out = {0, "NoChange"};
  }
}

void PubFilter::createAttributeCommonObservedOperational(Row* row, int old, qel_state_status* observed,
                                                         qel_state_status* operational, qel_state_status* compound) {
  int rc = qel_state_getCommonObservedOperationalStates(
      num(row, old ? ATTR_STATUS_OBSERVED_OLD : ATTR_STATUS_OBSERVED),
      num(row, old ? ATTR_STATUS_DESIRED_OLD : ATTR_STATUS_DESIRED),
      num(row, old ? ATTR_STATUS_AUTOMATION_OLD : ATTR_STATUS_AUTOMATION),
      num(row, old ? ATTR_STATUS_COMPOUND_OLD : ATTR_STATUS_COMPOUND),
      num(row, old ? ATTR_COMMON_CONTROL_OLD : ATTR_COMMON_CONTROL), observed, operational);
  if (rc == 0) rc = qel_state_getCommonCompoundState(operational, compound);
  if (rc != 0) {
    if (observed->string == nullptr) *observed = {0, "Unknown"};
    *operational = {0, "Unknown"};
    *compound = {0, "Unknown"};
  }
  pubFormat(cv_tempStr, sizeof cv_tempStr, "[%s]", {operational->string != nullptr ? operational->string : "Unknown"});
  operational->string = cv_tempStr;
}

void PubFilter::createCommonAttributes(Row* row) {
  qel_state_status s{0, nullptr};
  createAttributeCommonControl(row, 0, &s);
  PubData::setColumn(row, ATTR_COMMON_CONTROL, s.num, s.string);
  createAttributeCommonControl(row, 1, &s);
  PubData::setColumn(row, ATTR_COMMON_CONTROL_OLD, s.num, s.string);
  for (int old = 0; old < 2; ++old) {
    qel_state_status observed{0, nullptr}, operational{0, nullptr}, compound{0, nullptr};
    createAttributeCommonObservedOperational(row, old, &observed, &operational, &compound);
    PubData::setColumn(row, old ? ATTR_COMMON_OBSERVED_OLD : ATTR_COMMON_OBSERVED, observed.num, observed.string);
    PubData::setColumn(row, old ? ATTR_COMMON_OPERATIONAL_OLD : ATTR_COMMON_OPERATIONAL, operational.num,
                       operational.string);
    PubData::setColumn(row, old ? ATTR_COMMON_COMPOUND_OLD : ATTR_COMMON_COMPOUND, compound.num, compound.string);
  }
  createAttributeCommonDesired(row, 0, &s);
  PubData::setColumn(row, ATTR_COMMON_DESIRED, s.num, s.string);
  createAttributeCommonDesired(row, 1, &s);
  PubData::setColumn(row, ATTR_COMMON_DESIRED_OLD, s.num, s.string);
}

void PubFilter::createAttributeEventReason(Row* row) {
  std::string reasons = "[";
  int severity = 0, message = 134, best = 0;
  bool first = true;
  const int category = num(row, ATTR_EVENT_CATEGORY);
  for (int i = VELMAR_START_REASON_CHECK; i < EVENT_REASON_TABLE_SIZE; ++i) {
    const EventReason& r = EVENT_REASON_TABLE[i];
    const bool kindApplies = r.eventType == VELMAR_CONFIG_EVENT || r.eventType == VELMAR_ANY_EVENT ||
                             (r.eventType >= 0 && r.eventType < EVENT_CATEGORY_SIZE && category == EVENT_CATEGORY[r.eventType].num);
    if (!kindApplies) continue;
    const int a = num(row, r.param1);
    const int b = r.param2 ? num(row, r.param2) : 0, c = r.param3 ? num(row, r.param3) : 0,
              d = r.param4 ? num(row, r.param4) : 0, e = r.param5 ? num(row, r.param5) : 0;
    int applies = 0;
    switch (r.checkFunction) {
      case FUNC_CHECK_STATUS_CHANGED: applies = checkStatusChanged(r.reasonNum, a, b, c, d, e); break;
      case FUNC_CHECK_STARTED_FINISHED: applies = checkStartedFinished(r.reasonNum, a, b, c, d, e); break;
      case FUNC_CHECK_PROBLEM: applies = checkProblem(r.reasonNum, a, b, c, d, e); break;
      case FUNC_CHECK_WARNING: applies = checkWarning(r.reasonNum, a, b, c, d, e); break;
      case FUNC_CHECK_OK: applies = checkOk(r.reasonNum, a, b, c, d, e); break;
      case FUNC_CHECK_CONFIG_CHANGED: applies = checkConfigChanged(r.reasonNum, a, b, c, d, e); break;
      case FUNC_CHECK_DEFAULTS: applies = checkDefaults(r.reasonNum, best, 0, 0, 0, 0); break;
      default: break;
    }
    if (!applies) continue;
    if (!first) reasons += ",";
    first = false;
    reasons += r.reasonStr;
    if (r.reasonNum > best) {
      best = r.reasonNum;
      severity = r.eventSeverity;
      message = r.msgId;
    }
  }
  reasons += "]";
  pubFormat(cv_tempStr, sizeof cv_tempStr, "%s", {reasons.c_str()});
  PubData::setColumn(row, ATTR_EVENT_REASON, 0, cv_tempStr);
  PubData::setColumn(row, ATTR_SEVERITY, severity, nullptr);
  PubData::createAttributeEventMessage(row, message);
}

int PubFilter::checkEventAttributes(Row* row) {
  if (num(row, ATTR_EVENT_CATEGORY) > 0) return 0;
  const int family = num(row, ATTR_EVENT_FAMILY), type = num(row, ATTR_EVENT_TYPE);
  // Outside values wrap instead of overflowing; they name no category either way.
  int code = int(unsigned(family) * 10u + unsigned(type));
  if (code != 11 && code != 12 && code != 13 && code != 21 && code != 23) {
    trace("checkEventAttributes() ignore event: " + pubFormat("Family: %i, Type: %i, Category: %i", {family, type, code}));
    return 1;
  }
  if (code == 11) code = 22;
  PubData::setColumn(row, ATTR_EVENT_CATEGORY, code, "");
  if (code == 13) {
    const int winning = num(row, ATTR_REQUEST_IS_WINNING) & 0xF;
    setText(row, ATTR_REQUEST_IS_WINNING, winning == 2 || winning == 4 ? "True" : "False");
    const int priority = (unsigned(num(row, ATTR_REQUEST_PRIORITY)) >> 24) % 16;
    setText(row, ATTR_REQUEST_PRIORITY, priority <= 1 ? "Low" : priority == 2 ? "High" : "Force");
    const char* source = str(row, ATTR_REQUEST_SOURCE);
    if (begins(source, "droma", 5) || begins(source, "GROUP", 5) || begins(source, "Move", 4) ||
        begins(source, "LOCK-GROUP", 10)) {
      const char* consumers = str(row, ATTR_CONSUMERS);
      if (consumers != nullptr && std::strstr(consumers, "EKZ") != nullptr) {
        setText(row, ATTR_CONSUMERS, "EKZ");
      } else {
        trace(std::string("checkEventAttributes() ignore request event. Source: ") + source);
        return 1;
      }
    }
    const char* type58 = str(row, ATTR_REQUEST_TYPE);
    if (begins(type58, "lock", 4)) setText(row, ATTR_REQUEST_ACTION, "Lock");
    else if (begins(type58, "desiredMove", 11)) setText(row, ATTR_REQUEST_ACTION, "Move");
  }
  if (code == 12) {
    if (begins(str(row, ATTR_RELATIONSHIP_NAME), "bind/", 5)) {
      const std::string rest = str(row, ATTR_RELATIONSHIP_NAME) + 5;
      setText(row, ATTR_RELATIONSHIP_NAME, rest.c_str());
    }
    const char* rel = str(row, ATTR_RELATIONSHIP_NAME);
    if (begins(rel, "DependsOn", 9)) setText(row, ATTR_RELATIONSHIP_NAME, "DependsOnAny");
    else if (begins(rel, "StartsAfter", 11)) setText(row, ATTR_RELATIONSHIP_NAME, "StartAfter");
    else if (begins(rel, "StopsAfter", 10)) setText(row, ATTR_RELATIONSHIP_NAME, "StopAfter");
    else if (begins(rel, "ForceDown", 9)) setText(row, ATTR_RELATIONSHIP_NAME, "ForcedDownBy");
    rel = str(row, ATTR_RELATIONSHIP_NAME);
    static const struct { const char* name; size_t n; } kKnown[] = {
        {"StartAfter", 10}, {"DependsOnAny", 12}, {"HasMember", 9}, {"Collocated", 10}, {"AntiCollocated", 14},
        {"Affinity", 8}, {"AntiAffinity", 12}, {"StopAfter", 9}, {"ForcedDownBy", 12}};
    if (rel != nullptr) {
      bool known = false;
      for (const auto& k : kKnown) known = known || begins(rel, k.name, k.n);
      if (!known) {
        trace(std::string("checkEventAttributes() ignore relationship event: ") + rel);
        return 1;
      }
    }
    for (int column : {ATTR_SUPPORTING_RESOURCE_NAME, ATTR_DEPENDENT_RESOURCE_NAME}) {
      std::string name, kind;
      if (translateResourceName(str(row, column), name, kind) == 0) setText(row, column, name.c_str());
    }
  }
  if (code == 21 || code == 22 || code == 13) {
    std::string name, kind;
    const int from = code == 13 ? ATTR_REQUEST_RESOURCE_NAME : ATTR_RESOURCE_NAME;
    if (translateResourceName(str(row, from), name, kind) == 0) {
      if (code == 13) PubData::setColumn(row, ATTR_RESOURCE_NAME, 0, name.c_str());
      else setText(row, ATTR_RESOURCE_NAME, name.c_str());
    }
    if (code != 21) {
      static const struct { const char* kind; size_t n; int type; } kTypes[] = {
          {"Fixed", 5, 1}, {"Float", 5, 2}, {"Concurrent", 10, 4}, {"ResGroup", 8, 8},
          {"Equivalency", 11, 16}, {"Node", 4, 32}, {"Cluster", 7, 64}};
      int type9 = 0;
      for (const auto& t : kTypes) {
        if (type9 == 0 && begins(kind.c_str(), t.kind, t.n)) type9 = t.type;
      }
      PubData::setColumn(row, ATTR_RESOURCE_TYPE, type9, nullptr);
    }
  }
  if (code == 22 && str(row, ATTR_DOMAIN_NAME) != nullptr && str(row, ATTR_RESOURCE_NAME) != nullptr &&
      begins(str(row, ATTR_DOMAIN_NAME), "DROMA", 5)) {
    trace(std::string("checkEventAttributes() ignore cluster event: ") + str(row, ATTR_RESOURCE_NAME));
    return 1;
  }
  if (code == 21) {
    PubData::setColumn(row, ATTR_STATUS_HEALTH, 0, "NotApplicable");
    PubData::setColumn(row, ATTR_STATUS_HEALTH_OLD, 0, "NotApplicable");
    const int type9 = num(row, ATTR_RESOURCE_TYPE);
    if ((type9 == 1 && begins(str(row, ATTR_RESOURCE_NAME), "NRV.NetworkInterface", 20)) || type9 == 16 || type9 == 32) {
      PubData::setColumn(row, ATTR_STATUS_DESIRED, 1, "Online");
    }
    createCommonAttributes(row);
    const int control = num(row, ATTR_COMMON_CONTROL);
    if (control == 64 || control == 128) PubData::setColumn(row, ATTR_FLAG_EXCLUDED, 1, "Excluded");
  }
  createAttributeEventReason(row);
  if (code == 21) {
    int initial = num(row, ATTR_INITIAL_EVENT);
    if (initial == 1) {
      const char* consumers = str(row, ATTR_CONSUMERS);
      setText(row, ATTR_CONSUMERS, consumers != nullptr && std::strstr(consumers, "EKZ") ? "RMC EKZ" : "RMC");
    } else {
      initial = 0;
    }
    if (num(row, ATTR_COMMON_OBSERVED) == num(row, ATTR_COMMON_OBSERVED_OLD) &&
        num(row, ATTR_COMMON_DESIRED) == num(row, ATTR_COMMON_DESIRED_OLD) &&
        num(row, ATTR_COMMON_OPERATIONAL) == num(row, ATTR_COMMON_OPERATIONAL_OLD) && initial == 0) {
      trace("checkEventAttributes() ignore status event. Resource: " + nameOr(row, ATTR_RESOURCE_NAME));
      return 1;
    }
  }
  if (begins(str(row, ATTR_EVENT_REASON), "[Unknown", 8)) {
    trace("checkEventAttributes() ignore event with unknown reason. Resource: " + nameOr(row, ATTR_RESOURCE_NAME));
    return 1;
  }
  return 0;
}
