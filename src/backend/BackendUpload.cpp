// BackendManager: compressed file upload (initiate, PUT the GZip bytes, finalize; a pending
// operation answered with code 1350 is aborted and the upload started again).
#include <zlib.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <utility>

#include "backend/BackendManager.h"
#include "platform/engine/Debug.h"
#include "platform/engine/JsonReader.h"
#include "platform/service/BackendClient.h"

using engine::Debug;
using service::BackendClient;

namespace {

service::FileUploadRequest CurrentUpload() {
  service::FileUploadRequest request;
  const auto& key = BackendManager::BackendEntityKey;
  if (key) request.Entity = {key->Id, key->Type};
  request.FileNames = {BackendManager::ActiveUploadFileName};
  return request;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  const std::string bytes = engine::ReadRegularFile(path);
  return {bytes.begin(), bytes.end()};
}

// Set while the initiation sent by the restart after a pending-operation abort is under way.
bool g_restartAfterPending = false;

// Ends the running upload's turn when the step it guards leaves, unless the step handed the turn
// on to a request it sent (whose answer goes on with it).
class UploadTurn {
 public:
  explicit UploadTurn(void (*end)()) : end_(end) {}
  ~UploadTurn() {
    if (end_) end_();
  }
  UploadTurn(const UploadTurn&) = delete;
  UploadTurn& operator=(const UploadTurn&) = delete;
  void HandOn() { end_ = nullptr; }

 private:
  void (*end_)();
};

// Runs one step of the running upload. `step` returns true when it sent a request that goes on
// with the turn. Whatever else it does (returns false, or throws: "not signed in" when the
// session was dropped meanwhile), the turn ends, so the uploads waiting behind it run; a throw is
// logged with the failed upload's name.
template <typename Step>
void RunUploadStep(void (*endTurn)(), Step&& step) {
  UploadTurn turn(endTurn);
  try {
    if (step()) turn.HandOn();
  } catch (...) {
    Debug::LogCurrentException("an upload step");
    Debug::LogError("File upload failed: " + BackendManager::ActiveUploadFileName);
  }
}

}  // namespace

// One upload runs at a time, and every step reads the names from the two public fields: a call
// made while one runs waits in WaitingUploads (in call order) instead of replacing them.
std::deque<BackendManager::QueuedUpload> BackendManager::WaitingUploads;
bool BackendManager::UploadRunning = false;

void BackendManager::EndUpload() {
  UploadRunning = false;
  while (!UploadRunning && !WaitingUploads.empty()) {
    QueuedUpload next = std::move(WaitingUploads.front());
    WaitingUploads.pop_front();
    try {
      StartUpload(next.src, next.name);
    } catch (...) {
      Debug::LogCurrentException("a queued upload");
    }
  }
}

void BackendManager::FailAndEnd(const service::ServiceError& error) {
  RunUploadStep(&EndUpload, [&] {
    OnSharedFailure(error);
    return false;
  });
}

void BackendManager::StartUpload(const std::string& srcFile, const std::string& fileName) {
  SrcUploadFileName = srcFile;
  ActiveUploadFileName = fileName;
  UploadRunning = true;
  bool restart = std::exchange(g_restartAfterPending, false);
  try {
    BackendClient::InitiateFileUploads(CurrentUpload(), OnInitFileUpload,
                                       [restart](const service::ServiceError& error) {
                                         // When the operation still pending belongs to another file name, aborting ours
                                         // does not clear it: a second 1350 in a row is reported instead of restarting
                                         // without end.
                                         if (restart && error.Error == service::kEntityFileOperationPending) {
                                           FailAndEnd(error);
                                           return;
                                         }
                                         OnInitFailed(error);
                                       });
  } catch (...) {
    UploadRunning = false;
    throw;
  }
}

void BackendManager::UploadFile(const std::string& srcFile, const std::string& fileName) {
  if (!IsLoggedIn) return;
  if (UploadRunning) {
    Debug::Log("File upload queued: " + fileName + " (waiting for " + ActiveUploadFileName + ")");
    WaitingUploads.push_back({srcFile, fileName});
    return;
  }
  StartUpload(srcFile, fileName);
}

void BackendManager::OnInitFileUpload(const service::InitiateFileUploadsResponse& response) {
  // Any local failure leaves the initiated upload pending on the backend, unlogged.
  try {
    std::vector<uint8_t> compressed = CompressBytes(ReadWholeFile(SrcUploadFileName));
    if (response.UploadDetails.empty()) throw std::runtime_error("the answer has no upload details");
    const std::string& address = response.UploadDetails.front().UploadUrl;
    BackendClient::SimplePutCall(
        address, std::move(compressed), [](const std::vector<uint8_t>& body) { FinalizeUpload(body); },
        [](const std::string& error) {
          RunUploadStep(&EndUpload, [&] {
            Debug::Log(error);
            return false;
          });
        });
  } catch (...) {
    EndUpload();
  }
}

std::vector<uint8_t> BackendManager::CompressBytes(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  if (bytes.empty()) return out;  // an empty input writes no GZip member at all
  struct Deflater {
    z_stream zs{};
    ~Deflater() { deflateEnd(&zs); }
  } d;
  // Level 6, 15-bit window with the GZip wrapper (+16), memory level 8, default strategy.
  if (deflateInit2(&d.zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // zlib counts its buffers in 32-bit units: the input goes in, and the output comes out, in
  // steps of at most kStep bytes, so an input of any size is compressed whole.
  constexpr size_t kStep = size_t{1} << 30;
  // Room for the whole output of an input of up to some 64 MiB; larger outputs grow the buffer.
  constexpr size_t kFirstRoom = size_t{64} << 20;
  out.resize(std::min<size_t>(deflateBound(&d.zs, static_cast<uLong>(bytes.size())) + 32, kFirstRoom));
  const uint8_t* in = bytes.data();
  size_t left = bytes.size(), produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (d.zs.avail_in == 0 && left > 0) {
      const size_t n = std::min(left, kStep);
      d.zs.next_in = const_cast<Bytef*>(in);
      d.zs.avail_in = static_cast<uInt>(n);
      in += n;
      left -= n;
    }
    if (produced == out.size()) out.resize(out.size() + std::min(out.size(), kStep));
    const size_t room = std::min(out.size() - produced, kStep);
    d.zs.next_out = out.data() + produced;
    d.zs.avail_out = static_cast<uInt>(room);
    rc = deflate(&d.zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) throw std::runtime_error("deflate failed");
    produced += room - d.zs.avail_out;
  }
  out.resize(produced);
  return out;
}

void BackendManager::FinalizeUpload(const std::vector<uint8_t>& data) {
  (void)data;  // the PUT's answer carries nothing the finalisation needs
  RunUploadStep(&EndUpload, [] {
    BackendClient::FinalizeFileUploads(
        CurrentUpload(),
        [](const service::FinalizeFileUploadsResponse& result) {
          RunUploadStep(&EndUpload, [&] {
            OnUploadSuccess(result);
            return false;
          });
        },
        FailAndEnd);
    return true;
  });
}

void BackendManager::OnUploadSuccess(const service::FinalizeFileUploadsResponse& result) {
  (void)result;
  Debug::Log("File upload success: " + ActiveUploadFileName);
}

void BackendManager::OnInitFailed(const service::ServiceError& error) {
  RunUploadStep(&EndUpload, [&] {
    if (error.Error != service::kEntityFileOperationPending) {
      OnSharedFailure(error);
      return false;
    }
    BackendClient::AbortFileUploads(
        CurrentUpload(),
        [](const service::AbortFileUploadsResponse&) {
          // The same upload starts again (not queued behind the others).
          g_restartAfterPending = true;
          RunUploadStep(&EndUpload, [] {
            StartUpload(SrcUploadFileName, ActiveUploadFileName);
            return true;
          });
          g_restartAfterPending = false;
        },
        FailAndEnd);
    return true;
  });
}

void BackendManager::OnSharedFailure(const service::ServiceError& error) {
  Debug::LogError(error.GenerateErrorReport());
}
