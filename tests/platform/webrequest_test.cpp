// Web requests against a loopback server and local files, stepped on the manual clock.
// The network runs in real time: between frames the tests wait for network activity (bounded),
// while the engine's own time comes from the manual clock.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/EngineFixture.h"
#include "common/LoopbackServer.h"
#include "platform/engine/Component.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/WebRequest.h"

#include <httplib.h>

using namespace engine;
using testing_support::Fault;
using testing_support::LoopbackServer;
using testing_support::RecordedRequest;

namespace {

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct Host : Component {};

class WebRequestTest : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    server.Serve("/hello.txt", "hello world", {}, "text/plain");
    server.Serve("/missing", "no such thing", {.status = 404}, "text/plain");
    server.Serve("/broken", "", {.status = 500});
    server.Serve("/slow", "late", {.delaySeconds = 30});
    server.Serve("/stall", Bytes(1000), {.stallAfterBytes = 100});
    server.Serve("/drop", "", {.dropConnection = true});
    server.Serve("/big", Bytes(3 << 20));
    server.Accept("/put", "stored", 201);
    server.raw().Post("/json", [](const httplib::Request& req, httplib::Response& res) {
      auto in = nlohmann::json::parse(req.body);
      res.set_content(nlohmann::json{{"echo", in["name"]}, {"type", req.get_header_value("Content-Type")}}.dump(),
                      "application/json");
    });
    server.raw().Patch("/method", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method, "text/plain");
    });
    server.Redirect("/r1", "/r2");
    server.Redirect("/r2", "/r3");
    server.Redirect("/r3", "/hello.txt");
    server.Redirect("/loop", "/loop");
    server.Start();
  }
  void TearDown() override {
    EngineFixture::TearDown();  // closes the client's connections first
    server.Stop();
  }

  // Steps frames until pred holds, waiting for the network between frames (at most 20 s).
  template <typename Pred>
  bool StepUntilNet(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred() && std::chrono::steady_clock::now() < deadline) {
      Step();
      if (!pred()) WebRequest::WaitForActivity(0.01);
    }
    return pred();
  }
  bool Run(const std::shared_ptr<WebRequest>& req, std::shared_ptr<WebRequestAsyncOperation>* opOut = nullptr) {
    auto op = req->SendWebRequest();
    bool handlerRan = false;
    op->AddCompleted([&](AsyncOperation&) { handlerRan = true; });
    bool done = StepUntilNet([&] { return handlerRan; });
    if (opOut) *opOut = op;
    return done && op->isDone();
  }

  LoopbackServer server;
};

// ---------------------------------------------------------------------------------------------
// Outcomes over http

TEST_F(WebRequestTest, GetSucceedsWithBodyHeadersAndProgress) {
  auto req = WebRequest::Get(server.Url("/hello.txt"));
  EXPECT_EQ(req->result(), WebRequestResult::InProgress);
  EXPECT_FALSE(req->isDone());
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::Success);
  EXPECT_EQ(req->error(), "");
  EXPECT_EQ(req->responseCode(), 200);
  EXPECT_EQ(req->downloadHandler()->text(), "hello world");
  EXPECT_EQ(req->downloadedBytes(), 11u);
  EXPECT_EQ(req->downloadProgress(), 1.0f);
  EXPECT_EQ(req->GetResponseHeader("content-type").value_or(""), "text/plain");
  EXPECT_EQ(req->GetResponseHeader("Content-Length").value_or(""), "11");
  EXPECT_FALSE(req->GetResponseHeader("X-Nothing").has_value());
}

TEST_F(WebRequestTest, LargeBodyArrivesWhole) {
  auto req = WebRequest::Get(server.Url("/big"));
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::Success);
  EXPECT_EQ(req->downloadedBytes(), 3u << 20);
  EXPECT_TRUE(req->downloadHandler()->text() == Bytes(3 << 20));
}

struct FailureCase {
  const char* name;
  const char* path;
  double timeout;
  WebRequestResult result;
  int64_t code;
  const char* error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WebRequestFailureTest : public WebRequestTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WebRequestFailureTest, ReportsKindCodeAndText) {
  const FailureCase& c = GetParam();
  auto req = WebRequest::Get(server.Url(c.path));
  req->timeout = c.timeout;
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), c.result) << NameOf(req->result());
  EXPECT_EQ(req->responseCode(), c.code);
  EXPECT_EQ(req->error(), c.error);
  EXPECT_TRUE(req->isDone());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebRequestFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", "/missing", 0, WebRequestResult::ProtocolError, 404, "HTTP/1.1 404 Not Found"},
        FailureCase{"ServerError", "/broken", 0, WebRequestResult::ProtocolError, 500,
                    "HTTP/1.1 500 Internal Server Error"},
        FailureCase{"StalledMidBody", "/stall", 0.3, WebRequestResult::ConnectionError, 200, "Request timeout"},
        FailureCase{"SlowToAnswer", "/slow", 0.3, WebRequestResult::ConnectionError, 0, "Request timeout"},
        FailureCase{"DroppedConnection", "/drop", 0, WebRequestResult::ConnectionError, 0,
                    "Received no data in response"}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(WebRequestTest, ProtocolErrorKeepsTheBody) {
  auto req = WebRequest::Get(server.Url("/missing"));
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->downloadHandler()->text(), "no such thing");
}

TEST_F(WebRequestTest, ConnectionRefused) {
  auto req = WebRequest::Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x");
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(req->error(), "Cannot connect to destination host");
  EXPECT_EQ(req->responseCode(), 0);
  EXPECT_EQ(req->downloadedBytes(), 0u);
}

TEST_F(WebRequestTest, StalledBodyShowsPartialProgressUntilTheTimeout) {
  auto req = WebRequest::Get(server.Url("/stall"));
  req->timeout = 3;  // the first 100 bytes are seen long before, however slow the machine
  auto op = req->SendWebRequest();
  ASSERT_TRUE(StepUntilNet([&] { return req->downloadedBytes() == 100 || op->isDone(); }));
  EXPECT_FALSE(op->isDone());
  EXPECT_FLOAT_EQ(req->downloadProgress(), 0.1f);  // 100 of a Content-Length of 1000
  EXPECT_FLOAT_EQ(op->progress(), 0.1f);
  ASSERT_TRUE(StepUntilNet([&] { return op->isDone(); }));
  EXPECT_EQ(req->error(), "Request timeout");
  EXPECT_EQ(req->downloadedBytes(), 100u);
}

// ---------------------------------------------------------------------------------------------
// Abort, dispose, dropped owners, engine shutdown

TEST_F(WebRequestTest, AbortEndsARunningRequestAndHandlersRunInTheNextPump) {
  auto req = WebRequest::Get(server.Url("/slow"));
  auto op = req->SendWebRequest();
  int calls = 0;
  op->AddCompleted([&](AsyncOperation&) { ++calls; });
  StepFrames(3);
  ASSERT_TRUE(StepUntilNet([&] { return server.RequestCount("/slow") == 1; }));
  req->Abort();
  EXPECT_TRUE(req->isDone());
  EXPECT_TRUE(op->isDone());
  EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(req->error(), "Request aborted");
  EXPECT_EQ(calls, 0);
  Step();
  EXPECT_EQ(calls, 1);
  req->Abort();  // done: nothing more happens
  Step();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(WebRequest::ActiveCount(), 0u);
}

TEST_F(WebRequestTest, DisposeAbortsAndReleasesTheBufferUnlessAskedToKeepIt) {
  auto a = WebRequest::Get(server.Url("/hello.txt"));
  ASSERT_TRUE(Run(a));
  a->Dispose();
  EXPECT_TRUE(a->downloadHandler()->isDisposed());
  EXPECT_TRUE(a->downloadHandler()->data().empty());
  EXPECT_THROW(a->SendWebRequest(), std::logic_error);

  auto b = WebRequest::Get(server.Url("/hello.txt"));
  b->disposeDownloadHandlerOnDispose = false;
  auto keep = b->downloadHandler();
  ASSERT_TRUE(Run(b));
  b->Dispose();
  EXPECT_EQ(keep->text(), "hello world");

  auto c = WebRequest::Get(server.Url("/slow"));
  auto op = c->SendWebRequest();
  c->Dispose();
  EXPECT_TRUE(op->isDone());
  EXPECT_EQ(c->error(), "Request aborted");
}

TEST_F(WebRequestTest, SendingTwiceIsRefused) {
  auto req = WebRequest::Get(server.Url("/hello.txt"));
  req->SendWebRequest();
  EXPECT_THROW(req->SendWebRequest(), std::logic_error);
  EXPECT_THROW(req->SetRequestHeader("X-Late", "1"), std::logic_error);
}

TEST_F(WebRequestTest, RequestDroppedByItsOwnerRunsToItsEnd) {
  bool ran = false;
  WebRequestResult seen = WebRequestResult::InProgress;
  {
    auto req = WebRequest::Get(server.Url("/hello.txt"));
    req->SendWebRequest()->AddCompleted([&](AsyncOperation& op) {
      ran = true;
      seen = static_cast<WebRequestAsyncOperation&>(op).webRequest()->result();
    });
  }
  ASSERT_TRUE(StepUntilNet([&] { return ran; }));
  EXPECT_EQ(seen, WebRequestResult::Success);
  EXPECT_EQ(WebRequest::ActiveCount(), 0u);
}

TEST_F(WebRequestTest, EngineShutdownAbortsRunningRequestsWithoutHandlers) {
  auto req = WebRequest::Get(server.Url("/slow"));
  bool ran = false;
  req->SendWebRequest()->AddCompleted([&](AsyncOperation&) { ran = true; });
  Step();
  RestartEngine();
  EXPECT_TRUE(req->isDone());
  EXPECT_EQ(req->error(), "Request aborted");
  EXPECT_FALSE(ran);
  EXPECT_EQ(WebRequest::ActiveCount(), 0u);
  // The next engine gets its own pump.
  auto next = WebRequest::Get(server.Url("/hello.txt"));
  ASSERT_TRUE(Run(next));
  EXPECT_EQ(next->result(), WebRequestResult::Success);
}

TEST_F(WebRequestTest, WaitingWithoutFramesSeesTheRequestFinish) {
  auto req = WebRequest::Get(server.Url("/hello.txt"));
  auto op = req->SendWebRequest();
  bool ran = false;
  op->AddCompleted([&](AsyncOperation&) { ran = true; });
  EXPECT_FALSE(req->isDone());  // a query only: it does not advance the transfer
  ASSERT_TRUE(req->WaitUntilDone(20));
  EXPECT_EQ(req->downloadHandler()->text(), "hello world");
  EXPECT_FALSE(ran);  // handlers run on the main thread in the frame's pump
  Step();
  EXPECT_TRUE(ran);
}

// ---------------------------------------------------------------------------------------------
// Bounds: the stall limit, the connect time-out, the body cap

// Routes whose bodies come in paced pieces; each ends once its client has gone.
class WebRequestBoundsTest : public WebRequestTest {
 protected:
  void SetUp() override {
    // 10 bytes a second: progress, but far below the stall speed.
    server.raw().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 300) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return sink.write("x", 1);
      });
    });
    // 1 MiB in eight pieces 400 ms apart (2.8 s in all): slow, but never stalled.
    server.raw().Get("/paced", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= (1u << 20)) {
          sink.done();
          return true;
        }
        if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(400));
        static const std::string piece(128 << 10, 'p');
        return sink.write(piece.data(), piece.size());
      });
    });
    // First bytes 150 ms after the request, then a piece every 300 ms for 1.5 s.
    server.raw().Get("/late-start", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 6 * 1024) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(offset == 0 ? 150 : 300));
        static const std::string piece(1024, 'l');
        return sink.write(piece.data(), piece.size());
      });
    });
    // A byte every 5 ms until its client goes.
    server.raw().Get("/drip", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 100000) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return sink.write("d", 1);
      });
    });
    // A body without a length that never ends.
    server.raw().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        static const std::string block(64 << 10, 'e');
        if (offset > (size_t{1} << 32)) return false;
        return sink.write(block.data(), block.size());
      });
    });
    WebRequestTest::SetUp();
  }
};

TEST_F(WebRequestBoundsTest, EveryRequestHasAStallLimitByDefault) {
  auto req = WebRequest::Get(server.Url("/hello.txt"));
  EXPECT_EQ(req->stallTimeout, 30.0);
  EXPECT_EQ(req->maxDownloadBytes, 0u);
}

TEST_F(WebRequestBoundsTest, AStalledTransferEndsWithAConnectionError) {
  struct Case {
    const char* path;
    uint64_t bytesBeforeTheStall;
  };
  for (Case c : {Case{"/slow", 0}, Case{"/stall", 100}, Case{"/trickle", 0}}) {
    SCOPED_TRACE(c.path);
    auto req = WebRequest::Get(server.Url(c.path));
    req->stallTimeout = 1;
    ASSERT_TRUE(Run(req));  // within Run's bound, far below the route's 30 s
    EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(req->error(), "Request stalled: less than 64 bytes/s for 1 s");
    if (c.bytesBeforeTheStall > 0) {
      EXPECT_EQ(req->downloadedBytes(), c.bytesBeforeTheStall);
    }
  }
}

TEST_F(WebRequestBoundsTest, ASlowTransferThatKeepsMovingIsNotStalled) {
  // The whole transfer outlasts the limit; no gap comes near it.
  auto req = WebRequest::Get(server.Url("/paced"));
  req->stallTimeout = 2;
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::Success) << req->error();
  EXPECT_EQ(req->downloadedBytes(), 1u << 20);
}

TEST_F(WebRequestBoundsTest, FirstBytesJustAfterASecondTurnsAreNoStall) {
  // Sent 60 ms before the monotonic clock's second turns, the first bytes come just after it. A
  // speed sampled on those whole seconds still reads zero a second after the start, and failed this.
  using namespace std::chrono;
  auto sinceSecond = steady_clock::now().time_since_epoch() % seconds(1);
  std::this_thread::sleep_for(milliseconds(940) - sinceSecond +
                              (sinceSecond > milliseconds(940) ? seconds(1) : seconds(0)));
  auto req = WebRequest::Get(server.Url("/late-start"));
  req->stallTimeout = 1;
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::Success) << req->error();
  EXPECT_EQ(req->downloadedBytes(), 6u * 1024);
}

TEST_F(WebRequestBoundsTest, FramesKeepTheirPaceWhileATransferRuns) {
  // Network activity comes every 5 ms; at 20 frames a second, one second of Run holds 20 frames.
  // A loop that let each piece end the frame's wait ran well over a hundred.
  auto req = WebRequest::Get(server.Url("/drip"));
  req->SendWebRequest();
  int64_t before = engine->frameCount();
  engine->Run(20, -1, 1.0);
  EXPECT_LE(engine->frameCount() - before, 25);
  EXPECT_GT(req->downloadedBytes(), 0u);  // the transfer went on meanwhile
  EXPECT_TRUE(engine->runLimitReached());
  EXPECT_FALSE(engine->runDeadline().has_value());  // the deadline was the run's only
  req->Abort();
}

// Waits for a request without yielding, as a component's Update may.
struct BlockingWaiter : Component {
  std::shared_ptr<WebRequest> request;
  bool returned = false;
  void Update() override {
    if (!request || returned) return;
    request->WaitUntilDone();
    returned = true;
  }
};

TEST_F(WebRequestBoundsTest, ABlockingWaitEndsAtTheRunDeadline) {
  // The answer would take 30 s and the stall limit is 30 s: the run's deadline ends the wait.
  auto req = WebRequest::Get(server.Url("/slow"));
  req->SendWebRequest();
  engine->SetRunDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  EXPECT_TRUE(WebRequest::WaitForTransfers(0.01));  // before the deadline
  EXPECT_TRUE(req->WaitUntilDone());
  EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(req->error(), "Request aborted: the run time limit was reached");
  EXPECT_TRUE(engine->runLimitReached());
  EXPECT_FALSE(WebRequest::WaitForTransfers(10));  // past it: returns at once, false
  engine->SetRunDeadline(std::nullopt);

  // Inside a frame of Run: the wait ends at Run's limit and so does the run.
  auto* waiter = GameObject::Create("waiter")->AddComponent<BlockingWaiter>();
  waiter->request = WebRequest::Get(server.Url("/slow"));
  waiter->request->SendWebRequest();
  engine->Run(60, -1, 0.5);
  EXPECT_TRUE(waiter->returned);
  EXPECT_EQ(waiter->request->error(), "Request aborted: the run time limit was reached");
}

TEST_F(WebRequestBoundsTest, ABoundedWaitReturnsWithTheRequestStillRunning) {
  auto req = WebRequest::Get(server.Url("/slow"));
  EXPECT_FALSE(req->WaitUntilDone(0.05));  // not sent: nothing to wait for
  req->SendWebRequest();
  EXPECT_FALSE(req->WaitUntilDone(0.05));
  EXPECT_FALSE(req->isDone());
  EXPECT_FALSE(engine->runLimitReached());
  req->Abort();
  EXPECT_TRUE(req->WaitUntilDone());
  EXPECT_EQ(req->error(), "Request aborted");
}

TEST_F(WebRequestBoundsTest, AHostThatNeverAcceptsEndsAtTheConnectTimeOut) {
  // A listener whose accept queue is full: the kernel drops further connection attempts.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  // The accept queue (of one) is full once a filler's handshake is done: wait for that.
  std::vector<pollfd> polls;
  for (int fd : fillers) polls.push_back({fd, POLLOUT, 0});
  ASSERT_GT(::poll(polls.data(), polls.size(), 20000), 0);

  auto req = WebRequest::Get("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x");
  req->connectTimeout = 0.5;
  req->stallTimeout = 0;
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(req->error(), "Request timeout");
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST_F(WebRequestBoundsTest, ABodyPastTheCapFailsTheRequest) {
  struct Case {
    const char* path;
    uint64_t cap;
    WebRequestResult result;
  };
  for (Case c : {Case{"/big", 1u << 20, WebRequestResult::DataProcessingError},      // announced length too long
                 Case{"/endless", 1u << 20, WebRequestResult::DataProcessingError},  // no length, never ends
                 Case{"/big", 3u << 20, WebRequestResult::Success},                  // exactly the cap
                 Case{"/missing", 4, WebRequestResult::DataProcessingError}}) {      // an error body too
    SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
    auto req = WebRequest::Get(server.Url(c.path));
    req->maxDownloadBytes = c.cap;
    ASSERT_TRUE(Run(req));
    EXPECT_EQ(req->result(), c.result) << req->error();
    EXPECT_LE(req->downloadedBytes(), c.cap);
    if (c.result == WebRequestResult::DataProcessingError) {
      EXPECT_EQ(req->error(), fmt::format("Response body larger than the limit of {} bytes", c.cap));
      EXPECT_LE(req->downloadHandler()->data().size(), c.cap);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Bodies, headers, download handlers

TEST_F(WebRequestTest, PutSendsItsBody) {
  std::string body = Bytes(200000);
  auto req = WebRequest::Put(server.Url("/put"), body);
  req->SetRequestHeader("X-Token", "abc");
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::Success);
  EXPECT_EQ(req->responseCode(), 201);
  EXPECT_EQ(req->downloadHandler()->text(), "stored");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_TRUE(seen[0].body == body);
  EXPECT_EQ(seen[0].headers["Content-Type"], "application/octet-stream");
  EXPECT_EQ(seen[0].headers["X-Token"], "abc");
}

TEST_F(WebRequestTest, PostJsonSendsJsonAndReadsJson) {
  auto req = WebRequest::PostJson(server.Url("/json"), R"({"name":"玩家一"})");
  ASSERT_TRUE(Run(req));
  ASSERT_EQ(req->result(), WebRequestResult::Success) << req->error();
  auto reply = nlohmann::json::parse(req->downloadHandler()->text());
  EXPECT_EQ(reply["echo"], "玩家一");
  EXPECT_EQ(reply["type"], "application/json");
}

TEST_F(WebRequestTest, BadHeadersAreRefused) {
  auto req = WebRequest::Get(server.Url("/hello.txt"));
  EXPECT_THROW(req->SetRequestHeader("X-A", "1\r\nX-Injected: 2"), std::invalid_argument);
  EXPECT_THROW(req->SetRequestHeader("Bad:Name", "1"), std::invalid_argument);
  EXPECT_THROW(req->SetRequestHeader("", "1"), std::invalid_argument);
  EXPECT_FALSE(req->GetRequestHeader("X-A").has_value());
  req->SetRequestHeader("x-a", "1");
  req->SetRequestHeader("X-A", "2");  // same name, replaced
  EXPECT_EQ(req->GetRequestHeader("X-a").value_or(""), "2");
}

TEST_F(WebRequestTest, HeaderNamesAreTokensAndTheFramingIsTheTransports) {
  struct Case {
    std::string name;
    std::string value;
    const char* message;
  } cases[] = {
      {"X Bad", "1", "web request: invalid header 'X Bad'"},
      {"X-Bad(1)", "1", "web request: invalid header 'X-Bad(1)'"},
      {"X\tBad", "1", "web request: invalid header 'X\\x09Bad'"},
      {"X-Bad\x7f", "1", "web request: invalid header 'X-Bad\\x7F'"},
      {"X-\xc3\xa9", "1", "web request: invalid header 'X-\\xC3\\xA9'"},
      {"X-Bad\n", "1", "web request: invalid header 'X-Bad\\x0A'"},
      {"X-Nul", std::string("a\0b", 3), "web request: invalid header 'X-Nul'"},
      {"Content-Length", "3", "web request: the header 'Content-Length' is set by the transport, not by the caller"},
      {"content-length", "3", "web request: the header 'content-length' is set by the transport, not by the caller"},
      {"CONTENT-LENGTH", "3", "web request: the header 'CONTENT-LENGTH' is set by the transport, not by the caller"},
      {"Transfer-Encoding", "chunked",
       "web request: the header 'Transfer-Encoding' is set by the transport, not by the caller"},
      {"host", "elsewhere.test", "web request: the header 'host' is set by the transport, not by the caller"},
  };
  std::string body = "0123456789";
  auto req = WebRequest::Put(server.Url("/put"), body, "text/plain");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      req->SetRequestHeader(c.name, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(req->GetRequestHeader(c.name).has_value());
  }
  const std::string tokenName = "X-Tok_!#$%&'*+.^`|~9";
  req->SetRequestHeader(tokenName, "v");
  ASSERT_TRUE(Run(req));
  ASSERT_EQ(req->result(), WebRequestResult::Success) << req->error();
  // On the wire: the transport's own length for the whole body, the real host, the token name.
  auto sent = server.requests().back();
  EXPECT_EQ(sent.body, body);
  EXPECT_EQ(sent.headers["Content-Length"], "10");
  EXPECT_EQ(sent.headers["Host"], "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(sent.headers[tokenName], "v");
  EXPECT_EQ(sent.headers.count("Transfer-Encoding"), 0u);
  EXPECT_EQ(server.RequestCount("/put"), 1);
}

TEST_F(WebRequestTest, AMethodThatIsNotATokenIsRefused) {
  struct Case {
    std::string method;
    std::string shown;
  } cases[] = {
      {"GET\r\nX-Injected: 1", "GET\\x0D\\x0AX-Injected: 1"},
      {"GET /other HTTP/1.1", "GET /other HTTP/1.1"},
      {"", ""},
      {std::string("P\0T", 3), "P\\x00T"},
      {"GE\xC3\x9FT", "GE\\xC3\\x9FT"},
      {"(GET)", "(GET)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    try {
      WebRequest::Create(server.Url("/hello.txt"), c.method);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "web request: the method '" + c.shown + "' is not a token");
    }
  }
  EXPECT_TRUE(server.requests().empty());
  for (const char* token : {"GET", "PATCH", "M-SEARCH", "X_Y.1~!#$%&'*+^`|"})
    EXPECT_NO_THROW(WebRequest::Create(server.Url("/hello.txt"), token)) << token;
}

TEST_F(WebRequestTest, ATokenMethodIsSentAsItIs) {
  auto req = WebRequest::Create(server.Url("/method"), "PATCH");
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::Success) << req->error();
  EXPECT_EQ(req->downloadHandler()->text(), "PATCH");
}

class StreamingHandler : public DownloadHandler {
 public:
  int64_t announced = -2;
  size_t received = 0;
  size_t refuseAfter = SIZE_MAX;
  bool completed = false;
  void ReceiveContentLength(int64_t length) override { announced = length; }
  bool ReceiveData(const uint8_t*, size_t size) override {
    received += size;
    if (received > refuseAfter) {
      error_ = "disk full";
      return false;
    }
    return true;
  }
  void CompleteContent() override { completed = true; }
};

TEST_F(WebRequestTest, CustomDownloadHandlerStreamsElsewhere) {
  auto handler = std::make_shared<StreamingHandler>();
  auto req = WebRequest::Get(server.Url("/big"));
  req->SetDownloadHandler(handler);
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::Success);
  EXPECT_EQ(handler->announced, 3 << 20);
  EXPECT_EQ(handler->received, 3u << 20);
  EXPECT_TRUE(handler->completed);
  EXPECT_TRUE(handler->data().empty());
}

TEST_F(WebRequestTest, HandlerRefusingDataIsADataProcessingError) {
  auto handler = std::make_shared<StreamingHandler>();
  handler->refuseAfter = 1000;
  auto req = WebRequest::Get(server.Url("/big"));
  req->SetDownloadHandler(handler);
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::DataProcessingError);
  EXPECT_EQ(req->error(), "disk full");
  EXPECT_FALSE(handler->completed);
}

// Throws (a std::exception or not) from one of its three calls.
class ThrowingHandler : public DownloadHandler {
 public:
  enum class At { Length, Data, Complete };
  ThrowingHandler(At at, bool standard) : at_(at), standard_(standard) {}
  void ReceiveContentLength(int64_t) override { MaybeThrow(At::Length); }
  bool ReceiveData(const uint8_t*, size_t) override {
    MaybeThrow(At::Data);
    return true;
  }
  void CompleteContent() override { MaybeThrow(At::Complete); }

 private:
  void MaybeThrow(At at) const {
    if (at != at_) return;
    if (standard_) throw std::runtime_error("handler failed");
    throw 5;
  }
  At at_;
  bool standard_;
};

TEST_F(WebRequestTest, ADownloadHandlerThatThrowsFailsItsRequestOnly) {
  using At = ThrowingHandler::At;
  for (At at : {At::Length, At::Data, At::Complete}) {
    for (bool standard : {true, false}) {
      SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(at) << (standard ? " std" : " other"));
      logs->Clear();
      auto req = WebRequest::Get(server.Url("/hello.txt"));
      req->SetDownloadHandler(std::make_shared<ThrowingHandler>(at, standard));
      ASSERT_TRUE(Run(req));
      EXPECT_EQ(req->result(), WebRequestResult::DataProcessingError);
      EXPECT_EQ(req->error(), "Data Processing Error, see Download Handler error");
      EXPECT_TRUE(logs->Contains(LogType::Exception, standard ? "std::runtime_error: handler failed"
                                                              : "unknown exception in a download handler"));
    }
  }
  auto after = WebRequest::Get(server.Url("/hello.txt"));
  ASSERT_TRUE(Run(after));
  EXPECT_EQ(after->downloadHandler()->text(), "hello world");
}

// ---------------------------------------------------------------------------------------------
// Local files

class WebRequestFileTest : public WebRequestTest {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    auto p = *dataDir / name;
    testing_support::WriteFile(p, bytes);
    return p.string();
  }
};

TEST_F(WebRequestFileTest, FileUrlsAndPlainPathsRead) {
  std::string plain = Write("a b#1.bin", Bytes(70000));
  struct Case {
    std::string url;
  } cases[] = {{plain}, {WebRequest::ToUrl(plain)}, {"file://" + Write("c.txt", "see")}};
  EXPECT_EQ(WebRequest::ToUrl(plain).rfind("file:///", 0), 0u);
  EXPECT_NE(WebRequest::ToUrl(plain).find("a%20b%231.bin"), std::string::npos);
  EXPECT_EQ(WebRequest::ToUrl("http://h/x"), "http://h/x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto req = WebRequest::Get(c.url);
    ASSERT_TRUE(Run(req));
    EXPECT_EQ(req->result(), WebRequestResult::Success) << req->error();
    std::string expect = c.url.find("c.txt") != std::string::npos ? "see" : Bytes(70000);
    EXPECT_TRUE(req->downloadHandler()->text() == expect);
    EXPECT_EQ(req->downloadedBytes(), expect.size());
  }
}

TEST_F(WebRequestFileTest, MissingFileIsAConnectionErrorNamingIt) {
  std::string missing = (*dataDir / "nope.bin").string();
  for (const std::string& url : {missing, "file://" + missing}) {
    SCOPED_TRACE(url);
    auto req = WebRequest::Get(url);
    ASSERT_TRUE(Run(req));
    EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
    EXPECT_NE(req->error().find("nope.bin"), std::string::npos) << req->error();
    EXPECT_TRUE(req->downloadHandler()->data().empty());
  }
}

TEST_F(WebRequestFileTest, AFolderIsAConnectionErrorNamingIt) {
  std::filesystem::create_directories(*dataDir / "sub folder");
  Write("sub folder/inside.txt", "not read");
  std::string folder = (*dataDir / "sub folder").string();
  for (const std::string& url : {folder, folder + "/", WebRequest::ToUrl(folder), WebRequest::ToUrl(folder) + "/"}) {
    SCOPED_TRACE(url);
    auto req = WebRequest::Get(url);
    ASSERT_TRUE(Run(req));
    EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(req->error().rfind("Couldn't read file ", 0), 0u) << req->error();
    EXPECT_NE(req->error().find("sub folder"), std::string::npos) << req->error();
    EXPECT_NE(req->error().find(": it is a folder"), std::string::npos) << req->error();
  }
}

TEST_F(WebRequestFileTest, WhatIsNotARegularFileFailsAtOnce) {
  std::string fifo = (*dataDir / "a pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    for (const std::string& url : {path, WebRequest::ToUrl(path)}) {
      auto req = WebRequest::Get(url);
      bool ran = false;
      req->SendWebRequest()->AddCompleted([&](AsyncOperation&) { ran = true; });
      EXPECT_TRUE(req->isDone());  // before any transfer runs: nothing is opened for reading
      Step();
      EXPECT_TRUE(ran);
      EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
      EXPECT_EQ(req->error(), "Couldn't read file " + path + ": it is not a regular file");
      EXPECT_TRUE(req->downloadHandler()->data().empty());
    }
  }
}

TEST_F(WebRequestFileTest, TheFileCheckedIsTheFileRead) {
  // The path is changed between the check (when the request is sent) and the read (a frame later).
  std::string path = Write("swapped.txt", "checked");
  std::string other = Write("other.txt", "put in its place");
  auto req = WebRequest::Get(path);
  auto op = req->SendWebRequest();
  std::filesystem::rename(other, path);
  bool ran = false;
  op->AddCompleted([&](AsyncOperation&) { ran = true; });
  ASSERT_TRUE(StepUntilNet([&] { return ran; }));
  EXPECT_EQ(req->result(), WebRequestResult::Success) << req->error();
  EXPECT_EQ(req->downloadHandler()->text(), "checked");
}

// Lowers the soft limit on open descriptors to the lowest free one, so that no new descriptor
// can be had; restores the limit when it goes.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(lowest);
    ok_ = lowest >= 0 && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST_F(WebRequestFileTest, RunningOutOfFileHandlesSaysSo) {
  std::string file = Write("there.txt", "present");
  std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  ASSERT_TRUE(Run(WebRequest::Get(file)));  // the transfer engine is up before descriptors run out
  struct Case {
    std::string url;
    std::string error;  // with descriptors to spare
    std::string whenExhausted;
  } cases[] = {
      {refused, "Cannot connect to destination host",
       "Cannot open a connection to the destination host: out of file handles (Too many open files)"},
      {file, "", "Couldn't open file " + file + ": out of file handles (Too many open files)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::shared_ptr<WebRequest> req;
    {
      NoFreeDescriptors exhausted;
      ASSERT_TRUE(exhausted.ok());
      req = WebRequest::Get(c.url);
      ASSERT_TRUE(Run(req));
    }
    EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(req->error(), c.whenExhausted);
    auto again = WebRequest::Get(c.url);
    ASSERT_TRUE(Run(again));
    EXPECT_EQ(again->error(), c.error);
  }
}

TEST_F(WebRequestFileTest, RedirectToAFileIsNotFollowed) {
  std::string secret = Write("secret.txt", "private");
  server.Stop();
  LoopbackServer other;
  other.Redirect("/to-file", "file://" + secret);
  other.Start();
  auto req = WebRequest::Get(other.Url("/to-file"));
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(req->downloadHandler()->text().find("private"), std::string::npos);
  engine.reset();
  other.Stop();
}

// ---------------------------------------------------------------------------------------------
// Redirects

TEST_F(WebRequestTest, RedirectLimit) {
  struct Case {
    const char* path;
    int limit;
    WebRequestResult result;
    int requests;  // answered by the server for this chain
  } cases[] = {
      {"/r1", 3, WebRequestResult::Success, 4},         {"/r1", 32, WebRequestResult::Success, 4},
      {"/r1", -1, WebRequestResult::Success, 4},        {"/r1", 2, WebRequestResult::ConnectionError, 3},
      {"/r1", 0, WebRequestResult::ConnectionError, 1}, {"/loop", 5, WebRequestResult::ConnectionError, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
    size_t before = server.requests().size();
    auto req = WebRequest::Get(server.Url(c.path));
    req->redirectLimit = c.limit;
    ASSERT_TRUE(Run(req));
    EXPECT_EQ(req->result(), c.result) << req->error();
    EXPECT_EQ(static_cast<int>(server.requests().size() - before), c.requests);
    if (c.result == WebRequestResult::Success) {
      EXPECT_EQ(req->downloadHandler()->text(), "hello world");
      EXPECT_EQ(req->responseCode(), 200);
    } else {
      EXPECT_EQ(req->error(), "Redirect limit exceeded");
    }
  }
}

// A second origin beside the fixture's server, and redirect routes between the two.
class WebRequestRedirectTest : public WebRequestTest {
 protected:
  void SetUp() override {
    other.Serve("/echo", "from the other host", {}, "text/plain");
    other.raw().Get("/back", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", server.Url("/hello.txt"));
    });
    other.Start();
    server.Redirect("/away", other.Url("/echo"));
    server.Redirect("/away-and-back", other.Url("/back"));
    auto redirect = [](int status, std::string to, double delay = 0) {
      return [status, to, delay](const httplib::Request&, httplib::Response& res) {
        if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        res.status = status;
        res.set_header("Location", to);
        res.set_content("the body of a redirect", "text/plain");
      };
    };
    server.raw().Get("/moved", redirect(302, "/hello.txt"));
    server.raw().Post("/post301", redirect(301, "/hello.txt"));
    server.raw().Post("/post302", redirect(302, "/hello.txt"));
    server.raw().Post("/post303", redirect(303, "/hello.txt"));
    server.raw().Post("/post307", redirect(307, "/put"));
    server.raw().Post("/post308", redirect(308, "/put"));
    server.raw().Put("/put302", redirect(302, "/put"));
    server.raw().Put("/put303", redirect(303, "/hello.txt"));
    server.raw().Post("/post307-away", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", other.Url("/accept"));
    });
    other.Accept("/accept", "taken", 200);
    // Redirects whose own bodies are far past a small cap: 4 MiB announced, and one without end.
    server.raw().Get("/moved-big", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/kilo");
      res.set_content(std::string(4 << 20, 'r'), "text/html");
    });
    server.raw().Get("/moved-endless", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/kilo");
      res.set_chunked_content_provider("text/html", [](size_t offset, httplib::DataSink& sink) {
        static const std::string block(64 << 10, 'r');
        if (offset > (size_t{1} << 32)) return false;
        return sink.write(block.data(), block.size());
      });
    });
    // A redirect that announces a body and sends none of it until the test is over.
    server.raw().Get("/moved-silent", [gate = silent](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/kilo");
      res.set_content_provider(size_t{4} << 20, "text/html", [gate](size_t, size_t, httplib::DataSink&) {
        std::unique_lock lock(gate->mutex);
        gate->end.wait_for(lock, std::chrono::seconds(60), [&] { return gate->over; });
        return false;
      });
    });
    server.raw().Get("/moved-big-to-big", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/big");
      res.set_content(std::string(4 << 20, 'r'), "text/html");
    });
    server.Serve("/kilo", Bytes(1000));
    server.raw().Get("/slow-hop1", redirect(302, "/slow-hop2", 0.4));
    server.raw().Get("/slow-hop2", redirect(302, "/hello.txt", 0.4));
    WebRequestTest::SetUp();
  }
  void TearDown() override {
    {
      std::lock_guard lock(silent->mutex);
      silent->over = true;
    }
    silent->end.notify_all();
    WebRequestTest::TearDown();
    other.Stop();
  }
  // Holds the silent redirect's body until the test is over (shared with the server's threads).
  struct Gate {
    std::mutex mutex;
    std::condition_variable end;
    bool over = false;
  };
  std::shared_ptr<Gate> silent = std::make_shared<Gate>();
  // The last request a server recorded for path.
  static std::optional<RecordedRequest> Last(const LoopbackServer& s, const std::string& path) {
    std::optional<RecordedRequest> out;
    for (const auto& r : s.requests())
      if (r.path == path) out = r;
    return out;
  }
  LoopbackServer other;
};

TEST_F(WebRequestRedirectTest, TheCallersHeadersGoOnlyToTheFirstOrigin) {
  struct Case {
    const char* path;
    const char* text;
    bool otherHost;      // where the final answer comes from
    bool headersArrive;  // at the final hop
  } cases[] = {
      {"/r1", "hello world", false, true},              // same origin all the way
      {"/away", "from the other host", true, false},    // to another port
      {"/away-and-back", "hello world", false, false},  // left once: not sent again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto req = WebRequest::Get(server.Url(c.path));
    req->SetRequestHeader("X-Session", "s3cret");
    req->SetRequestHeader("Authorization", "Bearer t0ken");
    req->SetRequestHeader("X-Trace", "7");
    ASSERT_TRUE(Run(req));
    ASSERT_EQ(req->result(), WebRequestResult::Success) << req->error();
    EXPECT_EQ(req->downloadHandler()->text(), c.text);
    auto first = Last(server, c.path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->headers["X-Session"], "s3cret");  // the first hop carries them
    auto final = c.otherHost ? Last(other, "/echo") : Last(server, "/hello.txt");
    ASSERT_TRUE(final);
    for (const char* name : {"X-Session", "Authorization", "X-Trace"})
      EXPECT_EQ(final->headers.count(name), c.headersArrive ? 1u : 0u) << name;
  }
}

TEST_F(WebRequestRedirectTest, MethodAndBodyFollowTheRedirectKind) {
  struct Case {
    const char* path;
    const char* method;
    const char* finalPath;
    const char* finalMethod;
    bool bodyResent;
  } cases[] = {
      {"/post301", "POST", "/hello.txt", "GET", false}, {"/post302", "POST", "/hello.txt", "GET", false},
      {"/post303", "POST", "/hello.txt", "GET", false}, {"/post307", "POST", "/put", "POST", true},
      {"/post308", "POST", "/put", "POST", true},       {"/put302", "PUT", "/put", "PUT", true},
      {"/put303", "PUT", "/hello.txt", "GET", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto req = std::string(c.method) == "PUT" ? WebRequest::Put(server.Url(c.path), "the body", "text/x-note")
                                              : WebRequest::Post(server.Url(c.path), "the body", "text/x-note");
    ASSERT_TRUE(Run(req));
    ASSERT_EQ(req->result(), WebRequestResult::Success) << req->error();
    auto final = Last(server, c.finalPath);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->method, c.finalMethod);
    EXPECT_EQ(final->body, c.bodyResent ? "the body" : "");
    EXPECT_EQ(final->headers.count("Content-Type"), c.bodyResent ? 1u : 0u);
    if (c.bodyResent) {
      EXPECT_EQ(final->headers["Content-Type"], "text/x-note");
    }
  }
  // A body sent on to another origin keeps its type; the caller's other headers stay behind.
  auto away = WebRequest::Post(server.Url("/post307-away"), "the body", "text/x-note");
  away->SetRequestHeader("X-Session", "s3cret");
  ASSERT_TRUE(Run(away));
  ASSERT_EQ(away->downloadHandler()->text(), "taken") << away->error();
  auto final = Last(other, "/accept");
  ASSERT_TRUE(final);
  EXPECT_EQ(final->body, "the body");
  EXPECT_EQ(final->headers["Content-Type"], "text/x-note");
  EXPECT_EQ(final->headers.count("X-Session"), 0u);
}

TEST_F(WebRequestRedirectTest, ARedirectsBodyNeverReachesTheHandler) {
  auto req = WebRequest::Get(server.Url("/moved"));
  ASSERT_TRUE(Run(req));
  ASSERT_EQ(req->result(), WebRequestResult::Success) << req->error();
  EXPECT_EQ(req->downloadHandler()->text(), "hello world");
  EXPECT_EQ(req->downloadedBytes(), 11u);
  EXPECT_EQ(req->responseCode(), 200);
  EXPECT_EQ(req->GetResponseHeader("Content-Length").value_or(""), "11");

  auto handler = std::make_shared<StreamingHandler>();
  auto streamed = WebRequest::Get(server.Url("/moved"));
  streamed->SetDownloadHandler(handler);
  ASSERT_TRUE(Run(streamed));
  EXPECT_EQ(handler->announced, 11);  // the final answer's length, announced once
  EXPECT_EQ(handler->received, 11u);
  EXPECT_TRUE(handler->completed);
}

TEST_F(WebRequestRedirectTest, OnlyTheFinalAnswersBodyCountsAgainstTheCap) {
  struct Case {
    const char* path;
    WebRequestResult result;
  } cases[] = {
      {"/moved-big", WebRequestResult::Success},
      {"/moved-endless", WebRequestResult::Success},
      {"/moved-silent", WebRequestResult::Success},  // its body never comes: the hop ends with its headers
      {"/moved-big-to-big", WebRequestResult::DataProcessingError},  // the final body is past the cap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto req = WebRequest::Get(server.Url(c.path));
    req->maxDownloadBytes = 64 << 10;
    ASSERT_TRUE(Run(req));
    ASSERT_EQ(req->result(), c.result) << req->error();
    if (c.result == WebRequestResult::Success) {
      EXPECT_EQ(req->downloadHandler()->text(), Bytes(1000));
      EXPECT_EQ(req->downloadedBytes(), 1000u);
    } else {
      EXPECT_EQ(req->error(), "Response body larger than the limit of 65536 bytes");
      EXPECT_TRUE(req->downloadHandler()->data().empty());
    }
  }
}

TEST_F(WebRequestRedirectTest, TheTimeOutCoversEveryHop) {
  auto req = WebRequest::Get(server.Url("/slow-hop1"));
  req->timeout = 0.6;  // each hop takes 0.4 s
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(req->error(), "Request timeout");
}

// ---------------------------------------------------------------------------------------------
// Routines and completion handlers

Routine Fetch(std::string url, std::vector<std::string>* trace) {
  auto req = WebRequest::Get(url);
  trace->push_back("send");
  co_await req->SendWebRequest();
  trace->push_back(std::string("done ") + NameOf(req->result()) + " " + req->downloadHandler()->text());
}

TEST_F(WebRequestTest, RoutineAwaitsARequest) {
  std::vector<std::string> trace;
  auto* host = GameObject::Create("host")->AddComponent<Host>();
  host->StartCoroutine(Fetch(server.Url("/hello.txt"), &trace));
  EXPECT_EQ(trace, std::vector<std::string>{"send"});
  ASSERT_TRUE(StepUntilNet([&] { return trace.size() == 2; }));
  EXPECT_EQ(trace[1], "done Success hello world");
}

TEST_F(WebRequestTest, CompletionHandlersRunOnceInOrderInsideAFrame) {
  std::vector<std::string> order;
  auto req = WebRequest::Get(WebRequest::ToUrl((*dataDir / "none").string()));  // fails fast, locally
  auto op = req->SendWebRequest();
  op->AddCompleted([&](AsyncOperation&) { order.push_back("first"); });
  op->AddCompleted([&](AsyncOperation& o) {
    order.push_back("second");
    o.AddCompleted([&](AsyncOperation&) { order.push_back("added while completing"); });
  });
  EXPECT_TRUE(order.empty());  // never inside SendWebRequest
  ASSERT_TRUE(StepUntilNet([&] { return !order.empty(); }));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "added while completing"}));
  op->AddCompleted([&](AsyncOperation&) { order.push_back("late"); });  // already done: at once
  EXPECT_EQ(order.back(), "late");
  StepFrames(3);
  EXPECT_EQ(order.size(), 4u);
}

TEST_F(WebRequestTest, HandlerMaySendTheNextRequest) {
  std::string second;
  auto first = WebRequest::Get(server.Url("/hello.txt"));
  std::shared_ptr<WebRequest> next;
  first->SendWebRequest()->AddCompleted([&](AsyncOperation&) {
    next = WebRequest::Get(server.Url("/missing"));
    next->SendWebRequest()->AddCompleted([&](AsyncOperation&) { second = next->error(); });
  });
  ASSERT_TRUE(StepUntilNet([&] { return !second.empty(); }));
  EXPECT_EQ(second, "HTTP/1.1 404 Not Found");
}

}  // namespace
