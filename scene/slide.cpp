/*
 * Reads, writes, builds and advances one slide with its times, name, light and two layer lists.
 * Read fills lists of constructors; Build turns these into render objects and empties the lists,
 * and Write takes the layers from whichever side holds them. FrameMove drives the light and the
 * render objects, so layers move only after Build.
 */
#include "scene/slide.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "document/registry.h"
#include "lights/light_base.h"
#include "params/param_io.h"

namespace vistrello {
namespace {

// Smallest binary size of a tagged record: an empty class name and a version.
constexpr std::size_t kMinTag = 4 + 4;

void ReadLayerList(DS_IOF_Virtual& ar, std::string_view field,
                   std::vector<std::unique_ptr<DS_ABObj_Constructor>>& list) {
  const std::int32_t count = ar.ReadListCount(field, kMinTag);
  // The old layers go only once the count has been read; an exception after that leaves the new
  // ones read so far.
  list.clear();
  for (std::int32_t i = 0; i < count; ++i) list.emplace_back(ReadObject(LayerRegistry(), ar));
  ar.EndList();
}

void WriteLayerList(DS_IOF_Virtual& ar, std::string_view field,
                    const std::vector<std::unique_ptr<DS_ABObj_Constructor>>& constructors,
                    const std::vector<SharedRef<DS_ABObj>>& renderObjects) {
  // Before building the constructors are the layers; afterwards the render
  // objects' copies are.
  std::vector<const DS_ABObj_Constructor*> records;
  for (const auto& c : constructors)
    if (c) records.push_back(c.get());
  for (const auto& object : renderObjects)
    if (object && object->owner) records.push_back(object->owner.get());
  // The count goes out ahead of the records, which is why they are gathered first with null
  // entries and objects without an owner left out.
  ar.BeginList(field, static_cast<std::int32_t>(records.size()));
  for (const DS_ABObj_Constructor* record : records) record->Write(ar);
  ar.EndList();
}

void BuildList(std::vector<std::unique_ptr<DS_ABObj_Constructor>>& constructors,
               std::vector<SharedRef<DS_ABObj>>& renderObjects) {
  for (const auto& c : constructors) {
    if (!c) continue;
    SharedRef<DS_ABObj> object(c->CreateRenderObject());
    if (object) renderObjects.push_back(std::move(object));
  }
  // Emptied so that a second Build does not append the same layers again. A layer that gave no
  // render object is gone from later writes too.
  constructors.clear();
}

}  // namespace

DS_SlideContainer::DS_SlideContainer() = default;
DS_SlideContainer::~DS_SlideContainer() = default;

void DS_SlideContainer::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  // The order of the reads must match the order in Write, since the binary form is read in
  // sequence.
  ReadParam32(ar, fadeInTime, "fadeInTime", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, fadeOutTime, "fadeOutTime", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, showTime, "showTime", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, spare, "spare", Primitive32::kULong, ParamStore::kAssign);
  ReadStringParam(ar, slideName, "slideName", ParamStore::kAssign);
  // A version 3 slide takes both steps below: a stored 5 becomes 500. Version 4 keeps the stored
  // value.
  if (version > 2) {
    ReadParam32(ar, loopTime, "loopTime", Primitive32::kUInt, ParamStore::kSetValue);
    loopTime.NotifyChanged(nullptr);
  }
  // Before version 4 the loop time was stored in seconds (versions 1 and 2
  // store none, so their default is converted too). The product wraps in 32
  // bits, as the stored unsigned value does.
  if (version < 4 && loopTime.value != 0) loopTime.SetValue(loopTime.value * 100u);

  ar.Key("light");
  light = SharedRef<DS_2D_Light>(ReadObject(LightRegistry(), ar));
  ReadLayerList(ar, "layers", layers);
  if (version > 1) ReadLayerList(ar, "soundLayers", soundLayers);
}

void DS_SlideContainer::Write(DS_IOF_Virtual& ar) const {
  // Thrown before BeginRecord, so no half-written record is left in the archive.
  if (!light) throw std::logic_error("a slide without a light cannot be written");
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, fadeInTime, "fadeInTime", Primitive32::kUInt);
  WriteParam32(ar, fadeOutTime, "fadeOutTime", Primitive32::kUInt);
  WriteParam32(ar, showTime, "showTime", Primitive32::kUInt);
  WriteParam32(ar, spare, "spare", Primitive32::kULong);
  WriteStringParam(ar, slideName, "slideName");
  WriteParam32(ar, loopTime, "loopTime", Primitive32::kUInt);
  ar.Key("light");
  light->Write(ar);
  WriteLayerList(ar, "layers", layers, layerObjects);
  WriteLayerList(ar, "soundLayers", soundLayers, soundObjects);
  ar.EndRecord();
}

void DS_SlideContainer::InvalidateDeviceObjects() {
  if (light) light->InvalidateDeviceObjects();
}

void DS_SlideContainer::Build() {
  // The light goes first because layer areas are fractions of the scene size it publishes.
  if (light) {
    light->RestoreDeviceObjects();
    light->Resize(1, 1);
  }
  BuildList(layers, layerObjects);
  BuildList(soundLayers, soundObjects);
}

float DS_SlideContainer::SlideLocalTime(float t) const {
  const float period = loopTime.scaled;
  // Written as a negation so that NaN, like zero or a negative period, means no looping. With a
  // period of 10, t = 23 gives 3.
  if (!(period > 0.0f)) return t;
  return std::fmod(t, period);
}

void DS_SlideContainer::FrameMove(float t) {
  if (light) light->Update(t);
  for (auto* list : {&layerObjects, &soundObjects}) {
    for (const auto& object : *list) {
      if (!object) continue;
      // Layers get their time from the unwrapped t. Each render object needs an owner with a
      // timeLine here.
      object->Update(object->owner->timeLine->LayerTime(t));
    }
  }
  // Set after all updates, so an Update that reads currentTime sees the previous frame's value.
  // Sound objects are left out.
  const float s = SlideLocalTime(t);
  for (const auto& object : layerObjects)
    if (object) object->owner->timeLine->currentTime = s;
}

// A call after the JSON defaults were made can change them: SceneJsonDefaults compares the
// registries and builds again.
void RegisterSceneReaders() {
  const RegisterSlide<DS_SlideContainer> slide(DS_SlideContainer::kClassName);
}

}  // namespace vistrello
