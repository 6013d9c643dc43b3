// Asynchronous web requests (http, https, file:// and plain local paths) on libcurl's multi
// interface, driven by the frame loop: no thread of ours.
//
//   auto req = engine::WebRequest::Get("https://example.test/a.json");
//   req->timeout = 10;
//   auto op = req->SendWebRequest();          // starts the transfer
//   co_await op;                              // in a routine; or op->AddCompleted(...)
//   if (req->result() == engine::WebRequestResult::Success) use(req->downloadHandler()->text());
//
// Transfers advance in the engine's network phase (frame phase 6), where completion handlers
// run, on the main thread. For the rest of each frame's time Engine::Run sleeps on network
// activity and advances the transfers that have some (completion handlers wait for the next
// frame). The first request sent under an engine hooks the pump into it; at engine shutdown
// requests still running are aborted (their handlers do not run then).
//
// isDone() only reads. A caller that must wait for a request without yielding calls
// WaitUntilDone(), which advances the transfer and sleeps on the transport's readiness (inside
// completion handlers too); the completion handlers still run in the next pump. Such a wait
// ends at the engine's run deadline (Engine::runDeadline()): the request is aborted then.
// Without an engine, call WebRequest::PumpAll() to run transfers and handlers.
//
// A request dropped by its owner while running stays alive until it is done. Main thread only.
//
// Redirects are followed hop by hop (up to redirectLimit): one from https to http is refused,
// and the caller's headers (SetRequestHeader) go only to the scheme, host and port the request was
// sent to; once a redirect has led elsewhere they are not sent again. 301 and 302 turn a POST into
// a GET, 303 turns any method but HEAD into one; other redirects repeat the method and body.
//
// Result kinds: ConnectionError for transport failures ("Cannot connect to destination host",
// "Request timeout", "Request stalled: ...", "Request aborted", "Request aborted: the run time
// limit was reached", "Redirect limit exceeded", "Redirect from https to http refused", TLS and
// file errors, a folder or another file that is not a regular one read as a file, running out
// of file handles); ProtocolError for an HTTP status of 400 or more (error "HTTP/1.1 404 Not Found");
// DataProcessingError when the download handler refuses the data or the body passes
// maxDownloadBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/AsyncOperation.h"

namespace engine {

enum class WebRequestResult { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError };
const char* NameOf(WebRequestResult r);

// Receives the response body. The default keeps it in memory (reserved by Content-Length);
// override ReceiveData to send the bytes elsewhere.
class DownloadHandler {
 public:
  virtual ~DownloadHandler() = default;
  // Called before the first body bytes of the final response: its Content-Length, -1 if unknown.
  virtual void ReceiveContentLength(int64_t length);
  // Called for each piece of the body; returning false fails the request (DataProcessingError,
  // with error() as its text when set).
  virtual bool ReceiveData(const uint8_t* data, size_t size);
  // Called once when the body is complete (not on failure).
  virtual void CompleteContent() {}

  // The bytes kept in memory.
  const std::vector<uint8_t>& data() const { return data_; }
  std::string text() const { return std::string(data_.begin(), data_.end()); }
  // Hands the bytes over (the handler is empty afterwards).
  std::vector<uint8_t> TakeData() { return std::move(data_); }
  // Releases the bytes.
  virtual void Dispose();
  bool isDisposed() const { return disposed_; }
  // Set by a handler that refuses data.
  const std::string& error() const { return error_; }

 protected:
  std::string error_;

 private:
  std::vector<uint8_t> data_;
  bool disposed_ = false;
};

// Decides on the server's certificate for HTTPS requests that set one. Without a handler the
// certificate chain and host name are verified against the system's trust store.
class CertificateHandler {
 public:
  virtual ~CertificateHandler() = default;
  // The leaf certificate in DER form; true accepts the connection. Runs on the main thread
  // during the handshake, wherever transfers advance (the network pump, the frame loop's wait,
  // WaitUntilDone).
  virtual bool ValidateCertificate(const std::vector<uint8_t>& certificateDer) = 0;
  virtual void Dispose() {}
};

class WebRequest;

// The operation SendWebRequest returns: awaitable by routines, with completion handlers.
class WebRequestAsyncOperation final : public AsyncOperation {
 public:
  explicit WebRequestAsyncOperation(std::shared_ptr<WebRequest> request) : request_(std::move(request)) {}
  bool isDone() const override;
  float progress() const override;
  const std::shared_ptr<WebRequest>& webRequest() const { return request_; }

 private:
  friend class WebRequest;
  friend struct WebRequestManager;
  void Finish() { Complete(); }
  std::shared_ptr<WebRequest> request_;
};

// Case-insensitive header names.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::string, HeaderNameLess>;

class WebRequest : public std::enable_shared_from_this<WebRequest> {
 public:
  static constexpr const char* kGet = "GET";
  static constexpr const char* kPut = "PUT";
  static constexpr const char* kPost = "POST";

  // A request with an in-memory download handler. Plain local paths become file:// addresses.
  // Throws std::invalid_argument when the method is not an HTTP token.
  static std::shared_ptr<WebRequest> Create(const std::string& url, std::string method);
  static std::shared_ptr<WebRequest> Get(const std::string& url);
  static std::shared_ptr<WebRequest> Put(const std::string& url, std::string body,
                                         std::string contentType = "application/octet-stream");
  static std::shared_ptr<WebRequest> Post(const std::string& url, std::string body, std::string contentType);
  static std::shared_ptr<WebRequest> PostJson(const std::string& url, std::string json);
  // The file:// address of a local path (made absolute); addresses with a scheme pass unchanged.
  static std::string ToUrl(const std::string& urlOrPath);

  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  const std::string& body() const { return body_; }

  // Request settings; read when the request is sent.
  // Throws std::invalid_argument for a name that is not an HTTP token, a value with CR, LF or NUL,
  // and the framing headers the transport sets itself (Content-Length, Transfer-Encoding, Host).
  void SetRequestHeader(const std::string& name, const std::string& value);
  std::optional<std::string> GetRequestHeader(const std::string& name) const;
  // Redirects followed at most (0: none is followed and a redirect fails; -1: no limit).
  int redirectLimit = 32;
  // Seconds the whole transfer may take, redirects included; 0 (or less) for no limit.
  double timeout = 0;
  // Seconds to wait for the connection to the host; 0 (or less) for the transport's default (300 s).
  double connectTimeout = 0;
  // A transfer that moves fewer than kStallBytesPerSecond bytes a second (up and down together)
  // for this many seconds, a silent server included, has stalled: it fails with ConnectionError
  // "Request stalled: ...". Whole seconds (rounded up); 0 (or less) turns the limit off.
  double stallTimeout = kDefaultStallTimeout;
  static constexpr double kDefaultStallTimeout = 30;
  static constexpr long kStallBytesPerSecond = 64;
  // Largest response body accepted, in bytes, for a caller that knows what to expect; a longer body
  // (announced or received) fails the request with DataProcessingError. 0: no cap. Only the final
  // answer's body counts: a redirect's own body is never read.
  uint64_t maxDownloadBytes = 0;
  std::shared_ptr<DownloadHandler> downloadHandler() const { return downloadHandler_; }
  void SetDownloadHandler(std::shared_ptr<DownloadHandler> handler) { downloadHandler_ = std::move(handler); }
  std::shared_ptr<CertificateHandler> certificateHandler() const { return certificateHandler_; }
  void SetCertificateHandler(std::shared_ptr<CertificateHandler> handler) { certificateHandler_ = std::move(handler); }
  // Whether Dispose() also disposes the handlers.
  bool disposeDownloadHandlerOnDispose = true;
  bool disposeCertificateHandlerOnDispose = true;

  // Starts the transfer; throws std::logic_error when sent twice or after Dispose().
  std::shared_ptr<WebRequestAsyncOperation> SendWebRequest();
  // Stops a running transfer: the result becomes ConnectionError "Request aborted"; the
  // completion handlers run in the next pump. Does nothing once done.
  void Abort();
  // Aborts a running transfer and releases the handlers (as the dispose flags say).
  void Dispose();

  bool isDone() const { return done_; }
  // Blocks until the request is done, advancing its transfer (and the others) and sleeping on the
  // transport's readiness in between: at most `seconds` (negative: no bound of its own) and never
  // past the engine's run deadline, where a request still running is aborted ("Request aborted:
  // the run time limit was reached"). Completion handlers run in the next pump. Works inside a
  // completion handler; returns at once, false, before the request is sent or from inside a
  // transfer callback (nothing advances there). Returns isDone().
  bool WaitUntilDone(double seconds = -1);
  WebRequestResult result() const { return result_; }
  // Empty on success.
  const std::string& error() const { return error_; }
  // HTTP status of the final response (0 for none, and for file addresses).
  int64_t responseCode() const { return responseCode_; }
  uint64_t downloadedBytes() const { return downloadedBytes_; }
  // 0 before the answer, then received / Content-Length; 0.5 while the length is unknown; 1 when done.
  float downloadProgress() const;
  std::optional<std::string> GetResponseHeader(const std::string& name) const;
  const HeaderMap& GetResponseHeaders() const { return responseHeaders_; }

  // Runs transfers and due completion handlers (the engine's pump does this every frame).
  static void PumpAll();
  // Waits up to seconds for network activity of running requests; returns at once when there is
  // nothing to wait for.
  static void WaitForActivity(double seconds);
  // For a blocking wait that is not on one request: waits up to seconds for network activity (or
  // sleeps that long when no request runs), cut at the engine's run deadline. False once that
  // deadline has passed (the wait should give up; the engine notes the run limit reached).
  static bool WaitForTransfers(double seconds);
  // Requests still running, process-wide.
  static size_t ActiveCount();

 private:
  friend struct WebRequestManager;
  struct Transfer;
  WebRequest(std::string url, std::string method);

  std::string url_;
  std::string method_;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::shared_ptr<DownloadHandler> downloadHandler_;
  std::shared_ptr<CertificateHandler> certificateHandler_;

  bool sent_ = false;
  bool done_ = false;
  bool disposed_ = false;
  WebRequestResult result_ = WebRequestResult::InProgress;
  std::string error_;
  int64_t responseCode_ = 0;
  uint64_t downloadedBytes_ = 0;
  int64_t contentLength_ = -1;
  bool headersSeen_ = false;
  HeaderMap responseHeaders_;
  std::unique_ptr<Transfer> transfer_;
  std::shared_ptr<WebRequestAsyncOperation> operation_;  // held until the handlers have run
};

}  // namespace engine
