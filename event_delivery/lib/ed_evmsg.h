// Event message evaluation on the receiving side: the data of one received frame are brought to
// UTF-8 (a leading 0x03 says they are UTF-8 already) and cut into 0x01-ended events; events
// shorter than 5 bytes are dropped. The result is one buffer of whole events, NUL after the last.
// Ownership: every entry takes the data buffer (malloc'd) over; whatever buffer it does not
// return it frees. Any thread may call these; they touch only the buffers given.
#pragma once

constexpr int ED_EVMSG_MIN_EVENT = 5;

// The UTF-8 step; may replace *message. *length is updated; a NUL follows the data.
void handle_utf8(char** message, int* length);
// Cuts buffer (length bytes, room for one more) into events; the compacted buffer or null.
char* evmsg_evaluate_nobuff(char* buffer, int length, int* result_length);
char* evmsg_evaluate(char* data, int length, int* result_length);
// The channel reader's entry; the channel is not looked at.
char* EDC_MSG_recv(void* channel, char* data, int length, int* result_length);
