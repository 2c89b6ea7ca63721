#pragma once
// A minimal HTTP/1.1 server for loopback use: it listens on 127.0.0.1 only,
// reads requests with a Content-Length body and answers each with a JSON
// body, closing the connection afterwards. It serves the desktop program's
// delivery client and the tests' stand-ins for drand relays; it is not meant
// for anything facing a network.
//
// Slow clients cannot hold it up. The accepting thread reads the request
// heads of all new connections at once, without blocking, each under a
// deadline of a few seconds; a head that does not end in time is answered
// 408 and dropped, and when too many heads are pending the longest-waiting
// one makes room for a newcomer. Only a complete head takes one of a bounded
// number of request slots, each a thread of its own that reads the body
// (which must keep up a minimum rate), calls the handler and writes the
// answer. Bodiless requests for a few named paths (the demo service's
// /health) have slots of their own, so they are answered however busy the
// others are.
//
// A web page in the user's browser can reach a loopback port too, so the
// server answers only requests addressed to this machine by name (Host
// 127.0.0.1, localhost or [::1] with the server's port: a rebound DNS name
// does not pass) and refuses any request that a page of another origin sent
// (an Origin header other than the server's own loopback origins).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/base/result.hpp"

namespace lateryn::demo {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // before "?"
  std::string query;   // after "?", may be empty
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

struct ServerLimits {
  std::size_t max_header_bytes = 16 * 1024;
  // The demo service raises this to admit capsule files.
  std::size_t max_body_bytes = 1024 * 1024;
  // From the connection's acceptance until the blank line that ends its head.
  std::chrono::milliseconds head_timeout{5000};
  // Connections whose heads are read at the same time; one more makes the
  // longest-waiting of them go.
  std::size_t max_pending_heads = 128;
  // Once body_grace has passed, a body must have arrived at this average
  // rate at least (0: no floor); a client trickling it is dropped.
  std::size_t min_body_bytes_per_second = 1024 * 1024;
  std::chrono::milliseconds body_grace{5000};
  // A client that stalls this long while its body is read or its answer
  // written is dropped.
  std::chrono::milliseconds io_timeout{10000};
  // And whatever it does, a connection is dropped after this long.
  std::chrono::milliseconds connection_limit{60000};
  // Requests answered at the same time; one more is told 503 at once.
  std::size_t max_connections = 16;
  // Bodiless requests for these paths have slots of their own besides the
  // others, so that they are answered while those are all taken.
  std::vector<std::string> reserved_paths{};
  std::size_t reserved_connections = 4;
};

class LoopbackHttpServer {
 public:
  // Listens on 127.0.0.1:port; port 0 takes any free port. The error is the
  // operating system's description of the failing call.
  static Expected<std::unique_ptr<LoopbackHttpServer>, std::string> listen(std::uint16_t port,
                                                                           ServerLimits limits = {});
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  ~LoopbackHttpServer();

  std::uint16_t port() const { return port_; }

  // Accepts connections until stop() and answers each request on a thread of
  // its own; the handler may be called from several threads at once. Returns
  // once every connection has ended (those still reading are cut off).
  void serve(const HttpHandler& handler);
  // Makes serve() return. Safe from any thread and from a signal handler.
  void stop();

  // Whether a Host header names this server: 127.0.0.1, localhost or [::1]
  // (any letter case) followed by ":" and the port.
  static bool is_own_host(std::string_view host, std::uint16_t port);
  // Whether an Origin header is one of this server's own: "http://" and an own host.
  static bool is_own_origin(std::string_view origin, std::uint16_t port);

 private:
  struct PendingHead;  // a connection whose request head is being read
  struct Admitted;     // a request whose head has been read and accepted

  LoopbackHttpServer(int listen_fd, int wake_read, int wake_write, std::uint16_t port, ServerLimits limits);
  // Reads what has come of a pending head; false once the connection is
  // done with (answered, refused or closed).
  bool read_head(PendingHead& pending, const HttpHandler& handler);
  // Checks a complete head and hands the request to a slot, or refuses it.
  void admit(PendingHead& pending, std::size_t head_end, const HttpHandler& handler);
  // On the request's own thread: the body, the handler, the answer.
  void answer(Admitted& request, const HttpHandler& handler);

  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::uint16_t port_;
  ServerLimits limits_;

  std::mutex mutex_;
  std::condition_variable ended_;
  std::set<int> open_connections_;  // the sockets being answered
  std::size_t reserved_open_ = 0;    // how many of them hold a reserved slot
};

// "OK", "Not Found", ... for the statuses the service uses.
const char* reason_phrase(int status);

}  // namespace lateryn::demo
