#include "background_task.h"

#include <system_error>
#include <utility>

namespace qz {

namespace {
thread_local bool tBackground = false;
}

bool onBackgroundThread() { return tBackground; }

BackgroundTask::BackgroundTask(std::function<void()> work) : work_(std::move(work)) {
  // A second thread only pays on a machine with a second processor.
  if (std::thread::hardware_concurrency() < 2) return;
  try {
    thread_ = std::thread([this] {
      tBackground = true;
      try {
        work_();
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: the work runs in `wait`.
  }
}

BackgroundTask::~BackgroundTask() {
  if (thread_.joinable()) thread_.join();
}

void BackgroundTask::wait() {
  if (done_) return;
  done_ = true;
  if (thread_.joinable()) {
    thread_.join();
  } else {
    work_();
  }
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace qz
