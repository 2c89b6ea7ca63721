// lateryn-demo-service: the local delivery service that the desktop program's
// delivery demonstration talks to. Listens on 127.0.0.1 only.

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "jobs/file_io.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "tools/demo-service/delivery_service.hpp"
#include "tools/demo-service/http_server.hpp"

namespace {

constexpr const char* kUsage =
    "usage: lateryn-demo-service [--port N] [--log FILE] [--operator NAME] [--grace SECONDS]\n"
    "\n"
    "Serves the delivery demonstration on http://127.0.0.1:N (default 8787; 0 takes a free port).\n"
    "Capsules whose date comes while the service runs are delivered by the service itself; each\n"
    "such delivery is printed here and recorded in the journal.\n"
    "  --log FILE       after every request, rewrite FILE with the JSON journal of requests received\n"
    "  --operator NAME  the operator name reported by /health\n"
    "  --grace SECONDS  how long a capsule due when registered is left to the registering round\n"
    "                   before the service delivers it itself (default 30)\n";

// Does not own the server: a signal handler receives no context argument, so the object it must
// reach has to be global. It is null until listening succeeds and again after serving ends, and
// the handler then does nothing.
lateryn::demo::LoopbackHttpServer* g_server = nullptr;

// Runs in signal context, so anything reached from here has to stay async-signal-safe.
extern "C" void request_stop(int) {
  if (g_server != nullptr) g_server->stop();
}

// Returns the exit status 2 so that main can report and leave in one statement; a failed listen
// exits with 1 instead.
int usage_error(std::string_view message) {
  std::fprintf(stderr, "lateryn-demo-service: %.*s\n\n%s", static_cast<int>(message.size()), message.data(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Request bodies of up to 224 MiB come and go. The allocator would by
  // default raise its threshold for giving blocks their own mapping to 32 MiB
  // after the first large one, and the blocks below it would be kept in
  // thread arenas once freed; a fixed threshold returns every block of 1 MiB
  // or more to the system as soon as a request is done with it.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  unsigned long port = 8787;
  std::string log_path;
  lateryn::demo::ServiceOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) return usage_error("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      port = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port > 65535) return usage_error("--port takes a number 0-65535");
    } else if (arg == "--log") {
      log_path = value;
    } else if (arg == "--operator") {
      options.operator_name = value;
    } else if (arg == "--grace") {
      char* end = nullptr;
      const long grace = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || grace < 0 || grace > 86400) return usage_error("--grace takes 0-86400 seconds");
      options.auto_delivery_grace_seconds = grace;
    } else {
      return usage_error("unknown option " + std::string(arg));
    }
  }

  // The health check is answered however many registrations are under way.
  auto server = lateryn::demo::LoopbackHttpServer::listen(
      static_cast<std::uint16_t>(port), lateryn::demo::ServerLimits{.max_body_bytes = lateryn::demo::kMaxRegistrationBody,
                                                                    .reserved_paths = {"/health"}});
  if (!server) {
    std::fprintf(stderr, "lateryn-demo-service: %s\n", server.error().c_str());
    return 1;
  }
  g_server = server->get();
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Whoever started us may stop reading our output; that must not end the service.
  std::signal(SIGPIPE, SIG_IGN);

  lateryn::demo::DeliveryService service(std::move(options));
  std::printf("lateryn-demo-service listening on http://127.0.0.1:%u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);

  // Connections are answered on threads of their own; the service itself
  // takes one call at a time.
  std::mutex service_mutex;
  const auto write_journal = [&] {
    if (log_path.empty()) return;
    const std::string journal = lateryn::write_pretty_json(service.journal());
    if (!lateryn::jobs::write_file_replacing(log_path, lateryn::as_bytes(journal))) {
      std::fprintf(stderr, "lateryn-demo-service: cannot write %s\n", log_path.c_str());
    }
  };

  // Once a second, deliver what came due while nobody asked.
  std::condition_variable stopping;
  bool stopped = false;
  std::thread courier([&] {
    std::unique_lock lock(service_mutex);
    while (!stopping.wait_for(lock, std::chrono::seconds(1), [&] { return stopped; })) {
      const auto delivered = service.deliver_overdue();
      for (const auto& d : delivered) {
        std::printf("доставлено: %s → %s (путь «%s», выплата %s)\n", d.capsule_id.c_str(), d.recipient_email.c_str(),
                    d.path.c_str(), d.paid ? "проведена" : "отклонена");
      }
      if (!delivered.empty()) {
        std::fflush(stdout);
        write_journal();
      }
    }
  });

  (*server)->serve([&](const lateryn::demo::HttpRequest& request) {
    std::lock_guard lock(service_mutex);
    lateryn::demo::HttpReply reply = service.handle(request);
    write_journal();
    return reply;
  });
  {
    std::lock_guard lock(service_mutex);
    stopped = true;
  }
  stopping.notify_all();
  courier.join();
  g_server = nullptr;
  return 0;
}
