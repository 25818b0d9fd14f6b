// Event text normalisation and code-set preparation: every event ends with ";END", a line end and
// the separator 0x01; the put path brings application texts into that form after converting them
// to UTF-8, and the transports prepare each text for the server (a 0x03 marker in front for UTF-8
// servers, or the server's own encoding for older ones).
// Texts returned here are fresh NUL-ended allocations the caller frees (null where documented).
// Threads: mox_utf8_init runs during handle creation; the rest may run on any thread.
#pragma once

#include <cstddef>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/lib/tis_codeset.h"

constexpr char ED_UTF8_MARKER = 0x03;
constexpr const char ED_EVENT_END[] = ";END\n\x01";     // 6 bytes
constexpr const char ED_EVENT_END_SHORT[] = "END\n\x01";  // 5 bytes

// A handle's two converters: the local (operating system's) code set and the server's.
struct MoxCodeSets {
  tis_cs* local_cs;
  tis_cs* server_cs;  // null unless "Pre37Server" with "Pre37ServerEncoding"
};

char* mox_normalize_msg(const char* text, size_t length);
char* mox_normalize_msg_1(const char* text, size_t length);

void mox_utf8_init(const AgentInfo* info, MoxCodeSets* sets);
void mox_utf8_cleanup(MoxCodeSets* sets);
// Lets a later mox_utf8_init switch the default code set again.
void mox_utf8_reset_ForTest();

char* mox_to_utf8_l(const char* text, size_t length, tis_cs* cs);
char* mox_to_utf8(const char* text, tis_cs* cs);
char* mox_to_server_encoding_l(const AgentInfo* info, const MoxCodeSets* sets, const char* text, size_t length);
char* mox_to_server_encoding(const AgentInfo* info, const MoxCodeSets* sets, const char* text);

// The transports' preparation: null means "send the text unchanged".
char* mox_prepare_utf8_msg_l(const AgentInfo* info, const MoxCodeSets* sets, const char* text, size_t length);
// The same choice with the prepend form that returns `text` itself when it starts with 0x03.
char* mox_prep_utf8_msg_l(const AgentInfo* info, const MoxCodeSets* sets, char* text, size_t length);
char* mox_prep_utf8_msg(const AgentInfo* info, const MoxCodeSets* sets, char* text);

// `text` itself when it starts with 0x03, else a new text with 0x03 in front ("" for null).
char* mox_prepend_utf8_byte_to_msg_l(char* text, size_t length);
char* mox_prepend_utf8_byte_to_msg(char* text);
// null for null or a text starting with 0x03, else a new text with 0x03 in front.
char* mox_prepend_utf8byte_tomsg_l(const char* text, size_t length);
