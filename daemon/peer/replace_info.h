// The staged record of a whole-policy replacement lives with the core's replacement port, where
// the resource classes read it too; the peer's sources that name this header still find it here.
//
// Threads: see daemon/core/replace_info.h.
#pragma once

#include "daemon/core/replace_info.h"
