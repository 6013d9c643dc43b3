// What the loading screen needs of the resource system.
#pragma once

#include <cstdint>
#include <functional>

class IResourceSystem {
 public:
  using NeedUpdateCallback = std::function<void(int64_t)>;
  using ProgressCallback = std::function<void(float, float)>;
  using Callback = std::function<void()>;

  virtual ~IResourceSystem() = default;
  // Registers the five reports of the start-up road (see ResourceSystem::SetCallBack).
  virtual void SetCallBack(NeedUpdateCallback OnCheckCompleteNeedUpdate, Callback OnCompleteDownload,
                           Callback OnCheckCompleteNoUpdate, ProgressCallback OnUpdate, Callback OnDownloadFailed) = 0;
  // Starts the start-up routine and returns at once.
  virtual void Init() = 0;
  // Starts the first-package dependency download.
  virtual void DownloadAsset() = 0;
  // Settles the remote resource root, then calls finish exactly once.
  virtual void SetUpdateInfo(Callback finish) = 0;
};
