#include "quotes/pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace moravik {
namespace {

struct QuotePool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  std::size_t threads = 0;
  std::size_t idle = 0;

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      ready.wait(lock, [this] { return !tasks.empty(); });
      --idle;
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }
};

// Never destroyed: a fetch may still be waiting on the network when the process ends,
// and its thread must not find the pool gone.
QuotePool& pool() {
  static auto* instance = new QuotePool;
  return *instance;
}

}  // namespace

void run_on_quote_pool(std::function<void()> task) {
  QuotePool& p = pool();
  bool start_thread = false;
  {
    std::lock_guard lock(p.mutex);
    p.tasks.push_back(std::move(task));
    // Threads start only when a task finds none idle, and never more than the bound.
    if (p.idle < p.tasks.size() && p.threads < kQuoteFetchesAtOnce) {
      ++p.threads;
      start_thread = true;
    }
  }
  if (start_thread) {
    try {
      std::thread([&p] { p.serve(); }).detach();
    } catch (...) {
      // The task waits for a thread that exists or a later start.
      std::lock_guard lock(p.mutex);
      --p.threads;
    }
  }
  p.ready.notify_one();
}

}  // namespace moravik
