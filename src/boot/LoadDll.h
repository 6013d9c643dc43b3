// LoadDll: the hot-update loader of the boot scene. It loads the supplementary metadata images
// and the game assembly out of the content system and invokes the game's entry point
// "HotFix.App" "Main".
//
// The loading screen hands over with StartLoad(), which only queues the work; the next frame
// runs it, all of it synchronously inside that one frame:
//   loadDll->StartLoad();   // frame N
//   // frame N+1: metadata images 0..7, game assembly + symbols, event "LoadGameDll", Main()
// One queued action runs per frame. Nothing is caught here: a failure ends the frame's action
// with the error logged by the frame loop, and the rest of the sequence does not run.
//
// Downloaded game code is verified before it is loaded: the loader refuses to load an assembly
// when no verify key is configured (setting "gameCodeVerifyKey"), and the runtime refuses one
// whose signature is missing or bad.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Resources.h"

namespace runtime {
class Assembly;
}

class LoadDll : public engine::Component {
 public:
  // Content address of the game assembly payload.
  static const std::string HotDllAddress;
  // Content address of the game assembly's symbol-file payload.
  static const std::string HotDllPDBAddress;
  // Stem of the metadata image addresses: AOTDataFile0 .. AOTDataFile7.
  static const std::string AotDllAddress;
  // The loaded metadata images, one per entry of aotDlls; a new array at each load.
  static std::vector<std::shared_ptr<engine::TextAsset>> aotDllBytes;
  // The libraries whose metadata images the game assembly needs; only count and order are used.
  static const std::vector<std::string> aotDlls;

  // Queues StartLoading for the next frame and returns at once.
  void StartLoad();
  // Loads the game, sends the loading-step event "LoadGameDll", runs the entry point.
  void StartLoading();
  // Loads the metadata images and the game assembly (throws on any failure but a rejected image).
  void LoadGameDll();
  // Hands every loaded metadata image to the hot-update runtime (superset mode; status ignored).
  static void LoadMetadataForAOTAssemblies();
  // Invokes "HotFix.App" "Main"; logs "dll未加载" when no assembly is loaded.
  void RunMain();

  // Actions waiting for the per-frame step.
  size_t PendingActions() const { return actionBuffer.size(); }
  // The loaded game assembly (null before the first load).
  const std::shared_ptr<runtime::Assembly>& GameAssembly() const { return gameAss; }

 protected:
  // Runs the first queued action, if any.
  void Update() override;

 private:
  std::shared_ptr<runtime::Assembly> gameAss;
  std::deque<std::function<void()>> actionBuffer;
};
