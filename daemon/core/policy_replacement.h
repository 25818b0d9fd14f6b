// PolicyReplacement: what the core needs of the whole-policy replacement (the peer room's
// ReplaceConfig implements it): whether a replacement runs, the model rebuilt after one, and the
// replacement's answer to a change of master.
//
// Threads: isInReplaceConfigMode from any thread; the others on the worker thread.
// Invariants: none of these calls fails; each is harmless when no replacement runs.
#pragma once

class PolicyReplacement {
 public:
  virtual ~PolicyReplacement() = default;

  // Whether a replacement runs (the state shown in the daemon's status).
  virtual bool isInReplaceConfigMode() const = 0;
  // Builds the model from the registry again after a replacement the lead stays up for.
  virtual void createNewRsrc() = 0;
  // The master changed: a daemon that does not lead leaves a running replacement (newMaster: this one).
  virtual void masterLost(bool newMaster) = 0;
  // The new master's configuration is complete: the replacement state it held back is proposed.
  virtual void proposeOwedState() = 0;
};
