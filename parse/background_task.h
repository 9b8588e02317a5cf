// Work handed to a second thread while the caller goes on with its own, for
// the translation phases that do not depend on each other.
//
// The task must not touch the console or any other state the caller uses
// until `wait` returns; what it has to say it keeps and the caller shows
// afterwards, so that the order of everything written stays the order of a
// run on one thread. When no second thread can be had (one processor, or
// the system refuses a thread), the task simply runs inside `wait`.
#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace qz {

// True on a thread that runs a background task. The out-of-memory handler
// uses it: only the main thread may report and end the run; a task's
// allocation failure is handed back to it as std::bad_alloc.
bool onBackgroundThread();

class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<void()> work);
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;
  // Waits for the task: a caller that leaves early (an exception of its own)
  // never leaves a thread behind.
  ~BackgroundTask();

  // Returns once the task has finished; rethrows what the task threw.
  void wait();

  // Whether the task runs on a thread of its own (else `wait` runs it).
  bool onOwnThread() const { return threaded_; }

 private:
  std::function<void()> work_;
  std::thread thread_;
  std::exception_ptr failure_;
  bool threaded_ = false;
  bool done_ = false;
};

}  // namespace qz
