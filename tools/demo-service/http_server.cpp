/*
 * Runs an HTTP/1.1 server on the IPv4 loopback address, one request per connection. serve() is a
 * single poll loop that accepts connections and gathers request heads without blocking; a complete
 * head passes through read_head() to admit(), which either refuses it or gives it a detached
 * thread. On that thread answer() reads the body, calls the handler and sends the reply. The loop
 * and the threads share open_connections_ and reserved_open_ under mutex_. stop() ends the loop
 * through a pipe, and serve() returns once the open connections have drained.
 */
#include "tools/demo-service/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "jobs/app_error.hpp"

namespace lateryn::demo {
namespace {

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // Text of blanks alone ends here; substr() with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

using Clock = std::chrono::steady_clock;

// Milliseconds for poll(), rounded up so that a wait never ends early.
int poll_milliseconds(Clock::duration left) {
  // A negative timeout would make poll() wait without end, so a moment already past becomes 0. The
  // cap below keeps a very long wait from turning negative in the cast to int.
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max()));
}

// Waits until the socket is ready for `events` (or has failed); false once
// `deadline` passes first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is worked out anew on each turn, so a wait interrupted by signals still ends
    // at the same deadline.
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, poll_milliseconds(left));
    if (ready < 0 && errno == EINTR) continue;
    // An error or hang-up also counts as ready; the caller's next send() or recv() then reports
    // it.
    return ready > 0;
  }
}

// Sends everything unless the client stops taking bytes for `silence` or
// the connection's `deadline` passes.
bool send_all(int fd, std::string_view bytes, std::chrono::milliseconds silence, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would by default end the whole process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The silence limit starts afresh each time the send buffer is full, while the deadline
      // stays fixed. A client that keeps taking bytes slowly is thus bounded by the deadline.
      if (!wait_for(fd, POLLOUT, std::min(Clock::now() + silence, deadline))) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string reply_text(const HttpReply& reply) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  text += "Content-Type: " + reply.content_type + "\r\n";
  // Content-Length counts the bytes of the body, which follows the blank line unchanged.
  text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  return text + reply.body;
}

// The message is placed in the JSON text without escaping, so it must contain no quote, backslash
// or control character. The callers here pass fixed texts.
HttpReply error_reply(int status, std::string_view message) {
  std::string body = "{\"error\":\"";
  body.append(message);
  body += "\"}";
  return {status, std::move(body)};
}

// The accepting thread's short answers (refusals), sent without waiting: a
// fresh connection's send buffer takes them whole.
void send_at_once(int fd, const HttpReply& reply) {
  const std::string text = reply_text(reply);
  [[maybe_unused]] const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Reads a body of `size` bytes, `body` holding what came with the head. The
// client must keep up: no pause of `io_timeout`, the connection's
// `deadline`, and past a grace, the minimum average rate.
bool read_body(int fd, std::string& body, std::size_t size, const ServerLimits& limits, Clock::time_point deadline) {
  const auto started = Clock::now();
  // The moment by which more bytes must have come, given what is already held. With a minimum of
  // 1000 bytes a second and a grace of 10 s, 5000 bytes held give 15 s after the start; each
  // further 1000 bytes add a second. Bytes that came with the head count too. A minimum of 0 gives
  // the latest possible time, which the std::min below then passes over.
  const auto floor = [&] {
    if (limits.min_body_bytes_per_second == 0) return Clock::time_point::max();
    const std::chrono::duration<double> due(static_cast<double>(body.size()) /
                                            static_cast<double>(limits.min_body_bytes_per_second));
    return started + limits.body_grace + std::chrono::duration_cast<Clock::duration>(due);
  };
  body.reserve(size);
  char chunk[1 << 16];
  while (body.size() < size) {
    // Asking for no more than is missing keeps body.size() from passing size. A body that came
    // whole with the head, or one of size 0, skips the loop.
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, size - body.size()), MSG_DONTWAIT);
    if (n > 0) {
      body.append(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLIN, std::min({Clock::now() + limits.io_timeout, deadline, floor()}))) return false;
    } else {
      // A return of 0 also ends here: the client closed its side before the promised size was
      // reached.
      return false;
    }
  }
  return true;
}

// Parses a complete request head (without its blank line); the refusal when
// it is malformed.
std::optional<HttpReply> parse_head(std::string_view head, HttpRequest& request) {
  // For "GET /registry?ready=1 HTTP/1.1" this gives the method "GET", the target
  // "/registry?ready=1", the path "/registry" and the query "ready=1". A head without header lines
  // leaves line_end at npos, which takes the whole head as the request line and skips the header
  // loop.
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  // When there is no first space, npos + 1 wraps to 0 and this search finds nothing either; the
  // check below covers both cases.
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return error_reply(400, "malformed request line");
  }
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  const std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);

  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return error_reply(400, "malformed header");
    // Names are stored in lower case, so lookups must use lower case as admit() does. When a
    // header is repeated, its last value stays.
    request.headers[lower(std::string(line.substr(0, colon)))] = trim_spaces(line.substr(colon + 1));
  }
  return std::nullopt;
}

// Owns a file descriptor and closes it on every way out of a scope. Copying is ruled out because
// two owners would close the same number twice, and the second close could hit a descriptor opened
// in between. After release() it holds -1 and closes nothing.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    // The status line still gets a phrase for a code not listed above.
    default: return "Status";
  }
}

// A connection whose request head is still arriving. The descriptor is a plain int with no owner,
// so whoever drops an entry must close it or have passed it on to admit().
struct LoopbackHttpServer::PendingHead {
  int fd;
  Clock::time_point accepted;
  std::string bytes;  // the head so far, perhaps with the start of the body
};

// An accepted request on its way to its thread. The deadline runs from the accept, so time spent
// on the head comes off what is left for the body and the answer.
struct LoopbackHttpServer::Admitted {
  int fd;
  Clock::time_point deadline;  // of the whole connection
  HttpRequest request;         // its body: what came with the head
  std::size_t body_size = 0;
  bool expects_continue = false;
};

Expected<std::unique_ptr<LoopbackHttpServer>, std::string> LoopbackHttpServer::listen(std::uint16_t port,
                                                                                      ServerLimits limits) {
  // The listener is non-blocking so that the accept loop in serve() ends when the queue is empty,
  // rather than holding up the pending heads. Error texts below are built from errno before the
  // Socket's destructor can change it with its close().
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return "socket: " + jobs::os_error_text(errno);
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return "bind 127.0.0.1:" + std::to_string(port) + ": " + jobs::os_error_text(errno);
  }
  // A long queue: clients that reconnect in a burst are not left waiting to retry.
  if (::listen(listener.get(), SOMAXCONN) != 0) return "listen: " + jobs::os_error_text(errno);
  // With port 0 the system picks a free port, so the real number is read back here. The Host and
  // Origin checks compare against it.
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return "getsockname: " + jobs::os_error_text(errno);
  }
  int wake[2];
  // Non-blocking, so that stop() cannot hang on a full pipe.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return "pipe: " + jobs::os_error_text(errno);
  return std::unique_ptr<LoopbackHttpServer>(
      new LoopbackHttpServer(listener.release(), wake[0], wake[1], ntohs(address.sin_port), limits));
}

LoopbackHttpServer::LoopbackHttpServer(int listen_fd, int wake_read, int wake_write, std::uint16_t port,
                                       ServerLimits limits)
    : listen_fd_(listen_fd), wake_read_(wake_read), wake_write_(wake_write), port_(port), limits_(std::move(limits)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

// May be called from another thread than the one in serve(). The loop does not read the byte back,
// so a stop() that comes before serve() still ends it at its first poll.
void LoopbackHttpServer::stop() {
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing more to do.
  [[maybe_unused]] const ssize_t ignored = ::write(wake_write_, &byte, 1);
}

// Runs on the caller's thread until stop() or a failure of poll(). The handler is held by
// reference in the connection threads and must outlive this call, which waits for them.
void LoopbackHttpServer::serve(const HttpHandler& handler) {
  // In the order they were accepted, which is the order of their deadlines.
  std::deque<PendingHead> pending;
  std::vector<pollfd> watched;
  for (;;) {
    // Slot 0 is the listener, slot 1 the wake-up pipe, and pending[i] sits in slot i + 2. Pending
    // must therefore keep its size and order until the loop below has used the results.
    watched.assign({{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}});
    for (const PendingHead& head : pending) watched.push_back({head.fd, POLLIN, 0});
    // The front head has the earliest deadline, so it alone sets the timeout; with no head
    // pending, poll() waits without limit.
    const int timeout =
        pending.empty() ? -1 : poll_milliseconds(pending.front().accepted + limits_.head_timeout - Clock::now());
    if (::poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;

    const auto now = Clock::now();
    std::deque<PendingHead> waiting;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      PendingHead& head = pending[i];
      // False from read_head() means the descriptor is closed or handed over, so the entry must be
      // dropped without another close.
      if (watched[i + 2].revents != 0 && !read_head(head, handler)) continue;
      // Checked after reading, so a head completed in this same turn is still admitted. Incoming
      // bytes do not extend the time: a head trickling in ends here too.
      if (now >= head.accepted + limits_.head_timeout) {
        send_at_once(head.fd, error_reply(408, "the request head did not arrive in time"));
        ::close(head.fd);
        continue;
      }
      waiting.push_back(std::move(head));
    }
    pending = std::move(waiting);

    if ((watched[0].revents & POLLIN) == 0) continue;
    // The bound on accepts per turn lets the loop get back to the pending heads and the wake-up
    // pipe during a burst of connections.
    for (std::size_t taken = 0; taken < limits_.max_pending_heads; ++taken) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) break;
      // A newcomer is always heard: the head waiting longest makes room.
      if (pending.size() >= limits_.max_pending_heads) {
        ::close(pending.front().fd);
        pending.pop_front();
      }
      pending.push_back({fd, Clock::now(), {}});
    }
  }
  for (const PendingHead& head : pending) ::close(head.fd);
  // Connections still reading a request are cut off; a handler already
  // running finishes its answer.
  std::unique_lock lock(mutex_);
  // Shutting down the reading side makes a waiting recv() return 0, so read_body() gives up at
  // once, while replies can still be written.
  for (const int fd : open_connections_) ::shutdown(fd, SHUT_RD);
  // The threads use this object and the handler, so returning earlier would let the caller destroy
  // both under them.
  ended_.wait(lock, [this] { return open_connections_.empty(); });
}

// Takes what has arrived for one head. True means more is needed and the caller keeps the entry;
// false means the descriptor is no longer the caller's.
bool LoopbackHttpServer::read_head(PendingHead& head, const HttpHandler& handler) {
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = ::recv(head.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      ::close(head.fd);
      return false;
    }
    // Only the new bytes (and the three before them) can complete the blank line.
    const std::size_t from = head.bytes.size() < 3 ? 0 : head.bytes.size() - 3;
    head.bytes.append(chunk, static_cast<std::size_t>(n));
    if (const std::size_t end = head.bytes.find("\r\n\r\n", from); end != std::string::npos) {
      admit(head, end, handler);
      return false;
    }
    // Looked at only after the search for the blank line, since the buffer may already hold part
    // of a body, which does not count towards the head's limit.
    if (head.bytes.size() > limits_.max_header_bytes) {
      send_at_once(head.fd, error_reply(431, "request head too large"));
      ::close(head.fd);
      return false;
    }
  }
}

// Takes over the descriptor: each refusal sends its short answer and the Socket closes the
// connection on return. The checks run on the accepting thread, so nothing here may wait for the
// client.
void LoopbackHttpServer::admit(PendingHead& head, std::size_t head_end, const HttpHandler& handler) {
  Socket connection(head.fd);
  const auto refuse = [fd = head.fd](int status, std::string_view message) {
    send_at_once(fd, error_reply(status, message));
  };
  // read_head() finds the blank line before it compares sizes, so a last chunk can complete a head
  // that is over the limit.
  if (head_end > limits_.max_header_bytes) return refuse(431, "request head too large");
  Admitted admitted{head.fd, head.accepted + limits_.connection_limit, {}, 0, false};
  HttpRequest& request = admitted.request;
  if (auto refusal = parse_head(std::string_view(head.bytes).substr(0, head_end), request)) {
    return send_at_once(head.fd, *refusal);
  }

  // Only requests addressed to this machine by name, and none sent by a page
  // of another origin: a browser lets any page send (and, with a rebound DNS
  // name, read) requests to a loopback port.
  const auto host = request.headers.find("host");
  if (host == request.headers.end() || !is_own_host(host->second, port_)) {
    return refuse(403, "the Host header must name this machine's loopback address and port");
  }
  if (const auto origin = request.headers.find("origin");
      origin != request.headers.end() && !is_own_origin(origin->second, port_)) {
    return refuse(403, "requests from other origins are refused");
  }

  if (request.headers.contains("transfer-encoding")) return refuse(411, "send the body with a Content-Length");
  if (const auto found = request.headers.find("content-length"); found != request.headers.end()) {
    const std::string& text = found->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), admitted.body_size);
    // The number must fill the whole value: "12abc" stops at the "a" and is refused, as are a
    // sign, an empty value and a number too large for size_t.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      return refuse(400, "bad Content-Length");
    }
  }
  if (admitted.body_size > limits_.max_body_bytes) return refuse(413, "body too large");
  if (const auto expect = request.headers.find("expect"); expect != request.headers.end()) {
    admitted.expects_continue = lower(expect->second) == "100-continue";
  }
  // Skips the 4 bytes of the blank line: with head_end at 100 the body starts at 104. Bytes beyond
  // the announced size are left out.
  request.body = head.bytes.substr(head_end + 4, admitted.body_size);
  std::string().swap(head.bytes);

  const bool reserved_path = admitted.body_size == 0 &&
                             std::find(limits_.reserved_paths.begin(), limits_.reserved_paths.end(), request.path) !=
                                 limits_.reserved_paths.end();
  bool reserved = false;
  {
    std::lock_guard lock(mutex_);
    // Reserved slots are counted apart, so ordinary traffic cannot use them up. With 8 ordinary
    // and 2 reserved slots, 8 busy ordinary connections still leave room for a bodiless request to
    // a reserved path, which makes 9 open. Once the reserved slots are taken, such a request
    // competes for an ordinary one.
    const std::size_t others = open_connections_.size() - reserved_open_;
    if (reserved_path && reserved_open_ < limits_.reserved_connections) {
      reserved = true;
    } else if (others >= limits_.max_connections) {
      // Told at once: the client may come back.
      return refuse(503, "too many connections");
    }
    // Registered before the thread starts, so that serve() cannot find the set empty while a
    // connection is about to run.
    open_connections_.insert(head.fd);
    if (reserved) ++reserved_open_;
  }
  const int fd = connection.release();
  // Must run before the descriptor is closed. Once closed, its number can be given to a new
  // connection, and erasing it then would remove the newcomer's entry. Notifying under the lock
  // keeps serve() from returning while ended_ is still in use.
  const auto release_slot = [this, fd, reserved] {
    std::lock_guard lock(mutex_);
    open_connections_.erase(fd);
    if (reserved) --reserved_open_;
    ended_.notify_all();
  };
  try {
    std::thread([this, admitted = std::move(admitted), &handler, release_slot]() mutable {
      Socket connection(admitted.fd);
      try {
        answer(admitted, handler);
      } catch (const std::exception&) {
        // No memory for this request's body or answer: it alone is dropped.
      }
      ::shutdown(admitted.fd, SHUT_WR);
      // The last touch of this object: serve() may return as soon as the slot is released.
      release_slot();
    }).detach();
  } catch (const std::system_error&) {
    // The thread could not be started, so the slot and the descriptor, which no Socket owns any
    // more, are given back by hand.
    release_slot();
    ::close(fd);
  }
}

// Runs on the connection's own thread, so the handler can be called by several connections at the
// same time.
void LoopbackHttpServer::answer(Admitted& admitted, const HttpHandler& handler) {
  HttpRequest& request = admitted.request;
  const auto send = [&](std::string_view bytes) {
    return send_all(admitted.fd, bytes, limits_.io_timeout, admitted.deadline);
  };
  // A client that waits for permission gets it here, before the read; without it both sides would
  // wait. It is left out when the body already came with the head.
  if (admitted.expects_continue && request.body.size() < admitted.body_size) {
    if (!send("HTTP/1.1 100 Continue\r\n\r\n")) return;
  }
  if (!read_body(admitted.fd, request.body, admitted.body_size, limits_, admitted.deadline)) {
    // Unless the client went away, it hears why.
    return send_at_once(admitted.fd, error_reply(408, "the request body did not arrive in time"));
  }

  HttpReply reply;
  try {
    reply = handler(request);
  } catch (const std::exception&) {
    // An exception from the handler costs only this request: the client gets a 500 and the server
    // goes on.
    reply = error_reply(500, "internal error");
  }
  send(reply_text(reply));
}

// The port is required and the name is compared whole. For port 8080, "LOCALHOST:8080" passes,
// while "localhost" and "localhost.example:8080" do not.
bool LoopbackHttpServer::is_own_host(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  const std::string name = lower(std::string(host.substr(0, host.size() - suffix.size())));
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool LoopbackHttpServer::is_own_origin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view kScheme = "http://";
  return lower(std::string(origin.substr(0, kScheme.size()))) == kScheme &&
         is_own_host(origin.substr(std::min(kScheme.size(), origin.size())), port);
}

}  // namespace lateryn::demo
