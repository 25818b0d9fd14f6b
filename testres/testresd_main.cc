// testresd: the test resource manager NRV.Fennix.
#include "platform/cu/env.h"
#include "testres/fennix_daemon.h"

int main() {
  int rc = fennixMain();
  // Framework threads may still hold the class's objects: end without running destructors.
  zq::env::exit(rc);
}
