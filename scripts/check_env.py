#!/usr/bin/env python3
"""Checks that time, sleeps, process exits and environment variables reach the code only through
the process environment (platform/cu/env.h; the engine's own clock and install root).

Outside the files that own them, product code (tests, benchmarks, fuzz targets and testing/ are
not checked) may not read a real clock, sleep, end the process or read an environment variable.
A line that must (a forked child ending before exec, a variable another facility defines) says
so with the marker "env-ok:" and its reason in a comment on the same line.
Run: check_env.py ROOT, or check_env.py --self-test (the rules against a table of lines).
"""
import os
import re
import sys

# Files that own what the rules keep everyone else from.
OWNERS = {
    "platform/cu/env.h",               # the process environment
    "platform/cu/env.cc",
    "engine/base/qel_clock.cc",        # the engine's clock until its host installs one
    "engine/base/qel_install_root.cc",  # the engine's reading of ZQ_ROOT
}

RULES = [
    ("a real clock", re.compile(r"std::chrono::\w*clock::now\b|\bgettimeofday\s*\(|\bclock_gettime\s*\("
                                r"|(?<![\w.>:])(std::)?time\s*\(\s*(nullptr|NULL|0)?\s*\)")),
    ("a sleep", re.compile(r"\bsleep_for\b|\bsleep_until\b|\busleep\s*\(|(?<![\w.>:])sleep\s*\("
                           r"|\bnanosleep\s*\(|\bpoll\s*\(\s*(nullptr|NULL|0)\s*,\s*0\s*,")),
    ("a process exit", re.compile(r"(?<![\w.>:])(std::)?(exit|_exit|_Exit|quick_exit)\s*\(")),
    ("an environment variable", re.compile(r"(?<![\w.>])(std::)?(getenv|secure_getenv)\s*\(")),
]
MARKER = re.compile(r"//.*\benv-ok:\s*\S")
SOURCE_EXT = (".h", ".hh", ".hpp", ".cc", ".cpp", ".c", ".inc")
TEST_FILE = re.compile(r"_(test|bench|fuzz)\.cc$")


def code_of(line):
    """The line without its comment and string literals (enough for these patterns)."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    return line.split("//", 1)[0]


def checked_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        dirnames[:] = [d for d in dirnames
                       if not d.startswith(".") and not d.startswith("build") and d not in ("tests", "testing")]
        if rel_dir.split("/")[0] in ("scripts", "docs", "cmake"):
            continue
        for f in filenames:
            if f.endswith(SOURCE_EXT) and not TEST_FILE.search(f):
                rel = f if rel_dir == "." else rel_dir + "/" + f
                if rel not in OWNERS:
                    yield rel


def violations(line):
    code = code_of(line)
    return [what for what, pattern in RULES if pattern.search(code) and not MARKER.search(line)]


# (line, the rules it breaks)
SELF_TEST = [
    ("auto t = std::chrono::steady_clock::now();", ["a real clock"]),
    ("gettimeofday(&tv, nullptr);", ["a real clock"]),
    ("std::time_t now = std::time(nullptr);", ["a real clock"]),
    ("std::this_thread::sleep_for(d);", ["a sleep"]),
    ("usleep(100);", ["a sleep"]),
    ("::poll(nullptr, 0, 20);", ["a sleep"]),
    ("exit(1);", ["a process exit"]),
    ("std::_Exit(rc);", ["a process exit"]),
    ("const char* n = std::getenv(\"ZQ_NODE\");", ["an environment variable"]),
    ("_exit(127);  // env-ok: a forked child ends before exec", []),
    ("zq::env::exit(1);", []),
    ("zq::env::sleepFor(d); zq::env::realSleepFor(d);", []),
    ("::poll(fds, n, 20);", []),
    ("timer->time();", []),
    ("agent_getenv(info, key);", []),
    ("// exit(1) in a comment", []),
    ("trace(\"exit(1) in a text\");", []),
    ("_exit(127);  // env-ok:", ["a process exit"]),  # a marker needs its reason
]


def self_test():
    bad = [f"{line!r}: {violations(line)} != {want}" for line, want in SELF_TEST if violations(line) != want]
    for b in bad:
        print(b)
    if bad:
        return 1
    print(f"{len(SELF_TEST)} lines judged as expected")
    return 0


def main():
    if "--self-test" in sys.argv:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    found = []
    count = 0
    for rel in checked_files(root):
        count += 1
        with open(os.path.join(root, rel), errors="replace") as fh:
            for number, line in enumerate(fh, 1):
                for what in violations(line):
                    found.append(f"{rel}:{number}: {what} outside platform/cu/env.h: {line.strip()}")
    for f in found:
        print(f)
    if found:
        print("use zq::env (clock(), realSleepFor, exit, nodeNumber, ...) or mark a justified line with "
              "'// env-ok: <reason>'")
        return 1
    print(f"{count} files, time, sleeps, exits and environment variables only through the environment")
    return 0


if __name__ == "__main__":
    sys.exit(main())
