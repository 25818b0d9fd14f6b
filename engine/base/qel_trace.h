// QelTrace: the engine's one trace seam. The host (the engine bridge) installs the sink that
// receives every engine trace line; until then lines are dropped.
//
// Threads: setSink is called while the engine is set up, before the engine thread traces;
// write runs on the engine thread.
// Invariants: the sink, once set, stays valid until it is replaced or reset to null.
#pragma once

class IString;

// handler: the caller's trace buffer (may be null); category and level as the caller gives them.
using QelTraceSink = void (*)(IString* handler, unsigned category, unsigned level,
                              const char* text);

class QelTrace {
 public:
  static void setSink(QelTraceSink sink) { cv_sink = sink; }
  static QelTraceSink getSink() { return cv_sink; }
  static void write(IString* handler, unsigned category, unsigned level, const char* text) {
    if (cv_sink != nullptr) cv_sink(handler, category, level, text);
  }

 private:
  static inline QelTraceSink cv_sink = nullptr;
};
