// Packed versions and the cluster's active version.
//
// A version V.R.M.F is one unsigned 32-bit number V<<24 | R<<16 | M<<8 | F (each part 0..255);
// packed numbers compare in release order. The daemon group runs at one active version (the
// context's gActiveDROMA_VN, 1.1.1.0 at start); behaviours of newer releases are switched on only
// once it reaches them (DROMA::codeEnabled).
// Threads: the active version is written on the group-services dispatch threads (join and
// migration) and read on every thread: an atomic, its text derived from it on each read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct DaemonContext;

constexpr uint32_t DROMA_1_1_1_0 = 0x01010100;
constexpr uint32_t DROMA_1_2_0_0 = 0x01020000;
constexpr uint32_t DROMA_1_2_0_4 = 0x01020004;
constexpr uint32_t DROMA_2_1_0_0 = 0x02010000;
// The installed version of this release.
constexpr uint32_t DROMA_INSTALL_VN = 0x02020001;
constexpr const char* DROMA_INSTALL_VN_STR = "2.2.0.1";

// The packed version of a text read as "%d.%d.%d.%d", each part taken as its low 8 bits; missing
// parts count 0 (a text without numbers gives 0).
uint32_t cvtVersionToNumeric(const char* pVersion);
// The text form of a packed version ("1.1" for 1.1.1.0).
std::string versionText(uint32_t packed);
// Sets the active version of context's daemon.
void setActiveVersion(DaemonContext& context, uint32_t packed);
// The active version of context's daemon as text ("V.R.M.F"; 1.1.1.0 is written "1.1").
std::string activeVersionText(const DaemonContext& context);
