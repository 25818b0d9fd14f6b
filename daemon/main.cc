// recoveryd: the automation manager daemon.
#include "daemon/core/tavelun_daemon.h"

int main() { return recoverydMain(); }
