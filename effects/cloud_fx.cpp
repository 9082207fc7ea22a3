/*
 * Draws a drifting, tinted cloud picture over an area, projected in perspective and limited by the
 * layer's mask. AttachEffect fetches the cloud frames, the effect and the mask, then lays out the
 * grid, and UpdateGeometry places it whenever the corners change. The inherited Update advances
 * the speed phase. Draw turns that phase, the direction and the perspective settings into effect
 * inputs through Inputs, and leaves the choice of technique and mesh to DrawQuadArea.
 */
#include "effects/cloud_fx.h"

#include "effects/fx_helpers.h"
#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_size.h"

namespace vistrello {

DS_CloudFX::DS_CloudFX() {
  speed.SetScale(0.001f, 0.0f);
  // The scaled value is the stored one times 0.008, so a stored 125 means a scale of 1.
  scale.SetScale(0.008f, 0.0f);
}

// The fields come in the order Write puts them, with the direction record last, so a change to one
// method needs the same change in the other. The version is ignored because there is a single
// layout.
void DS_CloudFX::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadColorValue(ar, color1, "color1", Primitive32::kInt, ParamStore::kAssign);
  ReadColorValue(ar, color2, "color2", Primitive32::kInt, ParamStore::kAssign);
  ReadLink(ar, cloudImage, "cloudImage");
  ReadLink(ar, spareImage, "spareImage");
  ReadParam32(ar, threshold, "threshold", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, density, "density", Primitive32::kUInt, ParamStore::kSetValue);
  CloudPerspective& v = perspective;
  ReadParam32(ar, v.depth, "depth", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, v.height, "height", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, v.textureShift, "textureShift", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, v.flipped, "flipped", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, v.spareA, "spareA", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, v.spareB, "spareB", Primitive32::kUInt, ParamStore::kSetValue);
  ReadDirectionRecord(ar);
}

void DS_CloudFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteColorValue(ar, color1, "color1", Primitive32::kInt);
  WriteColorValue(ar, color2, "color2", Primitive32::kInt);
  WriteLink(ar, cloudImage, "cloudImage");
  WriteLink(ar, spareImage, "spareImage");
  WriteParam32(ar, threshold, "threshold", Primitive32::kUInt);
  WriteParam32(ar, density, "density", Primitive32::kUInt);
  const CloudPerspective& v = perspective;
  WriteParam32(ar, v.depth, "depth", Primitive32::kUInt);
  WriteParam32(ar, v.height, "height", Primitive32::kUInt);
  WriteParam32(ar, v.textureShift, "textureShift", Primitive32::kUInt);
  WriteParam32(ar, v.flipped, "flipped", Primitive32::kULong);
  WriteParam32(ar, v.spareA, "spareA", Primitive32::kUInt);
  WriteParam32(ar, v.spareB, "spareB", Primitive32::kUInt);
  WriteDirectionRecord(ar);
  ar.EndRecord();
}

void DS_CloudFX::AttachEffect(std::shared_ptr<gfx::Texture>* slot) {
  // Cleared before the lookup, so that attaching without a current resource manager leaves no
  // frames or sizes from an earlier picture.
  cloudFrames.clear();
  cloudDelays.clear();
  cloudWidth = cloudHeight = 0;
  currentFrame = 0;
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr) {
    const ImageResource& image = manager->ResolveImage(cloudImage);
    cloudFrames = image.frames;
    cloudDelays = image.delays;
    cloudWidth = image.width;
    cloudHeight = image.height;
  }
  DS_FX_Constructor::AttachEffect(slot);
  Subdivide(2, 2);
  UpdateGeometry();
}

void DS_CloudFX::UpdateGeometry() {
  std::array<D3DXVECTOR3, 4> points{};
  for (std::size_t i = 0; i < 4; ++i) points[i] = quad.corners[i].value;
  // The area's own coordinates go by where its corners are, not by their
  // order: u from 0 at its left edge to 1 at its right edge, v from 0 at its
  // bottom edge (the horizon) to 1 at its top edge.
  const std::array<std::array<float, 2>, 4> places = AreaCornerPlaces(points);
  std::array<DX_V::PT, 4> corners{};
  for (std::size_t i = 0; i < 4; ++i) {
    const D3DXVECTOR3& c = points[i];
    corners[i] = DX_V::PT{c.x, c.y, c.z, places[i][0], 1.0f - places[i][1]};
  }
  quadGeometry.SetCorners(corners);
  const std::array<float, 4> box = AreaBounds(points);  // left, top, right, bottom
  // An unpublished scene size counts as 1 to avoid dividing by zero. The result holds a factor and
  // an offset per axis that take the area's coordinates to fractions of the scene: an area from x
  // = 200 to 600 in a scene 800 wide gives 0.5 and 0.25, so its middle, u = 0.5, lands on 0.5. The
  // vertical pair starts from the bottom edge, because v is 0 there.
  const float w = sceneWidth != 0.0f ? sceneWidth : 1.0f;
  const float h = sceneHeight != 0.0f ? sceneHeight : 1.0f;
  maskShift = {(box[2] - box[0]) / w, box[0] / w, (box[1] - box[3]) / h, box[3] / h};
}

CloudInputs DS_CloudFX::Inputs() const {
  CloudInputs in;
  const float p = speed.phase;
  // The offset is the whole distance covered so far, not a step per frame. At 90 degrees the
  // direction is (0, -1), so a phase of 0.5 gives (0, 0.5).
  in.velocity = {-direction.x * p, -direction.y * p};
  // A depth of 0 would divide by zero; the stored value cannot reach it
  // (offset 1, positive scale), but a hand-made scale could.
  const float b = perspective.depth.scaled != 0.0f ? perspective.depth.scaled : 1.0f;
  const float c = perspective.height.scaled;
  // With a stored depth of 50, b is 2, and with a stored height of 4, c is 1. The three values are
  // then 0.5, 1.5 and 1.
  in.pxTransform = (b - 1.0f) / b;
  in.pyTransformH = c / b + 1.0f;
  in.pyTransformZ = c;
  const float t = -perspective.textureShift.scaled;
  // Two factors followed by two offsets. Flipping pairs the factor -1 with the offset 1, which
  // turns v into 1 - v and keeps it within 0 to 1.
  in.texShift = perspective.flipped.value != 0 ? std::array<float, 4>{1.0f, -1.0f, t, 1.0f}
                                               : std::array<float, 4>{1.0f, 1.0f, t, 0.0f};
  return in;
}

// Every input is set again on each draw, since copies of a layer share one effect object and it
// keeps the values set last. "Background" is the cloud frame here, not the scene, which is why
// SetCommonParameters is not used.
void DS_CloudFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  effect->SetTexture("Mask", MaskTexture());
  // A cloud picture without frames leaves the clouds unset (no texture).
  effect->SetTexture("Background",
                     currentFrame < cloudFrames.size() ? cloudFrames[currentFrame] : nullptr);
  const float s = scale.scaled;
  const float aspect = PictureAspect(PictureWidthOf(renderer), PictureHeightOf(renderer));
  const std::array<float, 2> scale2{aspect / s, 1.0f / s};
  effect->SetFloatArray("Scale", scale2.data(), scale2.size());
  const CloudInputs in = Inputs();
  effect->SetFloatArray("Velocity", in.velocity.data(), in.velocity.size());
  effect->SetFloat("Threshold", threshold.scaled);
  effect->SetFloat("Density", density.scaled);
  const std::array<float, 3> k1 = ColorRgb(color1.value), k2 = ColorRgb(color2.value);
  effect->SetFloatArray("ColorK1", k1.data(), k1.size());
  effect->SetFloatArray("ColorK2", k2.data(), k2.size());
  effect->SetFloatArray("mask_tex_shift", maskShift.data(), maskShift.size());
  effect->SetFloat("PX_Transform", in.pxTransform);
  effect->SetFloat("PY_TransformH", in.pyTransformH);
  effect->SetFloat("PY_TransformZ", in.pyTransformZ);
  effect->SetFloatArray("tex_shift", in.texShift.data(), in.texShift.size());
  DrawQuadArea(renderer);
}

}  // namespace vistrello
