// zqrmc status: one screen of the domain and its automation, as an administrator reads it first.
// The domain (its nodes, quorum, the daemon group's master, the active version, automation on or
// off, excluded nodes), then every resource group with its nominal and observed state, each member
// with the nodes it runs on, and for a group the diagnostics explain: why it is not where it should
// be, and the operator requests and locks in force.
//
// A StatusSnapshot is read from the domain (readStatus) and rendered as text that fits 80 columns
// (colours only when asked) or as JSON for scripts; rendering is a plain function of the snapshot.
// Threads: one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq::zqrmc {

class Client;

struct StatusNode {
  uint32_t number = 0;
  std::string name;
  bool up = false;
  bool excluded = false;
};

struct StatusMember {
  std::string name;
  std::string className;         // without the "NRV." of the system's classes
  std::string state;             // "Online", "Pending online", ...
  std::vector<std::string> nodes;  // where it is online (or on its way), by node name
};

struct StatusGroup {
  std::string name;
  std::string nominal;  // "Online" or "Offline"
  std::string state;
  std::string why;                    // the diagnostics' reason, when it is not at its nominal state
  std::vector<std::string> requests;  // operator requests and locks in force, one line each
  std::vector<StatusMember> members;
};

struct StatusSnapshot {
  std::string cluster;
  std::string quorum;  // "has quorum", "pending quorum", "no quorum"
  std::string master;  // the daemon group's master node, "" when unknown
  std::string activeVersion;
  bool automation = false;
  std::vector<StatusNode> nodes;
  std::vector<StatusGroup> groups;
};

// Reads the snapshot through c (and the domain folder dir, for the master); false with a message
// printed when the domain's own classes cannot be read.
bool readStatus(Client& c, const std::string& dir, StatusSnapshot* out);

// Lines of at most 80 columns; colour: ANSI colours for the states.
std::string renderStatus(const StatusSnapshot& s, bool colour);
std::string statusJson(const StatusSnapshot& s);

// The command: once, or with watch redrawn on every change of a state (events, not polling).
int statusCommand(Client& c, const std::string& dir, bool json, bool watch);

// zqrmc diag NAME [--history]: the daemon's diagnostics of a group (or of the engine's resource
// named NAME when it holds a "/"), its state and reason first in one line each, the history's
// headers with their dates and times.
int diagCommand(Client& c, const std::string& name, bool history);

}  // namespace zq::zqrmc
