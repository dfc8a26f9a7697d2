// Runs the backend's idle lock on a timer of its own, so that an application nobody
// sends commands to any more (the browser tab was closed) still locks in time and its
// data key leaves memory then, not at the next command.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/commands.h"

namespace moravik {

class IdleSweeper {
 public:
  explicit IdleSweeper(AppState& state, std::chrono::milliseconds period = std::chrono::seconds(10));
  ~IdleSweeper();
  IdleSweeper(const IdleSweeper&) = delete;
  IdleSweeper& operator=(const IdleSweeper&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace moravik
