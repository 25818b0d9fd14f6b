// The daemon's answer to a registry it cannot trust or cannot write: a daemon whose registry
// turns out damaged, or refuses a write, while it runs leaves the daemon group and ends, so that
// it comes back as a restarted daemon does (a damaged file set aside, the configuration taken
// from the other nodes); a daemon whose registry cannot be written does not join, and tries again
// later. Either way the other nodes go on changing the configuration without it.
//
// Threads: registryFailed on whichever thread met the failure (it only hands it to the worker);
// leaveForRegistry on the worker thread; registryWritable on the thread that joins.
#pragma once

#include <string>

class DROMA;
struct DaemonContext;

namespace zq::sr {
struct StoreFailure;
}

// Installs registryFailed, for the daemon object droma, as the listener of the process's registry
// failures.
void watchRegistryFailures(DROMA* droma);
// Keeps the first failure with the daemon object that met it (none: no daemon object yet) and
// hands it to that object's worker thread; that daemon's update controller stops holding the
// others' changes back. Later ones add nothing.
void registryFailed(const zq::sr::StoreFailure& failure, DROMA* droma);
// The kept failure, for the daemon of context: an error-log entry naming the file, the daemon
// group of the object that met it left, a damaged file of the daemon's registry set aside, and
// the process ended for its supervisor to restart it.
void leaveForRegistry(DaemonContext& context);
// Whether a failure of the registry was met (the daemon is leaving for it or about to).
bool registryHasFailed();
// Forgets the failure met (tests of one process only).
void forgetRegistryFailureForTest();
// Whether the registry of the daemon of context takes writes; when it does not, a trace record,
// an error-log entry (once until it is writable again) and false.
bool registryWritable(DaemonContext& context);
