// Web requests on libcurl's multi interface, pumped by the frame loop.
//
// [SECTION] Download handler, header names, operation
// [SECTION] Manager: the multi handle, running and finished requests, the engine hooks
// [SECTION] Transfer callbacks (body, headers, progress, certificate)
// [SECTION] WebRequest
#include "platform/engine/WebRequest.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"

namespace engine {

const char* NameOf(WebRequestResult r) {
  switch (r) {
    case WebRequestResult::InProgress: return "InProgress";
    case WebRequestResult::Success: return "Success";
    case WebRequestResult::ConnectionError: return "ConnectionError";
    case WebRequestResult::ProtocolError: return "ProtocolError";
    case WebRequestResult::DataProcessingError: return "DataProcessingError";
  }
  return "Unknown";
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Download handler, header names, operation

namespace {
bool SameName(const std::string& a, const std::string& b) { return !HeaderNameLess{}(a, b) && !HeaderNameLess{}(b, a); }

// An HTTP token (RFC 9110 tchar): what a method may be made of.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// The text with control and non-ASCII bytes written as \xNN, for error messages.
std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f)
      out += static_cast<char>(c);
    else
      out += fmt::format("\\x{:02X}", c);
  }
  return out;
}

// An address parsed by curl's URL parser; a reference set on a parsed address resolves against it.
class ParsedUrl {
 public:
  explicit ParsedUrl(const char* url) : u_(curl_url(), &curl_url_cleanup) {
    ok_ = u_ && url && curl_url_set(u_.get(), CURLUPART_URL, url, 0) == CURLUE_OK;
  }
  bool Resolve(const std::string& reference) {
    ok_ = ok_ && curl_url_set(u_.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    return ok_;
  }
  // One part of the address; empty when it has none or was not parsed.
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    std::string out;
    char* v = nullptr;
    if (ok_ && curl_url_get(u_.get(), part, &v, flags) == CURLUE_OK && v) out = v;
    curl_free(v);
    return out;
  }

 private:
  std::unique_ptr<CURLU, void (*)(CURLU*)> u_;
  bool ok_ = false;
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Scheme, host and port of an absolute address (lower case, the port filled in from the scheme);
// empty parts when it cannot be parsed.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

Origin OriginOf(const char* url) {
  ParsedUrl u(url);
  return {Lower(u.Get(CURLUPART_SCHEME)), Lower(u.Get(CURLUPART_HOST)), u.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

// The absolute address a reference (a Location header) names, seen from base; empty when either
// cannot be parsed.
std::string Resolve(const char* base, const std::string& reference) {
  ParsedUrl u(base);
  return u.Resolve(reference) ? u.Get(CURLUPART_URL) : std::string();
}

// The local path a file:// address names (decoded); empty when it cannot be parsed.
std::string FilePathOf(const char* url) { return ParsedUrl(url).Get(CURLUPART_PATH, CURLU_URLDECODE); }

// Curl reports a process out of file descriptors as a failed connect or an unreadable file
// without the cause. When no descriptor can be had right now, that is the cause: its errno.
int OutOfFileHandles() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  return errno == EMFILE || errno == ENFILE ? errno : 0;
}

std::string OutOfFileHandlesText(int err) {
  return fmt::format("out of file handles ({})", std::generic_category().message(err));
}
// A Content-Length larger than this is not reserved up front (the buffer still grows).
constexpr int64_t kMaxReserve = int64_t{1} << 30;
}  // namespace

void DownloadHandler::ReceiveContentLength(int64_t length) {
  if (length > 0 && length <= kMaxReserve) {
    try {
      data_.reserve(data_.size() + static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      // Grows as the bytes arrive instead.
    }
  }
}

bool DownloadHandler::ReceiveData(const uint8_t* data, size_t size) {
  if (disposed_) {
    error_ = "the download handler was disposed";
    return false;
  }
  data_.insert(data_.end(), data, data + size);
  return true;
}

void DownloadHandler::Dispose() {
  disposed_ = true;
  std::vector<uint8_t>().swap(data_);
}

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

bool WebRequestAsyncOperation::isDone() const { return request_->isDone(); }

float WebRequestAsyncOperation::progress() const { return request_->downloadProgress(); }

// ---------------------------------------------------------------------------------------------
// [SECTION] Manager

struct WebRequest::Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string statusLine;
  bool lengthReported = false;
  bool handlerRefused = false;
  bool overCap = false;
  bool abortRequested = false;
  const char* abortText = "Request aborted";
  int certDecision = -1;  // -1 undecided, 0 refused, 1 accepted
  WebRequest* owner = nullptr;
  // Redirects are followed here, hop by hop, not by curl: each hop is checked (no https to http)
  // and the caller's headers go only to the origin they were set for.
  std::string method;                                             // of the current hop (a 303 turns it into GET)
  bool sendBody = false;                                          // the current hop carries the request body
  bool callerHeaders = true;                                      // the caller's headers still go with the request
  Origin origin;                                                  // where the request was sent first
  int redirects = 0;                                              // hops taken
  bool redirectResponse = false;                                  // the answer being received is a redirect to follow
  bool redirectCut = false;                                       // its body was cut off at the first byte (not wanted)
  std::optional<std::chrono::steady_clock::time_point> deadline;  // of `timeout`, over all hops
  // The stall watch: the transfer must move `stallBytes` within `stallLimit` of the window's start;
  // every time it does, the window starts again. Measured here on the steady clock, because the
  // transport samples its own speed only as whole seconds of its clock turn and, with a short limit,
  // fails a transfer whose first bytes come just after such a turn.
  std::chrono::steady_clock::duration stallLimit{};  // zero: no watch
  curl_off_t stallBytes = 0;
  std::optional<std::chrono::steady_clock::time_point> stallWindowStart;
  curl_off_t stallWindowMoved = 0;
  bool stalled = false;
  // A file:// request: the file, opened and checked to be a regular file before the transport
  // reads it through /proc/self/fd (so it reads the file checked, whatever the path names by then).
  int fileFd = -1;
  std::string refusal;  // why the request fails before it starts; empty: it starts

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
    if (fileFd >= 0) ::close(fileFd);
  }
};

struct WebRequestManager {
  CURLM* multi = nullptr;
  std::map<CURL*, std::shared_ptr<WebRequest>> running;
  std::vector<std::shared_ptr<WebRequest>> finished;  // done, handlers not yet run
  // Alive while the engine holding our hooks keeps them (see HookEngine).
  std::weak_ptr<int> hookToken;
  bool inPerform = false;
  bool inCompletions = false;
  bool hopStarted = false;  // a redirect's next hop was added in this Perform

  static WebRequestManager& Get() {
    static WebRequestManager m;
    return m;
  }

  void EnsureMulti() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!multi) multi = curl_multi_init();
    if (!multi) {
      int err = OutOfFileHandles();
      throw std::runtime_error(err ? fmt::format("web request: curl_multi_init failed: {}", OutOfFileHandlesText(err))
                                   : std::string("web request: curl_multi_init failed"));
    }
  }

  // Hooks the pump into the current engine once. The hooks own a token, so a later engine (even
  // one at the same address) is hooked again, and a dying engine never gets a second set.
  void HookEngine() {
    Engine* e = Engine::TryCurrent();
    if (!e || !hookToken.expired()) return;
    auto token = std::make_shared<int>(0);
    hookToken = token;
    e->AddNetworkPump([token] { Get().Pump(); }, [](double seconds) { Get().Service(seconds); });
    e->AddShutdownHook([token] { Get().Shutdown(); });
  }

  void Add(std::shared_ptr<WebRequest> req) {
    CURLMcode rc = curl_multi_add_handle(multi, req->transfer_->easy);
    if (rc != CURLM_OK) throw std::runtime_error(fmt::format("web request: {}", curl_multi_strerror(rc)));
    running.emplace(req->transfer_->easy, std::move(req));
  }

  // Advances transfers; requests that ended move to `finished`.
  void Perform() {
    if (!multi || inPerform || running.empty()) return;
    int stillRunning = 0;
    inPerform = true;
    curl_multi_perform(multi, &stillRunning);
    inPerform = false;
    hopStarted = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = running.find(msg->easy_handle);
      if (it == running.end()) continue;
      auto req = it->second;
      Finish(*req, msg->data.result);
    }
    if (hopStarted) {
      // Send the next hop of a redirect now rather than a frame later.
      inPerform = true;
      curl_multi_perform(multi, &stillRunning);
      inPerform = false;
    }
  }

  // Takes a request off the multi handle, sets its outcome and queues its handlers.
  void Finish(WebRequest& req, CURLcode code) {
    auto self = req.shared_from_this();
    WebRequest::Transfer& t = *req.transfer_;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    char* scheme = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_SCHEME, &scheme);
    bool http = scheme && (std::string_view(scheme) == "HTTP" || std::string_view(scheme) == "HTTPS" ||
                           std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
    req.responseCode_ = status;
    if (t.abortRequested) {
      req.result_ = WebRequestResult::ConnectionError;
      req.error_ = t.abortText;
    } else if (t.redirectResponse && (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.redirectCut))) {
      if (FollowRedirect(req, status)) return;
    } else if (code == CURLE_OK && !http && FileIsFolder(t)) {
      // Curl reads a folder as an empty file.
      req.result_ = WebRequestResult::ConnectionError;
      req.error_ = fmt::format("Couldn't read file {}: it is a folder", FilePathOf(EffectiveUrl(t)));
    } else if (code == CURLE_OK) {
      if (http && status >= 400) {
        req.result_ = WebRequestResult::ProtocolError;
        req.error_ = StatusText(t.statusLine, status);
      } else {
        req.result_ = WebRequestResult::Success;
        req.error_.clear();
        if (req.downloadHandler_) {
          auto handler = req.downloadHandler_;
          bool completed = CallGuarded("a download handler", [&] {
            if (!t.lengthReported) handler->ReceiveContentLength(req.contentLength_);
            handler->CompleteContent();
          });
          if (!completed) {
            req.result_ = WebRequestResult::DataProcessingError;
            req.error_ = handler->error().empty() ? kHandlerErrorText : handler->error();
          }
        }
      }
    } else if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && t.overCap)) {
      req.result_ = WebRequestResult::DataProcessingError;
      req.error_ = fmt::format("Response body larger than the limit of {} bytes", req.maxDownloadBytes);
    } else if (t.stalled) {
      req.result_ = WebRequestResult::ConnectionError;
      req.error_ = fmt::format("Request stalled: less than {} bytes/s for {} s", WebRequest::kStallBytesPerSecond,
                               StallSeconds(req.stallTimeout));
    } else if (code == CURLE_WRITE_ERROR && t.handlerRefused) {
      req.result_ = WebRequestResult::DataProcessingError;
      const std::string& why = req.downloadHandler_ ? req.downloadHandler_->error() : std::string();
      req.error_ = why.empty() ? kHandlerErrorText : why;
    } else {
      req.result_ = WebRequestResult::ConnectionError;
      req.error_ = ErrorText(code, t.errbuf);
      if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_FILE_COULDNT_READ_FILE) {
        if (int err = OutOfFileHandles()) {
          req.error_ =
              code == CURLE_FILE_COULDNT_READ_FILE
                  ? fmt::format("{}: {}", req.error_, OutOfFileHandlesText(err))
                  : fmt::format("Cannot open a connection to the destination host: {}", OutOfFileHandlesText(err));
        }
      }
    }
    Detach(req);
    req.done_ = true;
    finished.push_back(std::move(self));
  }

  static constexpr const char* kHandlerErrorText = "Data Processing Error, see Download Handler error";

  static const char* EffectiveUrl(const WebRequest::Transfer& t) {
    char* url = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
    return url;
  }

  static bool FileIsFolder(const WebRequest::Transfer& t) {
    if (t.fileFd >= 0) return false;  // checked to be a regular file
    std::string path = FilePathOf(EffectiveUrl(t));
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
  }

  // Takes the next hop of a redirect chain on the same handle. False, with the request's outcome
  // set, when the redirect is refused.
  bool FollowRedirect(WebRequest& req, long status) {
    WebRequest::Transfer& t = *req.transfer_;
    auto refuse = [&req](std::string why) {
      req.result_ = WebRequestResult::ConnectionError;
      req.error_ = std::move(why);
      return false;
    };
    // The transport does not resolve the Location of a redirect whose body was cut off: do it here.
    auto location = req.GetResponseHeader("Location");
    std::string target = Resolve(EffectiveUrl(t), location.value_or(""));
    if (target.empty()) return refuse("Redirect to an address that cannot be parsed");
    if (req.redirectLimit >= 0 && t.redirects >= req.redirectLimit) return refuse("Redirect limit exceeded");
    Origin from = OriginOf(EffectiveUrl(t));
    Origin to = OriginOf(target.c_str());
    if (to.scheme != "http" && to.scheme != "https")
      return refuse(fmt::format("Unsupported protocol: a redirect to '{}' is not followed", Printable(to.scheme)));
    if (from.scheme == "https" && to.scheme == "http") return refuse("Redirect from https to http refused");
    long remainingMs = 0;
    if (t.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t.deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return refuse("Request timeout");
      remainingMs = static_cast<long>(left.count());
    }
    // Once a redirect has left the first origin, the caller's headers stay behind for good.
    if (!(to == t.origin)) t.callerHeaders = false;
    // 303 asks for a GET of another resource; 301 and 302 turn a POST into a GET (as browsers do).
    bool toGet =
        (status == 303 && t.method != "HEAD") || ((status == 301 || status == 302) && t.method == WebRequest::kPost);
    CURL* e = t.easy;
    curl_multi_remove_handle(multi, e);
    curl_easy_setopt(e, CURLOPT_URL, target.c_str());
    if (toGet && t.method != WebRequest::kGet) {
      t.method = WebRequest::kGet;
      t.sendBody = false;
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    if (remainingMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, remainingMs);
    SetHeaders(req, t);
    ++t.redirects;
    t.redirectResponse = false;
    t.redirectCut = false;
    t.certDecision = -1;  // a new host answers: its certificate is decided anew
    t.statusLine.clear();
    t.stallWindowStart.reset();  // the stall watch starts again with the hop
    CURLMcode rc = curl_multi_add_handle(multi, e);
    if (rc != CURLM_OK) return refuse(fmt::format("web request: {}", curl_multi_strerror(rc)));
    hopStarted = true;
    return true;
  }

  void Detach(WebRequest& req) {
    if (!req.transfer_) return;
    CURL* easy = req.transfer_->easy;
    curl_multi_remove_handle(multi, easy);
    req.transfer_.reset();
    running.erase(easy);  // may drop the last owner: `req` must not be used after this by callers
  }

  void RunCompletions() {
    if (inCompletions) return;
    inCompletions = true;
    while (!finished.empty()) {
      auto batch = std::move(finished);
      finished.clear();
      for (auto& req : batch) {
        auto op = std::move(req->operation_);
        if (!op) continue;
        CallGuarded("a web request completion handler", [&] { op->Finish(); });
      }
    }
    inCompletions = false;
  }

  void Pump() {
    Perform();
    RunCompletions();
  }

  void Wait(double seconds) {
    if (!multi || seconds <= 0) return;
    curl_multi_poll(multi, nullptr, 0, PollMs(seconds), nullptr);
  }

  // The engine's wait for the rest of a frame: up to seconds on activity, then the transfers
  // advance (their completion handlers run in the next frame's pump).
  void Service(double seconds) {
    if (seconds <= 0) return;
    if (!multi) {
      std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 60.0)));
      return;
    }
    curl_multi_poll(multi, nullptr, 0, PollMs(seconds), nullptr);
    Perform();
  }

  static int PollMs(double seconds) { return static_cast<int>(std::clamp(std::ceil(seconds * 1000.0), 0.0, 60000.0)); }

  // The engine's run deadline, if an engine with one exists.
  static std::optional<std::chrono::steady_clock::time_point> RunDeadline() {
    Engine* e = Engine::TryCurrent();
    return e ? e->runDeadline() : std::nullopt;
  }
  static void NoteRunLimitReached() {
    if (Engine* e = Engine::TryCurrent()) e->NoteRunLimitReached();
  }

  // Engine shutdown: running requests are aborted without running their handlers.
  void Shutdown() {
    auto list = running;
    for (auto& [easy, req] : list) {
      req->result_ = WebRequestResult::ConnectionError;
      req->error_ = "Request aborted";
      Detach(*req);
      req->done_ = true;
      req->operation_.reset();
    }
    for (auto& req : finished) req->operation_.reset();
    finished.clear();
    running.clear();
    if (multi) curl_multi_cleanup(multi);
    multi = nullptr;
  }

  // The stall limit in whole seconds, as the transport takes it.
  static long StallSeconds(double seconds) { return static_cast<long>(std::ceil(std::min(seconds, 1e6))); }

  static std::string StatusText(const std::string& statusLine, long status) {
    // "HTTP/1.1 404 Not Found"; HTTP/2 status lines carry no reason phrase.
    std::string line = statusLine;
    auto sp1 = line.find(' ');
    if (sp1 != std::string::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string::npos && sp2 + 1 < line.size())
        return fmt::format("HTTP/1.1 {} {}", status, line.substr(sp2 + 1));
    }
    return fmt::format("HTTP/1.1 {} {}", status, ReasonPhrase(status));
  }

  static const char* ReasonPhrase(long status) {
    switch (status) {
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 403: return "Forbidden";
      case 404: return "Not Found";
      case 405: return "Method Not Allowed";
      case 408: return "Request Timeout";
      case 409: return "Conflict";
      case 410: return "Gone";
      case 413: return "Payload Too Large";
      case 429: return "Too Many Requests";
      case 500: return "Internal Server Error";
      case 501: return "Not Implemented";
      case 502: return "Bad Gateway";
      case 503: return "Service Unavailable";
      case 504: return "Gateway Timeout";
      default: return status >= 500 ? "Server Error" : "Client Error";
    }
  }

  static std::string ErrorText(CURLcode code, const char* errbuf) {
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT: return "Request timeout";
      case CURLE_COULDNT_CONNECT: return "Cannot connect to destination host";
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY: return "Cannot resolve destination host";
      case CURLE_TOO_MANY_REDIRECTS: return "Redirect limit exceeded";
      case CURLE_GOT_NOTHING: return "Received no data in response";
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CACERT_BADFILE:
        return fmt::format("Unable to complete SSL connection: {}", *errbuf ? errbuf : curl_easy_strerror(code));
      case CURLE_UNSUPPORTED_PROTOCOL:
        return fmt::format("Unsupported protocol: {}", *errbuf ? errbuf : curl_easy_strerror(code));
      default: return *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    }
  }

  // -------------------------------------------------------------------------------------------
  // [SECTION] Transfer callbacks (run inside curl_multi_perform)

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<WebRequest::Transfer*>(user);
    WebRequest& req = *t->owner;
    size_t n = size * count;
    if (t->abortRequested) return n == 0 ? 1 : 0;
    if (t->redirectResponse) {
      // A redirect's body is not wanted: the hop ends here and the next one begins.
      t->redirectCut = true;
      return n == 0 ? 1 : 0;
    }
    if (!t->lengthReported) {
      t->lengthReported = true;
      curl_off_t len = -1;
      if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
        req.contentLength_ = len;
      // The cap is checked here, on the final answer, not by the transport (which would apply it
      // to the announced length of every answer, a redirect's included).
      if (req.maxDownloadBytes > 0 && req.contentLength_ >= 0 &&
          static_cast<uint64_t>(req.contentLength_) > req.maxDownloadBytes) {
        t->overCap = true;
        return 0;
      }
      if (req.downloadHandler_ &&
          !CallGuarded("a download handler", [&] { req.downloadHandler_->ReceiveContentLength(req.contentLength_); })) {
        t->handlerRefused = true;
        return 0;
      }
    }
    if (req.maxDownloadBytes > 0 && n > req.maxDownloadBytes - std::min(req.maxDownloadBytes, req.downloadedBytes_)) {
      t->overCap = true;
      return 0;
    }
    req.downloadedBytes_ += n;
    if (!req.downloadHandler_ || n == 0) return n;
    // Nothing may unwind through curl: a handler that throws has refused the data.
    bool ok = false;
    CallGuarded("a download handler",
                [&] { ok = req.downloadHandler_->ReceiveData(reinterpret_cast<const uint8_t*>(data), n); });
    if (!ok) {
      t->handlerRefused = true;
      return 0;
    }
    return n;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<WebRequest::Transfer*>(user);
    WebRequest& req = *t->owner;
    size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) {
      // The end of one answer's headers: a redirect to follow, or the answer itself.
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      t->redirectResponse = status >= 300 && status < 400 && req.responseHeaders_.count("Location") > 0;
      if (t->redirectResponse) {
        // A redirect's body is not wanted: the hop ends with its headers, so a body that is
        // slow to come (or never comes) does not hold the request.
        t->redirectCut = true;
        return 0;
      }
      return n;
    }
    req.headersSeen_ = true;
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response (after a redirect or an interim answer): its headers replace the old.
      t->statusLine = line;
      req.responseHeaders_.clear();
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return n;
    std::string name = line.substr(0, colon);
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    std::string value = line.substr(v);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    auto [it, inserted] = req.responseHeaders_.emplace(name, value);
    if (!inserted) it->second += ", " + value;
    return n;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<WebRequest::Transfer*>(user);
    if (t->abortRequested) return 1;
    if (t->stallLimit > std::chrono::steady_clock::duration::zero()) {
      auto now = std::chrono::steady_clock::now();
      curl_off_t moved = downloaded + uploaded;
      if (!t->stallWindowStart || moved - t->stallWindowMoved >= t->stallBytes) {
        t->stallWindowStart = now;
        t->stallWindowMoved = moved;
      } else if (now - *t->stallWindowStart >= t->stallLimit) {
        t->stalled = true;
        return 1;
      }
    }
    return 0;
  }

  static int TransferIndex() {
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
  }

  static int OnVerify(int preverified, X509_STORE_CTX* store) {
    (void)preverified;
    if (X509_STORE_CTX_get_error_depth(store) > 0) return 1;  // the leaf decides
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* t =
        ssl ? static_cast<WebRequest::Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TransferIndex())) : nullptr;
    if (!t || !t->owner->certificateHandler_) return 0;
    if (t->certDecision < 0) {
      X509* cert = X509_STORE_CTX_get_current_cert(store);
      std::vector<uint8_t> der;
      int len = cert ? i2d_X509(cert, nullptr) : -1;
      bool ok = false;
      if (len > 0) {
        der.resize(static_cast<size_t>(len));
        unsigned char* p = der.data();
        i2d_X509(cert, &p);
        CallGuarded("a certificate handler", [&] { ok = t->owner->certificateHandler_->ValidateCertificate(der); });
      }
      t->certDecision = ok ? 1 : 0;
    }
    if (t->certDecision == 1) {
      X509_STORE_CTX_set_error(store, X509_V_OK);
      return 1;
    }
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }

  static CURLcode OnSslContext(CURL*, void* sslctx, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    SSL_CTX_set_ex_data(ctx, TransferIndex(), user);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &OnVerify);
    return CURLE_OK;
  }

  // The header list of the current hop. Away from the first origin, of the caller's headers only
  // the Content-Type of a body that is sent again is kept; a redirect that turned the request into
  // a GET drops the Content-Type with the body.
  static void SetHeaders(const WebRequest& req, WebRequest::Transfer& t) {
    curl_slist* list = nullptr;
    bool hasContentType = false;
    for (auto& [name, value] : req.headers_) {
      bool contentType = SameName(name, "Content-Type");
      bool keep = t.callerHeaders;
      if (contentType) keep = t.sendBody || (keep && t.method == req.method_);
      if (!keep) continue;
      hasContentType = hasContentType || contentType;
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    if (t.sendBody && !hasContentType) list = curl_slist_append(list, "Content-Type: application/octet-stream");
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, list);
    if (t.headers) curl_slist_free_all(t.headers);
    t.headers = list;
  }

  // A file:// address: opens the file without blocking (a FIFO would hold the open, and a read
  // of it or of a device may never end) and refuses what is not a regular file. A regular file
  // is read through its open descriptor, so a path changed after the check is not read.
  // Missing files and folders are left to the transport and its messages.
  static void OpenFile(WebRequest::Transfer& t, const std::string& url) {
    std::string path = FilePathOf(url.c_str());
    if (path.empty()) return;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      t.refusal = fmt::format("Couldn't read file {}: it is not a regular file", path);
      return;
    }
    t.fileFd = fd;
    std::string viaFd = fmt::format("file:///proc/self/fd/{}", fd);
    curl_easy_setopt(t.easy, CURLOPT_URL, viaFd.c_str());
  }

  // Builds the easy handle of a request about to be sent.
  static void Configure(WebRequest& req) {
    auto t = std::make_unique<WebRequest::Transfer>();
    t->owner = &req;
    t->easy = curl_easy_init();
    if (!t->easy) throw std::runtime_error("web request: curl_easy_init failed");
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, req.url_.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // FollowRedirect takes the hops
    t->origin = OriginOf(req.url_.c_str());
    if (req.timeout > 0) {
      double ms = std::min(req.timeout * 1000.0, 1e9);
      long timeoutMs = std::max(1L, static_cast<long>(std::llround(ms)));
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
      t->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    if (req.connectTimeout > 0) {
      double ms = std::min(req.connectTimeout * 1000.0, 1e9);
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(std::llround(ms))));
    }
    if (req.stallTimeout > 0) {
      long seconds = StallSeconds(req.stallTimeout);
      t->stallLimit = std::chrono::seconds(seconds);
      t->stallBytes = static_cast<curl_off_t>(seconds) * WebRequest::kStallBytesPerSecond;
    }
    if (OriginOf(req.url_.c_str()).scheme == "file") OpenFile(*t, req.url_);
    bool hasBody = req.method_ != WebRequest::kGet && req.method_ != "HEAD" && req.method_ != "DELETE";
    t->method = req.method_;
    t->sendBody = hasBody;
    if (req.method_ == WebRequest::kGet) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (req.method_ == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (req.method_ == WebRequest::kPost) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
      } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method_.c_str());
      }
      if (hasBody) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body_.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body_.data());
      }
    }
    SetHeaders(req, *t);
    if (req.certificateHandler_) {
      // The handler decides on the leaf; its decision is made on a fresh connection, never
      // skipped by connection reuse or session resumption.
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
      curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    req.transfer_ = std::move(t);
  }
};

// ---------------------------------------------------------------------------------------------
// [SECTION] WebRequest

WebRequest::WebRequest(std::string url, std::string method)
    : url_(ToUrl(url)), method_(std::move(method)), downloadHandler_(std::make_shared<DownloadHandler>()) {}

WebRequest::~WebRequest() = default;

std::shared_ptr<WebRequest> WebRequest::Create(const std::string& url, std::string method) {
  // The method goes into the request line as it is: anything but a token could add header lines.
  if (!IsToken(method))
    throw std::invalid_argument(fmt::format("web request: the method '{}' is not a token", Printable(method)));
  return std::shared_ptr<WebRequest>(new WebRequest(url, std::move(method)));
}

std::shared_ptr<WebRequest> WebRequest::Get(const std::string& url) { return Create(url, kGet); }

std::shared_ptr<WebRequest> WebRequest::Put(const std::string& url, std::string body, std::string contentType) {
  auto r = Create(url, kPut);
  r->body_ = std::move(body);
  if (!contentType.empty()) r->SetRequestHeader("Content-Type", contentType);
  return r;
}

std::shared_ptr<WebRequest> WebRequest::Post(const std::string& url, std::string body, std::string contentType) {
  auto r = Create(url, kPost);
  r->body_ = std::move(body);
  if (!contentType.empty()) r->SetRequestHeader("Content-Type", contentType);
  return r;
}

std::shared_ptr<WebRequest> WebRequest::PostJson(const std::string& url, std::string json) {
  auto r = Post(url, std::move(json), "application/json");
  r->SetRequestHeader("Accept", "application/json");
  return r;
}

std::string WebRequest::ToUrl(const std::string& urlOrPath) {
  // A scheme is two or more letters (so "C:" is not one) followed by "://" or ':'.
  size_t i = 0;
  while (i < urlOrPath.size() && (std::isalpha(static_cast<unsigned char>(urlOrPath[i])) ||
                                  (i > 0 && (std::isdigit(static_cast<unsigned char>(urlOrPath[i])) ||
                                             urlOrPath[i] == '+' || urlOrPath[i] == '-' || urlOrPath[i] == '.'))))
    ++i;
  if (i >= 2 && i < urlOrPath.size() && urlOrPath[i] == ':') return urlOrPath;
  if (urlOrPath.empty()) return urlOrPath;
  std::string path = std::filesystem::absolute(urlOrPath).lexically_normal().string();
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  if (sent_) throw std::logic_error("web request: headers cannot change after the request was sent");
  // The name and value go into the request as they are: anything but a token name, or a line
  // break in the value, could add header lines.
  if (!IsToken(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw std::invalid_argument(fmt::format("web request: invalid header '{}'", Printable(name)));
  // The framing of the request is the transport's: a caller's length could split the body into
  // a second request.
  for (const char* framing : {"Content-Length", "Transfer-Encoding", "Host"}) {
    if (SameName(name, framing))
      throw std::invalid_argument(
          fmt::format("web request: the header '{}' is set by the transport, not by the caller", name));
  }
  for (auto& h : headers_) {
    if (SameName(h.first, name)) {
      h.second = value;
      return;
    }
  }
  headers_.emplace_back(name, value);
}

std::optional<std::string> WebRequest::GetRequestHeader(const std::string& name) const {
  for (auto& h : headers_)
    if (SameName(h.first, name)) return h.second;
  return std::nullopt;
}

std::shared_ptr<WebRequestAsyncOperation> WebRequest::SendWebRequest() {
  if (disposed_) throw std::logic_error("web request: the request was disposed");
  if (sent_) throw std::logic_error("web request: the request was already sent");
  auto& m = WebRequestManager::Get();
  m.EnsureMulti();
  m.HookEngine();
  WebRequestManager::Configure(*this);
  sent_ = true;
  auto self = shared_from_this();
  operation_ = std::make_shared<WebRequestAsyncOperation>(self);
  auto op = operation_;
  if (!transfer_->refusal.empty()) {
    // Fails at once: its handlers run in the next pump.
    result_ = WebRequestResult::ConnectionError;
    error_ = transfer_->refusal;
    transfer_.reset();
    done_ = true;
    m.finished.push_back(std::move(self));
    return op;
  }
  try {
    m.Add(self);
  } catch (...) {
    transfer_.reset();
    operation_.reset();
    throw;
  }
  return op;
}

void WebRequest::Abort() {
  if (!sent_ || done_ || !transfer_) return;
  auto& m = WebRequestManager::Get();
  transfer_->abortRequested = true;
  // Inside curl's callbacks the handle cannot be removed: the transfer stops at its next callback.
  if (m.inPerform) return;
  m.Finish(*this, CURLE_ABORTED_BY_CALLBACK);
}

void WebRequest::Dispose() {
  if (disposed_) return;
  Abort();
  disposed_ = true;
  if (downloadHandler_ && disposeDownloadHandlerOnDispose) downloadHandler_->Dispose();
  if (certificateHandler_ && disposeCertificateHandlerOnDispose) certificateHandler_->Dispose();
}

bool WebRequest::WaitUntilDone(double seconds) {
  using clock = std::chrono::steady_clock;
  auto& m = WebRequestManager::Get();
  if (!sent_ || done_ || m.inPerform) return done_;
  auto self = shared_from_this();  // Perform may drop the last other owner
  std::optional<clock::time_point> end;
  if (seconds >= 0)
    end = clock::now() +
          std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e9)));
  auto deadline = WebRequestManager::RunDeadline();
  while (!done_) {
    auto now = clock::now();
    if (deadline && now >= *deadline) {
      // The run is over: the wait ends with the request, and the frame loop ends the run.
      WebRequestManager::NoteRunLimitReached();
      transfer_->abortRequested = true;
      transfer_->abortText = "Request aborted: the run time limit was reached";
      m.Finish(*this, CURLE_ABORTED_BY_CALLBACK);
      break;
    }
    if (end && now >= *end) break;
    m.Perform();  // inside completion handlers too: a wait there must see the end
    if (done_) break;
    // Sleep on the transport's readiness (it also wakes for its own timers) up to the nearest of
    // the wait's end, the run deadline and the moment this transfer would stall.
    auto until = now + std::chrono::seconds(1);
    if (end) until = std::min(until, *end);
    if (deadline) until = std::min(until, *deadline);
    const Transfer& t = *transfer_;
    if (t.stallLimit > clock::duration::zero() && t.stallWindowStart)
      until = std::min(until, *t.stallWindowStart + t.stallLimit);
    double left = std::chrono::duration<double>(until - clock::now()).count();
    if (left > 0) curl_multi_poll(m.multi, nullptr, 0, WebRequestManager::PollMs(left), nullptr);
  }
  return done_;
}

float WebRequest::downloadProgress() const {
  if (done_) return 1.0f;
  if (!sent_ || (!headersSeen_ && downloadedBytes_ == 0)) return 0.0f;
  if (contentLength_ > 0)
    return std::min(1.0f, static_cast<float>(static_cast<double>(downloadedBytes_) / contentLength_));
  return 0.5f;
}

std::optional<std::string> WebRequest::GetResponseHeader(const std::string& name) const {
  auto it = responseHeaders_.find(name);
  if (it == responseHeaders_.end()) return std::nullopt;
  return it->second;
}

void WebRequest::PumpAll() { WebRequestManager::Get().Pump(); }

void WebRequest::WaitForActivity(double seconds) {
  auto& m = WebRequestManager::Get();
  if (!m.running.empty()) m.Wait(seconds);
}

bool WebRequest::WaitForTransfers(double seconds) {
  using clock = std::chrono::steady_clock;
  auto deadline = WebRequestManager::RunDeadline();
  auto now = clock::now();
  if (deadline && now >= *deadline) {
    WebRequestManager::NoteRunLimitReached();
    return false;
  }
  if (deadline) seconds = std::min(seconds, std::chrono::duration<double>(*deadline - now).count());
  auto& m = WebRequestManager::Get();
  if (seconds <= 0) return true;
  if (!m.running.empty() && m.multi) {
    m.Wait(seconds);
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 60.0)));
  }
  return true;
}

size_t WebRequest::ActiveCount() { return WebRequestManager::Get().running.size(); }

}  // namespace engine
