#pragma once
// A minimal HTTP/1.1 server for loopback use: it listens on 127.0.0.1 only,
// serves one connection at a time, reads requests with a Content-Length body
// and answers each with a JSON body, closing the connection afterwards. It
// serves the desktop program's delivery client and the tests' stand-ins for
// drand relays; it is not meant for anything facing a network.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/result.hpp"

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
  std::size_t max_body_bytes = 128 * 1024 * 1024;
  // A client that stalls this long while sending or receiving is dropped.
  std::chrono::milliseconds io_timeout{10000};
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

  // Accepts and answers connections one after another until stop().
  void serve(const HttpHandler& handler);
  // Makes serve() return after the connection in hand. Safe from any thread
  // and from a signal handler.
  void stop();

 private:
  LoopbackHttpServer(int listen_fd, int wake_read, int wake_write, std::uint16_t port, ServerLimits limits);
  void answer_connection(int fd, const HttpHandler& handler);

  int listen_fd_;
  int wake_read_;
  int wake_write_;
  std::uint16_t port_;
  ServerLimits limits_;
};

// "OK", "Not Found", ... for the statuses the service uses.
const char* reason_phrase(int status);

}  // namespace lateryn::demo
