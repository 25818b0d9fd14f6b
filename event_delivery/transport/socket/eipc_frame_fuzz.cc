// Frame reader and peer-answer parser fed with arbitrary peer bytes through a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "event_delivery/transport/socket/eipc.h"

// Walks the answer parser over the first 256 bytes, moving on by what each answer took, then hands
// the whole input to eipc_recv as if a peer had sent it. Input is capped at 60000 bytes against a
// 131072-byte send buffer, and the writing end is closed before reading starts, so one thread
// suffices and the reader meets end of stream. The handle owns the other end and closes it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;
  size_t used = 0;
  for (size_t at = 0; at < size && at < 256; at += used == 0 ? 1 : used) {
    eipc_parse_answer(reinterpret_cast<const char*>(data) + at, size - at, &used);
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int buffer = 1 << 17;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  eipc_set_max_frame(1 << 16);
  eipc_set_frame_timeout_ms(50);
  size_t written = 0;
  while (written < size) {
    ssize_t n = write(fds[0], data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(fds[0]);
  int err = 0;
  EipcHandle* h = eipc_new_handle(&err);
  h->fd = fds[1];
  for (int frames = 0; frames < 1000; ++frames) {
    char* out = nullptr;
    long length = 0;
    int type = 0;
    uint32_t word = 0;
    if (eipc_recv(h, &out, &length, &type, &word, &err) != 0) break;
    free(out);
  }
  eipc_destroy_handle(h);
  return 0;
}
