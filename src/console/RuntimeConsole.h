// The in-game log console's root: owns the log collector, samples the frame statistics, switches
// between the mini badge and the full panel, and takes Android log lines.
//
// Per frame (Update), in this order: drain the collector into the views; show the time and the
// heap figure on the badge; refresh the FPS figure at the end of each window of more than 0.25 s.
// Time, heap and FPS use real time, unaffected by the time scale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/Log.h"
#include "console/LogMgr.h"
#include "platform/engine/Component.h"

namespace engine {
class Image;
}

namespace console {

class ConsoleMini;
class ConsoleAll;
class ConsoleInfo;
class ConsoleBottom;

class RuntimeConsole : public engine::Component {
 public:
  // The one console root; set when the root is created. Reads null once it is destroyed.
  static engine::Ref<RuntimeConsole> instance;

  // Scene-given settings and references.
  bool receiveAndroidLog = true;  // Android plugin lines; also the badge's and panel's Android parts
  bool notchSupport = false;      // keep the bottom panel out of the unsafe top band
  engine::Ref<ConsoleMini> consoleMini;
  engine::Ref<ConsoleAll> consoleAll;
  engine::Ref<ConsoleInfo> consoleInfo;
  engine::Ref<ConsoleBottom> consoleBottom;
  // Type icons (sprite names): Log, Warning, Error/Assert/Exception, Android.
  std::string spriteLog, spriteWarring, spriteError, spriteAndroid;

  // Creation: registers as instance, survives scene changes, builds the collector.
  void Awake() override;
  void Update() override;
  void OnRectTransformDimensionsChange() override;
  // The Android plugin's string message "OnMessage" (sent by name to this root's object).
  bool OnMessage(const std::string& method, const std::string& argument) override;

  // One drained entry: its type to the badge, then the entry with the current FPS and heap
  // figures to the full panel.
  void AddLog(const LogPtr& log);
  // Expanded state: badge hidden, full panel and bottom panel shown.
  void ShowConsoleAll();
  // Collapsed state: badge shown, full panel and bottom panel hidden.
  void HideConsoleAll();
  // An Android log line; ignored when receiveAndroidLog is off or no collector exists.
  void OnMessage(const std::string& str);

  // Shows the entry type's icon on img; a type outside 0 to 5 leaves the icon unchanged.
  void SetTypeIcon(engine::Image* img, ConsoleLogType type) const;

  LogMgr* logMgr() const { return _LogMgr.get(); }
  int32_t fps() const { return _Fps; }
  float mono() const { return _Mono; }

 private:
  std::unique_ptr<LogMgr> _LogMgr;
  bool _IsFirst = true;
  float _FrameTime = 0.25f;
  int32_t _Fps = 0;
  float _Mono = 0;
  float _LastUpdate = 0;
  int32_t _Frames = 0;
  float _MemorySize = 1048576;
};

}  // namespace console
