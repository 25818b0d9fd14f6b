/*
 * Implements the file and console transports and fills in the operation tables through which a
 * Transport_t reaches them. Each transport keeps its state in a record at info->local: create
 * allocates it zeroed, init fills it from the channel definition, and destroy frees it, so create
 * has to come first. The file side opens its stream on demand, in open, send or receive, and keeps
 * it until a close, a failed write or destroy. Outgoing data is written as it is and flushed;
 * incoming data is cut into events at ED_EVENT_DELIMITER.
 */
#include "event_delivery/transport/file_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"

namespace {

constexpr const char* kModule = "ed_file_t";
constexpr int kChunk = 1024;
constexpr int kBlock = 2048;

// A warning and the given result, for the bad-call paths.
int warn(const char* text, int rc) {
  ED_DIAG(ED_DIAG_WNG, kModule, "%s", text);
  return rc;
}

// Null both for a null info and before create has run, so one test by the callers covers both.
FileLocalTr* file_local(TransportInfo* info) { return info ? static_cast<FileLocalTr*>(info->local) : nullptr; }

void free_file_local(FileLocalTr* l) {
  if (l == nullptr) return;
  // fclose() also writes out what is still buffered, so it comes before the record is freed.
  if (l->stream != nullptr) fclose(l->stream);
  free(l->display_name);
  free(l->channel_name);
  free(l->path);
  free(l);
}

// The channel at the local record's index, or null without channels.
ChannelDefinition* first_channel(TransportInfo* info, MoxHandle* handle, int index, char** channel_name) {
  // The count is tested before the array is indexed. On this path the previous *channel_name is
  // kept.
  if (info->channel_count <= index || info->channel_names == nullptr || info->channel_names[index] == nullptr) {
    return nullptr;
  }
  // The old name is released first so that a repeated init does not leak it. The returned
  // definition belongs to the caller, who hands it to destroyChannelDefinition().
  free(*channel_name);
  *channel_name = ed_xstrdup(info->channel_names[index]);
  return getChannelDefinition(handle, *channel_name);
}

void configure(TransportInfo* info) {
  ED_DIAG(ED_DIAG_TR1, kModule, "file configure()");
  if (info == nullptr) return (void)warn("NULL Transport Info ", 0);
  FileLocalTr* l = file_local(info);
  if (l == nullptr) return (void)warn("NULL Local Transport Handle ", 0);
  if (info->transport == nullptr) return (void)warn("NULL Transport Handle ", 0);
  MoxHandle* handle = info->transport->handle;
  if (handle == nullptr) return (void)warn("NULL Mox Handle ", 0);
  // Set afresh on each init, which also undoes the switch to append that open_file() makes.
  l->mode = info->kind == MOX_KIND_RECEIVER ? FILE_MODE_READ : FILE_MODE_WRITE;
  ChannelDefinition* ch = first_channel(info, handle, l->channel_index, &l->channel_name);
  if (ch != nullptr) ED_DIAG(ED_DIAG_TR1, kModule, "Channel configuration for %s", l->channel_name);
  // ch may be null from here on, in which case getChannelValue() and destroyChannelDefinition()
  // are still called with it.
  const char* name = getChannelValue(ch, "Name");
  free(l->display_name);
  l->display_name = ed_xstrdup(name ? name : "File");
  const char* path = getChannelValue(ch, "FileName");
  // The path is taken from "FileName", then from the first server location, then from the fixed
  // name "transport".
  if (path == nullptr && handle->location_count > 0 && handle->server_locations[0] != nullptr) {
    path = handle->server_locations[0];
  }
  free(l->path);
  // Copied, because the record keeps the path after ch is destroyed below.
  l->path = ed_xstrdup(path ? path : "transport");
  // The presence of "FileMode" is enough; its value is not looked at. A receiver stays in read
  // mode.
  if (l->mode == FILE_MODE_WRITE && getChannelValue(ch, "FileMode") != nullptr) l->mode = FILE_MODE_APPEND;
  destroyChannelDefinition(ch);
  ED_DIAG(ED_DIAG_TR1, kModule, "Init to [%s]\n", l->path);
  ED_DIAG(ED_DIAG_TR1, kModule, "Working with channel [%s]\n", l->channel_name ? l->channel_name : "NULL");
}

// Opens without following a symbolic link at the path (another user may have planted one where
// the file should be); a file that is not there is created, never one that appeared meanwhile.
FILE* open_no_follow(const char* path, int mode) {
  // Indexed by mode - 1, so the read, write and append modes must be 1, 2 and 3 in that order.
  static const char* const kHow[] = {"rb", "wb", "ab"};
  const int base = O_NOFOLLOW | O_CLOEXEC;
  const int flags = mode == FILE_MODE_READ    ? O_RDONLY | base
                    : mode == FILE_MODE_WRITE ? O_WRONLY | O_TRUNC | base
                                              : O_WRONLY | O_APPEND | base;
  int fd = ::open(path, flags);
  // O_EXCL makes the call fail if something has appeared at the path since the first attempt. 0600
  // leaves a new file to its owner.
  if (fd < 0 && errno == ENOENT && mode != FILE_MODE_READ) fd = ::open(path, flags | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return nullptr;
  // fdopen() does not truncate, even with "wb"; O_TRUNC above did that. On success the stream owns
  // the descriptor, on failure it still has to be closed here.
  FILE* f = fdopen(fd, kHow[mode - 1]);
  if (f == nullptr) ::close(fd);
  return f;
}

void open_file(FileLocalTr* l) {
  static const struct { const char* how; const char* name; } kModes[] = {
      {"rb", "READ"}, {"wb", "WRITE"}, {"ab", "WRITE_APPEND"}};
  // A record that was created but not initialised has mode 0 and stops here, before its null path
  // is used. The stream stays null, which callers take as failure.
  if (l->mode < FILE_MODE_READ || l->mode > FILE_MODE_APPEND) return;
  const auto& m = kModes[l->mode - 1];
  ED_DIAG(ED_DIAG_TR1, kModule, "Open file for %s [%s]", m.name, l->path);
  l->stream = open_no_follow(l->path, l->mode);
  if (l->stream == nullptr) {
    ED_DIAG(ED_DIAG_ERR, kModule, "Error opening file for %s [%s]", m.name, l->path);
    return;
  }
  // After the first open a writer appends: reopening after a failed write must not truncate
  // what an earlier open already delivered.
  if (l->mode == FILE_MODE_WRITE) l->mode = FILE_MODE_APPEND;
  l->opened = 1;
}

// Writes the data; the length when written and flushed, else 0 (the stream is dropped so the
// next send opens the file again).
int file_put(FileLocalTr* l, const TransportData* d) {
  if (l->stream == nullptr) open_file(l);
  if (l->stream == nullptr) {
    ED_DIAG(ED_DIAG_ERR, kModule, "File not opened");
    return 0;
  }
  // A zero or negative length writes nothing and just flushes; d->length is then returned as it
  // is.
  size_t n = d->length > 0 ? static_cast<size_t>(d->length) : 0;
  bool ok = fwrite(d->data, 1, n, l->stream) == n;
  // The flush is the left operand so that it runs after a short write too. fwrite() may merely
  // fill the buffer, and a full disk can show up as late as here.
  ok = fflush(l->stream) == 0 && ok;
  if (!ok) {
    ED_DIAG(ED_DIAG_ERR, kModule, "Error writing file [%s]", l->path);
    fclose(l->stream);
    l->stream = nullptr;
    l->opened = 0;
    return 0;
  }
  ED_DIAG(ED_DIAG_TR2, kModule, "file_put() complete");
  return d->length;
}

}  // namespace

int file_createTransport(TransportInfo* info) {
  if (info == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "NULL transport handle!");
    return TR_FAIL;
  }
  // Creating twice closes and frees the earlier record instead of leaking it.
  free_file_local(file_local(info));
  // The zeroed record means no stream, no names, channel index 0 and no valid mode yet.
  info->local = ed_xcalloc(1, sizeof(FileLocalTr));
  return 1;
}

int file_initTransport(TransportInfo* info) {
  if (info == nullptr) return TR_FAIL;
  // configure() returns nothing, so a missing handle or record is logged but the result is still
  // 1.
  configure(info);
  return 1;
}

int file_openTransport(TransportInfo* info) {
  FileLocalTr* l = file_local(info);
  if (l == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "NULL transport local handle! called before creation");
    return TR_FAIL;
  }
  // A stream that is already open is kept, with its position.
  if (l->stream == nullptr) open_file(l);
  return l->stream != nullptr ? 1 : TR_FAIL;
}

int file_closeTransport(TransportInfo* info) {
  FileLocalTr* l = file_local(info);
  if (l == nullptr) return -1;
  ED_DIAG(ED_DIAG_WNG, kModule, "Closing file [%s]", l->path ? l->path : "NULL");
  // The record keeps path and mode, so a later open, send or receive opens the file again.
  if (l->stream != nullptr) fclose(l->stream);
  l->stream = nullptr;
  l->opened = 0;
  return 0;
}

int file_sendOnTransport(TransportInfo* info, TransportData* data) {
  if (info == nullptr) return warn("NULL transport handle!", -1);
  FileLocalTr* l = file_local(info);
  if (l == nullptr) return warn("NULL local transport handle!", -1);
  if (data == nullptr || data->data == nullptr) return -1;
  return file_put(l, data);
}

// Returns one event in a malloc'd buffer that the caller must free, or null when there is none.
// *length counts the closing delimiter but not the NUL after it.
char* file_read_event(FileLocalTr* l, long* length) {
  *length = 0;
  if (l->stream == nullptr) open_file(l);
  if (l->stream == nullptr) return nullptr;
  long size = 0;
  long blocks = 0;
  char* buffer = nullptr;
  char chunk[kChunk];
  int c = 0;
  bool done = false;
  while (!done) {
    // The size test comes first in the loop condition, so a full chunk does not swallow one more
    // byte.
    int n = 0;
    while (n < kChunk && (c = fgetc(l->stream)) != EOF && c != ED_EVENT_DELIMITER) chunk[n++] = static_cast<char>(c);
    // A short chunk means the delimiter or the end of file was met; a full one means the event may
    // go on.
    done = n < kChunk;
    // An event of exactly 1024 bytes ends here in the second round, with its first chunk already
    // in the buffer.
    if (n == 0) break;
    // Keeps room for the delimiter and the NUL. With 1024 bytes held and 1022 new ones, 2047 is
    // below 2048 and the block is just filled; with 1024 new ones, 2049 makes add 1 and the buffer
    // grows to 4096.
    if (size + n + 1 >= blocks * kBlock) {
      long add = (size + n + 1) / kBlock + 1 - blocks;
      ED_DIAG(ED_DIAG_TR2, kModule, "Reallocating buffer adding %ld blks to %ld", add, blocks * kBlock);
      blocks += add;
      char* grown = static_cast<char*>(realloc(buffer, blocks * kBlock));
      if (grown == nullptr) fatal_memory_error();
      buffer = grown;
    }
    ED_DIAG(ED_DIAG_TR2, kModule, "%s append_packet %d bytes", "FILEIO", n);
    memcpy(buffer + size, chunk, n);
    size += n;
  }
  // Reached at the end of the file and also for two delimiters in a row, so null alone does not
  // mean the input is used up.
  if (size == 0) {
    free(buffer);
    return nullptr;
  }
  // The loop consumed the delimiter without storing it. A last event that ended at the end of file
  // gets one as well.
  buffer[size++] = ED_EVENT_DELIMITER;
  buffer[size] = '\0';
  ED_DIAG(ED_DIAG_TR2, kModule, "ReadEvent bsize [%ld] blks [%ld]@[%d],%d", size, blocks, kBlock, kChunk);
  *length = size;
  return buffer;
}

int file_receiveOnTransport(TransportInfo* info, TransportData* data) {
  if (info == nullptr) return warn("NULL transport handle!", -1);
  FileLocalTr* l = file_local(info);
  if (l == nullptr) return warn("NULL local transport handle!", -1);
  if (data == nullptr) return -1;
  long length = 0;
  char* event = file_read_event(l, &length);
  // data is left untouched here, so the caller still holds the earlier event.
  if (event == nullptr) return 0;
  // A borrowed buffer belongs to someone else. The new event is owned by data, hence borrowed is
  // cleared below and the next receive frees it.
  if (!data->borrowed) free(data->data);
  data->data = event;
  data->length = static_cast<int>(length);
  data->borrowed = 0;
  if (EdDiag_level >= ED_DIAG_TR2) hexDump(event, length, 20);
  return data->length;
}

int file_destroyTransport(TransportInfo* info) {
  if (info == nullptr) return -1;
  free_file_local(file_local(info));
  // Cleared so that a second destroy finds nothing to free.
  info->local = nullptr;
  return 0;
}

// ---- CONSOLE ---------------------------------------------------------------------------------

namespace {

ConsoleLocalTr* console_local(TransportInfo* info) {
  return info ? static_cast<ConsoleLocalTr*>(info->local) : nullptr;
}

void free_console_local(ConsoleLocalTr* l) {
  if (l == nullptr) return;
  free(l->display_name);
  free(l->channel_name);
  free(l);
}

}  // namespace

int console_createTransport(TransportInfo* info) {
  if (info == nullptr) return 0;
  free_console_local(console_local(info));
  // Replaces any earlier record. The result is 0, where file_createTransport() returns 1.
  info->local = ed_xcalloc(1, sizeof(ConsoleLocalTr));
  return 0;
}

int console_initTransport(TransportInfo* info) {
  ConsoleLocalTr* l = console_local(info);
  if (l == nullptr) return -1;
  l->hex = 0;
  l->ascii = 0;
  l->channel_index = 0;
  l->initialised = 1;
  ChannelDefinition* ch = first_channel(info, tr_handle(info), 0, &l->channel_name);
  const char* name = getChannelValue(ch, "Name");
  free(l->display_name);
  l->display_name = ed_xstrdup(name ? name : "Console");
  const char* ascii = getChannelValue(ch, "ASCII");
  const char* hex = getChannelValue(ch, "HEX");
  // Just the exact text "YES" switches an output form on. With neither set, sending prints nothing
  // and still returns 0.
  l->ascii = ascii != nullptr && strcmp(ascii, "YES") == 0;
  l->hex = hex != nullptr && strcmp(hex, "YES") == 0;
  if (ch != nullptr) printf("Working with channel [%s]\n", l->channel_name);
  destroyChannelDefinition(ch);
  return 0;
}

int console_openTransport(TransportInfo* info) {
  ConsoleLocalTr* l = console_local(info);
  if (l == nullptr) return -1;
  l->opened = 1;
  return 0;
}

// There is nothing to close; the result just tells whether the record exists.
int console_closeTransport(TransportInfo* info) { return console_local(info) ? 0 : -1; }

int console_sendOnTransport(TransportInfo* info, TransportData* data) {
  ConsoleLocalTr* l = console_local(info);
  if (l == nullptr) return -1;
  if (data == nullptr || data->data == nullptr) return 0;
  // Both forms may be on, and an event is then printed twice, hex first.
  if (l->hex) {
    printf("%s", l->display_name);
    hexDump(data->data, data->length, 20);
  }
  // %s stops at the first NUL and ignores data->length, so the data must be NUL-terminated, as
  // file_read_event() leaves it.
  if (l->ascii) printf("%s: Event: [%ld] [%s]\n", l->display_name, static_cast<long>(data->length), data->data);
  fflush(stdout);
  return 0;
}

// The console yields no input: data is not touched and 0 is returned.
int console_receiveOnTransport(TransportInfo* info, TransportData*) { return console_local(info) ? 0 : -1; }

int console_destroyTransport(TransportInfo* info) {
  ConsoleLocalTr* l = console_local(info);
  if (l == nullptr) return -1;
  free_console_local(l);
  info->local = nullptr;
  return 0;
}

// ---- operation tables ----------------------------------------------------------------------

namespace {

// Fill the slots of transports that do nothing here, so calls through those slots succeed with 0.
int zero_op(TransportInfo*) { return 0; }
int zero_data(TransportInfo*, TransportData*) { return 0; }

}  // namespace

void setforFileTransport(Transport_t* t) {
  // The initialisers are positional and must follow the member order of TransportOps: init, open,
  // close, send, receive, create, destroy, then three more slots.
  t->ops = TransportOps{file_initTransport,  file_openTransport,      file_closeTransport,
                        file_sendOnTransport, file_receiveOnTransport, file_createTransport,
                        file_destroyTransport, nullptr, nullptr, nullptr};
}

void setforConsoleTransport(Transport_t* t) {
  t->ops = TransportOps{console_initTransport,  console_openTransport,      console_closeTransport,
                        console_sendOnTransport, console_receiveOnTransport, console_createTransport,
                        console_destroyTransport, nullptr, nullptr, nullptr};
}

void setforVSKTransport(Transport_t* t) {
  // Unlike the table below, this one also fills the eighth slot.
  t->ops = TransportOps{zero_op, zero_op, zero_op, zero_data, zero_data, zero_op, zero_op, zero_op, nullptr, nullptr};
}

void setforFwkTransport(Transport_t* t) {
  t->ops = TransportOps{zero_op, zero_op, zero_op, zero_data, zero_data, zero_op, zero_op, nullptr, nullptr, nullptr};
}

// Leaves t->ops as the caller had it.
void setforMqTransport(Transport_t*) {}
