// When the user last did something, as the backend sees it: the clock of its own idle
// lock, a safety net beside the page's for a closed browser tab or a frozen page.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace moravik {

class ActivityClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  ActivityClock() : clock_(&std::chrono::steady_clock::now), last_(clock_()) {}
  ActivityClock(const ActivityClock&) = delete;
  ActivityClock& operator=(const ActivityClock&) = delete;

  // For tests, which move time by hand instead of waiting minutes; starts the count anew.
  void use_clock(Clock clock) {
    const std::lock_guard guard(mutex_);
    clock_ = std::move(clock);
    last_ = clock_();
  }

  // The user did something now.
  void touch() {
    const std::lock_guard guard(mutex_);
    last_ = clock_();
  }

  std::chrono::steady_clock::duration idle_for() const {
    const std::lock_guard guard(mutex_);
    return clock_() - last_;
  }

 private:
  mutable std::mutex mutex_;
  Clock clock_;
  TimePoint last_;
};

}  // namespace moravik
