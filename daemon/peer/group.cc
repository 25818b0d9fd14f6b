#include "daemon/peer/group.h"

Group* gpGroup = nullptr;
