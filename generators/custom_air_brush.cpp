// Custom air brush: the stroke's dabs drawn with the layer's own brush
// picture, whose frames play at the image speed.
#include "generators/custom_air_brush.h"

#include <cmath>

#include "document/archive.h"
#include "params/param_io.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

std::unique_ptr<DS_ParticleGenerator> DS_CustomAirBrush::Clone() const {
  return std::make_unique<DS_CustomAirBrush>(*this);
}

// The order is that of Write: picture link, image speed, then the shared air brush record.
void DS_CustomAirBrush::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadLink(ar, brushImage, "brushImage");
  ReadParam32(ar, imageSpeed, "imageSpeed", Primitive32::kUInt, ParamStore::kSetValue);
  ReadAirBrushRecord(ar);
}

void DS_CustomAirBrush::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteLink(ar, brushImage, "brushImage");
  WriteParam32(ar, imageSpeed, "imageSpeed", Primitive32::kUInt);
  WriteAirBrushRecord(ar);
  ar.EndRecord();
}

void DS_CustomAirBrush::Attach(DS_ParticlesObj& object) {
  Trim(dabs);
  DS_TexParticleGenerator::Attach(object);
  object.EnsureBatch(0, 0);
  if (effect != nullptr) AcquireCanvas();
  // Emptied first, so that an earlier picture does not linger when there is no resource manager or
  // the link has no name.
  brushFrames = ImageResource{};
  if (DS_DocResManager* manager = GetCurrentResourceManager();
      manager != nullptr && !brushImage.name.empty()) {
    brushFrames = manager->ResolveImage(brushImage);
  }
  // A zero, negative, infinite or NaN aspect is replaced by 1, so the dabs keep a usable shape
  // without a picture.
  dabAspect =
      brushFrames.aspect > 0.0f && std::isfinite(brushFrames.aspect) ? brushFrames.aspect : 1.0f;
  WriteDabs();
}

// Only the picture's frame moves on. The dab quads are left as WriteDabs made them in Attach.
void DS_CustomAirBrush::UpdateGenerator(float time, DS_ParticlesObj& /*object*/) {
  imageSpeed.Advance(time);
  // Stepped by the phase of imageSpeed instead of the plain time, so the layer's speed setting
  // governs the frames.
  brushFrames.StepForward(imageSpeed.phase);
}

void DS_CustomAirBrush::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  DrawBatchTextured(renderer, object, brushFrames.CurrentTexture());
}

}  // namespace vistrello
