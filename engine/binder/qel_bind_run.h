// The engine side of the binder: the binding run of the engine structure, installed as its bind
// step. A run protects against binding a resource twice in one work item, widens the waiting
// resources over their relationships, turns every resource into a resource_structure and every
// relationship the binder understands into a relationship_structure (filled from the engine's
// variables), has the problem discovered and resolved, and writes the result back: binder-made
// relationships (source "CurrentDynamicBinderRels", events suppressed), chosen marks, the move
// group policies of floating resources, binding statuses and usage counts; or, without a
// solution, the sacrificed statuses. All binder memory of the run is released at its end.
// Lookups the run repeats (the entries by name, the set's members) are hash maps.
// Threads: the engine-evaluating thread, under the engine lock; one run at a time.
#pragma once

#include <cstdint>

class QelStructure;
class QelResource;
struct resource_structure;

// The bind step of QelStructure::evaluate (BindFunc).
void binderBindResources(QelStructure* structure);

// Makes binderBindResources the bind step of every engine structure made from now on (the
// process-wide default) and of the current one. The engine bridge calls it at engine start,
// tests in their fixtures.
void registerEngineBinder();

// The engine name of a relationship the result creates, or null: the plain form of DependsOn
// (DependsOn/Chosen with noPlainMember), StartsAfter, HasMember, Collocated, Affinity,
// AntiCollocated, AntiAffinity, IsStartable, StopsAfter and ForceDown, with "/" and the
// condition's name for conditions 1 to 5. The text lies in one buffer the next call overwrites.
const char* actualizedRelId(long reltype, long relcond, bool _noPlainMember);

// The entry named so among the run's entries, or null.
resource_structure* locateBindResource(const char* szBindResourceId, unsigned numBindResources,
                                       resource_structure* arrBindResources);
