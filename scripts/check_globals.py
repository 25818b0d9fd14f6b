#!/usr/bin/env python3
"""Lists the mutable globals recoveryd's rooms declare in their headers, and fails on one that is
not in REMAINING: the daemon's state belongs to the objects its start builds and the context that
hands them out (daemon/core/daemon_context.h), not to names anyone may reach. REMAINING holds
those not yet moved there; a name leaves it when it goes, and none is added.
Run: check_globals.py ROOT [--list]
"""
import os
import re
import sys

ROOMS = ["daemon/core", "daemon/classes", "daemon/peer", "daemon/bridge"]
# `extern T name;` or `extern T name[N];`, at the start of a line (not functions, not constants).
EXTERN = re.compile(r"^extern\s+(?!\"C\")(?!const\b)(?!constexpr\b)([^;()]*?)\b(\w+)\s*(\[[^\]]*\])?\s*;")

# Header -> names; empty once every global has moved.
REMAINING = {
}


def globals_of(root):
    found = []
    for room in ROOMS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, room)):
            dirnames[:] = [d for d in dirnames if d != "tests"]
            for f in sorted(filenames):
                if not f.endswith(".h"):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, f), root).replace(os.sep, "/")
                with open(os.path.join(dirpath, f), errors="replace") as fh:
                    for n, line in enumerate(fh, 1):
                        hit = EXTERN.match(line)
                        if hit:
                            found.append((rel, n, hit.group(2)))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    found = globals_of(root)
    if "--list" in sys.argv:
        for rel, n, name in found:
            print(f"{rel}:{n}: {name}")
    new = [(rel, n, name) for rel, n, name in found if name not in REMAINING.get(rel, [])]
    gone = sorted({(rel, name) for rel, names in REMAINING.items() for name in names} -
                  {(rel, name) for rel, _, name in found})
    for rel, n, name in new:
        print(f"{rel}:{n}: a new daemon global, {name}: give it to the object that owns it")
    for rel, name in gone:
        print(f"{rel}: {name} is gone: take it out of REMAINING")
    if new or gone:
        return 1
    print(f"{len(found)} daemon globals, none new" if found else "no daemon globals")
    return 0


if __name__ == "__main__":
    sys.exit(main())
