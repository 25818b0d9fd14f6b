// Engine work of the central object (DROMA::doZOLMWork, DROMA::getLogicDeck, defined beside
// this header): the engine start with the logic deck, stop and resume, and the global facts
// (quorum, session, publishers, operational flags) passed on to the engine.
// Threads: the flags are written on the engine thread and read by the model objects' handlers
// there; atomics, so diagnostics may read them anywhere.
#pragma once

#include <atomic>

class ResBase;

// The engine was started at least once: quorum, session, publisher and operational-flag work
// waits for it. Set by the first start, never cleared.
extern std::atomic<bool> sStarted;
// A full start with the logic deck has begun: trees and nodes may be defined from then on.
extern std::atomic<bool> sZOLMInitialized;

// Tells the resources of a node that the RMC session was gained or lost.
void notifyNodeResources(ResBase* node, bool sessionGained);

// Clears both flags (each test starts from a daemon that never started the engine).
void resetEngineStartForTest();
