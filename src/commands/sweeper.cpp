/*
 * A background thread alternates timed waits and idle checks until the destructor wakes and joins
 * it.
 */
#include "commands/sweeper.h"

namespace moravik {

IdleSweeper::IdleSweeper(AppState& state, std::chrono::milliseconds period) {
  thread_ = std::thread([this, &state, period] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
      lock.unlock();
      lock_if_idle(state);
      lock.lock();
    }
  });
}

IdleSweeper::~IdleSweeper() {
  {
    // Without the mutex, the flag could change between the waiter's check and its sleep, losing
    // the notify.
    const std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

}  // namespace moravik
