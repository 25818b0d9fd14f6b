// The versioned-update group of one resource class: its registry on this node, kept identical
// on every member node of the class's group.
//
// Each node keeps the class's registry in its own file ("<program><suffix>" under the node's
// install root). Changes are made only by the group leader, one at a time, in two phases: every
// member (the leader included) runs the class's Applied callbacks and stages the change block;
// when all approve, every member commits it and runs the Committed callbacks (control points
// are created and deleted as rows enter and leave the registry); a refusal anywhere aborts the
// change everywhere and its error answers the request. A node that starts, or whose committed
// version differs from the leader's, copies the leader's whole registry before it counts as a
// member; with no member yet, the lowest answering node starts from its own registry. A change
// staged and neither committed nor aborted within 30 seconds (a leader that went away) is
// aborted here; the node then copies the registry of the new leader.
//
// Threads: any thread. Changes and copies are serialised per group on the leader; callbacks run
// on the thread that applies or commits (a request thread or the membership thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cu/cu_error.h"
#include "platform/cu/env.h"
#include "platform/rmc/wire.h"
#include "platform/rmfg/rm_ag_values.h"
#include "platform/sr/rm_ver_upd.h"

namespace qopl_rmf2v {

class RMRmcpGbl;
class RMAgRccp;

// One change of a class's configuration.
struct RMAgChange {
  enum Kind : uint8_t { ADD = 1, DEL = 2, CHG = 3, CLASS = 4 };
  struct Item {
    zq_resource_handle_t handle{};
    RMAgValues values;
  };
  Kind kind = ADD;
  std::string options;  // the request's options (RMAgEncodeSd)
  std::vector<Item> items;

  void encode(zq::wire::Writer& w) const;
  bool decode(zq::wire::Reader& r);
};

class RMAgVerUpd {
 public:
  // objects: the list form (marker 255, class index, class definition), count entries; the
  // first names the class this group replicates. numNodes and controller are taken for the
  // record (the control point knows the nodes).
  RMAgVerUpd(const RMVuObject* objects, int count, RMRmcpGbl* rmcp, const char* clusterName, void* controller,
             const char* className, unsigned numNodes, const char* suffix);
  ~RMAgVerUpd();
  RMAgVerUpd(const RMAgVerUpd&) = delete;
  RMAgVerUpd& operator=(const RMAgVerUpd&) = delete;

  // The number of members (0 or more) once this node is in step with the group, else -1.
  // wait is unused (-1 asks without waiting).
  int isReady(int wait);
  // As isReady, once this node is in step or limit (of the process clock) has passed.
  int waitReady(zq::env::Duration limit);
  bool inStep() const { return its_inStep.load(); }
  // Whether this node's registry may found the group: not when its file was damaged and set
  // aside at start (the group's registry must then come from another node).
  bool canFound() const;
  // No other node can give this node the registry it lost: says why and ends the process
  // without restart.
  [[noreturn]] void giveUp();
  const std::string& getClassName() const { return its_className; }
  const RMClassDef* getClassDef() const { return its_def; }
  int getClassIndex() const { return its_classIndex; }
  RMVerUpd* getVerUpd() { return its_vu.get(); }
  qopl_rmf::RMTree* getTree() { return its_vu->getTree(); }
  uint64_t committedVersion();

  // Leader only: makes the change on every member. Null when done, else the refusal (the
  // caller owns it).
  cu_error_t* replicate(const RMAgChange& change);

  // ---- framework internals ----
  // A peer request for this group (op from rm_gbl.cc), answer bytes.
  std::string handlePeer(uint8_t op, zq::wire::Reader& r);
  // Membership step: leader is the node to copy from (0: none in step), lowest whether this node
  // is the lowest answering one (and has asked long enough to found the group), leaderVersion
  // and leaderGroup the leader's committed version and group id.
  // True when this node copied the leader's registry.
  bool joinStep(uint32_t leader, bool lowest, uint64_t leaderVersion, uint64_t leaderGroup);
  // Made by the node that founds the group, copied by every node that joins: two groups founded
  // apart (nodes starting at once) are told apart and merged into the lower node's.
  uint64_t groupId() const { return its_groupId.load(); }

 private:
  class Listener;
  void record(const RMAgChange& change);
  // Applied callbacks and staging of block; null or the refusal.
  cu_error_t* applyLocal(const RMAgChange& change, const std::string& block);
  void commitLocal();
  void abortLocal();
  std::string fullBlock();
  void installFull(const std::string& block);
  RMAgRccp* rccp();
  void markInStep();

  RMRmcpGbl* its_rmcp;
  std::string its_className;
  const RMClassDef* its_def = nullptr;
  int its_classIndex = 0;
  std::unique_ptr<RMVerUpd> its_vu;
  std::unique_ptr<Listener> its_listener;
  std::mutex its_updateMu;   // leader: one change or copy at a time
  std::recursive_mutex its_stageMu;
  bool its_staged = false;
  std::string its_stagedBlock;
  std::unique_ptr<RMAgChange> its_stagedChange;
  zq::env::MonoTime its_stagedAt{};
  const RMAgChange* its_committing = nullptr;  // while commit listeners run
  std::atomic<bool> its_inStep{false};
  std::mutex its_readyMu;
  std::condition_variable its_readyCv;
  std::atomic<uint64_t> its_groupId{0};
};

}  // namespace qopl_rmf2v
