#include "tests/net/loopback_peers.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace lateryn::testing {

ServerThread::ServerThread(demo::HttpHandler handler) : handler_(std::move(handler)) {
  auto server = demo::LoopbackHttpServer::listen(0, demo::ServerLimits{.io_timeout = std::chrono::seconds(5)});
  if (!server) throw std::runtime_error(server.error());
  server_ = std::move(*server);
  thread_ = std::thread([this] {
    server_->serve([this](const demo::HttpRequest& request) {
      {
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

DemoServiceProcess::DemoServiceProcess(std::vector<std::string> extra_arguments) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> arguments = {LATERYN_DEMO_SERVICE, "--port", "0"};
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  // The first line names the address: "... listening on http://127.0.0.1:PORT".
  FILE* stream = ::fdopen(out[0], "r");
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, stream) != nullptr;
  std::fclose(stream);
  const std::string text = got ? line : "";
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("demo service did not report its port: " + text);
  port_ = static_cast<std::uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 10));
}

DemoServiceProcess::~DemoServiceProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lateryn-net-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace lateryn::testing
