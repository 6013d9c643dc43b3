// Web requests against a loopback server and local files, stepped on the manual clock.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/EngineFixture.h"
#include "common/LoopbackServer.h"
#include "platform/engine/WebRequest.h"

using namespace engine;
using testing_support::Fault;
using testing_support::LoopbackServer;

namespace {

class WebRequestTest : public testing_support::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    server.Serve("/hello.txt", "hello world", {}, "text/plain");
    server.Start();
  }
  void TearDown() override {
    EngineFixture::TearDown();  // closes the client's connections first
    server.Stop();
  }
  bool RunUntilDone(const std::shared_ptr<WebRequestAsyncOperation>& op, int maxFrames = 3000) {
    return StepUntil([&] { return op->isDone(); }, maxFrames);
  }
  LoopbackServer server;
};

TEST_F(WebRequestTest, GetSucceeds) {
  auto req = WebRequest::Get(server.Url("/hello.txt"));
  auto op = req->SendWebRequest();
  ASSERT_TRUE(RunUntilDone(op));
  EXPECT_EQ(req->result(), WebRequestResult::Success);
  EXPECT_EQ(req->error(), "");
  EXPECT_EQ(req->responseCode(), 200);
  EXPECT_EQ(req->downloadHandler()->text(), "hello world");
  EXPECT_EQ(req->downloadedBytes(), 11u);
  EXPECT_EQ(req->downloadProgress(), 1.0f);
  EXPECT_EQ(req->GetResponseHeader("content-type").value_or(""), "text/plain");
}

}  // namespace
