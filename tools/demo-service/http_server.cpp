/*
 * Runs an accept loop that hands each connection to a detached thread, which reads one request,
 * checks it, calls the handler and writes one reply. The listening socket must be created first,
 * through the factory that also opens a wake-up pipe; the loop polls both descriptors, so a byte
 * in the pipe ends it. The set of open connections, guarded by the mutex, ties the loop and its
 * threads together: it enforces the connection limit and lets shutdown wait until the last thread
 * is done. Refusals found while parsing leave through the same reply path as the handler's
 * answers.
 */
#include "tools/demo-service/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "jobs/app_error.hpp"

namespace lateryn::demo {
namespace {

std::string lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char holding a byte above 127 can have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// A send may take only part of the bytes, so the view shrinks by what was accepted until nothing
// is left. MSG_NOSIGNAL turns a vanished client into an error return; without it SIGPIPE could end
// the whole process. A send time-out also ends in false.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void send_reply(int fd, const HttpReply& reply) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_phrase(reply.status) + "\r\n";
  head += "Content-Type: " + reply.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (send_all(fd, head)) send_all(fd, reply.body);
}

// The message goes into the JSON text unescaped, so it must hold no quotes, backslashes or control
// characters; the callers here pass fixed literals.
HttpReply error_reply(int status, std::string_view message) {
  std::string body = "{\"error\":\"";
  body.append(message);
  body += "\"}";
  return {status, std::move(body)};
}

// Reads until `buffer` holds at least `size` bytes; false on error, a read
// that waited longer than the socket's time-out, close, or when the
// connection's deadline has passed (a client trickling bytes must not hold
// its thread for ever).
bool read_at_least(int fd, std::string& buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  char chunk[1 << 16];
  while (buffer.size() < size) {
    // The deadline is tested between reads; a recv that is already waiting is bounded by the
    // socket's own time-out instead.
    if (std::chrono::steady_clock::now() > deadline) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Owns one descriptor and closes it at scope end. Copying is disabled because two owners would
// close the same number twice, and by then it could belong to another connection.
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
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Until release() hands the descriptor to the server object, the local Socket closes it on every
// failing return.
Expected<std::unique_ptr<LoopbackHttpServer>, std::string> LoopbackHttpServer::listen(std::uint16_t port,
                                                                                      ServerLimits limits) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return "socket: " + jobs::os_error_text(errno);
  // Lets a restarted server bind its port again while connections of the previous run still linger
  // in TIME_WAIT.
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine only
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return "bind 127.0.0.1:" + std::to_string(port) + ": " + jobs::os_error_text(errno);
  }
  if (::listen(listener.get(), 16) != 0) return "listen: " + jobs::os_error_text(errno);
  // Reads the bound address back, because with port 0 the system picks the number, and the Host
  // and Origin checks need the real one.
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
    : listen_fd_(listen_fd), wake_read_(wake_read), wake_write_(wake_write), port_(port), limits_(limits) {}

// Must run only after serve() has returned, since the loop polls these descriptors and the
// connection threads use the mutex and the set.
LoopbackHttpServer::~LoopbackHttpServer() {
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

// The byte is never read back, so the pipe stays readable: a stop() that comes before serve()
// still makes it return at once, and so does any later serve().
void LoopbackHttpServer::stop() {
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing more to do.
  [[maybe_unused]] const ssize_t ignored = ::write(wake_write_, &byte, 1);
}

void LoopbackHttpServer::serve(const HttpHandler& handler) {
  for (;;) {
    pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
    if ((watched[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::unique_lock lock(mutex_);
    if (open_connections_.size() >= limits_.max_connections) {
      lock.unlock();
      // Told at once, without reading the request: the client may come back.
      Socket refused(fd);
      send_reply(fd, error_reply(503, "too many connections"));
      continue;
    }
    // Entered before the thread starts, so the wait at the end of serve() cannot miss a connection
    // whose thread has not run yet.
    open_connections_.insert(fd);
    lock.unlock();
    try {
      // The handler is captured by reference, which holds because serve() does not return before
      // the set is empty. Locals are destroyed in reverse order, so the lock is released first and
      // the socket closed last: the number leaves the set before the system can give it to a new
      // connection.
      std::thread([this, fd, &handler] {
        Socket connection(fd);
        answer_connection(fd, handler);
        // The last touch of this object: serve() may return as soon as the lock is released.
        std::lock_guard ended(mutex_);
        open_connections_.erase(fd);
        ended_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      std::lock_guard ended(mutex_);
      open_connections_.erase(fd);
      ::close(fd);
    }
  }
  // Connections still reading a request are cut off; a handler already
  // running finishes its answer.
  std::unique_lock lock(mutex_);
  // Shutting down only the read side makes a blocked recv return 0, which ends that thread's
  // reading, while replies can still be written. Holding the mutex guarantees that each number in
  // the set is still open.
  for (const int fd : open_connections_) ::shutdown(fd, SHUT_RD);
  ended_.wait(lock, [this] { return open_connections_.empty(); });
}

bool LoopbackHttpServer::is_own_host(std::string_view host, std::uint16_t port) {
  // The colon is part of the suffix, so for port 8080 "LOCALHOST:8080" passes, while
  // "localhost:18080" and a bare "localhost" do not.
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

void LoopbackHttpServer::answer_connection(int fd, const HttpHandler& handler) {
  timeval timeout{};
  // Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
  timeout.tv_sec = static_cast<time_t>(limits_.io_timeout.count() / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((limits_.io_timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  const auto deadline = std::chrono::steady_clock::now() + limits_.connection_limit;
  std::string buffer;
  std::size_t head_end = std::string::npos;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > limits_.max_header_bytes) return send_reply(fd, error_reply(431, "request head too large"));
    // Asking for one byte more than is held makes each pass wait for new data; a single recv may
    // bring up to 65536 bytes, including the start of the body.
    if (!read_at_least(fd, buffer, buffer.size() + 1, deadline)) return;
  }

  HttpRequest request;
  const std::string_view head = std::string_view(buffer).substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  // Without any space, first_space + 1 wraps to 0 and the second search fails as well, so both
  // positions are npos here.
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return send_reply(fd, error_reply(400, "malformed request line"));
  }
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  const std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);

  // Each pass starts just after the previous line break. The last header has no break after it
  // within head, so line_end becomes npos, the line runs to the end and the loop stops. A repeated
  // name keeps its last value.
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return send_reply(fd, error_reply(400, "malformed header"));
    request.headers[lower(std::string(line.substr(0, colon)))] = trim_spaces(line.substr(colon + 1));
  }

  // Only requests addressed to this machine by name, and none sent by a page
  // of another origin: a browser lets any page send (and, with a rebound DNS
  // name, read) requests to a loopback port.
  const auto host = request.headers.find("host");
  if (host == request.headers.end() || !is_own_host(host->second, port_)) {
    return send_reply(fd, error_reply(403, "the Host header must name this machine's loopback address and port"));
  }
  if (const auto origin = request.headers.find("origin");
      origin != request.headers.end() && !is_own_origin(origin->second, port_)) {
    return send_reply(fd, error_reply(403, "requests from other origins are refused"));
  }

  if (request.headers.contains("transfer-encoding")) {
    return send_reply(fd, error_reply(411, "send the body with a Content-Length"));
  }
  std::size_t body_size = 0;
  if (const auto found = request.headers.find("content-length"); found != request.headers.end()) {
    const std::string& text = found->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), body_size);
    // The whole text must be a number that fits: "12x" stops early, "-1" does not parse as
    // unsigned, and too many digits give a range error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      return send_reply(fd, error_reply(400, "bad Content-Length"));
    }
  }
  // Checked before 100 Continue is sent, so a client that waits for it never starts sending an
  // oversized body.
  if (body_size > limits_.max_body_bytes) return send_reply(fd, error_reply(413, "body too large"));
  if (const auto expect = request.headers.find("expect");
      expect != request.headers.end() && lower(expect->second) == "100-continue") {
    if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
  }
  // The request's fields are copies, but head and request_line point into the buffer and must not
  // be used from here on. What remains is the part of the body that has already arrived.
  buffer.erase(0, head_end + 4);
  if (!read_at_least(fd, buffer, body_size, deadline)) return;
  // Drops bytes beyond the declared length; the connection closes after one reply, so they are not
  // read as another request.
  buffer.resize(body_size);
  request.body = std::move(buffer);

  HttpReply reply;
  try {
    reply = handler(request);
  } catch (const std::exception&) {
    reply = error_reply(500, "internal error");
  }
  send_reply(fd, reply);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace lateryn::demo
