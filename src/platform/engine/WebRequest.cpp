// Web requests on libcurl's multi interface, pumped by the frame loop.
//
// [SECTION] Download handler, header names, operation
// [SECTION] Manager: the multi handle, running and finished requests, the engine hooks
// [SECTION] Transfer callbacks (body, headers, progress, certificate)
// [SECTION] WebRequest
#include "platform/engine/WebRequest.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <stdexcept>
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
  int certDecision = -1;  // -1 undecided, 0 refused, 1 accepted
  WebRequest* owner = nullptr;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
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

  static WebRequestManager& Get() {
    static WebRequestManager m;
    return m;
  }

  void EnsureMulti() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!multi) multi = curl_multi_init();
    if (!multi) throw std::runtime_error("web request: curl_multi_init failed");
  }

  // Hooks the pump into the current engine once. The hooks own a token, so a later engine (even
  // one at the same address) is hooked again, and a dying engine never gets a second set.
  void HookEngine() {
    Engine* e = Engine::TryCurrent();
    if (!e || !hookToken.expired()) return;
    auto token = std::make_shared<int>(0);
    hookToken = token;
    e->AddNetworkPump([token] { Get().Pump(); }, [](double seconds) { Get().Wait(seconds); });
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
    inPerform = true;
    int stillRunning = 0;
    curl_multi_perform(multi, &stillRunning);
    inPerform = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = running.find(msg->easy_handle);
      if (it == running.end()) continue;
      auto req = it->second;
      Finish(*req, msg->data.result);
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
      req.error_ = "Request aborted";
    } else if (code == CURLE_OK) {
      if (http && status >= 400) {
        req.result_ = WebRequestResult::ProtocolError;
        req.error_ = StatusText(t.statusLine, status);
      } else {
        req.result_ = WebRequestResult::Success;
        req.error_.clear();
        if (req.downloadHandler_) {
          if (!t.lengthReported) req.downloadHandler_->ReceiveContentLength(req.contentLength_);
          req.downloadHandler_->CompleteContent();
        }
      }
    } else if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && t.overCap)) {
      req.result_ = WebRequestResult::DataProcessingError;
      req.error_ = fmt::format("Response body larger than the limit of {} bytes", req.maxDownloadBytes);
    } else if (code == CURLE_OPERATION_TIMEDOUT && std::string_view(t.errbuf).rfind("Operation too slow", 0) == 0) {
      req.result_ = WebRequestResult::ConnectionError;
      req.error_ = fmt::format("Request stalled: less than {} bytes/s for {} s", WebRequest::kStallBytesPerSecond,
                               StallSeconds(req.stallTimeout));
    } else if (code == CURLE_WRITE_ERROR && t.handlerRefused) {
      req.result_ = WebRequestResult::DataProcessingError;
      const std::string& why = req.downloadHandler_ ? req.downloadHandler_->error() : std::string();
      req.error_ = why.empty() ? "Data Processing Error, see Download Handler error" : why;
    } else {
      req.result_ = WebRequestResult::ConnectionError;
      req.error_ = ErrorText(code, t.errbuf);
    }
    Detach(req);
    req.done_ = true;
    finished.push_back(std::move(self));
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
        try {
          op->Finish();
        } catch (const std::exception& e) {
          Debug::LogException(e);
        } catch (...) {
          Debug::Write(LogType::Exception, "unknown exception in a web request completion handler");
        }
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
    int ms = static_cast<int>(std::min(std::ceil(seconds * 1000.0), 60000.0));
    curl_multi_poll(multi, nullptr, 0, ms, nullptr);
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
      if (sp2 != std::string::npos && sp2 + 1 < line.size()) return fmt::format("HTTP/1.1 {} {}", status, line.substr(sp2 + 1));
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
      case CURLE_SSL_CACERT_BADFILE: return fmt::format("Unable to complete SSL connection: {}", *errbuf ? errbuf : curl_easy_strerror(code));
      case CURLE_UNSUPPORTED_PROTOCOL: return fmt::format("Unsupported protocol: {}", *errbuf ? errbuf : curl_easy_strerror(code));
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
    if (!t->lengthReported) {
      t->lengthReported = true;
      curl_off_t len = -1;
      if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
        req.contentLength_ = len;
      if (req.downloadHandler_) req.downloadHandler_->ReceiveContentLength(req.contentLength_);
    }
    if (req.maxDownloadBytes > 0 && n > req.maxDownloadBytes - std::min(req.maxDownloadBytes, req.downloadedBytes_)) {
      t->overCap = true;
      return 0;
    }
    req.downloadedBytes_ += n;
    if (!req.downloadHandler_ || n == 0) return n;
    bool ok = false;
    try {
      ok = req.downloadHandler_->ReceiveData(reinterpret_cast<const uint8_t*>(data), n);
    } catch (const std::exception& e) {
      Debug::LogException(e);
    }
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

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<WebRequest::Transfer*>(user);
    return t->abortRequested ? 1 : 0;
  }

  static int TransferIndex() {
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
  }

  static int OnVerify(int preverified, X509_STORE_CTX* store) {
    (void)preverified;
    if (X509_STORE_CTX_get_error_depth(store) > 0) return 1;  // the leaf decides
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* t = ssl ? static_cast<WebRequest::Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), TransferIndex())) : nullptr;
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
        try {
          ok = t->owner->certificateHandler_->ValidateCertificate(der);
        } catch (const std::exception& e) {
          Debug::LogException(e);
        }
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
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(req.redirectLimit < 0 ? -1 : req.redirectLimit));
    if (req.timeout > 0) {
      double ms = std::min(req.timeout * 1000.0, 1e9);
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(std::llround(ms))));
    }
    if (req.connectTimeout > 0) {
      double ms = std::min(req.connectTimeout * 1000.0, 1e9);
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(std::llround(ms))));
    }
    if (req.stallTimeout > 0) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, WebRequest::kStallBytesPerSecond);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, StallSeconds(req.stallTimeout));
    }
    if (req.maxDownloadBytes > 0) {
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(std::min<uint64_t>(req.maxDownloadBytes, INT64_MAX)));
    }
    bool hasBody = req.method_ != WebRequest::kGet && req.method_ != "HEAD" && req.method_ != "DELETE";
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
    bool hasContentType = false;
    for (auto& [name, value] : req.headers_) {
      if (SameName(name, "Content-Type")) hasContentType = true;
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t->headers = curl_slist_append(t->headers, line.c_str());
    }
    if (hasBody && !hasContentType) t->headers = curl_slist_append(t->headers, "Content-Type: application/octet-stream");
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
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
  while (i < urlOrPath.size() &&
         (std::isalpha(static_cast<unsigned char>(urlOrPath[i])) ||
          (i > 0 && (std::isdigit(static_cast<unsigned char>(urlOrPath[i])) || urlOrPath[i] == '+' ||
                     urlOrPath[i] == '-' || urlOrPath[i] == '.'))))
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
  if (name.empty() || name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument(fmt::format("web request: invalid header '{}'", name));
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

bool WebRequest::isDone() const {
  if (!done_ && sent_) {
    auto& m = WebRequestManager::Get();
    if (!m.inPerform) m.Perform();  // also inside completion handlers: a wait there must see the end
  }
  return done_;
}

float WebRequest::downloadProgress() const {
  if (done_) return 1.0f;
  if (!sent_ || (!headersSeen_ && downloadedBytes_ == 0)) return 0.0f;
  if (contentLength_ > 0) return std::min(1.0f, static_cast<float>(static_cast<double>(downloadedBytes_) / contentLength_));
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

size_t WebRequest::ActiveCount() { return WebRequestManager::Get().running.size(); }

}  // namespace engine
