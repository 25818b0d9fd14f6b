// Engine names of model objects and the bridge's trace lines.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "engine/base/istring.h"
#include "platform/cu/rmc_states.h"

namespace {

constexpr size_t kLineBytes = 1024;

// A trace line of at most kLineBytes - 1 characters, joined without a format; what does not fit
// is cut.
struct Line {
  // Holds used <= kLineBytes - 1 with a terminator at text[used] after each step, so text can be
  // read as a C string at any time.
  char text[kLineBytes];
  size_t used = 0;
  Line() { text[0] = '\0'; }
  Line& add(const char* s) {
    // The length is limited to the room left, keeping one byte for the terminator: with 1000
    // characters used, at most 23 more are copied. A null text adds nothing.
    size_t n = strnlen(s != nullptr ? s : "", kLineBytes - 1 - used);
    std::memcpy(text + used, s != nullptr ? s : "", n);
    used += n;
    text[used] = '\0';
    return *this;
  }
  Line& add(long v) {
    // to_chars writes no terminator, so one byte is held back for it. The longest 64-bit value,
    // sign included, takes 20 characters and fits.
    char digits[24];
    *std::to_chars(digits, digits + sizeof digits - 1, v).ptr = '\0';
    return add(digits);
  }
};

const char* kindText(ResKind kind) {
  switch (kind) {
    case RESGROUP: return "ResGroup";
    case EQUIVALENCY: return "Equivalency";
    case RELATIONSHIP: return "Relationship";
    case FLOATING_RESOURCE: return "Float";
    case CONCURRENT_RESOURCE: return "Concurrent";
    case FIXED_RESOURCE: return "Fixed";
    case NODE: return "Node";
    default: return "Unknown";
  }
}

}  // namespace

// A plain RESOURCE is split further by its RMC type into floating, concurrent or fixed, with fixed
// as the fallback for other types. Null and unlisted kinds give UNDEFINED, which getName2 prints
// as "Unknown".
ResKind DROMA_ZOLM::whatIs(ResBase* object) {
  if (object == nullptr) return UNDEFINED;
  switch (object->getKind()) {
    case RESGROUP: return RESGROUP;
    case EQUIVALENCY: return EQUIVALENCY;
    case RELATIONSHIP: return RELATIONSHIP;
    case NODE: return NODE;
    case RESOURCE:
      switch (object->rmcResourceType()) {
        case RMC_TYPE_FLOATING: return FLOATING_RESOURCE;
        case RMC_TYPE_CONCURRENT: return CONCURRENT_RESOURCE;
        default: return FIXED_RESOURCE;
      }
    default: return UNDEFINED;
  }
}

// Builds "name/kind/class", plus "/node" for a fixed resource: "db/1" of class "App" on node "n1"
// becomes "db?1/Fixed/App/n1". The plain form is the bare name with its slashes kept. A null
// object yields a placeholder name and an empty class name, and the return value is 0 in every
// case.
int DROMA_ZOLM::getName2(ResBase* object, IString& name, IString* className, bool useOldName,
                         bool plain) {
  name.erase();
  if (className != nullptr) className->erase();
  if (object == nullptr) {
    name = plain ? "Unknown" : "Unknown/Unknown/Unknown";
    return 0;
  }
  const char* base = useOldName ? object->getOldName(true) : object->getEngineName();
  std::string text = base != nullptr ? base : "";
  char* cls = object->getClassName();
  const std::string classText = cls != nullptr ? cls : "(null)";
  // The class name arrives as a malloc'd string that the caller must release; the text was copied
  // just before.
  std::free(cls);
  if (className != nullptr) *className = classText.c_str();
  if (!plain) {
    for (char& c : text) {
      // The slash separates the parts, so one inside the name would shift the fields that follow.
      if (c == '/') c = '?';
    }
    const ResKind kind = whatIs(object);
    text += std::string("/") + kindText(kind) + "/" + classText;
    if (kind == FIXED_RESOURCE) {
      ResBase* node = object->fixedNode();
      const char* nodeName = node != nullptr ? node->getName(true) : nullptr;
      text += std::string("/") + (nodeName != nullptr ? nodeName : "(null)");
    }
  }
  name = text.c_str();
  return 0;
}

// During a simulation the plain name is used, without kind, class or node.
IString DROMA_ZOLM::traceName(ResBase* object) {
  IString name;
  getName2(object, name, nullptr, false, simulationMode != 0);
  return name;
}

// Without a model store both kinds of line go to standard output, so early messages are not lost.
void DROMA_ZOLM::writeLine(bool audit, const char* line) {
  if (my_store == nullptr) {
    std::printf("DROMA_ZOLM: %s\n", line);
    return;
  }
  if (audit) {
    my_store->auditlog(line);
  } else {
    my_store->log(line);
  }
}

// Asked before a line is built, since building one may include the costly composed name of an
// object.
bool DROMA_ZOLM::lineWanted(bool audit) const {
  // The daemon writes both kinds at level 2; a line nobody records is not built.
  return my_store == nullptr || droma_trace_on(audit ? TR_AUDIT : TR_INFO, 2);
}

// Every line is built in a Line; longer ones are cut.
void DROMA_ZOLM::log(const char* text) {
  if (!lineWanted(false)) return;
  writeLine(false, Line().add(text).text);
}

void DROMA_ZOLM::log(const char* text, long value) {
  if (!lineWanted(false)) return;
  writeLine(false, Line().add(text).add(": ").add(value).text);
}

void DROMA_ZOLM::log(const char* text, const char* more) {
  if (!lineWanted(false)) return;
  writeLine(false, Line().add(text).add(": ").add(more).text);
}

void DROMA_ZOLM::log(const char* text, ResBase* object) {
  if (!lineWanted(false)) return;
  if (object == nullptr) {
    log(text, "<NULL RESOURCE>");
    return;
  }
  log(text, traceName(object).c_str());
}

// Event lines take the ordinary log path, so they follow the information trace level and not the
// audit one.
void DROMA_ZOLM::eventlog(const char* text) { log(text); }
void DROMA_ZOLM::eventlog(const char* text, long value) { log(text, value); }
void DROMA_ZOLM::eventlog(const char* text, const char* more) { log(text, more); }
void DROMA_ZOLM::eventlog(const char* text, ResBase* object) { log(text, object); }

void DROMA_ZOLM::auditlog(const char* text, const char* more) {
  if (!lineWanted(true)) return;
  writeLine(true, Line().add(text).add(": ").add(more).text);
}

void DROMA_ZOLM::auditlog(const char* text, ResBase* object) {
  if (!lineWanted(true)) return;
  // The temporary name lives until the call returns, long enough for the text to be copied into
  // the line.
  auditlog(text, object != nullptr ? traceName(object).c_str() : "<NULL RESOURCE>");
}

void DROMA_ZOLM::detail(const char* text) {
  // The text goes in as an argument to "%s", never as the format, so a percent sign in a resource
  // name stays harmless.
  if (droma_trace_on(TR_INFO, 3)) droma_trace(TR_INFO, 3, 1240, "%s", text != nullptr ? text : "");
}

void DROMA_ZOLM::detail(const char* text, long value) {
  if (droma_trace_on(TR_INFO, 3)) droma_trace(TR_INFO, 3, 1240, "%s: %ld", text != nullptr ? text : "", value);
}

void DROMA_ZOLM::detail(const char* text, ResBase* object) {
  if (!droma_trace_on(TR_INFO, 3)) return;
  droma_trace(TR_INFO, 3, 1240, "%s: %s", text != nullptr ? text : "",
              object != nullptr ? traceName(object).c_str() : "<NULL RESOURCE>");
}
