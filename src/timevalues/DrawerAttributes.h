// Drawing settings that an editor reads from fields: the unit row of a span field, the bounds of
// a span range field, a logarithmic slider's range and how often to repaint. Data only.
#pragma once

#include <string>
#include <utility>

#include "timevalues/TimeUnit.h"

namespace timevalues {

// Base of the attribute classes, so an editor can keep a field's attributes in one list.
class FieldAttribute {
 public:
  virtual ~FieldAttribute() = default;
};

// The unit row of a time span field: from HighestUnit down to LowestUnit.
class TimeSpanDrawerSettingsAttribute : public FieldAttribute {
 public:
  TimeSpanDrawerSettingsAttribute() = default;
  TimeSpanDrawerSettingsAttribute(TimeUnit highestUnit, TimeUnit lowestUnit)
      : HighestUnit(highestUnit), LowestUnit(lowestUnit) {}
  // LowestUnit is Milliseconds when drawMilliseconds, else Seconds.
  TimeSpanDrawerSettingsAttribute(TimeUnit highestUnit, bool drawMilliseconds)
      : HighestUnit(highestUnit), LowestUnit(drawMilliseconds ? TimeUnit::Milliseconds : TimeUnit::Seconds) {}
  explicit TimeSpanDrawerSettingsAttribute(bool drawMilliseconds)
      : TimeSpanDrawerSettingsAttribute(TimeUnit::Days, drawMilliseconds) {}

  TimeUnit HighestUnit = TimeUnit::Days;
  TimeUnit LowestUnit = TimeUnit::Seconds;
};

// Bounds of a time span range field, supplied at edit time by the named getter members.
class TimeSpanRangeAttribute : public FieldAttribute {
 public:
  TimeSpanRangeAttribute(std::string maxGetter, bool inline_, TimeUnit snappingUnit)
      : MaxGetter(std::move(maxGetter)), SnappingUnit(snappingUnit), Inline(inline_) {}
  TimeSpanRangeAttribute(std::string minGetter, std::string maxGetter, bool inline_, TimeUnit snappingUnit)
      : MinGetter(std::move(minGetter)), MaxGetter(std::move(maxGetter)), SnappingUnit(snappingUnit), Inline(inline_) {}

  std::string MinGetter;
  std::string MaxGetter;
  TimeUnit SnappingUnit = TimeUnit::None;
  bool Inline = false;
  // Set by hand; no constructor takes it.
  std::string DisableMinMaxIf;
};

// A logarithmic slider's range, as fixed numbers or as getter member names.
class LogRangeAttribute : public FieldAttribute {
 public:
  LogRangeAttribute(float min, float center, float max) : Min(min), Center(center), Max(max) {}
  LogRangeAttribute(std::string minGetter, std::string centerGetter, std::string maxGetter)
      : MinGetter(std::move(minGetter)), CenterGetter(std::move(centerGetter)), MaxGetter(std::move(maxGetter)) {}

  float Min = 0;
  float Center = 0;
  float Max = 0;
  std::string MinGetter;
  std::string CenterGetter;
  std::string MaxGetter;
};

// Repaint the field every RepaintInterval seconds in the editor modes given.
class KeepRepaintingAttribute : public FieldAttribute {
 public:
  KeepRepaintingAttribute() = default;
  KeepRepaintingAttribute(EditorMode repaintEditorMode, float repaintInterval)
      : RepaintInterval(repaintInterval), RepaintEditorMode(repaintEditorMode) {}

  float RepaintInterval = 0.5f;
  EditorMode RepaintEditorMode = EditorMode::Both;
  // Set by hand; no constructor takes it.
  std::string RepaintIf;
};

}  // namespace timevalues
