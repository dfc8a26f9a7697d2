// Quote fetches wait on the network, for up to the fetch's whole timeout when the
// service stalls. They run on threads of their own, at most kQuoteFetchesAtOnce at a
// time and the rest in order of arrival, so that however many are asked for, they never
// hold the threads that answer the other commands. The bound is wide enough that a
// page's refreshes stuck on a stalled service (one every 10 s at the most, each held for
// at most its 20 s time-out) leave threads for a fresh fetch; with kConnectionsPerCall
// connections a fetch, it also bounds the sockets and answer bodies held at once.
#pragma once

#include <cstddef>
#include <functional>

namespace moravik {

inline constexpr std::size_t kQuoteFetchesAtOnce = 16;

// Queues the task; it runs on one of the pool's threads. Safe from any thread.
void run_on_quote_pool(std::function<void()> task);

}  // namespace moravik
