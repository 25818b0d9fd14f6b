/*
 * Brings event texts into shape in separate steps: closing them with the event ending, converting
 * them to UTF-8, and then either marking them or converting them to the server's encoding. The
 * converters live in the MoxCodeSets that mox_utf8_init fills, so that call comes before any
 * conversion that uses them, and mox_utf8_cleanup ends their life. The Pre37Server setting is
 * looked up each time a text is prepared and picks between marker and re-encoding. The only state
 * kept here is whether the process-wide default code set has been switched.
 */
#include "event_delivery/lib/ed_text.h"

#include <cstdlib>
#include <cstring>

#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"

namespace {

constexpr const char* kModule = "ed_agent_utf8";
// Process-wide, unlike the per-handle MoxCodeSets, so later handles skip the switch.
bool g_default_switched = false;

// Finds `needle` in the last `tail` bytes of text (the whole text when shorter).
const char* find_in_tail(const char* text, size_t length, size_t tail, const char* needle) {
  size_t n = strlen(needle);
  size_t from = length > tail ? length - tail : 0;
  // The bound keeps memcmp inside the text, and a text shorter than the needle gives null. With
  // length 10, tail 6 and a 4-byte needle, offsets 4 to 6 are tried.
  for (size_t i = from; i + n <= length; ++i) {
    if (memcmp(text + i, needle, n) == 0) return text + i;
  }
  return nullptr;
}

char* with_marker(const char* text, size_t length) {
  // The two extra bytes are the marker and the terminator, so an empty text becomes the marker
  // alone.
  char* out = static_cast<char*>(ed_xmalloc(length + 2));
  out[0] = ED_UTF8_MARKER;
  if (length) memcpy(out + 1, text, length);
  out[length + 1] = '\0';
  return out;
}

void dump(const char* title, const char* data, size_t length) {
  // Leaves before the hex text is allocated. A length of 0 is dumped as one byte, so data must
  // have a readable byte even then.
  if (EdDiag_level < ED_DIAG_TR2) return;
  char* hex = hexDump_str(data, static_cast<long>(length ? length : 1), 20);
  ED_DIAG(ED_DIAG_TR2, kModule, "%s%s", title, hex);
  free(hex);
}

bool pre37(const AgentInfo* info) { return agent_match(info, "Pre37Server", "YES") == 1; }

}  // namespace

char* mox_normalize_msg(const char* text, size_t length) {
  // Null means that no new text was made: the input is missing, empty or already has the full
  // ending.
  if (text == nullptr || length == 0) return nullptr;
  if (length > 5 && memcmp(text + length - 6, ED_EVENT_END, 6) == 0) return nullptr;
  char* out = static_cast<char*>(ed_xcalloc(length + 7, 1));
  memcpy(out, text, length);
  // A partial ending is completed in place: in "a;END" plus a line end, ";END" is found at 1 and
  // the six bytes written there add the separator. The find starts at length - 4 at the latest, so
  // ending and zero stay within the length + 7 bytes.
  const char* found = find_in_tail(out, length, 6, ";END");
  if (found != nullptr) {
    ED_DIAG(ED_DIAG_TR2, kModule, "found ;END");
    memcpy(out + (found - out), ED_EVENT_END, 6);
    out[found - out + 6] = '\0';
    return out;
  }
  // A trailing ';' already serves as the first byte of the ending, so "x;" gains only the short
  // form. The zeroed block supplies the terminator.
  memcpy(out + length, out[length - 1] == ';' ? ED_EVENT_END_SHORT : ED_EVENT_END, out[length - 1] == ';' ? 5 : 6);
  return out;
}

char* mox_normalize_msg_1(const char* text, size_t length) {
  if (text == nullptr || length == 0) return nullptr;
  if (length > 4 && memcmp(text + length - 5, ED_EVENT_END_SHORT, 5) == 0) return nullptr;
  char* out = static_cast<char*>(ed_xcalloc(length + 6, 1));
  memcpy(out, text, length);
  const char* found = find_in_tail(out, length, 5, "END");
  // Since at is at most length, the zero at at + 5 lands on the last byte of the block in the
  // largest case.
  size_t at = found ? static_cast<size_t>(found - out) : length;
  memcpy(out + at, ED_EVENT_END_SHORT, 5);
  out[at + 5] = '\0';
  return out;
}

void mox_utf8_init(const AgentInfo* info, MoxCodeSets* sets) {
  ED_DIAG(ED_DIAG_TR1, kModule, "  storing adapter's local code set in mox_utf8_init");
  char name[32];
  tis_os_cs_name(name, sizeof name);
  sets->local_cs = tis_cs_new(name);
  if (sets->local_cs == nullptr) ED_DIAG(ED_DIAG_ERR, kModule, "   ERROR: could not allocate code sets in utf8_init ");
  sets->server_cs = nullptr;
  const char* enc = agent_getenv(info, "Pre37ServerEncoding");
  // Both settings are needed; otherwise server_cs stays null and mox_to_server_encoding_l falls
  // back to the local converter.
  if (pre37(info) && enc != nullptr) sets->server_cs = tis_cs_new(enc);
  if (g_default_switched) return;
  // Set before the attempt, so a failed allocation below is not tried again by later handles.
  g_default_switched = true;
  tis_cs* utf8 = tis_cs_new("UTF8");
  if (utf8 == nullptr) {
    ED_DIAG(ED_DIAG_ERR, kModule, "  ERROR: could not allocate code sets in utf8_init");
    return;
  }
  // The old default is freed only once the new one has taken its place.
  tis_cs* previous = tis_get_def_cs();
  tis_set_def_cs(utf8);
  tis_cs_free(previous);
}

void mox_utf8_cleanup(MoxCodeSets* sets) {
  if (sets == nullptr) return;
  tis_cs_free(sets->local_cs);
  tis_cs_free(sets->server_cs);
  // Nulling both fields keeps a second cleanup from freeing the same converters again.
  sets->local_cs = sets->server_cs = nullptr;
}

void mox_utf8_reset_ForTest() { g_default_switched = false; }

char* mox_to_utf8_l(const char* text, size_t length, tis_cs* cs) {
  if (text == nullptr) return ed_xstrdup("");
  ED_DIAG(ED_DIAG_TR2, kModule, "preparing to convert to UTF8 in mox_to_utf8_l");
  dump("Before  +5bytes:\n", text, length);
  // Allows three output bytes per input byte plus the terminator, which is left out of the limit
  // given to the converter: 4 input bytes make a block of 13 and a limit of 12.
  size_t size = 3 * length + 1;
  char* out = static_cast<char*>(ed_xmalloc(size));
  int n = tis_to_utf8(cs, text, static_cast<long>(length), out, static_cast<long>(size - 1));
  out[n] = '\0';
  ED_DIAG(ED_DIAG_TR2, kModule, "tis_to_utf8 len[%ld] 8len[%d]", static_cast<long>(length), n);
  dump("After  +5bytes:\n", out, static_cast<size_t>(n));
  return out;
}

char* mox_to_utf8(const char* text, tis_cs* cs) { return mox_to_utf8_l(text, text ? strlen(text) : 0, cs); }

char* mox_to_server_encoding_l(const AgentInfo* info, const MoxCodeSets* sets, const char* text, size_t length) {
  if (text == nullptr || sets == nullptr) return ed_xstrdup("");
  // Here the allowance is two output bytes per input byte, again with one byte held back for the
  // terminator.
  size_t size = 2 * length + 1;
  char* out = static_cast<char*>(ed_xmalloc(size));
  tis_cs* cs = sets->server_cs;
  if (cs != nullptr) {
    ED_DIAG(ED_DIAG_TR2, kModule, "converting to mox server's encoding");
  } else {
    ED_DIAG(ED_DIAG_TR2, kModule, "converting to mox adapter's local encoding");
    cs = sets->local_cs;
    // Without a local converter the text goes out unchanged rather than through the default.
    if (cs == nullptr) cs = &os_cs;
  }
  int n = tis_from_utf8(cs, text, static_cast<long>(length), out, static_cast<long>(size - 1));
  out[n] = '\0';
  ED_DIAG(ED_DIAG_TR2, kModule, sets->server_cs ? "mox server's encoding len %d" : "mox adapter's local encoding len %d", n);
  (void)info;
  return out;
}

char* mox_to_server_encoding(const AgentInfo* info, const MoxCodeSets* sets, const char* text) {
  return mox_to_server_encoding_l(info, sets, text, text ? strlen(text) : 0);
}

char* mox_prepare_utf8_msg_l(const AgentInfo* info, const MoxCodeSets* sets, const char* text, size_t length) {
  // This branch returns a fresh text even for null input; a null result comes only from the marker
  // branch below.
  if (pre37(info)) {
    ED_DIAG(ED_DIAG_TR2, kModule, "mox_to_server_encoding_l for Pre37Server");
    return mox_to_server_encoding_l(info, sets, text, length);
  }
  ED_DIAG(ED_DIAG_TR2, kModule, "mox_prepend_utf8byte_tomsg_l 37Server");
  return mox_prepend_utf8byte_tomsg_l(text, length);
}

char* mox_prep_utf8_msg_l(const AgentInfo* info, const MoxCodeSets* sets, char* text, size_t length) {
  if (pre37(info)) return mox_to_server_encoding_l(info, sets, text, length);
  // The result can be text itself, so the caller may free it separately only when the pointers
  // differ.
  return mox_prepend_utf8_byte_to_msg_l(text, length);
}

char* mox_prep_utf8_msg(const AgentInfo* info, const MoxCodeSets* sets, char* text) {
  return mox_prep_utf8_msg_l(info, sets, text, text ? strlen(text) : 0);
}

char* mox_prepend_utf8_byte_to_msg_l(char* text, size_t length) {
  if (text == nullptr) return ed_xstrdup("");
  // Testing the first byte means that preparing a text twice still leaves a single marker.
  if (length > 0 && text[0] == ED_UTF8_MARKER) return text;
  return with_marker(text, length);
}

char* mox_prepend_utf8_byte_to_msg(char* text) {
  return mox_prepend_utf8_byte_to_msg_l(text, text ? strlen(text) : 0);
}

char* mox_prepend_utf8byte_tomsg_l(const char* text, size_t length) {
  if (text == nullptr || (length > 0 && text[0] == ED_UTF8_MARKER)) return nullptr;
  return with_marker(text, length);
}
