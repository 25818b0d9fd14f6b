// The answer of every program of the system to --help and --version: its usage (what starts it,
// its environment, its files) or its release on standard output, exit 0. Daemons read no other
// argument; they are started by the node's supervisor.
// Threads: called once from main, before any thread starts.
#pragma once

namespace zq::cu {

// The release every program reports.
inline constexpr const char* kReleaseVersion = "2.2.0.1";

// What a resource manager of a node reads of its environment, for its usage text.
inline constexpr const char* kNodeEnvironment =
    "Environment: ZQ_ROOT (the install root every fixed path is under, default /), ZQ_DOMAIN (the\n"
    "simulated domain's folder), ZQ_NODE (this node's number), ZQ_TIME_SCALE (timers run that many\n"
    "times faster), NLSPATH (message catalogs; else <root>/usr/share/zq/msg).\n";

// True when argv[1] is --help or --version and it was answered (the caller exits 0). The
// usage is usage, then environment when there is one, then files.
bool answerInfoOption(int argc, char** argv, const char* program, const char* usage,
                      const char* environment = nullptr, const char* files = nullptr);

// One line on standard error, where a daemon's output goes (its .out file): where its messages
// and its trace are, under the install root.
void announceLogs(const char* program, const char* trace);

}  // namespace zq::cu
