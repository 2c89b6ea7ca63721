/*
 * Wraps a libcurl easy handle as a small blocking client, plus a URL host parser. The constructor
 * sets the options that hold for every request; perform sets the rest, runs the transfer and
 * detaches the handle from its local buffers. Replies are gathered by append_body under a size
 * limit. A client has one handle and one error buffer, so it must not be used from two threads at
 * once.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "lateryn_version.hpp"

namespace lateryn::net {
namespace {

// Global setup has to happen once before other libcurl use; call_once makes simultaneous first
// calls from several threads wait for the same run.
void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string* body = nullptr;
  std::size_t limit = 0;
  bool overflowed = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  // A chunk is taken whole or not at all. With a limit of 10 and 8 bytes held, 2 more are accepted
  // and 3 are refused. The flag lets perform tell this stop from other write errors.
  if (sink->body->size() + bytes > sink->limit) {
    sink->overflowed = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body->append(data, bytes);
  return bytes;
}

struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// Parses without connecting. Scheme guessing lets "localhost:8787" work as well as a full URL, and
// an IPv6 host keeps its brackets, which is_loopback_service relies on.
std::optional<std::string> url_host(const std::string& url) {
  initialise_curl_once();
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> host;
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
  }
  curl_free(part);
  curl_url_cleanup(parsed);
  return host;
}

// libcurl writes into error_buffer through a stored pointer, so the buffer lives beside the handle
// on the heap and keeps its address for as long as the handle exists.
struct HttpClient::Handle {
  CURL* curl = curl_easy_init();
  char error_buffer[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {
  initialise_curl_once();
  handle_ = std::make_unique<Handle>();
  CURL* curl = handle_->curl;
  // A constructor has no result to return, so the null handle is kept and each request reports it
  // as a failure.
  if (curl == nullptr) return;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads must not get SIGALRM
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error_buffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, settings_.protocols.c_str());
  // Redirects are not followed; a 3xx answer comes back to the caller as an ordinary response.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // This limit covers the whole transfer, connecting included. The separate connect limit is set
  // only when positive; otherwise libcurl's default applies.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.request_limit.count()));
  if (settings_.connect_timeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  }
  // "*" matches every host, which also overrides proxies set through environment variables.
  if (settings_.bypass_proxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  const std::string user_agent = std::string("Lateryn-Desktop/") + kVersion;  // libcurl keeps a copy
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
}

HttpClient::~HttpClient() = default;

Expected<HttpResponse, HttpFailure> HttpClient::get(const std::string& url) { return perform(url, nullptr); }

Expected<HttpResponse, HttpFailure> HttpClient::post_json(const std::string& url, std::string_view body) {
  return perform(url, &body);
}

// A completed exchange is a response whatever its status, so callers must check for 400 and above
// themselves. HttpFailure means the transfer did not finish.
Expected<HttpResponse, HttpFailure> HttpClient::perform(const std::string& url, const std::string_view* json_body) {
  CURL* curl = handle_->curl;
  if (curl == nullptr) return HttpFailure{0, "the HTTP client could not be created"};

  HttpResponse response;
  BodySink sink{&response.body, settings_.max_body_bytes, false};
  // Clears the message of an earlier request, which could otherwise be reported for this one.
  handle_->error_buffer[0] = '\0';

  std::unique_ptr<curl_slist, HeaderListFree> headers;
  auto add_header = [&headers](const char* line) {
    headers.reset(curl_slist_append(headers.release(), line));
  };
  add_header("Accept: application/json");
  if (json_body != nullptr) {
    add_header("Content-Type: application/json");
    add_header("Expect:");  // send the body at once instead of waiting for "100 Continue"
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so the caller's bytes must stay valid until the transfer
    // ends. The size is given explicitly because a string_view need not end in NUL.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body->data());
  } else {
    // Options persist on the handle, so this also switches it back to GET after an earlier POST.
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  if (!headers) return HttpFailure{0, "out of memory"};
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(curl);
  // Read even after a failure: it stays 0 when no response arrived, which callers use to tell an
  // unreachable server from a broken answer.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle outlives this call; it must not keep pointers into it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

  if (code != CURLE_OK) {
    std::string description;
    // Tested first because libcurl itself would describe this only as a failed write.
    if (sink.overflowed) {
      description = "response body larger than " + std::to_string(settings_.max_body_bytes) + " bytes";
    } else if (handle_->error_buffer[0] != '\0') {
      description = handle_->error_buffer;
    } else {
      description = curl_easy_strerror(code);
    }
    return HttpFailure{status, std::move(description)};
  }
  response.status = status;
  return response;
}

}  // namespace lateryn::net
