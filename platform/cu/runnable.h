// Runnable threads: a derived class gives run(); start(argument) runs it on a new thread.
//
// Before run, the new thread calls handleSyncSignals (default: nothing). An exception that
// escapes run is traced (the platform trace, else standard error), handed to handleException
// (default returns 0) and ends the thread, not the process. syncStop() sets the stop flag that
// bodies poll with stopRequested() and waits for the thread to end; a body blocked elsewhere
// must be woken by its owner first (a derived class does that, then calls syncStop). A derived
// class whose thread may still run must call syncStop in its own destructor, since run belongs
// to the derived part.
// Threads: start and syncStop from one controlling thread; stopRequested from any.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace qopl_base {

class CRunnable {
 public:
  // Construction values as the daemons pass them: (0, 0, 1, 0). joinable 0 makes a detached
  // thread that syncStop only flags; the others are kept for the record.
  CRunnable(int detachState = 0, int scope = 0, int joinable = 1, int stackSize = 0);
  virtual ~CRunnable();
  CRunnable(const CRunnable&) = delete;
  CRunnable& operator=(const CRunnable&) = delete;

  // Starts run(argument) on a new thread. Returns 0, EBUSY while the thread still runs, or EAGAIN when no thread could be made.
  int start(void* argument);

  virtual void* run(void* argument) = 0;
  // Gets the exception that escaped run (null when it was not a std::exception).
  virtual int handleException(const std::exception* e);
  virtual void handleSyncSignals();

  // Flags the thread to stop and waits until it has ended (from the thread itself: only flags).
  void syncStop();
  bool stopRequested() const { return its_stop.load(std::memory_order_acquire); }
  bool isRunning() const { return its_running.load(std::memory_order_acquire); }
  // What run returned (null until it has, or when an exception ended it).
  void* getResult() const { return its_result; }

 private:
  void body(void* argument);
  void handled(const std::exception* e);

  int its_joinable;
  std::mutex its_mutex;  // guards its_thread
  std::thread its_thread;
  std::atomic<bool> its_stop{false};
  std::atomic<bool> its_running{false};
  void* its_result = nullptr;
};

}  // namespace qopl_base
