// A thread's watch for another thread's hand-over before it goes to sleep.
#pragma once

#include <thread>

namespace qz {

// Watching pays when the other thread runs on a processor of its own: waking
// a sleeping thread takes longer than the wait. When the two threads share
// one processor (another program keeps the other one busy), the other thread
// cannot hand anything over while this one watches, and every watch is lost
// time. So the watch adapts: it halves each time it ends without the hand-
// over, down to a short probe, and doubles each time the hand-over comes
// while watching, up to about a hundred microseconds.
class SpinWait {
 public:
  // Watches `ready` for the current length of the watch; true as soon as it
  // holds, false when the watch ends first (the caller then sleeps). A
  // hand-over already there costs one look and changes nothing.
  template <typename Ready>
  bool spinUntil(Ready ready) {
    if (ready()) return true;
    for (int i = 0; i < limit_; ++i) {
      pause();
      if (ready()) {
        limit_ = limit_ > kLongest / 2 ? kLongest : limit_ * 2;
        return true;
      }
    }
    limit_ = limit_ / 2 < kShortest ? kShortest : limit_ / 2;
    return false;
  }

  // Looks the watch takes at most, besides the first one.
  int limit() const { return limit_; }

  static constexpr int kLongest = 4096;
  static constexpr int kShortest = 32;

 private:
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  int limit_ = kLongest;
};

}  // namespace qz
