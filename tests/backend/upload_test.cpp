// Compressed file upload: the GZip payload, the three steps, a missing file left pending, the
// 1350 abort-and-restart, and failures of each step.
#include <sys/mman.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "BackendFixture.h"

using namespace backend_test;
using engine::LogType;

namespace {

// Drives uploads through BackendManager against a test server and judges them by log lines,
// request counts per path and the server's stored and pending files. A successful upload goes
// through initiate, a PUT to a /blob address and finalize; several tests refuse, delay or falsify
// one of these steps and check where the flow stops. The compression tests call CompressBytes
// directly and need no server. An upload needs a signed-in entity, so the server tests sign in
// first, start the upload and step until a log line or request count shows progress. Settle then
// gives late work a chance to show before a check that something did not happen.
std::string Gunzip(const std::string& in) {
  z_stream zs{};
  // 15 is zlib's largest window and adding 16 makes it accept the gzip wrapper only, so a raw
  // deflate or zlib-wrapped stream fails here.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  // Room for 1 MiB of output: a test input that expands beyond that makes inflate stop before
  // Z_STREAM_END and fails the check below.
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u);  // one member, nothing after it
  // Cut by the count of bytes produced, not at a terminator, so zero bytes in the content survive
  // the comparison.
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

class UploadTest : public BackendFixture {
 protected:
  // Reads the key at each call, because it is set by signing in; without one, the Id of a
  // default-constructed key is returned.
  std::string Entity() { return BackendManager::BackendEntityKey.value_or(service::EntityKey{}).Id; }
};

TEST(CompressBytesTest, OneGzipMemberWithZlibDefaults) {
  std::string big;
  // The text repeats every 97 lines, which gives deflate long matches. It comes to 394,840 bytes
  // (515 rounds of 766 plus 350 for the last 45 lines), so it still fits Gunzip's buffer.
  for (int i = 0; i < 50000; ++i) big += "line " + std::to_string(i % 97) + "\n";
  // The single zero byte would come back as an empty string if any conversion on the way measured
  // its length by a terminator.
  for (const std::string& input : {std::string("x"), std::string("hello, 世界"), big, std::string(1, '\0')}) {
    auto out = BackendManager::CompressBytes(Bytes(input));
    // A gzip member has a 10-byte header and an 8-byte trailer (CRC and length), so 18 bytes is
    // the floor; it also makes the indexing below valid.
    ASSERT_GE(out.size(), 18u);
    EXPECT_EQ(out[0], 0x1F);
    EXPECT_EQ(out[1], 0x8B);
    EXPECT_EQ(out[2], 8);                             // deflate
    EXPECT_EQ(out[3], 0);                             // no file name, no extra fields
    // The OR is zero only if all four bytes are. Without a time stamp, equal input gives equal
    // output, and UploadsTheCompressedFile relies on that when it compresses the content a second
    // time to compare.
    EXPECT_EQ(out[4] | out[5] | out[6] | out[7], 0);  // zero time stamp
    EXPECT_EQ(Gunzip(Text(out)), input);
  }
  // For the 394,840-byte text the limit is 98,710 bytes, so data that was merely stored inside a
  // gzip wrapper would fail.
  EXPECT_LT(BackendManager::CompressBytes(Bytes(big)).size(), big.size() / 4);
}

// Not even a header and trailer are produced for empty input; EmptyFileSendsZeroBytes sees the
// same result on the server's side.
TEST(CompressBytesTest, EmptyInputGivesEmptyOutput) { EXPECT_TRUE(BackendManager::CompressBytes({}).empty()); }

// zlib counts available input in a uInt, 32 bits wide on common platforms. Cast in one go, 2^32 +
// 10 would become 10, so the compressor has to hand over such input in pieces.
TEST(CompressBytesTest, InputOverFourGibIsCompressedWhole) {
  // 2^32 + 10 bytes: zeros on untouched anonymous pages (read as the shared zero page, so the
  // test holds almost no memory), then a ten-byte tail on the last page.
  const size_t size = (size_t{1} << 32) + 10;
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  // A failed ASSERT returns from the test at once, so the guard is what unmaps the region on every
  // way out. It is created after the MAP_FAILED check and captures the size because munmap needs
  // the length.
  std::unique_ptr<void, std::function<void(void*)>> unmap(map, [size](void* p) { munmap(p, size); });
  auto* input = static_cast<uint8_t*>(map);
  const std::string tail = "0123456789";
  // The tail starts at offset 2^32 exactly: output covering only the low 32 bits of the length
  // would hold ten zeros and never reach it.
  std::memcpy(input + size - tail.size(), tail.data(), tail.size());

  const auto out = BackendManager::CompressBytes(std::span<const uint8_t>(input, size));

  // Stream it back through inflate (which also checks the member's CRC and length).
  z_stream zs{};
  ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  // The zero block is as long as the buffer, so one memcmp can cover a completely filled round.
  std::vector<uint8_t> buffer(size_t{1} << 20), zeros(buffer.size());
  zs.next_in = const_cast<Bytef*>(out.data());
  // Four GiB of zeros shrink to a few MiB, so unlike the input the compressed size fits a uInt and
  // can be given whole.
  zs.avail_in = static_cast<uInt>(out.size());
  size_t total = 0;
  bool zerosBeforeTail = true;
  std::string last;
  int rc = Z_OK;
  // Z_OK means progress with more to come. The end of the member, a damaged stream or input that
  // runs out early each give another code, so the loop ends in all of these cases.
  while (rc == Z_OK) {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    const size_t n = buffer.size() - zs.avail_out;
    // Part of this round's n bytes that still belongs to the leading zeros. After 4096 full rounds
    // of 1 MiB, total is 2^32; the last round has n = 10 and zeroPart = min(10, 0) = 0, so all ten
    // bytes go to last. The inner min keeps the unsigned subtraction from wrapping once total has
    // passed the zeros.
    const size_t zeroPart = std::min(n, (size - tail.size()) - std::min(total, size - tail.size()));
    zerosBeforeTail = zerosBeforeTail && std::memcmp(buffer.data(), zeros.data(), zeroPart) == 0;
    // Everything after the zeros is collected, so surplus output would show up as a difference
    // from the tail.
    last.append(reinterpret_cast<const char*>(buffer.data()) + zeroPart, n - zeroPart);
    total += n;
  }
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u);
  EXPECT_EQ(total, size);
  EXPECT_TRUE(zerosBeforeTail);
  EXPECT_EQ(last, tail);
}

// The two marker values prove that the call gives up before it stores its arguments, not only
// before it sends a request.
TEST_F(UploadTest, BeforeSignInNothingHappens) {
  BackendManager::SrcUploadFileName = "keep-src";
  BackendManager::ActiveUploadFileName = "keep-name";
  BackendManager::UploadFile((*dataDir / "a.txt").string(), "a.txt");
  Settle();
  EXPECT_EQ(BackendManager::SrcUploadFileName, "keep-src");
  EXPECT_EQ(BackendManager::ActiveUploadFileName, "keep-name");
  EXPECT_EQ(Requests("/api/files/upload/initiate"), 0);
  EXPECT_TRUE(logs->lines().empty());
}

TEST_F(UploadTest, UploadsTheCompressedFile) {
  SignIn();
  const std::string content = "save data\n" + std::string(3000, 'z');
  testing_support::WriteFile(*dataDir / "save.dat", content);
  BackendManager::UploadFile((*dataDir / "save.dat").string(), "save.dat");
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("File upload success: save.dat"); }));
  auto stored = server->store().FileBytes(Entity(), "save.dat");
  ASSERT_TRUE(stored);
  // Compares the exact compressed bytes, so a PUT that altered or wrapped them would fail even if
  // they still unpacked to the same content.
  EXPECT_EQ(*stored, Text(BackendManager::CompressBytes(Bytes(content))));
  EXPECT_EQ(Gunzip(*stored), content);
  // No pending entry left means the finalisation reached the server; a PUT alone would leave the
  // upload open.
  EXPECT_TRUE(server->store().PendingUploads(Entity()).empty());
  // Success does not clear the two names: they keep the values of the last upload that ran.
  EXPECT_EQ(BackendManager::SrcUploadFileName, (*dataDir / "save.dat").string());
  EXPECT_EQ(BackendManager::ActiveUploadFileName, "save.dat");
}

TEST_F(UploadTest, EmptyFileSendsZeroBytes) {
  SignIn();
  testing_support::WriteFile(*dataDir / "empty.dat", "");
  BackendManager::UploadFile((*dataDir / "empty.dat").string(), "empty.dat");
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("File upload success: empty.dat"); }));
  // An absent file would be an empty optional, which is not equal to an empty string, so this
  // tells a stored empty file from one never stored.
  EXPECT_EQ(server->store().FileBytes(Entity(), "empty.dat"), std::string());
}

TEST_F(UploadTest, MissingFileStaysPendingThen1350AbortsAndRestarts) {
  SignIn();
  // The local path and the remote name differ on purpose: the server knows only "first.dat", and
  // the read of "missing.dat" fails after the initiation has already been accepted.
  BackendManager::UploadFile((*dataDir / "missing.dat").string(), "first.dat");
  ASSERT_TRUE(StepUntilNet([&] { return Requests("/api/files/upload/initiate") == 1; }));
  Settle();
  EXPECT_TRUE(logs->lines().empty());  // the read failure is silent
  EXPECT_EQ(server->store().PendingUploads(Entity()), std::vector<std::string>{"first.dat"});
  // Without content there is no PUT, and therefore nothing that would close the pending entry.
  EXPECT_EQ(Requests("/blob"), 0);

  // The next upload is answered 1350: its own name is aborted, and the upload starts again.
  testing_support::WriteFile(*dataDir / "second.dat", "second");
  BackendManager::UploadFile((*dataDir / "second.dat").string(), "second.dat");
  ASSERT_TRUE(StepUntilNet([&] { return Requests("/api/files/upload/abort") == 1; }));
  Settle();
  // The abort named "second.dat", so "first.dat" is still pending and the restart meets 1350
  // again: that second answer is reported, not restarted once more.
  EXPECT_EQ(Requests("/api/files/upload/initiate"), 3);
  // One abort against three initiations (first.dat, second.dat, second.dat again): the restart
  // does not lead to another abort.
  EXPECT_EQ(Requests("/api/files/upload/abort"), 1);
  EXPECT_TRUE(logs->Contains(LogType::Error,
                             "/api/files/upload/initiate: A file operation of this entity is already pending\nHTTP 400 "
                             "BadRequest\nError 1350 EntityFileOperationPending"));
  EXPECT_EQ(server->store().PendingUploads(Entity()), std::vector<std::string>{"first.dat"});
}

// Here the aborted name is the pending one, unlike in the previous test, so the abort clears the
// entry and the restart gets through to the PUT.
TEST_F(UploadTest, PendingUploadOfTheSameNameIsAbortedAndRedone) {
  SignIn();
  BackendManager::UploadFile((*dataDir / "missing.dat").string(), "save.dat");
  ASSERT_TRUE(StepUntilNet([&] { return Requests("/api/files/upload/initiate") == 1; }));
  Settle();
  testing_support::WriteFile(*dataDir / "save.dat", "now it exists");
  BackendManager::UploadFile((*dataDir / "save.dat").string(), "save.dat");
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("File upload success: save.dat"); }));
  EXPECT_EQ(Requests("/api/files/upload/initiate"), 3);  // pending, 1350, fresh
  EXPECT_EQ(Requests("/api/files/upload/abort"), 1);
  EXPECT_EQ(Gunzip(server->store().FileBytes(Entity(), "save.dat").value_or("")), "now it exists");
}

TEST_F(UploadTest, BackToBackUploadsAreEachStoredUnderTheirOwnName) {
  SignIn();
  struct Case {
    const char* name;
    bool firstRefused;  // the first initiation fails: reported, and the second still runs
  };
  for (const Case& c : {Case{"both-stored", false}, Case{"first-refused", true}}) {
    SCOPED_TRACE(c.name);
    // The check for no errors further down matches any error line, so lines from before this case
    // must not be in the log.
    logs->Clear();
    const std::string a = std::string(c.name) + "-a.dat", b = std::string(c.name) + "-b.dat";
    testing_support::WriteFile(*dataDir / a, "first file");
    testing_support::WriteFile(*dataDir / b, "second file");
    // Only one failure is armed. The uploads run one after the other, so it hits the initiation of
    // a, and that of b is answered normally.
    if (c.firstRefused) Fail("/api/files/upload/initiate", 1, 500, 1999, "InjectedFault", "initiate refused");
    BackendManager::UploadFile((*dataDir / a).string(), a);
    // Nothing steps between the two calls, so a cannot have finished and b has to wait; the queue
    // line is therefore in the log as soon as the call returns.
    BackendManager::UploadFile((*dataDir / b).string(), b);
    EXPECT_TRUE(logs->Contains(engine::LogType::Log, "File upload queued: " + b + " (waiting for " + a + ")"));
    EXPECT_EQ(BackendManager::ActiveUploadFileName, a);  // the running upload's names
    ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("File upload success: " + b); }));
    // Leaves time for a repeated run of b, which the count of exactly one success line would then
    // reveal.
    Settle();
    EXPECT_EQ(logs->Count("File upload success: " + b), 1);
    EXPECT_EQ(Gunzip(server->store().FileBytes(Entity(), b).value_or("")), "second file");
    if (c.firstRefused) {
      EXPECT_TRUE(logs->Contains(LogType::Error, "/api/files/upload/initiate: initiate refused"));
      EXPECT_FALSE(logs->Contains("File upload success: " + a));
      EXPECT_FALSE(server->store().FileBytes(Entity(), a));
    } else {
      EXPECT_EQ(logs->Count("File upload success: " + a), 1);
      EXPECT_EQ(Gunzip(server->store().FileBytes(Entity(), a).value_or("")), "first file");
      // The empty text matches any message, so this demands that no error of any kind was logged.
      EXPECT_FALSE(logs->Contains(LogType::Error, ""));
    }
    EXPECT_TRUE(server->store().PendingUploads(Entity()).empty());
  }
}

TEST_F(UploadTest, QueuedUploadsRunInTheOrderTheyWereStarted) {
  SignIn();
  std::vector<std::string> names;
  // All four are started before the engine steps once, so q1 to q3 pile up behind q0 and their
  // order is really decided by the queue.
  for (int i = 0; i < 4; ++i) {
    names.push_back("q" + std::to_string(i) + ".dat");
    testing_support::WriteFile(*dataDir / names.back(), "content " + std::to_string(i));
    BackendManager::UploadFile((*dataDir / names.back()).string(), names.back());
  }
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("File upload success: q3.dat"); }));
  std::vector<std::string> successes;
  // The rfind limited to position 0 is a prefix test, which skips the queue lines; the prefix is
  // 21 characters long, so substr(21) leaves just the file name.
  for (const auto& m : logs->messages())
    if (m.rfind("File upload success: ", 0) == 0) successes.push_back(m.substr(21));
  EXPECT_EQ(successes, names);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Gunzip(server->store().FileBytes(Entity(), names[i]).value_or("")), "content " + std::to_string(i));
}

TEST_F(UploadTest, FailuresOfEachStepAreReported) {
  SignIn();
  testing_support::WriteFile(*dataDir / "f.dat", "data");

  Fail("/api/files/upload/initiate", 1, 500, 1999, "InjectedFault", "initiate refused");
  BackendManager::UploadFile((*dataDir / "f.dat").string(), "f.dat");
  ASSERT_TRUE(
      StepUntilNet([&] { return logs->Contains(LogType::Error, "/api/files/upload/initiate: initiate refused"); }));
  // Only the answer 1350 leads to an abort and restart; another error such as 1999 ends the upload
  // with a report.
  EXPECT_EQ(Requests("/api/files/upload/abort"), 0);

  // A PUT answered with an HTTP error: the HTTP layer's text at info level, no finalisation.
  logs->Clear();
  Fail("/blob", 1, 500);
  // The refused initiation left nothing pending, so this upload starts normally and gets as far as
  // the PUT.
  BackendManager::UploadFile((*dataDir / "f.dat").string(), "f.dat");
  // The request count can rise before the client has handled the answer, so the wait also asks for
  // no active request and a log line.
  ASSERT_TRUE(StepUntilNet(
      [&] { return Requests("/blob") == 1 && engine::WebRequest::ActiveCount() == 0 && !logs->lines().empty(); }));
  Settle();
  ASSERT_EQ(logs->lines().size(), 1u);
  EXPECT_EQ(logs->lines()[0].type, LogType::Log);
  // Looks only for the status number, which leaves the HTTP layer free to change its wording.
  EXPECT_NE(logs->lines()[0].message.find("500"), std::string::npos) << logs->lines()[0].message;
  EXPECT_EQ(Requests("/api/files/upload/finalize"), 0);
}

TEST_F(UploadTest, PutLongerThanTheRequestTimeOutStillFinishes) {
  SignIn();
  testing_support::WriteFile(*dataDir / "slow.dat", "slow network");
  Delay("/blob", 2600, 1);  // the answer comes after more than the 2000 ms of the other operations
  BackendManager::UploadFile((*dataDir / "slow.dat").string(), "slow.dat");
  // Any log line ends the wait, so a time-out message would stop it at once and fail the
  // comparison of the whole log below.
  ASSERT_TRUE(StepUntilNet([&] { return !logs->lines().empty(); }));
  EXPECT_EQ(logs->messages(), std::vector<std::string>{"File upload success: slow.dat"});
  auto stored = server->store().FileBytes(Entity(), "slow.dat");
  ASSERT_TRUE(stored);
  EXPECT_EQ(Gunzip(*stored), "slow network");
}

TEST_F(UploadTest, StalledPutFailsAtTheStallLimit) {
  SignIn();
  auto settings = service::BackendClient::settings();
  // One second is shorter than the 3000 ms the answer is held back below, so the limit strikes
  // while the PUT is still waiting.
  settings.PutStallSeconds = 1;
  service::BackendClient::Configure(settings);
  testing_support::WriteFile(*dataDir / "stall.dat", "never answered in time");
  Delay("/blob", 3000, 1);
  BackendManager::UploadFile((*dataDir / "stall.dat").string(), "stall.dat");
  ASSERT_TRUE(StepUntilNet([&] { return !logs->lines().empty(); }));
  EXPECT_EQ(logs->lines()[0].type, LogType::Log);
  // The limit is a transfer rate over a period, not a total duration, so a large file that keeps
  // moving is not cut off by it.
  EXPECT_EQ(logs->lines()[0].message, "Request stalled: less than 64 bytes/s for 1 s");
  EXPECT_EQ(Requests("/api/files/upload/finalize"), 0);
  // A failed PUT is not followed by an abort, so the entry stays and the next upload for this
  // entity meets 1350.
  EXPECT_EQ(server->store().PendingUploads(Entity()), std::vector<std::string>{"stall.dat"});
}

TEST_F(UploadTest, AbortAndFinalizeFailuresAreLoggedAsErrors) {
  SignIn();
  testing_support::WriteFile(*dataDir / "f.dat", "data");
  Fail("/api/files/upload/finalize", 1, 500, 1999, "InjectedFault", "finalize refused");
  BackendManager::UploadFile((*dataDir / "f.dat").string(), "f.dat");
  ASSERT_TRUE(
      StepUntilNet([&] { return logs->Contains(LogType::Error, "/api/files/upload/finalize: finalize refused"); }));
  // Checked without a file name, so no success line for any upload may appear: the stored bytes do
  // not count until the finalisation succeeds.
  EXPECT_FALSE(logs->Contains("File upload success"));

  // Still pending from the failed finalisation: 1350, then the abort fails.
  Fail("/api/files/upload/abort", 1, 500, 1999, "InjectedFault", "abort refused");
  BackendManager::UploadFile((*dataDir / "f.dat").string(), "f.dat");
  ASSERT_TRUE(StepUntilNet([&] { return logs->Contains(LogType::Error, "/api/files/upload/abort: abort refused"); }));
  Settle();
  // One initiation for each call of UploadFile. The restart comes only after a successful abort,
  // so a refused abort adds no third.
  EXPECT_EQ(Requests("/api/files/upload/initiate"), 2);
}

TEST_F(UploadTest, AnswerWithoutUploadDetailsIsSwallowed) {
  SignIn();
  testing_support::WriteFile(*dataDir / "f.dat", "data");
  // The answer is valid JSON with an empty list, so parsing works but there is no entry to take an
  // upload address from.
  Garbage("/api/files/upload/initiate", R"({"profileVersion": 1, "uploadDetails": []})");
  BackendManager::UploadFile((*dataDir / "f.dat").string(), "f.dat");
  ASSERT_TRUE(StepUntilNet([&] { return Requests("/api/files/upload/initiate") == 1; }));
  Settle();
  EXPECT_TRUE(logs->lines().empty());
  EXPECT_EQ(Requests("/blob"), 0);
}

// The upload address comes from the service's answer: one that is not http(s) is refused through
// the PUT's failure road (logged at info level, no finalisation), and the uploads behind it run.
TEST_F(UploadTest, UploadAddressThatIsNotHttpIsRefused) {
  SignIn();
  testing_support::WriteFile(*dataDir / "f.dat", "data");
  const std::string local = (*dataDir / "f.dat").string();
  // Covers the scheme in capitals, a bare path, another scheme, a missing slash and a missing
  // host. The file paths name a file that exists, so a refusal cannot be mistaken for a failed
  // open.
  for (const std::string& address : {"file://" + local, "FILE://" + local, local, std::string("ftp://127.0.0.1/x"),
                                     std::string("http:/127.0.0.1/x"), std::string("http://")}) {
    SCOPED_TRACE(address);
    logs->Clear();
    // Counts run on across the cases, so each one compares with its own starting value; the single
    // finalisation added below belongs to after.dat.
    const int finalizes = Requests("/api/files/upload/finalize");
    nlohmann::json answer = {
        {"profileVersion", 1},
        {"uploadDetails", nlohmann::json::array({{{"fileName", "f.dat"}, {"uploadUrl", address}}})}};
    Garbage("/api/files/upload/initiate", answer.dump());
    BackendManager::UploadFile(local, "f.dat");
    BackendManager::UploadFile(local, "after.dat");  // waits for the refused one
    ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("File upload success: after.dat"); }));
    Settle();
    EXPECT_TRUE(logs->Contains(LogType::Log, "Upload address refused: only http and https addresses are sent to"))
        << ::testing::PrintToString(logs->messages());
    EXPECT_FALSE(logs->Contains("File upload success: f.dat"));
    EXPECT_EQ(Requests("/api/files/upload/finalize"), finalizes + 1);
  }
}

// The session dropped while an upload runs: the step that needs it throws "not signed in". The
// upload's turn ends all the same (its failure logged with its name), and a later upload runs.
TEST_F(UploadTest, ASessionDroppedDuringAnUploadEndsItsTurnAndALaterUploadRuns) {
  struct Case {
    const char* name;
    bool pendingFirst;      // an upload of the name is left pending, so the initiation meets 1350
    const char* delayPath;  // held by the server while the session is dropped
    const char* failedCall;
    int delayedCallNumber;
  };
  const Case cases[] = {
      {"during the PUT (the finalisation throws)", false, "/blob", "/api/files/upload/finalize", 1},
      {"while the initiation is answered pending (the abort throws)", true, "/api/files/upload/initiate",
       "/api/files/upload/abort", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn();
    const std::string name = std::string(c.pendingFirst ? "pending" : "put") + ".dat";
    // Requests from the previous case are still counted, so the checks below use differences from
    // these values.
    const int initiatesBefore = Requests("/api/files/upload/initiate");
    const int failedCallsBefore = Requests(c.failedCall);
    if (c.pendingFirst) {
      // The missing local file stops this upload after its initiation, which leaves the name
      // pending for the real upload further down.
      BackendManager::UploadFile((*dataDir / "missing.dat").string(), name);
      ASSERT_TRUE(StepUntilNet([&] { return Requests("/api/files/upload/initiate") == initiatesBefore + 1; }));
      Settle();
    }
    // Taken after the pending upload above, because in that case the delayed path is the
    // initiation and has just been called once more.
    const int before = Requests(c.delayPath);
    testing_support::WriteFile(*dataDir / name, "dropped midway");
    Delay(c.delayPath, 1000, 1);  // the server holds its answer while the session is dropped
    BackendManager::UploadFile((*dataDir / name).string(), name);
    // The request has reached the server but its answer is held for 1000 ms, so the credentials
    // vanish between two steps of the same upload.
    ASSERT_TRUE(StepUntilNet([&] { return Requests(c.delayPath) == before + 1; }));
    EXPECT_EQ(Requests(c.delayPath), before + 1);
    service::BackendClient::ForgetAllCredentials();
    // A second upload waits behind the first; with no session it cannot start either.
    testing_support::WriteFile(*dataDir / "queued.dat", "queued");
    BackendManager::UploadFile((*dataDir / "queued.dat").string(), "queued.dat");
    const std::string thrown = std::string("Must be signed in to call this operation (") + c.failedCall + ")";
    ASSERT_TRUE(StepUntilNet([&] { return logs->Contains(LogType::Exception, thrown); }));
    Settle();
    EXPECT_TRUE(logs->Contains(LogType::Error, "File upload failed: " + name))
        << ::testing::PrintToString(logs->messages());
    // This line comes from queued.dat: its turn does come after the failure, and it throws at its
    // own first step.
    EXPECT_TRUE(
        logs->Contains(LogType::Exception, "Must be signed in to call this operation (/api/files/upload/initiate)"))
        << ::testing::PrintToString(logs->messages());
    EXPECT_FALSE(logs->Contains("File upload success"));
    EXPECT_EQ(Requests(c.failedCall), failedCallsBefore);  // never sent

    // Signed in again, the next upload is not stuck behind the failed one (which the backend still
    // holds pending: the new upload of that name aborts it and starts again).
    BackendManager::IsLoggedIn = false;  // the sign-in runs again rather than keeping the dropped one
    SignIn();
    testing_support::WriteFile(*dataDir / name, std::string("later after ") + c.name);
    BackendManager::UploadFile((*dataDir / name).string(), name);
    EXPECT_FALSE(logs->Contains("File upload queued"));
    ASSERT_TRUE(StepUntilNet([&] { return logs->Contains("File upload success: " + name); }));
    // The content differs from "dropped midway", so bytes left over from the interrupted upload
    // would not pass.
    EXPECT_EQ(Gunzip(server->store().FileBytes(Entity(), name).value_or("")), std::string("later after ") + c.name);
    EXPECT_TRUE(server->store().PendingUploads(Entity()).empty());
  }
}

}  // namespace
