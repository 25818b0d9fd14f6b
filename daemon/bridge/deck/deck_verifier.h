// The logic deck verifier: everything the daemon relies on in a deck, checked before it ships.
// A deck passes when it encodes, it loads into a fresh engine (whose reader prepares it) with
// return code 0, it defines the roles, disconnect orders, orders with their variables and
// the trigger "DromaBase" with its set-up action that the daemon reads, and its procedures are
// safe to run in any evaluation: an instruction that fails on an empty selection comes after a
// branch on an empty selection, and every instruction that can warn has its warnings suppressed
// in the procedure (the daemon counts a warning in the evaluations of locks, resets, tree tests
// and node exclusion as a failure). Every relationship condition on a "bind/" form of an
// ordering relationship has one on its plain form, which the daemon sends under the second
// binder; an engine start with a node under the given operational flags (bit 8: the second
// binder) breaks nothing of the daemon's contract.
// Threads: the caller's; it makes an engine of its own, so no other engine may live meanwhile.
// Needs an install root of its own (the engine writes its history file there).
#pragma once

#include <string>
#include <vector>

namespace zq::deck {

// The findings for the deck's text form (`name` for the messages); empty when it passes.
std::vector<std::string> verifyDeck(const std::string& text, const std::string& name,
                                    unsigned operationalFlags = 0);

}  // namespace zq::deck
