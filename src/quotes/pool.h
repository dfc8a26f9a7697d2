// Quote fetches wait on the network, for up to the fetch's whole timeout when the
// service stalls. They run on threads of their own, at most kQuoteFetchesAtOnce at a
// time and the rest in order of arrival, so that however many are asked for, they never
// hold the threads that answer the other commands.
#pragma once

#include <cstddef>
#include <functional>

namespace moravik {

inline constexpr std::size_t kQuoteFetchesAtOnce = 4;

// Queues the task; it runs on one of the pool's threads. Safe from any thread.
void run_on_quote_pool(std::function<void()> task);

}  // namespace moravik
