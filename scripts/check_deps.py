#!/usr/bin/env python3
"""Checks the folder-to-folder include graph against the allowed dependencies.

A module is the deepest folder holding a CMakeLists.txt. Every `#include "a/b/c.h"` names the
module that holds that header. An edge must be allowed by RULES (prefix of the including module
-> prefixes it may use), and the module graph must have no cycles.
Run: check_deps.py ROOT [--graph | --rooms]
--rooms prints, for each room of recoveryd (ROOMS), how many of its sources include another
room's headers, and which.
"""
import os
import re
import sys

# First matching prefix wins. Tests (files under tests/ or named *_test.cc, *_bench.cc,
# *_fuzz.cc) may also use testing/, except the engine's: the engine and its tests use no
# platform library (their support is engine/testing).
RULES = [
    ("platform/", ["platform/"]),
    # The encoder library is built on the engine's data vector layout, reader and dumper; the
    # engine layers it uses never include it back.
    ("tarnwick", ["tarnwick", "engine/base", "engine/dv", "engine/pcode"]),
    ("testing", ["testing", "platform/"]),
    ("engine/base", ["engine/"]),
    ("engine/dv", ["engine/"]),
    ("engine/pcode", ["engine/"]),
    ("engine/store", ["engine/"]),
    # The binder: the structure (switches, history), the other engine folders and the encoder
    # library's variable strings.
    ("engine/binder", ["engine/", "tarnwick"]),
    ("engine", ["engine", "tarnwick"]),
    # The daemon's start makes the rooms' objects and fills the core's context: it may use all of
    # the daemon; no room uses it back.
    ("daemon/start", ["daemon", "engine", "event/publisher", "platform/", "tarnwick"]),
    # The rooms of recoveryd. The core (the resource model and its singleton) uses no other room:
    # what it needs of them are ports of its own (daemon/core/daemon_context.h), which they
    # implement. The other rooms use the core and nothing of each other; only the bridge (and the
    # deck harness beside it) uses the engine.
    ("daemon/core", ["daemon/core", "event/publisher", "platform/", "tarnwick"]),
    ("daemon/classes", ["daemon/classes", "daemon/core", "event/publisher", "platform/", "tarnwick"]),
    ("daemon/peer", ["daemon/peer", "daemon/core", "event/publisher", "platform/", "tarnwick"]),
    ("daemon/bridge", ["daemon/bridge", "daemon/core", "engine", "event/publisher", "platform/", "tarnwick"]),
    ("daemon", ["daemon", "engine", "event/publisher", "platform/", "tarnwick"]),
    ("event/publisher/eventpubd", ["event/publisher", "event_delivery/", "platform/", "tarnwick"]),
    ("event/publisher", ["event/publisher", "engine/base", "platform/", "tarnwick"]),
    ("event_delivery/", ["event_delivery/", "event/publisher", "platform/", "tarnwick"]),
    ("globalres", ["globalres", "platform/"]),
    ("testres", ["testres", "platform/"]),
    ("dvsutils", ["dvsutils", "tarnwick", "platform/"]),
]
# The engine's object model, agents and structure lean on each other the same way, but their
# headers form a DAG file by file (a structure header includes the resource header, which includes
# the configuration-object header of the same folder); so these folders check header files as
# nodes of their own.
FILE_SPLIT = ["engine/model", "engine/agent", "engine/core"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_EXT = (".h", ".hh", ".hpp", ".cc", ".cpp", ".c", ".inc")


def modules(root):
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith(".") and not d.startswith("build")]
        rel = os.path.relpath(dirpath, root)
        if rel != "." and "CMakeLists.txt" in filenames and "/tests" not in "/" + rel:
            found.append(rel.replace(os.sep, "/"))
    return sorted(found, key=len, reverse=True)


def owner(path, mods):
    for m in mods:
        if path == m or path.startswith(m + "/"):
            return m
    return None


# Tests of the event publisher may also use the engine's test-vector builder; tests of the
# daemon's rooms may put the other rooms (and the start) around the one they test.
TEST_EXTRA = [("event/publisher", ["engine/dv"]), ("daemon/core", ["daemon"]), ("daemon/classes", ["daemon"]),
              ("daemon/peer", ["daemon"]), ("daemon/bridge", ["daemon"])]


def allowed(src, dst, is_test):
    if src == dst:
        return True
    if is_test and dst == "testing" and not src.startswith("engine"):
        return True
    if is_test:
        for prefix, targets in TEST_EXTRA:
            if src.startswith(prefix) and any(dst.startswith(t) for t in targets):
                return True
    for prefix, targets in RULES:
        if src.startswith(prefix):
            return any(dst.startswith(t) for t in targets)
    return False


# The rooms of recoveryd, for --rooms.
ROOMS = ["daemon/core", "daemon/classes", "daemon/peer", "daemon/bridge"]


def rooms_report(root):
    """Per room: its sources (tests left out) that include a header of another room."""
    for room in ROOMS:
        total = 0
        reaching = {}
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, room)):
            dirnames[:] = [d for d in dirnames if d != "tests" and not d.startswith("build")]
            if dirpath != os.path.join(root, room) and "CMakeLists.txt" in filenames:
                dirnames[:] = []  # a module of its own (the deck harness)
                continue
            for f in filenames:
                if not f.endswith(SOURCE_EXT) or re.search(r"_(test|bench|fuzz)\.cc$", f):
                    continue
                total += 1
                with open(os.path.join(dirpath, f), errors="replace") as fh:
                    used = {r for line in fh for r in ROOMS
                            if r != room and (hit := INCLUDE.match(line)) and hit.group(1).startswith(r + "/")}
                for r in used:
                    reaching.setdefault(r, set()).add(f)
        files = set().union(*reaching.values()) if reaching else set()
        into = ", ".join(f"{r[len('daemon/'):]} {len(v)}" for r, v in sorted(reaching.items()))
        print(f"{room}: {len(files)} of {total} sources reach another room" + (f" ({into})" if into else ""))
    return 0


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    if "--rooms" in sys.argv:
        return rooms_report(root)
    mods = modules(root)
    edges = {}
    bad = []
    for m in mods:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, m)):
            for f in filenames:
                if not f.endswith(SOURCE_EXT):
                    continue
                full = os.path.join(dirpath, f)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                if owner(rel, mods) != m:
                    continue
                is_header = f.endswith((".h", ".hh", ".hpp", ".inc"))
                if m in FILE_SPLIT:
                    node = rel if is_header else m + ":cc"
                else:
                    node = m
                is_test = "/tests/" in rel or re.search(r"_(test|bench|fuzz)\.cc$", f) is not None
                with open(full, errors="replace") as fh:
                    for line in fh:
                        hit = INCLUDE.match(line)
                        if not hit or "/" not in hit.group(1):
                            continue
                        dst = owner(hit.group(1), mods)
                        if dst is None:
                            continue
                        if m in FILE_SPLIT and not is_test:
                            if dst in FILE_SPLIT and hit.group(1) != rel:
                                edges.setdefault(node, set()).add(hit.group(1))
                            elif dst != m and allowed(m, dst, is_test):
                                edges.setdefault(node, set()).add(dst)
                        if dst == m:
                            continue
                        if not allowed(m, dst, is_test):
                            bad.append(f"{rel}: includes {hit.group(1)} ({m} -> {dst} not allowed)")
                        elif not is_test and m not in FILE_SPLIT:
                            edges.setdefault(node, set()).add(
                                hit.group(1) if dst in FILE_SPLIT else dst)
    # Cycle check over non-test edges.
    state = {}
    cycles = []

    def visit(n, stack):
        state[n] = 1
        for d in sorted(edges.get(n, ())):
            if state.get(d) == 1:
                cycles.append(" -> ".join(stack[stack.index(d):] + [d]) if d in stack else f"{n} -> {d}")
            elif state.get(d) is None:
                visit(d, stack + [d])
        state[n] = 2

    for n in sorted(edges):
        if state.get(n) is None:
            visit(n, [n])
    if "--graph" in sys.argv:
        for n in sorted(edges):
            print(f"{n}: {' '.join(sorted(edges[n]))}")
    for b in bad:
        print(b)
    for c in cycles:
        print("cycle:", c)
    if bad or cycles:
        return 1
    print(f"{len(mods)} modules, dependencies as allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
