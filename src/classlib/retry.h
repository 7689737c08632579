// Trying again while something is held by another: the one way the file
// operations wait, for an open that another opener holds off and for a cut
// that waits for other processes to close the file.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace quillmark {

// Calls `call`, a system call that gives a negative result and errno on
// failure, again for as long as a signal handler interrupted it (EINTR).
template <typename Call>
auto RetryOnSignal(Call call) {
  decltype(call()) rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// The first pause between tries, and the longest: short enough that a
// hold of a moment costs little, long enough that one held for minutes
// costs a few system calls a second.
inline constexpr auto kFirstRetryPause = std::chrono::milliseconds(2);
inline constexpr auto kLongestRetryPause = std::chrono::milliseconds(250);

// Calls `again` after pauses that double from kFirstRetryPause up to
// kLongestRetryPause, until it returns true (done, or a failure that no
// wait mends), `wait` has passed, or `giveUp` (when given and set) says
// so between tries. True when `again` ended it. The caller has made the
// first try itself.
template <typename Again>
bool RetryWithGrowingPauses(std::chrono::milliseconds wait, const std::function<bool()>* giveUp,
                            Again again) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  std::chrono::milliseconds pause = kFirstRetryPause;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline || (giveUp != nullptr && *giveUp && (*giveUp)())) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    if (again()) return true;
    pause = std::min(pause * 2, kLongestRetryPause);
  }
}

}  // namespace quillmark
