// The size of the scene in pixels: the picture size published by the
// background light being processed, before its layers are built or advanced.
// Layer areas are fractions of it. 0 until a light publishes.
#pragma once

namespace vistrello {

inline float sceneWidth = 0.0f;
inline float sceneHeight = 0.0f;

// Sets both (the light calls this when it places its picture).
inline void PublishSceneSize(float width, float height) {
  sceneWidth = width;
  sceneHeight = height;
}

}  // namespace vistrello
