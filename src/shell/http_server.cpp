/*
 * Serves HTTP on the loopback interface with one poll loop, which owns the sockets and buffers,
 * and a set of worker threads, which run the handler. The loop reads a request into its
 * connection's buffer, parses it and queues a pointer to it; a worker answers by adding to a list
 * under the mutex and waking the loop through an eventfd, and the loop writes the answer. While a
 * request is being handled the loop leaves its connection alone, so the worker can read it without
 * a copy. listen_loopback has to succeed before run, and stop makes run return once the workers
 * are done.
 */
#include "shell/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

namespace moravik {

using Clock = std::chrono::steady_clock;

namespace {

// After an answer that ends the connection, what the client still sends is read and
// dropped for this long, so that closing with unread bytes does not reset the
// connection before the client has read the answer.
constexpr std::chrono::milliseconds kDrainTime{2'000};
// drain reads until the socket is empty without looking at the deadline, so this cap is what ends
// it for a client that sends as fast as it is read.
constexpr std::size_t kDrainMaxBytes = std::size_t{4} << 20;
// The most asked of one recv, and the smallest block a WipedBuffer allocates.
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Bytes received on one connection. They may hold a password: the old block is wiped
// whenever the buffer grows, and each request once it is answered.
class WipedBuffer {
 public:
  WipedBuffer() = default;
  ~WipedBuffer() { release(); }
  // A copy would put the bytes in a second place, or free the same block twice.
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }
  // Received bytes are written at end() and then counted with grow(); reserve_more must have made
  // the room first.
  char* end() { return data_ + size_; }
  void grow(std::size_t count) { size_ += count; }

  // Makes room for `more` bytes after the present ones, at least doubling the block: a full
  // 16384-byte block asked for 1 more becomes 32768. It does not use realloc, which may free the
  // old block unwiped. Views into the old block are invalid afterwards.
  void reserve_more(std::size_t more) {
    if (capacity_ - size_ >= more) return;
    const std::size_t capacity = std::max({capacity_ * 2, size_ + more, kReadChunk});
    auto* fresh = static_cast<char*>(std::malloc(capacity));
    if (fresh == nullptr) throw std::bad_alloc();
    const std::size_t size = size_;
    if (size > 0) std::memcpy(fresh, data_, size);
    release();
    data_ = fresh;
    size_ = size;
    capacity_ = capacity;
  }

  // Wipes the first `count` bytes; what follows them moves to the front.
  void consume(std::size_t count) {
    // With 7 bytes held and 5 consumed, the last 2 move to the front and the 5 bytes after them
    // are wiped.
    count = std::min(count, size_);
    const std::size_t rest = size_ - count;
    if (rest > 0) std::memmove(data_, data_ + count, rest);
    // Every byte of the consumed part is now either overwritten or in the stale tail.
    if (count > 0) OPENSSL_cleanse(data_ + rest, count);
    size_ = rest;
    // An idle connection thus keeps no block between requests.
    if (size_ == 0) release();
  }

 private:
  void release() {
    if (data_ != nullptr) {
      // The whole capacity is wiped, not just the bytes in use.
      OPENSSL_cleanse(data_, capacity_);
      std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A connection goes from Reading to Handling to Writing, then back to Reading for the next request
// or on to Draining. A refusal goes from Reading straight to Writing. Only the loop's thread
// changes the phase.
enum class Phase { Reading, Handling, Writing, Draining, Closed };

struct Connection {
  int fd = -1;
  std::uint64_t id = 0;
  Phase phase = Phase::Reading;
  // Set on accept, on return to Reading and at the start of Draining; among connections at the
  // same stage, make_room gives up the one with the oldest time.
  Clock::time_point waiting_since;
  // When the present phase is given up. It is not looked at while a worker handles the request.
  Clock::time_point deadline;
  WipedBuffer in;
  std::size_t scanned = 0;     // bytes of `in` already searched for the end of the head
  std::size_t head_bytes = 0;  // 0 until the head is in
  HttpFraming framing;
  // Its views point into `in`, so that block must neither move nor be wiped while a worker may
  // read the request.
  HttpRequest request;
  std::string out;
  std::size_t written = 0;
  bool close_after_write = false;
  std::size_t drained = 0;

  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

class HttpServerCore {
 public:
  HttpServerCore(HttpLimits limits_in, HttpHandler handler_in, HttpRefusal refusal_in)
      : limits(std::move(limits_in)), handler(std::move(handler_in)), refusal(std::move(refusal_in)) {
    // A failure leaves -1, which listen_loopback reports.
    wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~HttpServerCore() {
    if (wake_fd >= 0) ::close(wake_fd);
    if (listen_fd >= 0) ::close(listen_fd);
  }

  void wake() noexcept {
    const std::uint64_t one = 1;
    // The result can be ignored: the write would fail on a full counter, but then the descriptor
    // is readable already and the loop wakes anyway.
    [[maybe_unused]] const ssize_t ignored = ::write(wake_fd, &one, sizeof one);
  }

  void answer(std::uint64_t connection, HttpResponse response) {
    {
      std::lock_guard lock(mutex);
      // Once the loop has ended nobody would write the answer, so it is dropped.
      if (closed) return;
      answered.emplace_back(connection, std::move(response));
    }
    wake();
  }

  void run();

  const HttpLimits limits;
  // Several workers call this at the same time, so it has to stand concurrent calls.
  const HttpHandler handler;
  // Called from the loop's thread and, when a handler throws, from a worker.
  const HttpRefusal refusal;
  int wake_fd = -1;
  int listen_fd = -1;
  std::atomic<bool> stopping{false};
  // Weak, because a shared pointer to itself would keep the core alive for good.
  std::weak_ptr<HttpServerCore> self;

 private:
  void work();
  void accept_all();
  void make_room();
  void on_readable(Connection& c);
  bool advance(Connection& c);
  void refuse(Connection& c, int status);
  void start_write(Connection& c, const HttpResponse& response);
  void write_some(Connection& c);
  void drain(Connection& c);
  void take_answers();
  // The entry stays in the map as Closed, since callers and the loop's owners list still refer to
  // it; run or make_room erases it later.
  void close(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.phase = Phase::Closed;
  }

  // Guards jobs, answered and closed. The connections belong to the loop's thread alone and need
  // no lock.
  std::mutex mutex;
  std::condition_variable work_ready;
  // The pointers stay good because each Connection has its own heap block and is not erased while
  // in Handling.
  std::deque<std::pair<const HttpRequest*, std::uint64_t>> jobs;
  std::vector<std::pair<std::uint64_t, HttpResponse>> answered;
  bool closed = false;

  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
  // Ids are not reused, as descriptors are, so an answer for a connection that is gone cannot
  // reach a newer one.
  std::uint64_t next_id = 1;
  // make_room's lists, kept for their memory.
  std::vector<HttpConnectionView> views;
  std::vector<Connection*> candidates;
};

void HttpReply::send(HttpResponse response) const {
  core_->answer(connection_, std::move(response));
}

void HttpServerCore::work() {
  for (;;) {
    std::pair<const HttpRequest*, std::uint64_t> job;
    {
      std::unique_lock lock(mutex);
      work_ready.wait(lock, [this] { return closed || !jobs.empty(); });
      // Comes before the queue is looked at, so jobs still waiting at shutdown are not started.
      if (closed) return;
      job = jobs.front();
      jobs.pop_front();
    }
    HttpReply reply(self.lock(), job.second);
    // An exception leaving a thread would end the process. The refusal gets an empty request
    // because the handler may have answered before it threw, and the loop may by then be clearing
    // the real one.
    try {
      handler(*job.first, reply);
    } catch (...) {
      // Nothing was sent, or the answer already taken makes this one ignored.
      HttpResponse failure = refusal(500, HttpRequest{});
      failure.close_connection = true;
      reply.send(std::move(failure));
    }
  }
}

// Picks by stage first, then by the longest wait: of two at the same stage, waiting 3 and 9
// seconds, the second goes. The result is empty when there are no connections or all are being
// answered.
std::optional<std::size_t> connection_to_drop(std::span<const HttpConnectionView> connections) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const HttpConnectionView& c = connections[i];
    if (c.stage == HttpConnectionStage::Answering) continue;
    if (!chosen) {
      chosen = i;
      continue;
    }
    const HttpConnectionView& best = connections[*chosen];
    // The stages are listed in the order in which they give way.
    if (c.stage < best.stage || (c.stage == best.stage && c.waiting_since < best.waiting_since)) chosen = i;
  }
  return chosen;
}

namespace {

HttpConnectionStage stage_of(const Connection& c) {
  switch (c.phase) {
    case Phase::Reading:
      return c.head_bytes == 0 ? HttpConnectionStage::AwaitingHead : HttpConnectionStage::AwaitingBody;
    case Phase::Handling:
    case Phase::Writing:
      return HttpConnectionStage::Answering;
    case Phase::Draining:
    case Phase::Closed:
      break;
  }
  return HttpConnectionStage::Answered;
}

}  // namespace

// Ends because each round either removes the chosen connection or moves it to a later stage. It
// may return without having made room, when all the others are being answered, so the caller has
// to look again.
void HttpServerCore::make_room() {
  // A connection accepted a moment ago may already hold a whole request that this thread
  // has not read yet, while a flood of new connections goes on arriving. So what the
  // chosen one has sent is read before it goes: if that completes its request, it is
  // answered and another is chosen. Read out, it is closed with nothing unread, which
  // ends it plainly rather than with a reset.
  for (;;) {
    views.clear();
    candidates.clear();
    // Both lists are filled in one pass, so an index chosen from views names the same connection
    // in candidates.
    for (auto& [id, c] : connections) {
      views.push_back({stage_of(*c), c->waiting_since});
      candidates.push_back(c.get());
    }
    const std::optional<std::size_t> chosen = connection_to_drop(views);
    if (!chosen) return;
    Connection& c = *candidates[*chosen];
    const HttpConnectionStage before = views[*chosen].stage;
    if (c.phase == Phase::Reading) {
      on_readable(c);
    } else if (c.phase == Phase::Draining) {
      drain(c);
    }
    // An unchanged stage means that what was read did not complete the head or the body, so this
    // one goes. If the stage changed, the choice is made afresh.
    if (c.phase == Phase::Closed || stage_of(c) == before) {
      connections.erase(c.id);
      return;
    }
  }
}

void HttpServerCore::accept_all() {
  for (;;) {
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // Out of descriptors, the new connection stays in the listen queue; poll reports it again in
      // the next round, when one may have been freed.
      if (errno == EMFILE || errno == ENFILE) make_room();
      return;
    }
    if (connections.size() >= limits.max_connections) make_room();
    // Still full, so the newcomer is turned away rather than one that is being answered.
    if (connections.size() >= limits.max_connections) {
      ::close(fd);
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = next_id++;
    c->waiting_since = Clock::now();
    // The time runs from the accept, so a client that sends nothing is closed as well.
    c->deadline = c->waiting_since + limits.request_deadline;
    connections.emplace(c->id, std::move(c));
  }
}

void HttpServerCore::on_readable(Connection& c) {
  while (c.phase == Phase::Reading) {
    // While the head is awaited, up to one byte over its limit may be read: with 65536 bytes held
    // of 65536 allowed, want is 1, and that byte lets advance refuse with 431. For a body it is
    // exactly what is missing, so a request that follows stays in the socket.
    std::size_t want = c.head_bytes == 0
                           ? limits.max_head_bytes + 1 - std::min(c.in.size(), limits.max_head_bytes)
                           : c.head_bytes + c.framing.content_length - c.in.size();
    want = std::min(want, kReadChunk);
    if (want == 0) return;
    c.in.reserve_more(want);
    const ssize_t got = ::recv(c.fd, c.in.end(), want, 0);
    // The client has ended its side; a request it left unfinished gets no answer.
    if (got == 0) return close(c);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) close(c);
      return;
    }
    c.in.grow(static_cast<std::size_t>(got));
    if (!advance(c)) return;
  }
}

// Moves a connection on with what it has received. False once it stops reading.
bool HttpServerCore::advance(Connection& c) {
  if (c.head_bytes == 0) {
    const std::string_view received = c.in.view();
    // The end of the head may be split between two reads. If 100 bytes were searched and end in
    // "\r\n\r", the search resumes at 97 and finds the mark once "\n" arrives.
    const std::size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
    const std::size_t end = received.find("\r\n\r\n", from);
    if (end == std::string_view::npos) {
      c.scanned = received.size();
      // Without a line end so far, all that was received is request line, so it can be refused
      // before the head is complete.
      if (received.find("\r\n") == std::string_view::npos && received.size() > limits.max_line_bytes) {
        refuse(c, 414);
        return false;
      }
      if (received.size() > limits.max_head_bytes) {
        refuse(c, 431);
        return false;
      }
      return true;
    }
    const std::size_t head_bytes = end + 4;
    if (const int status = parse_request_head(received.substr(0, head_bytes), limits, c.request, c.framing);
        status != 0) {
      refuse(c, status);
      return false;
    }
    c.head_bytes = head_bytes;
    // The body gets a full deadline of its own.
    c.deadline = Clock::now() + limits.request_deadline;
    const std::size_t total = head_bytes + c.framing.content_length;
    // With room for the whole request reserved here, the later reads of the body do not move the
    // block.
    if (c.in.capacity() < total) {
      // The request's views must point into the block it will stay in.
      c.in.reserve_more(total - c.in.size());
      // The same bytes have just passed, so the status is not looked at again.
      parse_request_head(c.in.view().substr(0, head_bytes), limits, c.request, c.framing);
    }
    // If the body has arrived already, the client is not waiting for leave to send it.
    if (c.framing.expects_continue && c.in.size() < total) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      [[maybe_unused]] const ssize_t sent = ::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
    }
  }
  const std::size_t total = c.head_bytes + c.framing.content_length;
  if (c.in.size() < total) return true;
  // The buffer may go on past this body with the start of the next request, which consume later
  // moves to the front.
  c.request.body = c.in.view().substr(c.head_bytes, c.framing.content_length);
  // Set before the job is queued: from then on a worker may be reading c.request.
  c.phase = Phase::Handling;
  {
    std::lock_guard lock(mutex);
    jobs.emplace_back(&c.request, c.id);
  }
  work_ready.notify_one();
  return false;
}

// The request given to refusal may be empty or partly filled, depending on how far parsing came.
// The connection must close, because the rest of the request is not read and the start of a next
// one could not be found.
void HttpServerCore::refuse(Connection& c, int status) {
  HttpResponse response = refusal(status, c.request);
  response.close_connection = true;
  c.framing.head_only = false;
  start_write(c, response);
}

void HttpServerCore::start_write(Connection& c, const HttpResponse& response) {
  std::string& out = c.out;
  out.clear();
  out.append("HTTP/1.1 ")
      .append(std::to_string(response.status))
      .append(" ")
      .append(reason_of(response.status));
  out.append("\r\n");
  if (!response.content_type.empty()) {
    out.append("Content-Type: ").append(response.content_type).append("\r\n");
  }
  out.append("Content-Length: ").append(std::to_string(response.body.size())).append("\r\n");
  for (const auto& [name, value] : response.headers) {
    out.append(name).append(": ").append(value).append("\r\n");
  }
  c.close_after_write = response.close_connection || !c.framing.keep_alive;
  if (c.close_after_write) out.append("Connection: close\r\n");
  out.append("\r\n");
  // The answer to a HEAD request still states the length of the body that is left out.
  if (!c.framing.head_only) out.append(response.body);
  c.written = 0;
  c.phase = Phase::Writing;
  // One deadline for the whole answer; it is not extended as parts are sent.
  c.deadline = Clock::now() + limits.write_deadline;
  // Tried at once rather than after the next poll. On return the connection may be closed,
  // draining or already at its next request.
  write_some(c);
}

// Sends until all is out or the socket is full. In the second case the phase stays Writing and the
// next call goes on from `written`: with 600 of 1000 bytes sent, at byte 600.
void HttpServerCore::write_some(Connection& c) {
  while (c.written < c.out.size()) {
    const ssize_t sent = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) close(c);
      return;
    }
    c.written += static_cast<std::size_t>(sent);
  }
  c.out = std::string();
  const Clock::time_point now = Clock::now();
  // Only the sending side is shut, which tells the client that the answer is complete while its
  // own bytes can still be read and dropped.
  if (c.close_after_write) {
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::Draining;
    c.waiting_since = now;
    c.deadline = now + kDrainTime;
    return;
  }
  // Ready for the next request. Bytes of it already in the buffer are not reported by poll again,
  // hence the call to advance at the end.
  c.phase = Phase::Reading;
  c.head_bytes = 0;
  c.scanned = 0;
  c.framing = HttpFraming{};
  c.waiting_since = now;
  c.deadline = now + limits.request_deadline;
  // A pipelined request may already be here in full.
  if (c.in.size() > 0) advance(c);
}

void HttpServerCore::drain(Connection& c) {
  char scrap[kReadChunk];
  for (;;) {
    const ssize_t got = ::recv(c.fd, scrap, sizeof scrap, 0);
    // What is dropped may be the rest of a refused request, so it is wiped too.
    if (got > 0) OPENSSL_cleanse(scrap, static_cast<std::size_t>(got));
    if (got == 0) return close(c);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) close(c);
      return;
    }
    c.drained += static_cast<std::size_t>(got);
    if (c.drained > kDrainMaxBytes) return close(c);
  }
}

void HttpServerCore::take_answers() {
  std::uint64_t count = 0;
  // Resets the wake counter, and must come before the swap. An answer added in between is then
  // taken now and costs one idle round; the other way about, its wake would be lost and it would
  // wait for some other event.
  [[maybe_unused]] const ssize_t ignored = ::read(wake_fd, &count, sizeof count);
  std::vector<std::pair<std::uint64_t, HttpResponse>> ready;
  {
    std::lock_guard lock(mutex);
    // The lock is given up before the answers are written, because start_write can reach advance,
    // which takes the same mutex to queue a pipelined request.
    ready.swap(answered);
  }
  for (auto& [id, response] : ready) {
    auto found = connections.find(id);
    if (found == connections.end() || found->second->phase != Phase::Handling) continue;
    Connection& c = *found->second;
    // The request, a password perhaps, is of no more use.
    c.request = HttpRequest{};
    // Done before start_write, which may reset head_bytes and framing and parse the next request
    // from the front of the buffer.
    c.in.consume(c.head_bytes + c.framing.content_length);
    start_write(c, response);
  }
}

void HttpServerCore::run() {
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < limits.workers; ++i) workers.emplace_back([this] { work(); });

  std::vector<pollfd> polled;
  std::vector<Connection*> owners;
  while (!stopping.load()) {
    polled.clear();
    owners.clear();
    // The listener and the wake descriptor take places 0 and 1, so owners[i] belongs to polled[i +
    // 2].
    polled.push_back({listen_fd, POLLIN, 0});
    polled.push_back({wake_fd, POLLIN, 0});
    Clock::time_point next = Clock::time_point::max();
    for (auto& [id, c] : connections) {
      // Neither polled nor timed: it moves on when its answer is taken.
      if (c->phase == Phase::Handling) continue;
      const short events = c->phase == Phase::Writing ? POLLOUT : POLLIN;
      polled.push_back({c->fd, events, 0});
      owners.push_back(c.get());
      next = std::min(next, c->deadline);
    }
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on 0. A deadline already
      // past gives 0, and a wait over a minute is cut to one, which fits an int.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
    if (stopping.load()) break;

    for (std::size_t i = 0; i < owners.size(); ++i) {
      Connection& c = *owners[i];
      const short events = polled[i + 2].revents;
      if (events == 0) continue;
      // The phase is read again here, as closing or writing changes it; the entries themselves
      // remain until the erase below.
      if (c.phase == Phase::Reading) {
        on_readable(c);
      } else if (c.phase == Phase::Writing) {
        if ((events & (POLLERR | POLLHUP)) != 0 && (events & POLLOUT) == 0) {
          close(c);
        } else {
          write_some(c);
        }
      } else if (c.phase == Phase::Draining) {
        drain(c);
      }
    }
    if (polled[1].revents != 0) take_answers();

    const Clock::time_point now = Clock::now();
    for (auto& [id, c] : connections) {
      // refuse and close change the phase but not the map, so they can be called while it is being
      // walked.
      if (c->phase == Phase::Handling || c->phase == Phase::Closed || c->deadline > now) continue;
      // A request begun but not finished is told 408; a connection with nothing received is closed
      // without a word.
      if (c->phase == Phase::Reading && c->in.size() > 0) {
        refuse(*c, 408);
      } else {
        close(*c);
      }
    }
    std::erase_if(connections, [](const auto& entry) { return entry.second->phase == Phase::Closed; });
    // New connections last, so that making room never removes one listed above.
    if (polled[0].revents != 0) accept_all();
  }

  {
    std::lock_guard lock(mutex);
    // Set under the lock, so that a worker about to wait cannot miss it. The jobs go too, since
    // they point into the connections.
    closed = true;
    jobs.clear();
  }
  work_ready.notify_all();
  // Waits for handlers still running, which may be reading their requests; only then can the
  // connections be destroyed.
  for (auto& worker : workers) worker.join();
  connections.clear();
}

HttpServer::HttpServer(HttpLimits limits, HttpHandler handler, HttpRefusal refusal)
    : core_(std::make_shared<HttpServerCore>(std::move(limits), std::move(handler), std::move(refusal))) {
  // Cannot be done in the core's constructor, where no shared pointer to it exists yet.
  core_->self = core_;
}

HttpServer::~HttpServer() = default;

// Port 0 lets the system choose one; the port returned is the one really bound, read back with
// getsockname. Clients can connect from here on, and wait in the listen queue until run accepts
// them.
std::expected<int, std::string> HttpServer::listen_loopback(int port) {
  if (core_->wake_fd < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  // Lets a restarted server bind its port again while old connections linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Kept before the close, which may change errno.
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  core_->listen_fd = fd;
  return ntohs(address.sin_port);
}

// Blocks until stop is called or poll fails. stopping and closed are not reset, so a server that
// has ended does not serve again.
void HttpServer::run() {
  core_->run();
}

void HttpServer::stop() noexcept {
  // The flag is set before the wake, so the loop sees it when poll returns. No lock is taken.
  core_->stopping.store(true);
  core_->wake();
}

}  // namespace moravik
