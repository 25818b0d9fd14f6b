/*
 * Brings a received frame to UTF-8 and then compacts it in place to the events long enough to
 * keep. Control runs from EDC_MSG_recv through evmsg_evaluate to handle_utf8 and
 * evmsg_evaluate_nobuff. The conversion must come first, because it may replace the buffer and
 * change the length that the cutting step works with.
 */
#include "event_delivery/lib/ed_evmsg.h"

#include <cstdlib>
#include <cstring>

#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/tis_codeset.h"

namespace {

constexpr const char* kModule = "ed_evmsg";

// Dumps cover the data only (never bytes past its end).
void dump(const char* format, const char* data, int length) {
  if (EdDiag_level < ED_DIAG_TR2 || length <= 0) return;
  char* hex = hexDump_str(data, length, 20);
  EdDiag_msg(ED_DIAG_TR2, kModule, "", __FILE__, __LINE__, format, length, hex);
  free(hex);
}

}  // namespace

void handle_utf8(char** message, int* length) {
  ED_DIAG(ED_DIAG_TR1, kModule, "UTF8 interrogation");
  char* data = *message;
  if (*length > 0 && data[0] == 0x03) {
    ED_DIAG(ED_DIAG_TR1, kModule, "Removing ED_IPC_UTF8_DELIMITOR");
    // Moving the data down over the marker frees one byte at the end, which takes the NUL without
    // a larger buffer.
    memmove(data, data + 1, *length - 1);
    --*length;
    data[*length] = '\0';
    return;
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "Converting to UTF8");
  int in_length = *length > 0 ? *length : 0;
  // Allows three output bytes per input byte. The converter is told size - 1, which leaves room
  // for the NUL at out[n].
  long size = 3L * in_length + 2;
  char* out = static_cast<char*>(ed_xmalloc(size));
  dump("Before UTF8 @ %d bytes\n%s", data, in_length);
  int n = tis_to_utf8(nullptr, data, in_length, out, size - 1);
  out[n] = '\0';
  free(data);
  *message = out;
  *length = n;
  dump("After UTF8 @ %d bytes\n%s", out, n);
}

char* evmsg_evaluate_nobuff(char* buffer, int length, int* result_length) {
  ED_DIAG(ED_DIAG_TR1, kModule, "evmsg_evaluate_nobuff");
  // Kept events always lie together at the front of the buffer: kept is their total length, pos
  // the place of the next event, rest the bytes still to look at.
  int kept = 0, pos = 0, rest = length;
  while (rest > 0) {
    int start = 0, len = 0;
    if (ed_scan_for_n(buffer + pos, 1, rest, &start, &len) == 0 || len == 0) break;
    dump("Parsing @ %d bytes\n%s", buffer + pos, len);
    if (len >= ED_EVMSG_MIN_EVENT) {
      kept += len;
      pos += len;
    } else {
      ED_DIAG(ED_DIAG_ERR, kModule, "rcvd event msg %d len less than min lngth %d", len, ED_EVMSG_MIN_EVENT);
      ED_DIAG(ED_DIAG_WNG, kModule, "ignoring event");
      if (rest > len) {
        ED_DIAG(ED_DIAG_TR2, kModule, "adjusting buffer from %d to %d for %ld bytes", pos + len, pos,
                static_cast<long>(rest - len));
        // Closes the gap and leaves pos where it is. With events of 3 and 6 bytes, the 6 move to
        // the front and are then kept, giving a result length of 6.
        memmove(buffer + pos, buffer + pos + len, rest - len);
      } else {
        pos += len;
      }
    }
    rest -= len;
  }
  // Bytes after the last 0x01 do not count as an event, so a frame without a complete event of
  // sufficient length also ends here.
  if (kept == 0) {
    free(buffer);
    if (result_length) *result_length = 0;
    return nullptr;
  }
  buffer[kept] = '\0';
  if (result_length) *result_length = kept;
  dump("RESULT @ bufferSize %d \n%s", buffer, kept);
  return buffer;
}

char* evmsg_evaluate(char* data, int length, int* result_length) {
  if (data == nullptr) {
    if (result_length) *result_length = 0;
    return nullptr;
  }
  handle_utf8(&data, &length);
  return evmsg_evaluate_nobuff(data, length, result_length);
}

char* EDC_MSG_recv(void*, char* data, int length, int* result_length) {
  return evmsg_evaluate(data, length, result_length);
}
