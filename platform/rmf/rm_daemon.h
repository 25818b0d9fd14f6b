// The resource manager daemon base: the process's main loop (handleSRC), its init thread, the
// platform's stop and daemon requests, the status text, and the exit without restart.
//
// Threads: handleSRC runs on the main thread and calls stopNormal/otherRequest and the other
// request slots there; mainInitThread runs on the init thread; exitNoRestart and setStatusString
// may be called from any thread. One RMDaemon per process.
#pragma once

#include <mutex>
#include <string>
#include <thread>

namespace qopl_rmf2v {

// Daemon request numbers of the domain tool ("zqdomain daemon"): below 100 the platform's own,
// everything else goes to otherRequest.
enum : short {
  RM_REQ_STOP_NORMAL = 0, RM_REQ_STOP_FORCE = 1, RM_REQ_STOP_CANCEL = 2, RM_REQ_TRACE_ON = 3,
  RM_REQ_TRACE_OFF = 4, RM_REQ_REFRESH = 5, RM_REQ_STATUS = 6, RM_REQ_TRACE_DETAIL = 7, RM_REQ_DEBUG = 8
};

class RMDaemon {
 public:
  // number1/number2 are reserved sizes; the default trace specification is applied at once,
  // the full one by a trace-detail request.
  RMDaemon(const char* name, unsigned number1, unsigned number2, const char* defaultTraceSpec,
           const char* fullTraceSpec, int flag);
  virtual ~RMDaemon();
  RMDaemon(const RMDaemon&) = delete;
  RMDaemon& operator=(const RMDaemon&) = delete;

  const char* getClusterName() const;
  const char* getName() const { return its_name.c_str(); }
  // Runs mainInitThread(token) on a new thread.
  void startInitThread(void* token);
  // Ends the process so that the platform does not start it again.
  [[noreturn]] void exitNoRestart(int code);
  void setStatusString(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Any thread may set the status; it is read and written under its own lock.
  std::string getStatusString() const;

  // ---- slots, in the base's order ----
  // The main loop: serves the platform's requests until a stop; returns the exit code.
  virtual int handleSRC(int reserved);
  virtual void stopNormal();
  virtual void stopForce();
  virtual void stopCancel() {}
  virtual void traceOn();
  virtual void traceOff();
  virtual void refresh() {}
  virtual const char* getStatus();
  virtual int otherRequest(short request, short parm1, short parm2, const void* parm3, int parm3Size);
  virtual void traceDetail();
  virtual void debugControl() {}
  virtual void mainInitThread(void* token) {}

 private:
  std::string its_name;
  std::string its_defaultSpec, its_fullSpec;
  mutable std::mutex its_statusMu;
  std::string its_status;
  std::thread its_initThread;
  bool its_stop = false;
  int its_exitCode = 0;
};

}  // namespace qopl_rmf2v
