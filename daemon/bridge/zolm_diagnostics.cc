// Diagnostics reports: the text an operator gets for one engine resource (its status section,
// and on request its requests, votes, variables and history), and the formatting of a trace
// file on request. The report only reads the engine, under the engine lock.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "engine/agent/qel_agent.h"
#include "engine/agent/qel_request.h"
#include "engine/base/qel_diag_file.h"
#include "engine/core/qel_lock.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"
#include "platform/cu/env.h"

// Handed to posix_spawn in formatTrace, so the formatter inherits the daemon's environment.
extern char** environ;

namespace {

// Applies to the name as passed in, so a section suffix counts too: with "/votes" at the end, 249
// characters remain for the resource.
constexpr size_t kMaxName = 255;
constexpr const char* kFormatter = "/usr/sbin/qopl/bin/zqtrfmt";
constexpr const char* kDaemonTraceOut = "TavRM.trace";
constexpr const char* kRmcTraceOut = "rmcd.trace";

// Section bits.
constexpr int kVars = 1, kHist = 2, kReqs = 4, kVotes = 8;

// Allocates with malloc so that these short refusals are released with free(), like the reports
// from handOver. Text beyond 127 characters is cut, and the result is null when the allocation
// fails.
char* shortText(const char* text) {
  auto* out = static_cast<char*>(std::malloc(128));
  if (out != nullptr) std::snprintf(out, 128, "%s", text);
  return out;
}

// A whole report as the caller releases it (free()).
char* handOver(DROMA_ZOLM::Report& report) { return strdup(report.view()); }

// Prints the number in decimal, right-aligned in eight columns, with an X behind it: 256 gives
// five blanks and "256X". A 32-bit number has at most ten digits, so with the X and the terminator
// 12 of the 16 bytes are used.
std::string number8(unsigned n) {
  char text[16];
  std::snprintf(text, sizeof(text), "%8uX", n);
  return text;
}

// The characters are copied into a std::string within this expression, so the result does not
// depend on how long the object returned by getText lives.
std::string textOf(QelImmStr::Handle* h) { return QelImmStr::getText(h).c_str(); }

// Shared by the request and vote sections. The word depends on type and order together, because
// the same order number can occur under different types; order 8 of a "desiredStatus" gets
// "(Online)". Other pairs show the bare number.
std::string actionLine(const std::string& type, unsigned order) {
  std::string line = "\n   Action: " + number8(order);
  if (type == "desiredStatus" && order == 4) line += "  (Offline)";
  if (type == "desiredStatus" && order == 8) line += "  (Online)";
  if (type == "desiredMove" && order == 4) line += "  (Move)";
  return line;
}

// Remembers the token, date and time of the last heading written, so that historyLine can tell
// when a new group of messages begins.
struct History {
  DROMA_ZOLM::Report* report;
  unsigned token = 0, date = 0, time = 0;
};

// Writes a heading only when token, date or time differs from the previous message: three messages
// of one event give one heading and three lines. A different footprint alone starts no new
// heading. The second date and time are not used.
int historyLine(unsigned token, unsigned begDate, unsigned begTime, unsigned, unsigned, const char* footprint,
                const char* line, void* param) {
  auto* h = static_cast<History*>(param);
  if (token != h->token || begDate != h->date || begTime != h->time) {
    h->report->append("  " + number8(token) + number8(begDate) + number8(begTime) + " " +
                      (footprint != nullptr ? footprint : "") + "\n");
    h->token = token, h->date = begDate, h->time = begTime;
  }
  h->report->append(line != nullptr ? line : "");
  h->report->append("\n");
  return 1;
}

}  // namespace

// ---- the report text ----

void DROMA_ZOLM::Report::reset() {
  // text may be null here, as read(true) leaves it, and delete[] accepts that. max does not count
  // the terminator, hence the extra byte in the allocation.
  delete[] text;
  _velmar_res = nullptr;
  max = 4095;
  text = new char[max + 1];
  len = 0;
  text[0] = '\0';
}

// Null and empty text are ignored. s must not point into this report's own buffer, because growing
// frees the old buffer before s is copied.
void DROMA_ZOLM::Report::append(const char* s) {
  if (s == nullptr || *s == '\0') return;
  const unsigned long n = std::strlen(s);
  if (len + n > max) {
    // Doubling plus one keeps the allocation, grown + 1, at powers of two: 4095 becomes 8191, then
    // 16383. The loop is needed for long pieces: 10000 characters on top of 4000 pass over 8191
    // and stop at 16383.
    unsigned long grown = max;
    while (len + n > grown) grown = 2 * grown + 1;
    char* bigger = new char[grown + 1];
    std::memcpy(bigger, text, len + 1);
    delete[] text;
    text = bigger;
    max = grown;
  }
  // Copying n + 1 bytes brings the terminator along, so the text is complete after each append.
  std::memcpy(text + len, s, n + 1);
  len += n;
}

// With do_reset the buffer itself is given away; text is set to null first, or reset() would free
// what is being returned. Otherwise the caller gets a copy and the report stays as it is. Both
// come from new[] and need delete[], unlike the free() results of handOver.
char* DROMA_ZOLM::Report::read(bool do_reset) {
  if (do_reset) {
    char* mine = text;
    text = nullptr;
    reset();
    return mine;
  }
  char* copy = new char[len + 1];
  std::memcpy(copy, text, len + 1);
  return copy;
}

// ---- entries ----

char* DROMA_ZOLM::getDiagnostics(ResBase* object, diag_type what) {
  if (my_store == nullptr) {
    log("getDiagnostics: DROMA pointer not set");
    return shortText("DROMA Pointer not set!\n");
  }
  if (my_zolme == nullptr) {
    log("getDiagnostics: MY_ZOLME pointer not set");
    return shortText("MY_ZOLME Pointer not set!\n");
  }
  if (object == nullptr) {
    log("getDiagnostics: Null resource passed in");
    return shortText("Null resource passed as a parameter!\n");
  }
  // The object's name lives until this whole statement ends, which covers the call that uses its
  // pointer.
  return getDiagnostics(nameOf(object).c_str(), what);
}

// Splits the name, optionally formats a trace, then takes the engine lock and writes the sections.
// Refusals come back as report text and not as null. The diag_type has no effect: the sections
// depend only on the last segment of the name.
char* DROMA_ZOLM::getDiagnostics(const char* name, diag_type) {
  Report report;
  const char* refusal = nullptr;
  if (my_store == nullptr) {
    log("getDiagnostics: DROMA pointer not set");
    refusal = "DROMA Pointer not set!\n";
  } else if (my_zolme == nullptr) {
    log("getDiagnostics: MY_ZOLME pointer not set");
    refusal = "MY_ZOLME Pointer not set!\n";
  } else if (name == nullptr) {
    log("getDiagnostics: Null res_name passed in!");
    refusal = "Null resource name passed as a parameter!\n";
  } else if (*name == '\0') {
    log("getDiagnostics: Empty res_name passed in!");
    refusal = "Empty resource name passed as a parameter!\n";
  } else if (std::strlen(name) > kMaxName) {
    log("getDiagnostics: res_name longer than 255 chars passed in!");
    refusal = "Resource name longer than 255 charcaters!\n";
  }
  if (refusal != nullptr) {
    report.append(refusal);
    return handOver(report);
  }
  // The last "/" segment may select sections or ask for a trace.
  std::string resourceName;
  // Without a slash the whole name is the segment and resourceName stays empty. "web/vars" splits
  // into "web" and "/vars".
  std::string segment = name;
  if (const char* slash = std::strrchr(name, '/')) {
    resourceName.assign(name, static_cast<size_t>(slash - name));
    segment = slash;
  }
  int sections = 0;
  if (segment == "/vars") sections = kVars;
  if (segment == "/hist") sections = kHist;
  if (segment == "/reqs") sections = kReqs;
  if (segment == "/votes") sections = kVotes;
  if (segment == "/all") sections = kVars | kHist | kReqs | kVotes;
  if (segment == "/trace" || segment == "/rtrace") {
    // Formatted before the report, without the engine lock; its outcome is not reported.
    formatTrace(segment == "/rtrace");
  }
  if (segment == "/core") {
    // A request from outside never ends or stops the daemon.
    droma_trace(TR_ERRORS, 1, 1201, "DROMA_ZOLM::getDiagnostics() refused abort request for %s", resourceName.c_str());
    report.append("Request to end the daemon refused.\n");
  }
  // A segment that selected no section belongs to the name and is put back, slash included: "a/b"
  // was split into "a" and "/b" and becomes "a/b" again.
  if (sections == 0) resourceName += segment;
  report.append("Resource: " + resourceName + "\n");

  // On failure the lock is not held, so this path must not release it; the caller gets just what
  // was written so far. From here to ReleaseLock no return may be added without releasing, because
  // resource and everything the sections read belong to the engine.
  if (const int rc = my_zolme_lock->ObtainLock(1); rc != 0) {
    log("getDiagnostics: Unable to obtain ZOLME lock - rc", static_cast<long>(rc));
    return handOver(report);
  }
  QelResource* resource = my_zolme->findResource(resourceName.c_str());
  if (resource == nullptr) {
    setRc(RC_SNO);
    report.append("\n  Not loaded into the ZOLME.\n");
  } else {
    getDiagStatus(resource, report);
    if (sections & kReqs) getDiagReqs(resource, report);
    if (sections & kVotes) getDiagVotes(resource, report);
    if (sections & kVars) getDiagVars(resource, report);
    if (sections & kHist) getDiagHist(resource, report);
  }
  my_zolme_lock->ReleaseLock();
  return handOver(report);
}

// ---- sections ----

void DROMA_ZOLM::getDiagVars(QelResource* resource, Report& report) {
  report.append("Variables:\n\n");
  // The lambda captures nothing, as it has to convert to a plain function pointer; the report
  // travels through the void pointer instead. A variable without text is printed without the
  // parentheses.
  resource->forEachVariable(
      [](const char* id, unsigned number, const char* text, void* param) {
        auto* r = static_cast<Report*>(param);
        r->append("  " + number8(number) + "  " + (id != nullptr ? id : ""));
        if (text != nullptr) r->append(std::string("  (") + text + ")");
        r->append("\n");
        return 1;
      },
      &report);
  report.append("\nEnd of Variables.\n");
}

void DROMA_ZOLM::getDiagHist(QelResource* resource, Report& report) {
  report.append("History:\n\n");
  History h{&report};
  resource->forEachResourceHistoryMsg(&historyLine, &h);
  report.append("\nEnd of History.\n");
  if (resource->getVarInt(zolm::var::ResourceNature) != zolm::nature::Cluster) return;
  report.append("\nCluster History:\n\n");
  // Uses the same History as the resource's own messages, so the last heading is still remembered:
  // a first global message with equal token, date and time gets no heading of its own.
  my_zolme->forEachGlobalHistoryMsg(&historyLine, &h);
  report.append("\nEnd of Cluster History.\n");
}

void DROMA_ZOLM::getDiagReqs(QelResource* resource, Report& report) {
  report.append("Requests:\n\n");
  resource->forEachRequest(
      [](QelAgent::Request* request, void* param) {
        auto* r = static_cast<Report*>(param);
        const std::string type = textOf(request->getId());
        r->append("     Type: " + type);
        r->append("\n   Source: " +
                  (request->getSource() != nullptr ? textOf(request->getSource()->getId().getHandle()) : ""));
        r->append(actionLine(type, request->getOrderId()));
        r->append("\n Priority: " + number8(request->getPriority()) + "\n");
        if (request->isLock()) r->append("     REQUEST IS LOCKED\n");
        return 1;
      },
      &report);
  report.append("\nEnd of Requests.\n");
}

void DROMA_ZOLM::getDiagVotes(QelResource* resource, Report& report) {
  report.append("Votes:\n\n");
  // Must come before the walk. The callback receives only the report, yet has to ask each vote for
  // its status on this particular resource, since winning is a matter of vote and resource
  // together.
  report.setResource(resource);
  resource->forEachVote(
      [](QelAgent::Request::Vote* vote, void* param) {
        auto* r = static_cast<Report*>(param);
        QelAgent::Request* request = vote->getRequest();
        // A vote without a request still gets its entry: type, source and owner stay empty, and
        // actionLine then adds no word to the order number.
        const std::string type = request != nullptr ? textOf(request->getId()) : "";
        r->append("     Type: " + type);
        r->append(actionLine(type, vote->getOrderId()));
        r->append("\n Priority: " + number8(vote->getPriority()));
        const bool winning = (vote->getStatusOn(r->getResource()) & QelAgent::Request::Vote::WINNING_REQUEST) != 0;
        r->append(std::string("\n IsWinning: ") + (winning ? "Yes" : "No"));
        std::string source, owner;
        if (request != nullptr && request->getSource() != nullptr) source = textOf(request->getSource()->getId().getHandle());
        if (request != nullptr && request->getOwnerResource() != nullptr) {
          owner = textOf(request->getOwnerResource()->getId().getHandle());
        }
        r->append("\n   Source: " + source);
        r->append("\n Resource: " + owner + "\n");
        return 1;
      },
      &report);
  report.append("\nEnd of Votes.\n");
}

// ---- trace formatting ----

std::string DROMA_ZOLM::formatTrace(bool rmcDaemon) {
  char input[512];
  if (rmcDaemon) {
    std::snprintf(input, sizeof(input), "/var/zq/IW/log/mc/trace");
  } else {
    std::snprintf(input, sizeof(input), "/var/zq/%s/log/mc/%s/%s", my_store->context().gMyClusterName, "NRV.Tavelun", "trace");
  }
  const std::string source = zq::env::rootedPath(input);
  // The output lies in the daemon's private folder (0700), replaced whole on every request and
  // never reached through a link.
  const std::string folder = QelDiagFile::folder();
  ::mkdir(folder.c_str(), 0700);
  struct stat st {};
  // This test decides, not the mkdir above, whose failure is normal when the folder exists. lstat
  // does not follow a link, so a link is not taken for a directory. The mode must have no group or
  // other bits: 0700 & 077 is 0, while 0755 & 077 is 055 and is refused.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    droma_trace(TR_ERRORS, 1, 1202, "DROMA_ZOLM::formatTrace() %s is no private folder", folder.c_str());
    return "";
  }
  const std::string output = folder + "/" + (rmcDaemon ? kRmcTraceOut : kDaemonTraceOut);
  // ENOENT is the usual case on the first request. The old file has to be gone before the open
  // below, because O_EXCL fails when the name exists.
  if (::unlink(output.c_str()) != 0 && errno != ENOENT) return "";
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    droma_trace(TR_ERRORS, 1, 1203, "DROMA_ZOLM::formatTrace() cannot create %s: %s", output.c_str(),
                std::strerror(errno));
    return "";
  }
  // The formatter runs directly: no shell reads its arguments.
  const std::string program = zq::env::rootedPath(kFormatter);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard output does not inherit the close-on-exec flag, so the formatter
  // keeps it while the original descriptor closes in the child.
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(source.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fd);
  // posix_spawn returns the error number instead of setting errno, so the message is built from
  // spawned.
  if (spawned != 0) {
    droma_trace(TR_ERRORS, 1, 1204, "DROMA_ZOLM::formatTrace() cannot run %s: %s", program.c_str(),
                std::strerror(spawned));
    return "";
  }
  int status = 0;
  // A signal can interrupt the wait, which is then repeated. The call blocks until the formatter
  // has ended, one reason it must stay ahead of taking the engine lock.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  droma_trace(TR_INFO, 2, 1205, "DROMA_ZOLM::formatTrace() %s into %s: status %d", source.c_str(), output.c_str(),
              status);
  // The path is returned whatever the exit status was; the status goes only to the trace message
  // above.
  return output;
}
