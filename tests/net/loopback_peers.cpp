/*
 * Provides the peers that network tests talk to over loopback: a server on a thread of the test
 * program, a port that refuses connections, and the demo service as a child process. The threaded
 * server records each request before its handler answers, and one mutex guards both that record
 * and the teardown flag. Both servers take a port picked by the system, and their destructors stop
 * them.
 */
#include "tests/net/loopback_peers.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace lateryn::test {

ServerThread::ServerThread(demo::HttpHandler handler) : handler_(std::move(handler)) {
  auto server = demo::LoopbackHttpServer::listen(0, demo::ServerLimits{.io_timeout = std::chrono::seconds(5)});
  if (!server) throw std::runtime_error(server.error());
  server_ = std::move(*server);
  thread_ = std::thread([this] {
    server_->serve([this](const demo::HttpRequest& request) {
      {
        // Released before the handler runs: a handler that calls hold_until_teardown takes the
        // same mutex and would otherwise deadlock.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      return handler_(request);
    });
  });
}

ServerThread::~ServerThread() {
  {
    std::lock_guard lock(mutex_);
    tearing_down_ = true;
  }
  // Held handlers must be let go before the join, which would otherwise wait for them forever.
  released_.notify_all();
  server_->stop();
  thread_.join();
}

std::vector<demo::HttpRequest> ServerThread::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ServerThread::hold_until_teardown() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return tearing_down_; });
}

// Binding to port 0 makes the system pick a free port. Nothing ever listens on it, so connecting
// is refused.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

namespace {

std::vector<std::string> service_arguments(const std::vector<std::string>& extra) {
  std::vector<std::string> arguments = {"--port", "0"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

}  // namespace

DemoServiceProcess::DemoServiceProcess(const std::vector<std::string>& extra_arguments)
    : process_(LATERYN_DEMO_SERVICE, service_arguments(extra_arguments)) {
  // The first line names the address: "... listening on http://127.0.0.1:PORT".
  const std::string line = process_.read_line();
  const std::size_t colon = line.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("demo service did not report its port: " + line);
  port_ = static_cast<std::uint16_t>(std::strtoul(line.c_str() + colon + 1, nullptr, 10));
}

DemoServiceProcess::~DemoServiceProcess() {
  // An exception leaving a destructor would end the program, so a failed stop is only printed.
  try {
    std::cerr << process_.stop().err;
  } catch (const std::exception& stuck) {
    std::cerr << stuck.what() << "\n";
  }
}

}  // namespace lateryn::test
