// Registers the engine's own UI components with the prefab registry, with the fields a
// prefab can set on them.
#include <functional>
#include <string>

#include "platform/engine/Canvas.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/RectTransform.h"
#include "platform/engine/ScrollRect.h"
#include "platform/engine/Widgets.h"

namespace engine {
namespace {

const ComponentRegistrar<Canvas> kCanvas("Canvas", [](ComponentFields<Canvas>& f) {
  f.Field("renderMode", &Canvas::renderMode)
      .Field("scaleFactor", &Canvas::scaleFactor)
      .Field("sortingOrder", &Canvas::sortingOrder);
});

const ComponentRegistrar<CanvasGroup> kCanvasGroup("CanvasGroup", [](ComponentFields<CanvasGroup>& f) {
  f.Field("alpha", &CanvasGroup::alpha)
      .Field("interactable", &CanvasGroup::interactable)
      .Field("blocksRaycasts", &CanvasGroup::blocksRaycasts);
});

const ComponentRegistrar<Graphic> kGraphic("Graphic", [](ComponentFields<Graphic>& f) {
  f.Field("color", &Graphic::color).Field("raycastTarget", &Graphic::raycastTarget);
});

const ComponentRegistrar<Text> kText("Text", [](ComponentFields<Text>& f) {
  f.Inherit<Graphic>().Field("text", &Text::text).Field("fontSize", &Text::fontSize).Field("richText", &Text::richText);
});

const ComponentRegistrar<Image> kImage("Image", [](ComponentFields<Image>& f) {
  f.Inherit<Graphic>().Field("sprite", &Image::sprite);
});

const ComponentRegistrar<Selectable> kSelectable("Selectable", [](ComponentFields<Selectable>& f) {
  f.Field("interactable", &Selectable::interactable).Field("targetGraphic", &Selectable::targetGraphic);
});

const ComponentRegistrar<Button> kButton("Button", [](ComponentFields<Button>& f) {
  f.Inherit<Selectable>().Field("onClick", &Button::onClick).Method("Press", &Button::Press);
});

const ComponentRegistrar<Toggle> kToggle("Toggle", [](ComponentFields<Toggle>& f) {
  f.Inherit<Selectable>()
      .Property<bool>(
          "isOn", [](const Toggle& t) { return t.isOn(); }, [](Toggle& t, bool v) { t.SetIsOnWithoutNotify(v); })
      .Field("onValueChanged", &Toggle::onValueChanged)
      .Method("SetIsOn", &Toggle::SetIsOn);
});

const ComponentRegistrar<Slider> kSlider("Slider", [](ComponentFields<Slider>& f) {
  // Range first, so that the value is clamped into the prefab's own range.
  f.Inherit<Selectable>()
      .Property<float>(
          "minValue", [](const Slider& s) { return s.minValue(); }, [](Slider& s, float v) { s.SetMinValue(v); })
      .Property<float>(
          "maxValue", [](const Slider& s) { return s.maxValue(); }, [](Slider& s, float v) { s.SetMaxValue(v); })
      .Property<bool>(
          "wholeNumbers", [](const Slider& s) { return s.wholeNumbers(); },
          [](Slider& s, bool v) { s.SetWholeNumbers(v); })
      .Property<float>(
          "value", [](const Slider& s) { return s.value(); }, [](Slider& s, float v) { s.SetValueWithoutNotify(v); })
      .Field("onValueChanged", &Slider::onValueChanged)
      .Method("SetValue", &Slider::SetValue);
});

const ComponentRegistrar<InputField> kInputField("InputField", [](ComponentFields<InputField>& f) {
  f.Inherit<Selectable>()
      .Property<std::string>(
          "text", [](const InputField& i) { return i.text(); },
          [](InputField& i, std::string v) { i.SetTextWithoutNotify(v); })
      .Field("textComponent", &InputField::textComponent)
      .Field("placeholder", &InputField::placeholder)
      .Field("onValueChanged", &InputField::onValueChanged)
      .Field("onEndEdit", &InputField::onEndEdit)
      .Method("SetText", &InputField::SetText);
});

const ComponentRegistrar<VerticalLayoutGroup> kVerticalLayoutGroup(
    "VerticalLayoutGroup", [](ComponentFields<VerticalLayoutGroup>& f) {
      f.Field("spacing", &VerticalLayoutGroup::spacing)
          .Property<std::vector<int>>(
              "padding",
              [](const VerticalLayoutGroup& g) {
                return std::vector<int>{g.padding.left, g.padding.right, g.padding.top, g.padding.bottom};
              },
              [](VerticalLayoutGroup& g, std::vector<int> v) {
                v.resize(4, 0);
                g.padding = RectOffset{v[0], v[1], v[2], v[3]};
              })
          .Field("childControlWidth", &VerticalLayoutGroup::childControlWidth)
          .Field("childControlHeight", &VerticalLayoutGroup::childControlHeight)
          .Field("childForceExpandWidth", &VerticalLayoutGroup::childForceExpandWidth)
          .Field("childForceExpandHeight", &VerticalLayoutGroup::childForceExpandHeight);
    });

const ComponentRegistrar<ScrollRect> kScrollRect("ScrollRect", [](ComponentFields<ScrollRect>& f) {
  f.Field("content", &ScrollRect::content)
      .Field("viewport", &ScrollRect::viewport)
      .Field("horizontal", &ScrollRect::horizontal)
      .Field("vertical", &ScrollRect::vertical)
      .Field("movementType", &ScrollRect::movementType)
      .Field("onValueChanged", &ScrollRect::onValueChanged);
});

}  // namespace
}  // namespace engine
