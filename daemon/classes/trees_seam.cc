// Seam of the resource model's engine trees: the least ZOLMQ::LockTrees and ZOLMQ::informZOLM
// until the trees land with the resource model (which replaces this file). Every lock is granted
// and handing back only empties the list.
#include <list>

#include "daemon/bridge/zolmq.h"

int ZOLMQ::LockTrees(std::list<void*>&) { return 1; }

void ZOLMQ::informZOLM(std::list<void*>& trees, bool) { trees.clear(); }
