// The one place where the daemon raises the platform's operation error (a failure that callers
// cannot work around: a system primitive that cannot be made, a failed allocation or system
// call), so that every throw carries the function, the place and the failing call alike.
// Threads: any.
#pragma once

// Throws the platform's operation error for function at file:line, naming the failed call and
// the system error number (0 when there is none).
[[noreturn]] void throwOperError(const char* function, int line, const char* file, const char* call,
                                 int errorNumber);
