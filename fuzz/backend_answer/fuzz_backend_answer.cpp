// Backend client answer parser: a loopback server on 127.0.0.1 answers every request with the
// fuzzed body, and the first byte picks the operation and whether the answer is HTTP 200 or an
// error status. Exactly one of the operation's two handlers must run, once, and nothing throws
// out of the frame loop.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "common/FuzzSupport.h"
#include "platform/engine/Application.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Debug.h"
#include "platform/engine/Engine.h"
#include "platform/service/BackendClient.h"

namespace {

// What the loopback server answers next. The fuzzing thread sets it through SetAnswer and the
// server's threads read it while handling a request, so both sides take lock.
struct Answer {
  std::mutex lock;
  int status = 200;
  std::string body;
};

Answer answer;
httplib::Server server;
std::shared_ptr<engine::ManualClock> clock_;
engine::Engine* engine_ = nullptr;

void SetAnswer(int status, std::string body) {
  std::lock_guard<std::mutex> g(answer.lock);
  answer.status = status;
  answer.body = std::move(body);
}

// Runs frames until the operation has reported; returns the number of handler calls.
template <typename Start>
int Run(Start start) {
  // Each frame moves the manual clock by 1 ms, so the loop gives up after 200 simulated seconds.
  // Giving up returns 0 and a second report returns 2, so a caller comparing with 1 catches both.
  int calls = 0;
  start([&calls] { ++calls; });
  for (int i = 0; i < 200000 && calls == 0; ++i) {
    clock_->Advance(0.001);
    engine_->Tick();
  }
  for (int i = 0; i < 3; ++i) engine_->Tick();  // a second report would arrive here
  return calls;
}

// Logs in with a well-formed answer so that the operations under test start with a session. It
// overwrites the current answer, which the next input sets again before its own request.
void SignIn() {
  SetAnswer(200, R"({"playerId":"P1","sessionToken":"S1","newlyCreated":false,)"
                 R"("entityToken":{"entity":{"id":"E1","type":"title_player_account"},"token":"T1"}})");
  Run([](auto done) {
    service::BackendClient::LoginWithCustomId(
        {.CustomId = "fuzz", .CreateAccount = true}, [done](const auto&) { done(); }, [done](const auto&) { done(); });
  });
  fuzz_support::Check(service::BackendClient::IsClientLoggedIn(), "the harness signs in");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Debug::SetConsoleOutput(false);
  // The process id in the name keeps parallel fuzzing processes from sharing persistent data.
  const auto dir = std::filesystem::temp_directory_path() / ("bootlayer-fuzz-backend-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  engine::ApplicationConfig config;
  config.persistentDataPath = dir.string();
  config.packagePath = dir.string();
  config.contentRuntimePath = (dir / "aa").string();
  engine::Application::Configure(config);
  clock_ = std::make_shared<engine::ManualClock>();
  // Created after Configure and kept for the life of the process, since each input reuses the same
  // engine, clock and server.
  engine_ = new engine::Engine(clock_);

  server.Post(".*", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> g(answer.lock);
    res.status = answer.status;
    res.set_content(answer.body, "application/json");
  });
  // Without TCP_NODELAY (inherited by accepted sockets) every answer body waits out a delayed
  // acknowledgement of its headers, some 40 ms.
  server.set_socket_options([](socket_t sock) {
    // Setting a callback replaces httplib's default socket options, so SO_REUSEADDR has to be set
    // here as well.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  // Listening blocks, so it gets a thread of its own. The wait that follows keeps SignIn from
  // sending its request before the server is up.
  std::thread([] { server.listen_after_bind(); }).detach();
  while (!server.is_running()) std::this_thread::yield();

  service::ClientSettings settings;
  settings.TitleId = "FUZZ";
  settings.Endpoint = "http://127.0.0.1:" + std::to_string(port);
  settings.RequestTimeoutMs = 5000;
  service::BackendClient::Configure(settings);
  SignIn();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte holds the operation in its low four bits and the index into this table in the
  // next three; the top bit is ignored. 0x41 is operation 1, GetPlayerProfile, with index 4,
  // status 400. Half of the entries are 200, so success parsing gets as many byte values as error
  // parsing.
  static const int kStatus[] = {200, 200, 200, 200, 400, 401, 404, 500};
  const int op = data[0] & 0x0f;
  SetAnswer(kStatus[(data[0] >> 4) & 7], std::string(fuzz_support::Text(data + 1, size - 1)));

  using namespace service;
  auto call = [op](auto done) {
    auto ok = [done](const auto&) { done(); };
    // The report's text is dropped; building it runs the formatter on whatever error the answer
    // produced.
    auto fail = [done](const ServiceError& e) {
      (void)e.GenerateErrorReport();
      done();
    };
    switch (op) {
      case 0: BackendClient::LoginWithCustomId({.CustomId = "fuzz", .CreateAccount = true}, ok, fail); break;
      case 1: BackendClient::GetPlayerProfile({}, ok, fail); break;
      case 2: BackendClient::GetUserData({}, ok, fail); break;
      case 3: BackendClient::UpdateUserData({}, ok, fail); break;
      case 4: BackendClient::GetUserPublisherData({}, ok, fail); break;
      case 5: BackendClient::GetTitleData({}, ok, fail); break;
      case 6: BackendClient::GetTime(ok, fail); break;
      case 7: BackendClient::WritePlayerEvent({}, ok, fail); break;
      case 8: BackendClient::ExecuteFunction({}, ok, fail); break;
      case 9: BackendClient::SetObjects({}, ok, fail); break;
      case 10: BackendClient::LinkCustomId({}, ok, fail); break;
      case 11: BackendClient::UpdateUserTitleDisplayName({}, ok, fail); break;
      case 12: BackendClient::AddOrUpdateContactEmail({}, ok, fail); break;
      case 13: BackendClient::InitiateFileUploads({}, ok, fail); break;
      case 14: BackendClient::AbortFileUploads({}, ok, fail); break;
      default: BackendClient::FinalizeFileUploads({}, ok, fail); break;
    }
  };
  // The count is checked only after Run's extra frames, so a late second report fails here too.
  fuzz_support::Check(Run(call) == 1, "exactly one handler runs, once");
  // If the session ended during this input, signing in again lets the next one start logged in.
  if (!BackendClient::IsClientLoggedIn()) SignIn();
  return 0;
}
