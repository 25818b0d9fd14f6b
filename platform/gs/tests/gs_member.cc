// Test program: one group services client process driven by commands on standard input, one a
// line, that prints every notification it gets on standard output, one a line. It can vote by
// itself in each phase following a policy, so tests and the benchmark need not answer every
// phase. Commands:
//   init [DEACTIVATE_PATH|-] [PING_INTERVAL PING_LIMIT]
//                                     controller set-up, initialize, two dispatch threads
//   provider GROUP INSTANCE [PHASES DEFAULT_VOTE TIME_LIMIT]
//   join | goodbye | leave CODE PHASES | state TEXT [PHASES] | msg LENGTH [PHASES]
//   expel NODE...                     one phase, deactivate flag "EXPEL"
//   vote VALUE [state=TEXT] [msg=LENGTH]
//   policy V1,V2,...|none             vote Vk in phase k (the last one repeats) by itself
//   subscribe | crash | quit
//   deactivate PATH | limits | version  the controller's other calls
//   slow MS                           protocol callbacks take MS milliseconds; "OVERLAP" is
//                                     printed when two of them run at once
//   quiet                             no more output after its own answer (long runs)
// Values: approve, continue, reject. Output lines: "rc CMD CODE", "N|A|R req=.. phase=.. ...",
// "ANN code=.. ids=..", "ERR req=.. rc=..", "SUB type=.. full=.. chg=..", "DISPATCH rc".
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gs/gs_controller.h"
#include "platform/gs/gs_provider.h"
#include "platform/gs/gs_subscriber.h"

namespace {

// Keeps output lines whole: the command loop and both dispatch threads print.
std::mutex gOutMu;
// Set by "provider" and passed by leave, state, msg and expel. Only the command thread touches it,
// so it needs no lock.
unsigned gTimeLimit = 180;  // the group's, for every request
// Atomic because the command thread sets it while callbacks read it on the dispatch threads.
std::atomic<int> gSlowMs{0};  // each protocol callback takes this long (real time)

void say(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutMu);
  // Flushed at each line: stdout to a pipe is block buffered, and a test waiting for an answer
  // would otherwise not see it. It also means _exit loses no output.
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Prints node numbers only, not instances. A null or empty membership gives "-", so a field is
// never blank.
std::string list(const ha_gs_membership_t* m) {
  std::string out;
  for (unsigned k = 0; m && k < m->gs_count; ++k) {
    if (k) out += ",";
    out += std::to_string(m->gs_providers[k].gs_node_number);
  }
  return out.empty() ? "-" : out;
}

// Any other word goes through atoi, so a command can send a raw number as its vote; a word that is
// no number becomes 0.
ha_gs_vote_value_t voteOf(const std::string& s) {
  if (s == "approve") return HA_GS_VOTE_APPROVE;
  if (s == "continue") return HA_GS_VOTE_CONTINUE;
  if (s == "reject") return HA_GS_VOTE_REJECT;
  return static_cast<ha_gs_vote_value_t>(std::atoi(s.c_str()));
}

// Takes the text by its stated length, not up to a terminator. A null value prints "-", while a
// value of length zero prints nothing.
std::string text(const ha_gs_state_value_t* v) {
  return v ? std::string(v->gs_state, static_cast<size_t>(v->gs_length)) : "-";
}

class Member : public qopl_gscl_V1::GSProvider {
 public:
  using GSProvider::GSProvider;

  void setPolicy(std::vector<ha_gs_vote_value_t> p) {
    std::lock_guard<std::mutex> lock(mu_);
    policy_ = std::move(p);
  }
  // Prints the phase first, then votes if a policy is set. Without one the null vote stays in v
  // and the phase waits for a "vote" command. The lock covers only the policy lookup, so it is not
  // held during the vote call.
  void nPhaseCb(const ha_gs_n_phase_notification_t* n) override {
    report("N", n);
    ha_gs_vote_value_t v = HA_GS_NULL_VOTE;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!policy_.empty()) {
        // Phases count from 1, which the subtraction relies on. With the policy
        // "continue,approve", phase 1 takes index 0, phase 2 index 1, and phase 5 gives min(5, 2)
        // - 1 = 1, so approve repeats.
        size_t k = std::min<size_t>(n->gs_proposal->gs_phase_number, policy_.size()) - 1;
        v = policy_[k];
      }
    }
    if (v != HA_GS_NULL_VOTE) {
      ha_gs_rc_t rc = vote(v, HA_GS_VOTE_REJECT, nullptr, nullptr);
      // A successful automatic vote prints nothing; only a failure leaves a line.
      if (rc != HA_GS_OK) say("rc autovote " + std::to_string(rc));
    }
  }
  void approvedCb(const ha_gs_approved_notification_t* n) override { report("A", n); }
  void rejectedCb(const ha_gs_rejected_notification_t* n) override { report("R", n); }
  void announcementCb(const ha_gs_announcement_notification_t* n) override {
    say("ANN code=" + std::to_string(n->gs_summary_code) + " ids=" + list(n->gs_announcement));
  }
  void delayedErrorCb(const ha_gs_delayed_error_notification_t* n) override {
    say("ERR req=" + std::to_string(n->gs_request_type) + " rc=" + std::to_string(n->gs_delayed_return_code));
  }

 private:
  void report(const char* kind, const ha_gs_protocol_notification_t* n) {
    // fetch_add returns the count before the call: the first callback gets 0, and a second one
    // entering before the first leaves gets 1 and prints the warning. The sleep sits between the
    // two counter steps, so "slow" widens the window in which an overlap shows.
    if (busy_.fetch_add(1) != 0) say("OVERLAP");
    if (int ms = gSlowMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    busy_.fetch_sub(1);
    const ha_gs_proposal_t* p = n->gs_proposal;
    char flags[16];
    std::snprintf(flags, sizeof flags, "%x", p->gs_whats_changed);
    std::string leaves;
    // Leave information can be null, in which case the field prints "-".
    for (unsigned k = 0; p->gs_leave_info && k < p->gs_leave_info->gs_count; ++k) {
      leaves += (k ? "," : "") + std::to_string(p->gs_leave_info->gs_leaves[k].gs_leave_flags);
    }
    // State values are printed in full, but for a provider message only its length.
    say(std::string(kind) + " req=" + std::to_string(n->gs_request_type) + " phase=" +
        std::to_string(p->gs_phase_number) + " proposer=" + std::to_string(p->gs_proposer.gs_node_number) +
        " cur=" + list(p->gs_current_providers) + " chg=" + list(p->gs_changing_providers) + " leave=" +
        (leaves.empty() ? "-" : leaves) + " flags=" + flags + " state=" + text(p->gs_current_state_value) +
        " pstate=" + text(p->gs_proposed_state_value) + " msg=" +
        (p->gs_provider_message ? std::to_string(p->gs_provider_message->gs_length) : "-"));
  }

  // Guards policy_, which the command thread replaces while dispatch threads may be reading it.
  std::mutex mu_;
  std::vector<ha_gs_vote_value_t> policy_;
  std::atomic<int> busy_{0};
};

class Watcher : public qopl_gscl_V1::GSSubscriber {
 public:
  using GSSubscriber::GSSubscriber;
  void subscribeCb(const ha_gs_subscription_notification_t* n) override {
    say("SUB type=" + std::to_string(n->gs_subscription_type) + " full=" + list(n->gs_full_membership) +
        " chg=" + list(n->gs_changing_membership));
  }
  void delayedErrorCb(const ha_gs_delayed_error_notification_t* n) override {
    say("ERR req=" + std::to_string(n->gs_request_type) + " rc=" + std::to_string(n->gs_delayed_return_code));
  }
};

}  // namespace

// Runs one command at a time and answers with the return code of the call itself; how a protocol
// ends shows up later in notification lines from the dispatch threads. The group commands use the
// member that "provider" creates, so that must come first, and "version" needs "init".
int main() {
  std::unique_ptr<qopl_gscl_V3::GSController> ctl;
  std::unique_ptr<Member> member;
  std::unique_ptr<Watcher> watcher;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    int rc = 0;
    if (cmd == "init") {
      std::string path;
      unsigned interval = 300, limit = 180;
      in >> path;
      // A read at the end of the line leaves its variable alone, so missing numbers keep their
      // defaults: "init - 10" sets the interval to 10 and leaves the limit at 180.
      if (in >> interval) in >> limit;
      ctl = std::make_unique<qopl_gscl_V3::GSController>(0x30012);
      if (!path.empty() && path != "-") ctl->setDeactivatePath(path.c_str());
      ctl->setResponsiveness(HA_GS_PING_RESPONSIVENESS, interval, limit, nullptr, 0);
      rc = ctl->initialize();
      if (rc == 0) {
        // Two threads make it possible for two callbacks to run at once, which report checks for.
        // They are detached and hold a plain pointer, so the controller must outlive them. Each
        // runs until dispatch returns nonzero, then prints that code.
        for (int k = 0; k < 2; ++k) {
          std::thread([c = ctl.get()] {
            int r;
            while ((r = c->dispatch(HA_GS_BLOCKING)) == 0) {
            }
            say("DISPATCH " + std::to_string(r));
          }).detach();
        }
      }
    } else if (cmd == "provider") {
      std::string group;
      int instance = 0, phases = HA_GS_N_PHASE, defaultVote = HA_GS_VOTE_REJECT, limit = 180;
      in >> group >> instance;
      int a1, a2, a3;
      // The three settings count only together: "provider G 1 2" fails at the second read and
      // keeps all the defaults.
      if (in >> a1 >> a2 >> a3) {  // a failed read would leave zeros
        phases = a1;
        defaultVote = a2;
        limit = a3;
      }
      member = std::make_unique<Member>(group.c_str(), static_cast<uint16_t>(instance), group.c_str());
      ha_gs_group_attributes_t a{};
      a.gs_version = 1;
      a.gs_sizeof_group_attributes = HA_GS_GROUP_ATTRIBUTES_SIZE;
      a.gs_client_version = 1;
      a.gs_batch_control = HA_GS_BATCH_BOTH;
      a.gs_num_phases = static_cast<int16_t>(phases);
      a.gs_default_vote = static_cast<int16_t>(defaultVote);
      a.gs_merge_control = HA_GS_DISSOLVE_MERGE;
      a.gs_time_limit = static_cast<uint16_t>(limit);
      a.gs_group_name = group.c_str();
      gTimeLimit = static_cast<unsigned>(limit);
      rc = member->change_attributes(&a);
    } else if (cmd == "join") {
      rc = member->joinGroup();
    } else if (cmd == "goodbye") {
      rc = member->goodbyeGroup();
    } else if (cmd == "leave") {
      unsigned code = 1;
      int phases = HA_GS_N_PHASE;
      in >> code >> phases;
      rc = member->leaveGroup(code, static_cast<ha_gs_num_phases_t>(phases), gTimeLimit);
    } else if (cmd == "state") {
      std::string value;
      int phases = HA_GS_N_PHASE;
      in >> value >> phases;
      ha_gs_state_value_t s{static_cast<int>(value.size()), value.data()};
      rc = member->changeStateValue(&s, static_cast<ha_gs_num_phases_t>(phases), gTimeLimit);
    } else if (cmd == "msg") {
      int length = 0, phases = HA_GS_N_PHASE;
      in >> length >> phases;
      // A negative length makes an empty body, but the message still carries the number as given:
      // "msg -5" passes length -5 to the library.
      std::string body(static_cast<size_t>(std::max(length, 0)), 'm');
      ha_gs_provider_message_t m{length, body.data()};
      rc = member->send_message(&m, static_cast<ha_gs_num_phases_t>(phases), gTimeLimit);
    } else if (cmd == "expel") {
      std::vector<ha_gs_provider_t> ids;
      int node;
      while (in >> node) ids.push_back({static_cast<int16_t>(node), static_cast<int16_t>(node)});
      ha_gs_membership_t list{static_cast<unsigned>(ids.size()), ids.data()};
      ha_gs_expel_request_t r{&list, HA_GS_1_PHASE, gTimeLimit, 1, "EXPEL"};
      rc = member->expelMembers(&r);
    } else if (cmd == "vote") {
      std::string value, extra, stateText, msgBody;
      in >> value;
      // Flags rather than a test for empty text: "state=" or "msg=0" passes a value of length
      // zero, while leaving the word out passes null.
      bool hasState = false, hasMsg = false;
      while (in >> extra) {
        if (extra.rfind("state=", 0) == 0) {
          stateText = extra.substr(6);
          hasState = true;
        } else if (extra.rfind("msg=", 0) == 0) {
          msgBody.assign(static_cast<size_t>(std::atoi(extra.c_str() + 4)), 'v');
          hasMsg = true;
        }
      }
      ha_gs_state_value_t s{static_cast<int>(stateText.size()), stateText.data()};
      ha_gs_provider_message_t m{static_cast<int>(msgBody.size()), msgBody.data()};
      rc = member->vote(voteOf(value), HA_GS_VOTE_REJECT, hasState ? &s : nullptr, hasMsg ? &m : nullptr);
    } else if (cmd == "policy") {
      std::string plan;
      in >> plan;
      std::vector<ha_gs_vote_value_t> p;
      std::istringstream parts(plan);
      std::string v;
      while (plan != "none" && std::getline(parts, v, ',')) p.push_back(voteOf(v));
      member->setPolicy(std::move(p));
    } else if (cmd == "subscribe") {
      watcher = std::make_unique<Watcher>("HostMembership", HA_GS_SUBSCRIPTION_DELTA_JOIN | HA_GS_SUBSCRIPTION_DELTA_LEAVE);
      rc = watcher->subscribeGroup();
    } else if (cmd == "deactivate") {
      std::string path;
      in >> path;
      rc = ctl ? ctl->setDeactivatePath(path.c_str()) : -1;
    } else if (cmd == "limits") {
      int msg = 0, state = 0, name = 0;
      // Lets "limits" answer before "init", through a controller that is never initialized.
      qopl_gscl_V3::GSController probe(0x30012);
      rc = (ctl ? ctl.get() : &probe)->getLimits(&msg, &state, &name);
      say("LIMITS " + std::to_string(msg) + " " + std::to_string(state) + " " + std::to_string(name));
    } else if (cmd == "version") {
      ha_gs_qopl_version_t v{};
      rc = ctl->get_qopl_active_version(&v);
      char text[64];
      std::snprintf(text, sizeof text, "VERSION %u.%u.%u.%u 0x%08x", v.version, v.release, v.modlevel, v.fixlevel,
                    v.quick_version);
      say(text);
    } else if (cmd == "slow") {
      int ms = 0;
      in >> ms;
      gSlowMs = ms;
    } else if (cmd == "quiet") {
      // Answered first, since later output goes to /dev/null, and before taking the lock, which
      // say takes itself and which is not recursive. Holding it during the reopen keeps the
      // dispatch threads from writing meanwhile. The continue skips the usual answer below.
      say("rc quiet 0");
      std::lock_guard<std::mutex> lock(gOutMu);
      std::fflush(stdout);
      (void)!std::freopen("/dev/null", "w", stdout);
      continue;
    } else if (cmd == "crash") {
      // Ends the process at once, with no destructors and no leave request.
      _exit(3);
    } else if (cmd == "quit") {
      break;
    } else {
      rc = -1;
    }
    say("rc " + cmd + " " + std::to_string(rc));
  }
  // Reached by "quit" or end of input. Returning from main would destroy the controller while the
  // detached threads may still be inside its dispatch.
  _exit(0);
}
