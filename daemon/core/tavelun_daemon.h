// The daemon object of recoveryd on the platform's resource manager daemon: the init thread's
// start-up, the normal stop and the two diagnostic daemon requests (776, 777).
// Threads: mainInitThread on the platform's init thread; stopNormal and otherRequest on the main
// loop's thread, which sees the singleton through started() only.
#pragma once

#include <functional>
#include <string>

#include "platform/rmf/rm_daemon.h"

class DROMA;
namespace qopl_trace {
struct tr_category_t;
}

// The categories of the trace component "_KPZ" (id, name, default level, minimum level).
extern const qopl_trace::tr_category_t kKPZCategories[5];

class TavelunDaemon : public qopl_rmf2v::RMDaemon {
 public:
  TavelunDaemon(const char* name, unsigned number1, unsigned number2, const char* defaultTraceSpec,
                const char* fullTraceSpec);

  void mainInitThread(void* token) override;
  [[noreturn]] void stopNormal() override;
  int otherRequest(short request, short parm1, short parm2, const void* parm3, int parm3Size) override;

  // The answer of request 777 for the text, before it is sent, from droma's model (null: not
  // started).
  static std::string diagnosticsReport(DROMA* droma, const char* text);

 protected:
  // The singleton (the daemon context's gpDROMA) once the init thread made it, else null. The
  // main loop's thread reads it only after this returned it, which orders the init thread's
  // write before.
  static DROMA* started();
};

// Sends report in pieces of at most 2,048 characters, in order.
void sendInPieces(const std::string& report, const std::function<void(const char* piece)>& send);

// The process entry of recoveryd; make, when given, makes the daemon object (a subclass) from
// the arguments the entry passes (a test program that runs the daemon core on a node).
using MakeTavelunDaemon = TavelunDaemon* (*)(const char* name, unsigned number1, unsigned number2,
                                             const char* defaultTraceSpec, const char* fullTraceSpec);
int recoverydMain(MakeTavelunDaemon make = nullptr);
