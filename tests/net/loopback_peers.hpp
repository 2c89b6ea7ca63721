#pragma once
// Real peers on loopback for the network tests: an HTTP server on its own
// thread with a handler of the test's choosing (a stand-in drand relay or a
// scripted service), and the demo delivery service program itself.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.hpp"
#include "tools/demo-service/http_server.hpp"

namespace lateryn::test {

class ServerThread {
 public:
  explicit ServerThread(demo::HttpHandler handler);
  ~ServerThread();

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  // The requests answered or being answered so far.
  std::vector<demo::HttpRequest> requests() const;
  // For handlers that stand in for a silent peer: blocks until the server is torn down.
  void hold_until_teardown();

 private:
  std::unique_ptr<demo::LoopbackHttpServer> server_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool tearing_down_ = false;
  std::vector<demo::HttpRequest> requests_;
  demo::HttpHandler handler_;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
std::uint16_t closed_port();

// The lateryn-demo-service program, started on a free port; stopped with
// SIGTERM when the object goes, and what it said on standard error is
// passed on to the test's own.
class DemoServiceProcess {
 public:
  explicit DemoServiceProcess(const std::vector<std::string>& extra_arguments = {});
  ~DemoServiceProcess();

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  pid_t pid() const { return process_.pid(); }

 private:
  Process process_;
  std::uint16_t port_ = 0;
};

}  // namespace lateryn::test
