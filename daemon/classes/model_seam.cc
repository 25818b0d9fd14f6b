// Seam of the resource model and the daemon object: the least bodies of the DROMA and ResBase
// operations the resource classes call and whose subsystems have not landed yet. Each is marked
// "least"; the issues that bring the real ones replace them and remove this file.
#include <new>

#include "daemon/core/droma.h"

// Least: no node is ever marked as having completed its exclusion, so the array is empty.
zq_array_t* DROMA::getExclusionComplete() {
  zq_array_t* nodes = zq_alloc_array(0);
  if (nodes == nullptr) throw std::bad_alloc();
  return nodes;
}
