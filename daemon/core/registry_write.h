// The one rule of the registry writes of definition and reported changes: with Repl, a write
// this daemon may not make now is refused with 2621-013; without Repl nothing is written; a
// failing write marks the daemon's updates invalid and becomes the platform's error; an error of
// a change reported through RMC (RMC set) is released, never returned.
//
// Threads: the thread that applies the change, inside the update the controller serialises.
#pragma once

#include <functional>
#include <vector>

#include "platform/cu/cu_error.h"
#include "platform/cu/cu_value.h"
#include "platform/sr/rm_class_def.h"

class ModelStore;
class ResBase;
namespace qopl_rmf2v {
class RMVerUpd;
}

// Registry class indexes of the daemon's classes.
enum RegistryClass { REG_DROMACONTROL = 1, REG_RESOURCEGROUP = 2, REG_MANAGEDRESOURCE = 3, REG_MANAGEDRELATIONSHIP = 4, REG_EQUIVALENCY = 5 };

// The error of the write (owned by the caller), or null; who names the operation in the trace.
// failed (when given) tells whether the write was refused or failed, whatever RMC releases.
// droma is the daemon's singleton, which says whether it may write (null: it may not).
cu_error_t* registryWrite(ModelStore* droma, bool Repl, bool RMC, const char* who,
                          const std::function<void(qopl_rmf2v::RMVerUpd&)>& write, bool* failed = nullptr);
// The same for a write whose result nobody reads: done only when this daemon may write (the
// master, updates not failed); a failure is traced and marks updates invalid. True when written.
bool registryWriteQuietly(ModelStore* droma, const char* who, const std::function<void(qopl_rmf2v::RMVerUpd&)>& write);

// An array of the handles of the objects (resource-handle pointers into the objects), or the
// shared empty array; ends the daemon when memory cannot be had. Free it with freeHandleArray.
zq_array_t* handleArrayOf(const std::vector<ResBase*>& objects);
void freeHandleArray(zq_array_t* array);

// Tests: the writes after the next `writes` ones fail with the registry's error (-1: none fail).
void registryFailAfterForTest(int writes);
