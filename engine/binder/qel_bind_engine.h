// What the binder shares with the engine: the codes it gives engine relationship names, and the
// three functions through which it writes its history and trace lines. The two switches (new
// binder implementation, trace level) are members of QelStructure.
// Threads: engine-lock thread only (the lines go to the current structure's work-item history).
#pragma once

#include <string>

#include "engine/binder/qel_bind_codes.h"

struct resource_structure;

// Parses an engine relationship name: 1 with the four outputs set when the name is one the
// binder understands, 0 with the outputs untouched otherwise (a null name included). The
// keyword is matched by the name's leading characters in a fixed order, the first match wins;
// the condition is the text after the keyword and one separator. A "Selects" name has no
// condition; the number after its separator becomes `order` (-1 when none can be read), every
// other name has `order` -1. `mandatory` is always 0.
int parseRelForBinder(const char* szRelationshipId, int32_t& reltype, int32_t& relcond, int32_t& order,
                      QEL_BOOL& mandatory);

// Each records "BINDER: " + text as a history record of the current work item that names no
// resource, and passes it to the daemon's trace: recordBindHistory in the Info category at
// detail level 2, recordDetailedBindHistory at level 3, recordAuditBindHistory in the Audit
// category at level 2. Nothing happens while no engine structure exists.
void recordBindHistory(const char* text);
void recordDetailedBindHistory(const char* text);
void recordAuditBindHistory(const char* text);
// True while an engine structure exists to record the binder's lines.
bool bindHistoryEnabled();
// recordBindHistory of a line that already begins with the prefix (kBinderPrefix).
extern const char* const kBinderPrefix;
void recordPrefixedBindHistory(const std::string& line);

// What the binder reads of a resource's engine object (`resQEL`; nothing without one): the text
// of "resource/exclude/list" (null when none), and the number of "status/observed" (0 when not
// set).
const char* binderExcludeList(const resource_structure* res);
unsigned binderEngineObservedStatus(const resource_structure* res);
