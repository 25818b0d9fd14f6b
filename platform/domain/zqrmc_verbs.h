// zqrmc's operator verbs: the requests, locks, exclusions, resets and relationships of the
// automation in an administrator's words, each built into the RMC request it stands for:
//
//   request GROUP online|offline|move [--to NODE[,NODE...]] [--priority 0|1|2]
//   cancel GROUP              lock GROUP              unlock GROUP
//   exclude NODE              include NODE            reset NAME
//   relate SOURCE KIND TARGET[,TARGET...]   (KIND by name: DependsOn, StartsAfter, ...)
//
// Each prints what it did, or the daemon's refusal with its message number (exit 1).
// Threads: one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq::zqrmc {

class Client;

struct VerbOptions {
  std::string to;         // --to: node names or numbers, "," between them
  uint32_t priority = 0;  // --priority
};

// Whether verb is one of them (reset: only with a resource's name, not with a class).
bool isOperatorVerb(const std::string& verb, const std::vector<std::string>& words);

// words: the verb's own words after it. Exit code: 0 done, 1 refused, 2 bad usage.
int operatorVerb(Client& c, const std::string& verb, const std::vector<std::string>& words, const VerbOptions& o);

}  // namespace zq::zqrmc
