// The two transport types that need no network: FILE writes every event to a file (or reads
// events back from one, up to each 0x01), CONSOLE prints events on standard output. Both take
// their settings from the first channel of the transport. Data are written exactly as handed
// over; no code-set preparation happens here.
// Threads: one transport is used by one thread at a time (the transport controller's caller).
// Result conventions are the operation table's: FILE init returns 1 (ready) and a FILE send
// the bytes written; CONSOLE returns 0 throughout, so its sends never count as delivered.
#pragma once

#include <cstdio>

#include "event_delivery/transport/transport.h"

constexpr int FILE_MODE_READ = 1;
constexpr int FILE_MODE_WRITE = 2;
constexpr int FILE_MODE_APPEND = 3;

struct FileLocalTr {
  char* display_name;
  char* channel_name;
  int channel_index;
  int mode;
  char* path;
  FILE* stream;
  int opened;
  void* spare[3];
};

struct ConsoleLocalTr {
  void* spare;
  char* display_name;
  char* channel_name;
  int channel_index;
  int initialised;
  int hex;
  int ascii;
  int opened;
};

int file_createTransport(TransportInfo* info);
int file_initTransport(TransportInfo* info);
int file_openTransport(TransportInfo* info);
int file_closeTransport(TransportInfo* info);
int file_sendOnTransport(TransportInfo* info, TransportData* data);
int file_receiveOnTransport(TransportInfo* info, TransportData* data);
int file_destroyTransport(TransportInfo* info);
// One event read from the stream up to 0x01 or end of file, 0x01 appended; null when none.
char* file_read_event(FileLocalTr* local, long* length);

int console_createTransport(TransportInfo* info);
int console_initTransport(TransportInfo* info);
int console_openTransport(TransportInfo* info);
int console_closeTransport(TransportInfo* info);
int console_sendOnTransport(TransportInfo* info, TransportData* data);
int console_receiveOnTransport(TransportInfo* info, TransportData* data);
int console_destroyTransport(TransportInfo* info);

// Fill a transport's operation table for one type.
void setforFileTransport(Transport_t* t);
void setforConsoleTransport(Transport_t* t);
void setforVSKTransport(Transport_t* t);
void setforFwkTransport(Transport_t* t);
void setforMqTransport(Transport_t* t);
