// Streams, descriptors, the trace handler and the crash handler.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>

#include "tarnwick/tarnwick.h"

namespace {

TEST(Stream, ByteOrderAndWordsAsTheBridgeReadsThem) {
  const unsigned native[4] = {0x12345678, 0x2100, 0x40, 0x10001};
  unsigned reversed[4];
  // Swapping the bytes of each word gives the vector as a machine of the other byte order would
  // write it. Both arrays must give the same answers below.
  for (int i = 0; i < 4; ++i) reversed[i] = __builtin_bswap32(native[i]);
  for (const unsigned* words : {static_cast<const unsigned*>(native), static_cast<const unsigned*>(reversed)}) {
    const char* bytes = reinterpret_cast<const char*>(words);
    qel_stream* s = qel_createStreamFromBuffer(bytes, sizeof native);
    EXPECT_EQ(qel_decByteOrder(s, 0), 0);
    EXPECT_EQ(qel_decIntA(s, 8), 0x40u);
    // A word at 14 would end at byte 18 of a 16-byte stream, so 0 comes back although two of its
    // bytes exist.
    EXPECT_EQ(qel_decIntA(s, 14), 0u);  // past the end
    EXPECT_EQ(qel_get_dvs_size(bytes), 0x40u);
    EXPECT_EQ(s->end - s->start, 16);
    qel_free(s);
  }
  // These bytes read the same in both orders, so neither order can turn them into the 0x12345678
  // accepted above.
  const unsigned bad[1] = {0x11111111};
  qel_stream* s = qel_createStreamFromBuffer(reinterpret_cast<const char*>(bad), 4);
  EXPECT_NE(qel_decByteOrder(s, 0), 0);
  // Offset 4 is the end of this 4-byte stream, so there is no encoding word to read.
  EXPECT_NE(qel_decByteOrder(s, 4), 0);
  qel_deleteStream(s);
}

TEST(Stream, AllocatingCopiesAndFreeTellsStreamsFromMemory) {
  char data[8] = "abcdefg";
  qel_stream* copy = qel_allocateStreamFromBuffer(data, sizeof data);
  // Changing the source afterwards shows whether the stream has bytes of its own.
  data[0] = 'X';
  EXPECT_EQ(copy->start[0], 'a');
  // The one release function gets a stream, a plain malloc block and a translated name in turn,
  // and has to tell them apart from the pointer alone.
  qel_free(copy);
  qel_free(std::malloc(3));
  char* name = qel_translate_droma_resname("a/b");
  EXPECT_STREQ(name, "a/b");
  qel_free(name);
}

TEST(Stream, DescriptorsReadAndWriteFiles) {
  char path[] = "/tmp/qel_stream_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // mkstemp is used for its unique name; the library opens the file again by that name.
  close(fd);
  // Room for 2 bytes while 11 are written, so the stream has to grow.
  qel_stream* out = qel_createStream(2);
  ASSERT_EQ(qel_streamWrite(out, "hello world", 11), 0);
  qel_file_desc* w = qel_createFileDesc(path);
  ASSERT_EQ(qel_openFileDesc(w, 2), 1);
  EXPECT_EQ(qel_sendStream(out, w), 0);
  qel_deleteFileDesc(w);
  qel_file_desc* r = qel_createFileDesc(path);
  ASSERT_EQ(qel_openFileDesc(r, 5), 1);
  qel_buffer* b = qel_read_buffer(r);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(b->start, b->length), "hello world");
  qel_deleteBuffer(b);
  qel_deleteFileDesc(r);
  qel_deleteStream(out);
  qel_file_desc* none = qel_createFileDesc("/nonexistent/x");
  EXPECT_EQ(qel_openFileDesc(none, 1), 0);
  // Mode 7 is none of the known modes 1, 2 and 5, so it must be refused like the missing file.
  EXPECT_EQ(qel_openFileDesc(none, 7), 0);
  qel_deleteFileDesc(none);
  std::remove(path);
}

TEST(TraceHandler, CollectsUntilShown) {
  qel_trace_handler* h = qel_createTraceHandler(0, 0, 0x10000, 3);
  EXPECT_EQ(qel_traceHandlerFlags(h), 0x10000u);
  EXPECT_EQ(qel_traceHandlerTerse(h), 3u);
  qel_traceHandlerAdd(h, "one");
  testing::internal::CaptureStderr();
  qel_TraceHandlerShow(h);
  // The first call empties the collected output, so the second adds nothing and the line is
  // expected once.
  qel_TraceHandlerShow(h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "one\n");
  qel_deleteTraceHandler(h);
}

TEST(CrashHandlerDeathTest, FatalSignalWritesTheCollectedTrace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds the fatal signals, and the crash handler leaves a signal "
                  "that has a handler alone";
#endif
  // The statement runs in a child process, whose standard error must match the pattern: the crash
  // handler's heading, then the collected line.
  EXPECT_DEATH(
      {
        qel_trace_handler* h = qel_createTraceHandler(0, 0, 0, 0);
        qel_traceHandlerAdd(h, "validating publishers");
        qel_setupCrashHandler(h);
        std::raise(SIGSEGV);
      },
      "collected trace follows\nvalidating publishers");
}

// A crash on a thread whose crash handlers were set up a, then b, and restored as given.
void crashAfterRestores(std::initializer_list<int> restores) {
  // Index 0 is a and index 1 is b, and the numbers in `restores` refer to these. They are not
  // deleted, because the raise below ends the process.
  qel_trace_handler* handlers[] = {qel_createTraceHandler(0, 0, 0, 0), qel_createTraceHandler(0, 0, 0, 0)};
  qel_traceHandlerAdd(handlers[0], "from a");
  qel_traceHandlerAdd(handlers[1], "from b");
  qel_setupCrashHandler(handlers[0]);
  qel_setupCrashHandler(handlers[1]);
  for (int i : restores) qel_restoreCrashHandler(handlers[i]);
  std::raise(SIGSEGV);
}

TEST(CrashHandlerDeathTest, RestoreUndoesTheLastSetUp) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer holds the fatal signals";
#endif
  // Undoing b makes a the active handler again. KilledBySignal also checks that the process still
  // dies of the signal itself after the trace is written.
  EXPECT_EXIT(crashAfterRestores({1}), ::testing::KilledBySignal(SIGSEGV), "trace follows\nfrom a\n");
  // Taking a away from beneath b leaves b active.
  EXPECT_EXIT(crashAfterRestores({0}), ::testing::KilledBySignal(SIGSEGV), "trace follows\nfrom b\n");
  // A restore of a handler not set up changes nothing; with none left a crash writes nothing.
  EXPECT_EXIT(crashAfterRestores({1, 0, 0}), ::testing::KilledBySignal(SIGSEGV), "^$");
}

}  // namespace
