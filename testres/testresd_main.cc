// testresd: the test resource manager NRV.Fennix.
#include <cstdio>
#include <cstdlib>

#include "testres/fennix_daemon.h"

int main() {
  int rc = fennixMain();
  std::fflush(nullptr);
  // Framework threads may still hold the class's objects: end without running destructors.
  std::_Exit(rc);
}
