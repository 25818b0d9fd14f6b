// recoveryd: the automation manager daemon.
#include "daemon/core/tavelun_daemon.h"
#include "platform/cu/env.h"

int main() { zq::env::exit(recoverydMain()); }
