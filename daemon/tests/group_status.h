// Test support for recoveryd's daemon group in a simulated domain: what the status texts of the
// nodes' daemons (as `zqdomain status` prints them) say of the group. Pure functions of the text.
#pragma once

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace zq::daemon::testing {

// The status text of node's recoveryd in the output of `zqdomain status` ("" when it is not
// running: a node that is down keeps its last text, which says nothing of the group now).
inline std::string recoverydStatus(const std::string& all, int node) {
  std::regex block("node " + std::to_string(node) +
                   " [^\n]*\n(?:  rm [^\n]*\n)*?  rm recoveryd running[^\n]*status \"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(all, m, block) ? m[1].str() : std::string();
}

// The value of a "Name : value" line of a status text ("" when absent).
inline std::string statusLine(const std::string& status, const std::string& name) {
  std::regex l(name + " *: ([^\n]*)");
  std::smatch m;
  return std::regex_search(status, m, l) ? m[1].str() : std::string();
}

// The master's node number a status text names ("" when not known).
inline std::string statusMaster(const std::string& status) {
  std::regex n("node number = ([0-9]+)");
  std::smatch m;
  const std::string text = statusLine(status, "Master Node Name");
  return std::regex_search(text, m, n) ? m[1].str() : std::string();
}

// Every node of up runs a daemon in configuration among exactly those members, with one master
// and one CVN.
inline bool groupFormed(const std::string& all, const std::set<int>& up) {
  std::set<std::string> masters, cvns;
  for (int n : up) {
    const std::string s = recoverydStatus(all, n);
    if (statusLine(s, "In Config State") != "TRUE" || statusLine(s, "Joined Member Count") != std::to_string(up.size())) {
      return false;
    }
    masters.insert(statusMaster(s));
    cvns.insert(statusLine(s, "Our CVN"));
  }
  return masters.size() == 1 && !masters.begin()->empty() && cvns.size() == 1;
}

// The OpStates of a list of constituents by node number, from the NodeIDs ("{id}") and OpState
// values a list printed, in order; ids maps node numbers to node ids.
inline std::map<int, std::string> statesByNode(const std::vector<std::string>& nodes, const std::vector<std::string>& states,
                                               const std::map<int, std::string>& ids) {
  std::map<int, std::string> by;
  for (size_t i = 0; i < nodes.size() && i < states.size(); ++i) {
    for (auto& [k, id] : ids) {
      if (nodes[i] == "{" + id + "}") by[k] = states[i];
    }
  }
  return by;
}

// The NodeIDs attribute of a definition allowing the given nodes (quoted for a shell), ids mapping
// node numbers to node ids.
inline std::string nodeIdsAttr(const std::map<int, std::string>& ids, const std::set<int>& nodes) {
  std::string list;
  for (int k : nodes) {
    auto it = ids.find(k);
    list += (list.empty() ? "" : ",") + (it == ids.end() ? std::string() : it->second);
  }
  return "'NodeIDs={" + list + "}'";
}

}  // namespace zq::daemon::testing
