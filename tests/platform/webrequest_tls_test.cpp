// HTTPS requests: verified by default; a certificate handler decides on the leaf certificate;
// redirects between an HTTPS and a plain HTTP server.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "common/LoopbackServer.h"
#include "platform/engine/WebRequest.h"

#include <httplib.h>

using namespace engine;
using testing_support::LoopbackServer;

namespace {

class RecordingHandler : public CertificateHandler {
 public:
  explicit RecordingHandler(bool accepts) : accept(accepts) {}
  bool ValidateCertificate(const std::vector<uint8_t>& der) override {
    seen.push_back(der);
    return accept;
  }
  void Dispose() override { disposed = true; }
  bool accept;
  bool disposed = false;
  std::vector<std::vector<uint8_t>> seen;
};

class WebRequestTlsTest : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    certDir = std::make_unique<testing_support::TempDir>("bootlayer-cert");
    plain.Serve("/plain", "in the clear", {}, "text/plain");
    plain.raw().Get("/up", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", server->Url("/secret"));
    });
    plain.Start();
    server = std::make_unique<LoopbackServer>(testing_support::MakeSelfSignedCertificate(certDir->str()));
    server->Serve("/secret", "over tls", {}, "text/plain");
    server->Redirect("/down", plain.Url("/plain"));
    server->Redirect("/hop-then-down", "/down");
    server->Redirect("/same", "/secret");
    server->Start();
  }
  void TearDown() override {
    EngineFixture::TearDown();
    server->Stop();
    plain.Stop();
  }
  bool Run(const std::shared_ptr<WebRequest>& req) {
    bool ran = false;
    req->SendWebRequest()->AddCompleted([&](AsyncOperation&) { ran = true; });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ran && std::chrono::steady_clock::now() < deadline) {
      Step();
      if (!ran) WebRequest::WaitForActivity(0.01);
    }
    return ran;
  }
  std::unique_ptr<testing_support::TempDir> certDir;
  std::unique_ptr<LoopbackServer> server;
  LoopbackServer plain;
};

TEST_F(WebRequestTlsTest, UntrustedCertificateFailsByDefault) {
  auto req = WebRequest::Get(server->Url("/secret"));
  ASSERT_TRUE(Run(req));
  EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(req->error().rfind("Unable to complete SSL connection", 0), 0u) << req->error();
  EXPECT_EQ(server->RequestCount("/secret"), 0);
}

TEST_F(WebRequestTlsTest, HandlerSeesTheLeafAndItsDecisionHolds) {
  auto accept = std::make_shared<RecordingHandler>(true);
  auto req = WebRequest::Get(server->Url("/secret"));
  req->SetCertificateHandler(accept);
  ASSERT_TRUE(Run(req));
  ASSERT_EQ(req->result(), WebRequestResult::Success) << req->error();
  EXPECT_EQ(req->downloadHandler()->text(), "over tls");
  ASSERT_EQ(accept->seen.size(), 1u);
  std::string der = testing_support::ReadFile(*certDir / "cert.der");
  EXPECT_EQ(accept->seen[0], std::vector<uint8_t>(der.begin(), der.end()));

  // A refusing handler on the next request is asked again (no reused connection or session
  // skips it) and nothing is sent to the refused server.
  auto refuse = std::make_shared<RecordingHandler>(false);
  auto second = WebRequest::Get(server->Url("/secret"));
  second->SetCertificateHandler(refuse);
  ASSERT_TRUE(Run(second));
  EXPECT_EQ(second->result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(second->error().rfind("Unable to complete SSL connection", 0), 0u) << second->error();
  EXPECT_EQ(refuse->seen.size(), 1u);
  EXPECT_EQ(server->RequestCount("/secret"), 1);

  // And a request without a handler after an accepted one is verified again.
  auto third = WebRequest::Get(server->Url("/secret"));
  ASSERT_TRUE(Run(third));
  EXPECT_EQ(third->result(), WebRequestResult::ConnectionError);
}

TEST_F(WebRequestTlsTest, AHandlerThatThrowsRefusesTheCertificate) {
  struct Thrower : CertificateHandler {
    explicit Thrower(bool throwsStandard) : standard(throwsStandard) {}
    bool ValidateCertificate(const std::vector<uint8_t>&) override {
      if (standard) throw std::runtime_error("handler failed");
      throw 9;
    }
    bool standard;
  };
  for (bool standard : {true, false}) {
    SCOPED_TRACE(standard ? "std::exception" : "not a std::exception");
    auto req = WebRequest::Get(server->Url("/secret"));
    req->SetCertificateHandler(std::make_shared<Thrower>(standard));
    ASSERT_TRUE(Run(req));
    EXPECT_EQ(req->result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(req->error().rfind("Unable to complete SSL connection", 0), 0u) << req->error();
    EXPECT_TRUE(logs->Contains(LogType::Exception, standard ? "std::runtime_error: handler failed"
                                                            : "unknown exception in a certificate handler"));
  }
  EXPECT_EQ(server->RequestCount("/secret"), 0);
}

TEST_F(WebRequestTlsTest, HandlerIsDisposedWithTheRequestUnlessAskedNotTo) {
  auto kept = std::make_shared<RecordingHandler>(true);
  auto req = WebRequest::Get(server->Url("/secret"));
  req->SetCertificateHandler(kept);
  req->disposeCertificateHandlerOnDispose = false;
  ASSERT_TRUE(Run(req));
  req->Dispose();
  EXPECT_FALSE(kept->disposed);

  auto owned = std::make_shared<RecordingHandler>(true);
  auto other = WebRequest::Get(server->Url("/secret"));
  other->SetCertificateHandler(owned);
  ASSERT_TRUE(Run(other));
  other->Dispose();
  EXPECT_TRUE(owned->disposed);
}

TEST_F(WebRequestTlsTest, ARedirectFromHttpsToHttpIsRefused) {
  struct Case {
    std::string url;
    WebRequestResult result;
    const char* text;  // the body on success, the error otherwise
  } cases[] = {
      {server->Url("/down"), WebRequestResult::ConnectionError, "Redirect from https to http refused"},
      {server->Url("/hop-then-down"), WebRequestResult::ConnectionError, "Redirect from https to http refused"},
      {server->Url("/same"), WebRequestResult::Success, "over tls"},
      {plain.Url("/up"), WebRequestResult::Success, "over tls"},  // up to https is fine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto accept = std::make_shared<RecordingHandler>(true);
    auto req = WebRequest::Get(c.url);
    req->SetCertificateHandler(accept);
    req->SetRequestHeader("X-Session", "s3cret");
    ASSERT_TRUE(Run(req));
    EXPECT_EQ(req->result(), c.result);
    EXPECT_EQ(c.result == WebRequestResult::Success ? req->downloadHandler()->text() : req->error(), c.text);
  }
  EXPECT_EQ(plain.RequestCount("/plain"), 0);  // nothing went out in the clear
}

}  // namespace
