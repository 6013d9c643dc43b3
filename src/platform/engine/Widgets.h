// The user-interface widgets: text, image, button, toggle, slider, input field and the vertical
// layout group. Headless: nothing is drawn; the state is what scenes and tests read and write.
//
// [SECTION] Graphics: Graphic, Text, Image
// [SECTION] Controls: Selectable, Button, Toggle, Slider, InputField
// [SECTION] Layout:   VerticalLayoutGroup
#pragma once

#include <string>

#include "platform/engine/Component.h"
#include "platform/engine/Event.h"
#include "platform/engine/Math.h"
#include "platform/engine/PointerInput.h"

namespace engine {

class RectTransform;

// ---------------------------------------------------------------------------------------------
// [SECTION] Graphics

class Graphic : public Component {
 public:
  Color color = Color::white();
  bool raycastTarget = true;
  RectTransform* rectTransform() const;
};

class Text : public Graphic {
 public:
  std::string text;
  int fontSize = 14;
  bool richText = true;
};

class Image : public Graphic {
 public:
  // Name of the sprite shown (empty: none).
  std::string sprite;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Controls

// Base of the controls: the interactable switch (an inactive or non-interactable control ignores
// pointer input).
class Selectable : public Component {
 public:
  bool interactable = true;
  // The graphic that shows the control (a button's background image).
  Graphic* targetGraphic = nullptr;
  bool IsInteractable() const { return interactable && isActiveAndEnabled(); }
  Image* image() const;
};

class Button : public Selectable, public IPointerClickHandler {
 public:
  Event<> onClick;
  // Raises onClick when the button is interactable (what a tap does).
  void Press();
  void OnPointerClick(PointerEventData& e) override;
};

class Toggle : public Selectable, public IPointerClickHandler {
 public:
  Event<bool> onValueChanged;
  bool isOn() const { return isOn_; }
  // Sets the value; onValueChanged runs only when the value changes.
  void SetIsOn(bool value);
  // Sets the value without notifying (a scene's own set-up).
  void SetIsOnWithoutNotify(bool value) { isOn_ = value; }
  // A tap flips the value.
  void OnPointerClick(PointerEventData& e) override;

 private:
  bool isOn_ = true;
};

class Slider : public Selectable {
 public:
  Event<float> onValueChanged;
  float minValue() const { return minValue_; }
  float maxValue() const { return maxValue_; }
  float value() const { return value_; }
  bool wholeNumbers() const { return wholeNumbers_; }
  // The range; the value is clamped into it again (notifying when that changes it).
  void SetMinValue(float v);
  void SetMaxValue(float v);
  void SetWholeNumbers(bool v);
  // Clamps to [minValue, maxValue] (and rounds with wholeNumbers); notifies when it changes.
  void SetValue(float v);
  void SetValueWithoutNotify(float v);
  // The value's place in the range, 0 to 1 (0 when the range is empty).
  float normalizedValue() const;
  void SetNormalizedValue(float v);

 private:
  float Constrain(float v) const;
  void Set(float v, bool notify);
  float minValue_ = 0, maxValue_ = 1, value_ = 0;
  bool wholeNumbers_ = false;
};

class InputField : public Selectable {
 public:
  // Raised on every edit with the new text.
  Event<const std::string&> onValueChanged;
  // Raised when editing ends (submit or focus loss).
  Event<const std::string&> onEndEdit;
  const std::string& text() const { return text_; }
  // Sets the text (an edit): onValueChanged runs when it differs from the current text.
  void SetText(const std::string& value);
  void SetTextWithoutNotify(const std::string& value) { text_ = value; }
  // Ends editing: raises onEndEdit with the current text.
  void EndEdit();
  Text* textComponent = nullptr;
  Text* placeholder = nullptr;

 private:
  std::string text_;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Layout

struct RectOffset {
  int left = 0, right = 0, top = 0, bottom = 0;
};

class VerticalLayoutGroup : public Component {
 public:
  float spacing = 0;
  RectOffset padding;
  bool childControlWidth = false;
  bool childControlHeight = false;
  bool childForceExpandWidth = true;
  bool childForceExpandHeight = true;
};

}  // namespace engine
