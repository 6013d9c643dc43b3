// HTTPS requests: verified by default; a certificate handler decides on the leaf certificate.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "common/LoopbackServer.h"
#include "platform/engine/WebRequest.h"

using namespace engine;
using testing_support::LoopbackServer;

namespace {

class RecordingHandler : public CertificateHandler {
 public:
  explicit RecordingHandler(bool accept) : accept(accept) {}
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
    server = std::make_unique<LoopbackServer>(testing_support::MakeSelfSignedCertificate(certDir->str()));
    server->Serve("/secret", "over tls", {}, "text/plain");
    server->Start();
  }
  void TearDown() override {
    EngineFixture::TearDown();
    server->Stop();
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

}  // namespace
