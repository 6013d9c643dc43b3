// Canvas: the root of a user-interface tree drawn over the screen; CanvasGroup: the opacity and
// input switches of a subtree.
#pragma once

#include <vector>

#include "platform/engine/Component.h"

namespace engine {

class RectTransform;

enum class RenderMode { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };

class Canvas : public Component {
 public:
  ~Canvas() override;

  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  // Screen pixels per canvas unit of a root canvas; its rect is the screen size divided by it.
  float scaleFactor = 1.0f;
  int sortingOrder = 0;

  // True when no canvas is above this one.
  bool isRootCanvas() const;
  RectTransform* rectTransform() const;

  // Active, enabled canvases in the scene, in creation order.
  static std::vector<Canvas*> FindActiveCanvases();

  // Re-reads the screen size (after a change of scaleFactor).
  void Refresh();

  void Awake() override;
  void OnEnable() override;
};

class CanvasGroup : public Component {
 public:
  // Opacity of every graphic below the group, 0 to 1.
  float alpha = 1.0f;
  bool interactable = true;
  bool blocksRaycasts = true;
};

}  // namespace engine
