// The check an encoded work item passes before the engine runs it: long enough for its prefix,
// the total length its prefix declares (in the byte order the prefix declares) within the buffer,
// at least the prefix and a whole number of words, and the exclusive or of those words 0.
// The bytes come from outside (class actions); any input is answered, never read past its end.
// Threads: any; no state.
#pragma once

#include <cstddef>

enum class WorkitemCheck { Ok, Invalid, Short, BadLength, BadSum };

WorkitemCheck checkWorkitem(const void* buffer, long length);
// The trace text of a refusal ("ExecuteWorkitem: Invalid workitem" and the like).
const char* workitemCheckText(WorkitemCheck result);
