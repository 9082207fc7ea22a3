/*
 * Rotates the picture's texture coordinates about a centre, with an optional stretch along a
 * tilted axis. Update sets the angle that CoordTransform turns into a 2 x 2 matrix, so it must run
 * before Draw for the turn to advance. MixAlpha decides the translucency, which in turn decides
 * whether the opaque technique may be used.
 */
#include "effects/rotation_fx.h"

#include <cmath>

#include "lights/light_base.h"
#include "params/param_io.h"
#include "platform/gfx/effect/effect.h"
#include "scene/scene_size.h"

namespace vistrello {

namespace {

// A 2 x 2 matrix in D3DX row-vector form: {m11, m12, m21, m22}.
using M2 = std::array<float, 4>;

M2 Multiply(const M2& a, const M2& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
          a[2] * b[1] + a[3] * b[3]};
}

M2 RotationZ2(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {c, s, -s, c};
}

}  // namespace

DS_RotationFX::DS_RotationFX() {
  speed.SetScale(0.005f, 0.0f);
  timeLine->clockMode.value = 2;
}

void DS_RotationFX::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, stretch, "stretch", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, tilt, "tilt", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, reverse, "reverse", Primitive32::kULong, ParamStore::kAssign);
  ReadCentralRecord(ar);
}

void DS_RotationFX::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, stretch, "stretch", Primitive32::kUInt);
  WriteParam32(ar, tilt, "tilt", Primitive32::kUInt);
  WriteParam32(ar, reverse, "reverse", Primitive32::kULong);
  WriteCentralRecord(ar);
  ar.EndRecord();
}

void DS_RotationFX::Update(float time) {
  speed.Advance(time);
  // Reversing flips the sign of the angle and leaves the phase itself running forwards.
  rotationAngle = reverse.value != 0 ? -speed.phase : speed.phase;
}

std::array<float, 4> DS_RotationFX::CoordTransform() const {
  // A stretch of 0 (the default) would divide by zero and turn the picture
  // into infinities: it stands for no stretch at all.
  const float k = stretch.scaled != 0.0f ? stretch.scaled : 1.0f;
  // Whole turns are dropped while the tilt is still an integer: 450 becomes 90 degrees, then about
  // 1.571 radians.
  const float t = static_cast<float>(tilt.value % 360u) * D3DX_PI / 180.0f;
  M2 m = RotationZ2(rotationAngle);
  // Multiplying one off-diagonal term and dividing the other by k keeps the determinant at 1, so
  // the area is unchanged. A quarter turn with k = 2 gives {0, 2, -0.5, 0}.
  m[1] *= k;
  m[2] /= k;
  // The outer rotations turn the stretch axis by the tilt. With k = 1 they cancel out, and the
  // tilt has no effect.
  return Multiply(Multiply(RotationZ2(-t), m), RotationZ2(t));
}

float DS_RotationFX::MixAlpha() const {
  return timeLine->clockMode.value == 1 ? timeLine->FadeLevel() : 1.0f;
}

const char* DS_RotationFX::PictureTechnique() const {
  // The exact comparison is intended: any alpha other than 1 needs blending, and so does a mask.
  return maskTexture == nullptr && MixAlpha() == 1.0f ? kOpaqueTechnique : nullptr;
}

void DS_RotationFX::Draw(DS_ABRender& renderer) {
  if (effect == nullptr) return;
  const std::array<float, 4> transform = CoordTransform();
  effect->SetFloatArray("coord_transf", transform.data(), transform.size());
  // The centre goes in negated, as a fraction of the scene; a scene without size gives 0 instead
  // of dividing by zero.
  const std::array<float, 2> offset{sceneWidth != 0.0f ? -center.value.x / sceneWidth : 0.0f,
                                    sceneHeight != 0.0f ? -center.value.y / sceneHeight : 0.0f};
  effect->SetFloatArray("offset", offset.data(), offset.size());
  const std::array<float, 4> mix{1.0f, 1.0f, 1.0f, MixAlpha()};
  effect->SetFloatArray("mix_color", mix.data(), mix.size());
  // This path sets the common parameters and the technique itself, then returns so that
  // DrawOverPicture does not draw the picture a second time.
  if (CoversPicture()) {
    SetCommonParameters(renderer, false);
    effect->SetTechnique(kOpaqueTechnique);
    renderer.DrawWithEffect(renderer.PictureQuadRecord(), *effect);
    return;
  }
  DrawOverPicture(renderer);
}

}  // namespace vistrello
