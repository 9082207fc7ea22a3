// One slide: a background light that draws the picture and renders the
// layers, and two lists of layers, the visual ones and the sound ones.
//
// As read, a slide holds the layers' constructors. Building it makes every
// constructor's render object and deletes the constructors; from then on each
// layer exists only as a render object owning its own copy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "document/archive.h"
#include "params/media_param.h"
#include "params/scaled_param.h"
#include "scene/layer_base.h"
#include "scene/shared_ref.h"

namespace vistrello {

class DS_2D_Light;

class DS_SlideContainer : public DS_IOF_Item {
 public:
  static constexpr std::int32_t kVersion = 4;
  static constexpr const char* kClassName = "DS_SlideContainer";

  DS_SlideContainer();
  ~DS_SlideContainer() override;
  DS_SlideContainer(const DS_SlideContainer&) = delete;
  DS_SlideContainer& operator=(const DS_SlideContainer&) = delete;

  // Reads the fields after the tag (versions 1 to 4; older records store
  // the loop time in other units, or not at all).
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  // Writes the record at version 4. A built slide writes its render objects'
  // constructor copies in place of the constructors it no longer holds. A
  // slide without a light cannot be written (a reader could not read it
  // back): that is a std::logic_error.
  void Write(DS_IOF_Virtual& ar) const override;

  virtual void InvalidateDeviceObjects();

  // Restores the light, makes every layer's render object and deletes the
  // constructors. Building a built slide does nothing more.
  void Build();
  // Advances the light and every layer to scene time `t` (seconds).
  void FrameMove(float t);
  // Seconds of the slide-local time for scene time `t`: t modulo the loop
  // time (t itself when the loop time is 0).
  float SlideLocalTime(float t) const;

  // Seconds.
  MediaParamT<unsigned int> fadeInTime{1u};
  MediaParamT<unsigned int> fadeOutTime{1u};
  MediaParamT<unsigned int> showTime{10u};
  MediaParamT<int> spare{0};
  MediaParamTB<ds_string> slideName;
  // Hundredths of a second; `scaled` is the period of the slide-local time.
  TimeParam loopTime{1000u};

  SharedRef<DS_2D_Light> light;
  std::vector<SharedRef<DS_ABObj>> layerObjects;
  std::vector<SharedRef<DS_ABObj>> soundObjects;
  std::vector<std::unique_ptr<DS_ABObj_Constructor>> layers;
  std::vector<std::unique_ptr<DS_ABObj_Constructor>> soundLayers;
};

// Makes DS_SlideContainer the slide registry's reader of "DS_SlideContainer".
void RegisterSceneReaders();

}  // namespace vistrello
