#pragma once
// A small blocking HTTP client over libcurl: one easy handle per client, so
// the requests of one client share connections. TLS peers are always
// verified; redirects are never followed.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lateryn/base/result.hpp"

namespace lateryn::net {

struct HttpSettings {
  // Zero leaves the connection phase bounded by the request limit alone.
  std::chrono::milliseconds connect_timeout{0};
  // Connection, sending and receiving together.
  std::chrono::milliseconds request_limit{8000};
  // The schemes the client may speak, comma-separated ("https", "http,https").
  std::string protocols = "https";
  // Loopback services are reached directly, whatever proxy the environment names.
  bool bypass_proxy = false;
  // A larger body is refused as unreadable rather than held in memory.
  std::size_t max_body_bytes = 1 << 20;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Why a request gave no complete response.
struct HttpFailure {
  // 0 when no response status arrived (connection refused, time-out before
  // the headers, ...); otherwise the status of a response whose body then
  // could not be read.
  long status = 0;
  // The client's own words, e.g. "Operation timed out after 8001 milliseconds
  // with 0 bytes received".
  std::string description;
};

// The host part of a URL as the client would read it (a missing scheme is
// taken as http; an IPv6 address keeps its brackets); nothing when the URL
// cannot be parsed.
std::optional<std::string> url_host(const std::string& url);

class HttpClient {
 public:
  explicit HttpClient(HttpSettings settings);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Any status counts as a response here; callers decide what a failing one means.
  Expected<HttpResponse, HttpFailure> get(const std::string& url);
  // POST with "Content-Type: application/json".
  Expected<HttpResponse, HttpFailure> post_json(const std::string& url, std::string_view body);

 private:
  struct Handle;
  Expected<HttpResponse, HttpFailure> perform(const std::string& url, const std::string_view* json_body);

  HttpSettings settings_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace lateryn::net
