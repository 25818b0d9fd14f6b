// Test program: the daemon core on one node of a simulated domain, as recoveryd runs it, with
// daemon requests of its own that drive what no outside interface reaches yet (the domain tests
// send them with "zqdomain daemon DIR K zq_droma_member REQUEST PARM1 PARM2 TEXT"):
//   950 "GROUP PRIORITY ACTION SOURCE"  submits a request on the group (answer "submitted" or
//                                       "refused: " and the error's text)
//   951 "GROUP [HANDLE]"                the group's requests in their text form (by the handle
//                                       when this daemon holds them on a temporary object)
//   952 "VERSION", PARM1 op             completes a migration to VERSION (0.0.0.0: the daemon's
//                                       choice)
//   953 "VERSION"                       sets this daemon's active version (the test's start)
//   954                                 "automation A migration M nodes N,N,..."
// Any other request is recoveryd's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/node.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/tavelun_daemon.h"
#include "daemon/core/versions.h"
#include "daemon/start/daemon_start.h"
#include "platform/cu/cu_error.h"
#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"
#include "platform/cu/cu_value.h"

namespace {

std::string errorText(cu_error_t* e) {
  if (e == nullptr) return "no error";
  char* text = nullptr;
  std::string out = cu_get_errmsg_1(e, &text) == 0 && text != nullptr ? text : "error";
  if (text != nullptr) cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  return out;
}

RG* groupNamed(DROMA& droma, const std::string& name) {
  return static_cast<RG*>(droma.findRsrcByName(LISTRG, name.c_str(), nullptr));
}

std::string submit(DROMA& droma, const std::string& text) {
  std::istringstream in(text);
  std::string name, source;
  uint32_t priority = 0, action = 0;
  if (!(in >> name >> priority >> action >> source)) return "usage: GROUP PRIORITY ACTION SOURCE";
  RG* group = groupNamed(droma, name);
  if (group == nullptr) return "no group " + name;
  zq_structured_data_t* sd = qopl_rmf::RMMakeSdImm(6, ZQ_UINT32, priority, ZQ_UINT32, action, ZQ_CHAR_PTR,
                                                   source.c_str(), ZQ_UINT64_ARRAY, cu_ptr_empty_array, ZQ_CHAR_PTR,
                                                   "root", ZQ_CHAR_PTR, "");
  char* packet = nullptr;
  int len = 0;
  cu_error_t* error = nullptr;
  char* mesg = nullptr;
  bool ok = group->sendRequest(sd, packet, len, true, error, mesg);
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = sd});
  std::free(packet);
  std::free(mesg);
  return ok ? "submitted" : "refused: " + errorText(error);
}

// The group by name, else by the handle that follows it ("0x0001 0x0011 ..."), also when this
// daemon holds the group's requests on a temporary object only.
ResBase* heldBy(DROMA& droma, const std::string& text) {
  std::istringstream in(text);
  std::string name;
  in >> name;
  if (RG* group = groupNamed(droma, name)) return group;
  unsigned n[6] = {};
  for (unsigned& v : n) {
    std::string word;
    if (!(in >> word)) return nullptr;
    v = static_cast<unsigned>(std::strtoul(word.c_str(), nullptr, 16));
  }
  zq_resource_handle_t h{};
  h.header[0] = static_cast<uint16_t>(n[0]);
  h.header[1] = static_cast<uint16_t>(n[1]);
  for (int i = 0; i < 4; ++i) h.word[i] = n[i + 2];
  ResBase* object = droma.findRsrcByRH(LISTRG, &h);
  return object != nullptr ? object : droma.findRsrcByRH(LISTTEMPRSRC, &h);
}

std::string listed(DROMA& droma, const std::string& text) {
  ResBase* object = heldBy(droma, text);
  if (object == nullptr) return "no group " + text;
  char* list = nullptr;
  int total = 0;
  object->listRequest(list, total, 1, true);
  std::string out = list != nullptr ? list : "";
  std::free(list);
  return out.empty() ? "none\n" : out;
}

std::string state(DROMA& droma) {
  std::string nodes;
  for (ResBase* n : droma.snapshot(LISTNODE)) {
    nodes += (nodes.empty() ? "" : ",") + std::to_string(static_cast<Node*>(n)->getNodeNum());
  }
  return "automation " + std::to_string(droma.getAutomation()) + " migration " +
         std::to_string(droma.getInMigration() ? 1 : 0) + " nodes " + nodes;
}

class MemberDaemon : public TavelunDaemon {
 public:
  using TavelunDaemon::TavelunDaemon;

  int otherRequest(short request, short parm1, short parm2, const void* parm3, int parm3Size) override {
    if (request < 950 || request > 954) return TavelunDaemon::otherRequest(request, parm1, parm2, parm3, parm3Size);
    std::string text;
    if (parm3 != nullptr && parm3Size > 0) {
      const char* p = static_cast<const char*>(parm3);
      text.assign(p, strnlen(p, static_cast<size_t>(parm3Size)));
    }
    std::string answer;
    DROMA* droma = started();
    if (droma == nullptr) {
      answer = "no daemon yet";
    } else if (request == 950) {
      answer = submit(*droma, text);
    } else if (request == 951) {
      answer = listed(*droma, text);
    } else if (request == 952) {
      errorText(daemonContext().gpDROMAMigration->completeMigration(static_cast<unsigned>(parm1),
                                                                    cvtVersionToNumeric(text.c_str())));
      answer = "proposed";
    } else if (request == 953) {
      setActiveVersion(droma->context(), cvtVersionToNumeric(text.c_str()));
      postStatus(droma);
      answer = "active " + activeVersionText(droma->context());
    } else {
      answer = state(*droma);
    }
    sendInPieces(answer, [](const char* piece) { dae_inform_printf("%s", piece); });
    return 0;
  }
};

TavelunDaemon* makeMember(const char* name, unsigned n1, unsigned n2, const char* defaults, const char* full) {
  return new MemberDaemon(name, n1, n2, defaults, full);
}

}  // namespace

int main() { zq::env::exit(startRecoveryd(&makeMember)); }
