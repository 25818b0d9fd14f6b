// Engine work of the central object (ZOLMQ::doZOLMWork, ZOLMQ::getLogicDeck, defined beside this
// header, on the singleton the queue was made for): the engine start with the logic deck, stop and
// resume, and the global facts (quorum, session, publishers, operational flags) passed on to the
// engine. The queue keeps whether the engine started (ZOLMQ::sStarted, ZOLMQ::sZOLMInitialized).
// Threads: the engine thread; notifyNodeResources too.
#pragma once

class ResBase;

// Tells the resources of a node that the RMC session was gained or lost.
void notifyNodeResources(ResBase* node, bool sessionGained);
