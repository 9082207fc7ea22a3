/*
 * Supplies the concrete particle layers: how each kind places a particle, moves and colours it,
 * and stores its settings. InitParticle gives a particle its start state and UpdateParticle
 * advances that state by `step`, so initialisation has to come first. Particle fields change
 * meaning between kinds: velocity.z is a wobble factor in flow layers and a root position in
 * grass. A kind built on another nests that kind's whole record inside its own, so each level
 * carries its own version. Coordinates have y growing downwards, with the top of the area at the
 * smaller value.
 */
#include "particles/particle_constructors.h"

#include <cmath>
#include <utility>

#include "params/param_io.h"
#include "params/random.h"
#include "platform/gfx/math/d3dx_math.h"
#include "scene/scene_size.h"

namespace vistrello {
namespace {

constexpr float kPi = 3.1415927f;
// The order is shared by bounds[], by the reader and writer, and by the side numbers in
// NearAnEdge; change them together.
constexpr const char* kBoundKeys[4] = {"top", "bottom", "left", "right"};

// A draw of 32767 gives exactly 1, so the upper end can be reached.
float Rand01() { return static_cast<float>(crt::rand()) / 32767.0f; }

D3DXVECTOR3 TransformCoord(D3DXVECTOR3 v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  // Transforms v as a point with w = 1 and divides by the resulting w, which a rotation about z
  // leaves at 1.
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

D3DXMATRIX RotationZ(float angle) {
  D3DXMATRIX m;
  // Vectors are rows here, so the x axis (1, 0, 0) becomes (cos, sin, 0); with y downwards, a
  // positive angle turns it towards the bottom.
  D3DXMatrixRotationZ(&m, angle);
  return m;
}

float CopySign(float magnitude, float sign) { return std::copysign(magnitude, sign); }

// 1 / tan of the blade angle for a sway value s in [-1, 1]: the shear that
// leans a sprite by s x amplitude degrees.
float SwayShear(float s, float amplitude) {
  // For s = 1 and an amplitude of 10 the angle is 80 degrees and the result about 0.176, the
  // tangent of 10 degrees; s = 0 gives practically 0. The product s x amplitude has to stay well
  // short of 90 degrees, where the shear grows without limit.
  return 1.0f / std::tan((180.0f - (s * amplitude + 90.0f)) * 2.0f * kPi / 360.0f);
}

// One record level: the class tag, the fields `fields` writes, the end.
template <class Write>
void WriteRecord(DS_IOF_Virtual& ar, const char* className, std::int32_t version, Write&& fields) {
  ar.BeginRecord(className, version);
  // Runs between the tag and the end mark, so records written by `fields` are nested in this one.
  fields();
  ar.EndRecord();
}

}  // namespace

// --- Flow ---

DS_FlowConstructor::DS_FlowConstructor() {
  speed.SetScale(3.0f, 0.0f);
  wobbleRate.SetScale(0.25f, 0.0f);
  timeLine->clockMode.value = 0;
  Bind();
}

DS_FlowConstructor::DS_FlowConstructor(const DS_FlowConstructor& other)
    : DS_ParticleSystemCtrl(other),
      direction(other.direction),
      speed(other.speed),
      wobbleRate(other.wobbleRate),
      baseSpeed(other.baseSpeed),
      orientation(other.orientation),
      bounds{DS_BoundControl(other.bounds[0]), DS_BoundControl(other.bounds[1]),
             DS_BoundControl(other.bounds[2]), DS_BoundControl(other.bounds[3])},
      driftVector(other.driftVector) {
  // The binding is not copied, because it ties a callback to one particular object; Bind attaches
  // the copy's own binding and hands the copied bounds this control.
  Bind();
}

// The direction controller leaves `direction` with directionBinding, which is
// destroyed before the parameter (declared after it).
DS_FlowConstructor::~DS_FlowConstructor() = default;

// Needed in both constructors: the bound tests and the direction callback are set up for this very
// object.
void DS_FlowConstructor::Bind() {
  SetBoundTests(bounds, *this);
  directionBinding.SetOwner(this);
  AttachFunction(directionBinding, direction, &DS_FlowConstructor::OnDirection);
}

void DS_FlowConstructor::OnDirection(unsigned int degrees) {
  // A direction of 270 gives a turn of 90 degrees, so the drift becomes (0, baseSpeed), straight
  // down; 90 gives (0, -baseSpeed), straight up.
  directionMatrix = RotationZ((360.0f - static_cast<float>(degrees)) * kPi / 180.0f);
  // The base speed is baked into driftVector here, so a new baseSpeed shows only after another
  // call.
  const D3DXVECTOR4 drift{baseSpeed, 0, 0, 0};
  const D3DXVECTOR4 side{0, 1, 0, 0};
  D3DXVec4Transform(&driftVector, &drift, &directionMatrix);
  // The side vector stays at right angles to the drift, with length 1; UpdateParticle multiplies
  // it by the speed.
  D3DXVec4Transform(&wobbleVector, &side, &directionMatrix);
}

std::unique_ptr<DS_ParticleSystemCtrl> DS_FlowConstructor::Clone() const {
  return std::make_unique<DS_FlowConstructor>(*this);
}

void DS_FlowConstructor::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadFlowFields(ar, version);
}

void DS_FlowConstructor::ReadFlowFields(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadParam32(ar, direction, "direction", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, speed, "speed", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, wobbleRate, "wobbleRate", Primitive32::kUInt, ParamStore::kAssign);
  ar.ReadFloat(baseSpeed, "baseSpeed");
  // Version 2 stored a plain flag, so any nonzero value becomes orientation 1. Version 1 has no
  // such field and leaves the orientation as it was.
  if (version == 2) {
    std::uint32_t rotated = 0;
    ar.ReadULong(rotated, "orientation");
    orientation.SetValue(rotated != 0 ? 1 : 0);
  }
  if (version > 2)
    ReadParam32(ar, orientation, "orientation", Primitive32::kULong, ParamStore::kAssign);
  // Records of version 3 and below carry no bounds, and the bounds then keep their present
  // settings.
  if (version > 3) {
    ar.BeginGroup("bounds");
    for (int side = 0; side < 4; ++side) {
      ReadMemberRecord(ar, kBoundKeys[side], DS_BoundControl::kClassName,
                       [&](std::int32_t v) { bounds[side].Read(ar, v); });
    }
    ar.EndGroup();
  }
  ReadSpritePropRecord(ar);
}

void DS_FlowConstructor::Write(DS_IOF_Virtual& ar) const { WriteFlowRecord(ar); }

// Shared with the rain layer, which nests this record in its own. The fields follow the order in
// which ReadFlowFields takes them.
void DS_FlowConstructor::WriteFlowRecord(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, kClassName, kVersion, [&] {
    WriteParam32(ar, direction, "direction", Primitive32::kUInt);
    WriteParam32(ar, speed, "speed", Primitive32::kUInt);
    WriteParam32(ar, wobbleRate, "wobbleRate", Primitive32::kUInt);
    ar.WriteFloat(baseSpeed, "baseSpeed");
    WriteParam32(ar, orientation, "orientation", Primitive32::kULong);
    ar.BeginGroup("bounds");
    for (int side = 0; side < 4; ++side) {
      ar.Key(kBoundKeys[side]);
      bounds[side].Write(ar);
    }
    ar.EndGroup();
    WriteSpritePropRecord(ar);
  });
}

void DS_FlowConstructor::InitParticle(Particle& p) {
  ReleaseParticle(p);
  // Not a depth: a factor in [-1, 1] for the sideways wobble. The x and y velocities stay 0,
  // because UpdateParticle derives the motion from the layer's drift.
  p.velocity.z = Rand01() * 2.0f - 1.0f;
  // Multiplies the drift on each axis: 1 is the full drift as set, and a negative value would
  // reverse that axis.
  p.flowScale = {1, 1, 0};
  p.velocity.x = 0;
  p.velocity.y = 0;
  p.position = RandomPointInArea();
  FinishInit(p);
}

void DS_FlowConstructor::FinishInit(Particle& p) {
  SetParticleSize(p, SpriteSize());
  UpdateParticleColor(p, *this);
  // Orientation 1 turns the sprite with the direction and 0 keeps it upright. For 2 and 3 the axes
  // are left alone here, since UpdateParticle sets them from the motion.
  if (orientation.value == 1) {
    p.axisX = TransformCoord({1, 0, 0}, directionMatrix);
    p.axisY = TransformCoord({0, 1, 0}, directionMatrix);
  } else if (orientation.value == 0) {
    p.axisX = {1, 0, 0};
    p.axisY = {0, 1, 0};
  }
}

void DS_FlowConstructor::UpdateParticle(Particle& p) {
  const float g = p.sizeScale;
  const float w = p.velocity.z;
  const float s = speed.scaled;
  // The size factor scales the whole motion, so small sprites move more slowly than large ones.
  // With drift (100, 0), side vector (0, 1), size 0.5, w = 0.5 and s = 20, the result is vx = 50
  // and vy = 5.
  const float vx = g * (wobbleVector.x * w * s + driftVector.x * p.flowScale.x);
  const float vy = g * (driftVector.y * p.flowScale.y + s * (w * wobbleVector.y));
  // A held particle stays put, but its velocity is still worked out above because the orientation
  // below needs the signs.
  if (!p.holding) {
    p.position.x += step * vx;
    p.position.y += step * vy;
  }
  // A particle no edge is handling and that no edge's test catches is left
  // alone by every bound: the full checks run only near the edges.
  if (p.edge != -1 || NearAnEdge(p)) {
    for (const DS_BoundControl& bound : bounds) {
      // The first bound to return true ends the search, so at a corner one edge at most handles
      // the particle in a step, with the top asked first.
      if (bound.Check(p, *this)) break;
    }
  }
  if (orientation.value == 2) {
    // Mirrors the sprite by the sign of its sideways motion; copysign gives 1 or -1 even at zero
    // speed, so the axis never collapses.
    p.axisX = {CopySign(1.0f, vx), 0, 0};
    p.axisY = {0, 1, 0};
  } else if (orientation.value == 3) {
    p.axisX = {1, 0, 0};
    p.axisY = {0, CopySign(1.0f, vy), 0};
  }
  // A rate of 0 gives an infinite period: the wobble never changes.
  if (1.0f / wobbleRate.scaled < localTime - p.timerA) {
    // A scaled rate of 0.25 means a wait of 4. The timer restarts whether or not a new wobble is
    // drawn, so after a miss the particle waits a full period again.
    p.timerA = localTime;
    if (RandomOdd()) p.velocity.z = RandomRange(-1.0f, 1.0f);
  }
  UpdateParticleColor(p, *this);
}

// A filter in front of the bounds that changes nothing. It must catch at least what their own
// checks act on, because UpdateParticle skips them when this returns false for a particle with no
// edge.
bool DS_FlowConstructor::NearAnEdge(const Particle& p) const {
  const EdgeProbe probe = ProbeOf(p);
  // Wrapping and pausing bounds act once the sprite has left; bouncing ones
  // as soon as it touches. A mode no bound knows never catches a particle.
  auto catches = [&](int side, bool (*exits)(const DS_ViewObjCtrl&, const EdgeProbe&),
                     bool (*touches)(const DS_ViewObjCtrl&, const EdgeProbe&)) {
    const int mode = bounds[side].mode.value;
    if (mode == DS_BoundControl::kWrapWithFade || mode == DS_BoundControl::kBounceAndPause)
      return exits(*this, probe);
    if (mode == DS_BoundControl::kBounce) return touches(*this, probe);
    return false;
  };
  return catches(0, ExitsTop, TouchesTop) || catches(1, ExitsBottom, TouchesBottom) ||
         catches(2, ExitsLeft, TouchesLeft) || catches(3, ExitsRight, TouchesRight);
}

std::uint32_t DS_FlowConstructor::VisibleCount() const {
  const std::uint32_t count = spriteCount.value;
  // A lone sprite is counted whatever the fade level, since a share of one would cut to 0 at once.
  if (count <= 1) return count;
  const float visible = timeLine->FadeLevel() * static_cast<float>(count);
  // Written as a negation so that NaN also ends here with 0.
  if (!(visible > 0.0f)) return 0;
  // Ten sprites at fade 0.35 give 3 visible ones. The upper limit is tested before the cast, so a
  // level above 1 cannot show more sprites than there are.
  return visible >= static_cast<float>(count) ? count : static_cast<std::uint32_t>(visible);
}

// --- Rain ---

DS_RainConstructor::DS_RainConstructor() : rainMatrix(RotationZ(4.712389f)) {
  direction.SetValue(270u);
  // Speed scales only the sideways term in UpdateParticle, so 0 lets the drops fall along the
  // drift without wobble.
  speed.SetValue(0u);
  baseSpeed = 2000.0f;
  OnDirection(direction.value);  // the drift follows the new base speed
  sizeScaleMin = 0.5f;
  sizeScaleMax = 1.0f;
  orientation.value = 1;
}

DS_RainConstructor::DS_RainConstructor(const DS_RainConstructor& other)
    : DS_FlowConstructor(other), rainMatrix(other.rainMatrix) {}

std::unique_ptr<DS_ParticleSystemCtrl> DS_RainConstructor::Clone() const {
  return std::make_unique<DS_RainConstructor>(*this);
}

void DS_RainConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  // The outer version is not needed: the nested flow record has its own, and that one selects the
  // fields.
  ReadMemberRecord(ar, "", DS_FlowConstructor::kClassName,
                   [&](std::int32_t v) { ReadFlowFields(ar, v); });
}

void DS_RainConstructor::Write(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, kClassName, kVersion, [&] {
    ar.Key("");
    WriteFlowRecord(ar);
  });
}

void DS_RainConstructor::InitParticle(Particle& p) {
  DS_FlowConstructor::InitParticle(p);
  // A random start spreads the drops over the twinkle cycle, so they do not pulse together.
  p.fade = RandomRange(0.0f, 1.0f);
  // Run a second time because the fade has changed since the colour was computed.
  FinishInit(p);
  if (orientation.value == 1) {
    // At direction 270 the layer's matrix turns by 90 degrees and rainMatrix adds 270, a full
    // circle, so drops falling straight down are drawn upright.
    p.axisX = TransformCoord(p.axisX, rainMatrix);
    p.axisY = TransformCoord(p.axisY, rainMatrix);
  }
}

void DS_RainConstructor::UpdateParticle(Particle& p) {
  // The twinkle's fade is set aside while the flow update and its bounds work on a full one, then
  // put back.
  const float fade = p.fade;
  p.fade = 1.0f;
  DS_FlowConstructor::UpdateParticle(p);
  p.fade = fade;
  // The edges see every drop at full fade, so a drop whose fade-out at an
  // edge has ended would only wait there, held, for its twinkle to respawn
  // it: it falls again from a new place at once.
  if (p.holding) InitParticle(p);
  Twinkle(p, *this, true);
  // The flow update coloured the drop at full fade, so the colour has to be computed again from
  // the real one.
  UpdateParticleColor(p, *this);
}

// --- Fish, bird, ghost ---

std::unique_ptr<DS_ParticleSystemCtrl> DS_FishConstructor::Clone() const {
  return std::make_unique<DS_FishConstructor>(*this);
}

void DS_FishConstructor::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadFishFields(ar, version);
}

void DS_FishConstructor::ReadFishFields(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ar.ReadFloat(maxSpeedX, "maxSpeedX");
  ar.ReadFloat(maxSpeedY, "maxSpeedY");
  ReadSpritePropRecord(ar);
}

void DS_FishConstructor::Write(DS_IOF_Virtual& ar) const { WriteFishRecord(ar); }

// Bird and ghost layers call this to nest a complete fish record, with the fish's tag and version,
// in their own.
void DS_FishConstructor::WriteFishRecord(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, DS_FishConstructor::kClassName, DS_FishConstructor::kVersion, [&] {
    ar.WriteFloat(maxSpeedX, "maxSpeedX");
    ar.WriteFloat(maxSpeedY, "maxSpeedY");
    WriteSpritePropRecord(ar);
  });
}

void DS_FishConstructor::InitParticle(Particle& p) {
  p.flowScale = {0, 0, 0};
  const float vx = RandomRange(-maxSpeedX, maxSpeedX);
  const float vy = RandomRange(-maxSpeedY, maxSpeedY);
  p.velocity = {vx, vy, 0};
  p.position = RandomPointInArea();
  SetParticleSize(p, SpriteSize());
  UpdateParticleColor(p, *this);
  // A negative half width mirrors the picture for a fish heading left. It has to follow
  // SetParticleSize, which sets the size afresh.
  if (p.velocity.x < 0) p.halfWidth = -p.halfWidth;
}

void DS_FishConstructor::UpdateParticle(Particle& p) {
  p.position.x += step * p.velocity.x;
  p.position.y += step * p.velocity.y;
  const EdgeProbe probe = ProbeOf(p);
  if (ExitsLeft(*this, probe)) {
    // Forces the sign instead of negating it, so a fish still outside on the next step keeps
    // heading inwards and does not flip back and forth.
    p.velocity.x = std::fabs(p.velocity.x);
    p.halfWidth = std::fabs(p.halfWidth);
  } else if (ExitsRight(*this, probe)) {
    p.velocity.x = -std::fabs(p.velocity.x);
    p.halfWidth = -std::fabs(p.halfWidth);
  }
  // The probe is built again because the branch above may have changed the sign of the half width.
  // Top and bottom react on touch, while the sides wait until the fish has left.
  if (TouchesTop(*this, ProbeOf(p))) {
    p.velocity.y = std::fabs(p.velocity.y);
  } else if (TouchesBottom(*this, ProbeOf(p))) {
    p.velocity.y = -std::fabs(p.velocity.y);
  }
  if (lastTime - p.timerA > 1.0f) {
    p.timerA = lastTime;
    if (RandomOdd()) {
      const float heading = p.velocity.x;
      const float vx = RandomRange(-maxSpeedX, maxSpeedX);
      // Keeps the old heading, so the mirrored half width still fits: with a heading of -30, a
      // draw of 12 becomes -12. The vertical speed may change sign freely.
      p.velocity.x = CopySign(vx, heading);
      p.velocity.y = RandomRange(-maxSpeedY, maxSpeedY);
      p.velocity.z = 0;
    }
  }
}

std::unique_ptr<DS_ParticleSystemCtrl> DS_BirdConstructor::Clone() const {
  return std::make_unique<DS_BirdConstructor>(*this);
}

void DS_BirdConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadMemberRecord(ar, "", DS_FishConstructor::kClassName,
                   [&](std::int32_t v) { ReadFishFields(ar, v); });
}

void DS_BirdConstructor::Write(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, kClassName, kVersion, [&] {
    ar.Key("");
    WriteFishRecord(ar);
  });
}

void DS_BirdConstructor::UpdateParticle(Particle& p) {
  // Comes first because it may draw new speeds, which the minimum speeds below then adjust.
  DS_FishConstructor::UpdateParticle(p);
  if (std::fabs(p.velocity.y) < 0.7f * maxSpeedY)
    p.velocity.y = 0.7f * maxSpeedY + p.velocity.y * 0.3f / 0.7f;
  // Below 70 percent of the maximum, a new speed is drawn between 70 and 100 percent with the same
  // sign, so the bird does not turn round: with a maximum of 100, -20 becomes a value from -100 to
  // -70.
  if (std::fabs(p.velocity.x) < 0.7f * maxSpeedX)
    p.velocity.x = CopySign(RandomRange(0.7f * maxSpeedX, maxSpeedX), p.velocity.x);
}

DS_GhostConstructor::DS_GhostConstructor() {
  maxSpeedX = 50.0f;
  maxSpeedY = 50.0f;
  twinkleRate = 0.66f;
  transparency.SetValue(50u);
  sizeScaleMin = 1.0f;
  sizeScaleMax = 1.0f;
  timeLine->clockMode.value = 1;
}

std::unique_ptr<DS_ParticleSystemCtrl> DS_GhostConstructor::Clone() const {
  return std::make_unique<DS_GhostConstructor>(*this);
}

void DS_GhostConstructor::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadMemberRecord(ar, "", DS_FishConstructor::kClassName,
                   [&](std::int32_t v) { ReadFishFields(ar, v); });
  if (version < 2) {
    // Older ghosts always came and went: a cycle without pauses.
    DS_TimeLineControl& t = *timeLine;
    // Set after the nested record has been read, so these values win over the ones it loaded.
    t.mode.SetValue(1);
    t.invisibleMin.SetValue(0u);
    t.invisibleMax.SetValue(0u);
    t.visibleMin.SetValue(0u);
    t.visibleMax.SetValue(0u);
    t.fadeIn.SetValue(150u);
    t.fadeOut.SetValue(150u);
  }
}

void DS_GhostConstructor::Write(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, kClassName, kVersion, [&] {
    ar.Key("");
    WriteFishRecord(ar);
  });
}

void DS_GhostConstructor::InitParticle(Particle& p) {
  DS_FishConstructor::InitParticle(p);
  // Lasts until the next update, which replaces it with the time line's level.
  p.fade = RandomRange(0.0f, 1.0f);
}

void DS_GhostConstructor::UpdateParticle(Particle& p) {
  DS_FishConstructor::UpdateParticle(p);
  // While the layer is invisible the ghosts move to new places.
  if (timeLine->StateCode() == 1) InitParticle(p);
  // Has to follow the possible InitParticle, which draws a random fade. The ghosts share one level
  // and so come and go together.
  p.fade = timeLine->FadeLevel();
  UpdateParticleColor(p, *this);
}

// --- Fog ---

DS_FogConstructor::DS_FogConstructor() {
  fadeMin = 0.2f;
  fadeMax = 1.0f;
  transparency.SetValue(50u);
  timeLine->clockMode.value = 1;
}

std::unique_ptr<DS_ParticleSystemCtrl> DS_FogConstructor::Clone() const {
  return std::make_unique<DS_FogConstructor>(*this);
}

void DS_FogConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ar.ReadFloat(maxSpeedX, "maxSpeedX");
  ar.ReadFloat(maxSpeedY, "maxSpeedY");
  ReadSpritePropRecord(ar);
}

void DS_FogConstructor::Write(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, kClassName, kVersion, [&] {
    ar.WriteFloat(maxSpeedX, "maxSpeedX");
    ar.WriteFloat(maxSpeedY, "maxSpeedY");
    WriteSpritePropRecord(ar);
  });
}

void DS_FogConstructor::InitParticle(Particle& p) {
  p.position = RandomPointInArea();
  p.velocity.x = RandomRange(-maxSpeedX, maxSpeedX);
  p.velocity.y = RandomRange(-maxSpeedY, maxSpeedY);
  p.fade = RandomRange(0.0f, 1.0f);
  // A fixed small turn per particle, between -0.004 and 0.004 radians.
  const D3DXMATRIX spin = RotationZ(Rand01() * 0.008f - 0.004f);
  // Stores the matrix row by row: index 6 is row 1, column 2. UpdateParticle unpacks it in the
  // same way.
  for (int i = 0; i < 16; ++i) p.custom[i] = spin.m[i / 4][i % 4];
}

void DS_FogConstructor::UpdateParticle(Particle& p) {
  p.position.x += step * p.velocity.x;
  p.position.y += step * p.velocity.y;
  Twinkle(p, *this, false);
  // Bounce on the area using the centre only.
  if (AreaBottom() < p.position.y) p.velocity.y = -std::fabs(p.velocity.y);
  if (AreaTop() > p.position.y) p.velocity.y = std::fabs(p.velocity.y);
  if (AreaLeft() > p.position.x) p.velocity.x = std::fabs(p.velocity.x);
  if (AreaRight() < p.position.x) p.velocity.x = -std::fabs(p.velocity.x);
  D3DXMATRIX spin;
  for (int i = 0; i < 16; ++i) spin.m[i / 4][i % 4] = p.custom[i];
  // The stored turn is added to the axes once per update and is not scaled by `step`: 100 updates
  // turn a sprite by at most 0.4 radians.
  p.axisX = TransformCoord(p.axisX, spin);
  p.axisY = TransformCoord(p.axisY, spin);
  UpdateParticleColor(p, *this);
}

// --- Sparkle ---

DS_SparkleConstructor::DS_SparkleConstructor() {
  optionFlag = true;
  timeLine->clockMode.value = 0;
}

std::unique_ptr<DS_ParticleSystemCtrl> DS_SparkleConstructor::Clone() const {
  return std::make_unique<DS_SparkleConstructor>(*this);
}

void DS_SparkleConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadSpritePropRecord(ar);
}

void DS_SparkleConstructor::Write(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, kClassName, kVersion, [&] { WriteSpritePropRecord(ar); });
}

void DS_SparkleConstructor::InitParticle(Particle& p) {
  p.flowScale = {0, 0, 0};
  const float vx = RandomRange(-25.0f, 25.0f);
  const float vy = RandomRange(-25.0f, 25.0f);
  p.velocity = {vx, vy, 0};
  p.position = RandomPointInArea();
  // Random, so that the sparkles start at different points of their twinkle.
  p.fade = RandomRange(0.0f, 1.0f);
}

void DS_SparkleConstructor::UpdateParticle(Particle& p) {
  p.position.x += step * p.velocity.x;
  p.position.y += step * p.velocity.y;
  Twinkle(p, *this, true);
  UpdateParticleColor(p, *this);
  // Pulsing size, square at fade 0 and at fade 1.
  const float b = p.sizeScale * SpriteSize() * 0.5f;
  // With b = 8, fade 0 gives half sizes of 4 by 4 and fade 1 gives 8 by 8. In between the sprite
  // is slightly flat: fade 0.5 gives 6 by 5.5.
  const float e = b * 0.5f + b * 0.5f * p.fade;
  p.halfWidth = e;
  p.halfHeight = b * 0.5f + p.fade * e * 0.5f;
}

// --- God ray ---

std::unique_ptr<DS_ParticleSystemCtrl> DS_GodRayConstructor::Clone() const {
  return std::make_unique<DS_GodRayConstructor>(*this);
}

void DS_GodRayConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadParam32(ar, rayAngle, "rayAngle", Primitive32::kUInt, ParamStore::kAssign);
  ReadSpritePropRecord(ar);
}

void DS_GodRayConstructor::Write(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, kClassName, kVersion, [&] {
    WriteParam32(ar, rayAngle, "rayAngle", Primitive32::kUInt);
    WriteSpritePropRecord(ar);
  });
}

void DS_GodRayConstructor::InitParticle(Particle& p) {
  p.flowScale = {0, 0, 0};
  p.velocity = {RandomRange(-10.0f, 10.0f), 0, 0};
  const float x = RandomRange(AreaLeft(), AreaRight());
  p.position = {x, (AreaBottom() - AreaTop()) * 0.5f, 0};
  p.halfWidth = SpriteSize() * 0.5f;
  // Half the scene height, so the ray's quad is as tall as the scene.
  p.halfHeight = sceneHeight * 0.5f;
  const float angle = static_cast<float>(rayAngle.value);
  // Angles 180 degrees apart give the same slant: 45 and 225 both lead to 135 degrees. An angle of
  // 90 gives an upright ray, and near 0 or 180 the slant grows very large.
  const float theta = (rayAngle.value > 179 ? 360.0f - angle : 180.0f - angle) * kPi / 180.0f;
  // Not a unit vector: y stays 1 to keep the height, and x only shears the ray sideways.
  p.axisY = {1.0f / std::tan(theta), 1, 0};
  p.fade = RandomRange(0.0f, 1.0f);
}

void DS_GodRayConstructor::UpdateParticle(Particle& p) {
  if (localTime - p.timerA > 0.25f) {
    p.timerA = localTime;
    // The vertical speed is 0 here as in InitParticle, so a ray only slides sideways.
    if (RandomOdd()) p.velocity = {RandomRange(-10.0f, 10.0f), 0, 0};
  }
  p.position.x += step * p.velocity.x;
  p.position.y += step * p.velocity.y;
  Twinkle(p, *this, true);
  UpdateParticleColor(p, *this);
}

// --- Lighting ---

DS_LightingConstructor::DS_LightingConstructor() {
  blendMode.value = 1;
  optionFlag = true;
  timeLine->mode.value = 1;
  timeLine->clockMode.value = 0;
  timeLine->invisibleMin.value = 100;
  timeLine->invisibleMax.value = 500;
}

std::unique_ptr<DS_ParticleSystemCtrl> DS_LightingConstructor::Clone() const {
  return std::make_unique<DS_LightingConstructor>(*this);
}

void DS_LightingConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadSpritePropRecord(ar);
}

void DS_LightingConstructor::Write(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, kClassName, kVersion, [&] { WriteSpritePropRecord(ar); });
}

void DS_LightingConstructor::InitParticle(Particle& p) {
  // The size comes first because the ranges below are inset by the half sizes, which keeps the
  // untilted sprite within the area.
  SetParticleSize(p, SpriteSize());
  const float x = RandomRange(AreaLeft() + p.halfWidth, AreaRight() - p.halfWidth);
  const float y = RandomRange(AreaTop() + p.halfHeight, AreaBottom() - p.halfHeight);
  p.position = {x, y, 0};
  // Tilts by up to 0.3927 radians, or 22.5 degrees, either way; the random sign then mirrors the
  // picture on its own x axis.
  const D3DXMATRIX tilt = RotationZ(Rand01() * 0.7853982f - 0.3926991f);
  const float sign = (crt::rand() & 1) == 0 ? 1.0f : -1.0f;
  p.axisX = TransformCoord({sign, 0, 0}, tilt);
  p.axisY = TransformCoord({0, 1, 0}, tilt);
  // Zero marks the dark state, in which UpdateParticle waits for the next flash.
  p.fade = 0;
}

void DS_LightingConstructor::UpdateParticle(Particle& p) {
  if (p.fade != 0.0f) {
    // Fades from 1 to 0 in a sixth of a time unit. When the flicker test first passes, after 0.15,
    // about 0.1 is left.
    p.fade -= step * 6.0f;
    if (localTime - p.timerA > 0.15f) {
      // Restarted even when the draw fails, and the rest of the flash then runs out before another
      // chance comes.
      p.timerA = localTime;
      if (RandomOdd()) p.fade = 1.0f;  // the flash flickers
    }
  } else if (p.timerB < lastTime - p.timerA) {
    p.timerA = lastTime;
    // The dark wait is over: the flash gets a new place and tilt. InitParticle sets the fade to 0,
    // so the full fade has to be set after it.
    InitParticle(p);
    p.fade = 1.0f;
    // The flash is timed by localTime, whereas the dark wait is timed by lastTime.
    p.timerA = localTime;
  }
  if (p.fade < 0.0f) {
    // Set to exactly 0, because the first test compares with 0 and a negative fade would keep the
    // particle in the flash branch.
    p.fade = 0.0f;
    p.timerA = lastTime;
    // Each dark phase asks the time line for a new length, so the pauses can differ.
    p.timerB = timeLine->InvisiblePhaseLength();
  }
  UpdateParticleColor(p, *this);
}

// --- Grass ---

DS_GrassConstructor::DS_GrassConstructor() { timeLine->clockMode.value = 2; }

std::unique_ptr<DS_ParticleSystemCtrl> DS_GrassConstructor::Clone() const {
  return std::make_unique<DS_GrassConstructor>(*this);
}

void DS_GrassConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ar.ReadFloat(swayAmplitude, "swayAmplitude");
  ReadSpritePropRecord(ar);
}

void DS_GrassConstructor::Write(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, kClassName, kVersion, [&] {
    ar.WriteFloat(swayAmplitude, "swayAmplitude");
    WriteSpritePropRecord(ar);
  });
}

void DS_GrassConstructor::InitParticle(Particle& p) {
  const float x = RandomRange(AreaLeft(), AreaRight());
  p.position.x = x;
  // halfHeight is read and not set here, so the particle needs its size beforehand. The lower edge
  // of the blade then lies on the bottom of the area.
  p.position.y = AreaBottom() - p.halfHeight;
  p.velocity.z = x;  // the anchor of the blade's root
  // A phase offset of up to a quarter turn, so neighbouring blades do not sway in step.
  p.velocity.y = Rand01() * 1.5707964f;
  p.axisX = {(crt::rand() & 1) == 0 ? 1.0f : -1.0f, 0, 0};
}

void DS_GrassConstructor::UpdateParticle(Particle& p) {
  // Without a scene size the position term has nothing to divide by.
  const float across = sceneWidth != 0.0f ? p.position.x / sceneWidth * 2.0f * kPi : 0.0f;
  // The position term runs through one full wave across the scene: a blade at a quarter of the
  // width is a quarter turn ahead of one at the left edge.
  const float s = std::sin(localTime + p.velocity.y + across);
  const float k = SwayShear(s, swayAmplitude);
  p.axisY = {k, 1, 0};
  // Shifts the centre against the lean so that the root stays put: with k = 0.2 and a half height
  // of 50, the centre moves 10 to the left and the foot remains at velocity.z. Starting from the
  // stored root keeps the shifts from adding up.
  p.position.x = p.velocity.z - k * p.halfHeight;
}

D3DCOLOR DS_GrassConstructor::ParticleColor(D3DCOLOR argb) const {
  // Only clock mode 1 lets the base class change the colour; in other modes it passes through
  // untouched.
  return timeLine->clockMode.value == 1 ? DS_ParticleSystemCtrl::ParticleColor(argb) : argb;
}

// --- Static object, flower, discharge ---

std::unique_ptr<DS_ParticleSystemCtrl> DS_StatObjConstructor::Clone() const {
  return std::make_unique<DS_StatObjConstructor>(*this);
}

void DS_StatObjConstructor::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadStatObjFields(ar, version);
}

void DS_StatObjConstructor::ReadStatObjFields(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadRectangle(ar, rectangle, "rectangle");
  ReadParam32(ar, rotation, "rotation", Primitive32::kUInt, ParamStore::kAssign);
  // Version 1 stored the two flips between the rotation and the sprite record, so they have to be
  // read at this point; later versions do not have them here.
  if (version < 2) {
    ReadParam32(ar, flipVertical, "flipVertical", Primitive32::kULong, ParamStore::kAssign);
    ReadParam32(ar, flipHorizontal, "flipHorizontal", Primitive32::kULong, ParamStore::kAssign);
  }
  ReadSpritePropRecord(ar);
}

void DS_StatObjConstructor::Write(DS_IOF_Virtual& ar) const { WriteStatObjRecord(ar); }

void DS_StatObjConstructor::WriteStatObjRecord(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, DS_StatObjConstructor::kClassName, DS_StatObjConstructor::kVersion, [&] {
    WriteRectangle(ar, rectangle, "rectangle");
    WriteParam32(ar, rotation, "rotation", Primitive32::kUInt);
    WriteSpritePropRecord(ar);
  });
}

namespace {
// Centre of the rectangle, whole pixels.
D3DXVECTOR3 RectangleCentre(const MediaRectangle& r) {
  // Summed in 64 bits, so two large coordinates cannot overflow. Halving drops the fraction: 10
  // and 15 give 12.
  const auto cx = (static_cast<std::int64_t>(r.left.value) + r.right.value) / 2;
  const auto cy = (static_cast<std::int64_t>(r.top.value) + r.bottom.value) / 2;
  return {static_cast<float>(cx), static_cast<float>(cy), 0};
}

int TruncToInt(float v) {
  // The negated range test also catches NaN and infinities, whose conversion to int would be
  // undefined; they give 0.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  return static_cast<int>(v);
}
}  // namespace

void DS_StatObjConstructor::InitParticle(Particle& p) {
  // Read before the rectangle is overwritten below. The sprite keeps this centre, but takes its
  // size from SpriteSize and not from the rectangle.
  const D3DXVECTOR3 centre = RectangleCentre(rectangle);
  p.position.x = centre.x;
  p.position.y = centre.y;
  SetParticleSize(p, SpriteSize());
  UpdateParticleColor(p, *this);
  // The minus sign makes a rotation of 90 turn the x axis to (0, -1), which is anticlockwise on
  // screen.
  rotationMatrix = RotationZ(-static_cast<float>(rotation.value) * kPi / 180.0f);
  p.axisX = TransformCoord({1, 0, 0}, rotationMatrix);
  p.axisY = TransformCoord({0, 1, 0}, rotationMatrix);
  // The rectangle becomes the sprite's bounding box.
  const D3DXVECTOR3& X = p.axisX;
  const D3DXVECTOR3& Y = p.axisY;
  const float x = p.position.x, y = p.position.y;
  const float hw = p.halfWidth, hh = p.halfHeight;
  // Adds up the reach of both turned axes: half sizes of 40 by 20 turned by 90 degrees span 20
  // across and 40 down.
  const float spanX = std::fabs(X.x * hw) + std::fabs(Y.x * hh);
  const float spanY = std::fabs(hh * Y.y) + std::fabs(X.y * hw);
  rectangle.left.SetValue(TruncToInt(x - spanX));
  rectangle.right.SetValue(TruncToInt(x + spanX));
  rectangle.top.SetValue(TruncToInt(y - spanY));
  rectangle.bottom.SetValue(TruncToInt(y + spanY));
}

ScreenQuad DS_StatObjConstructor::GetScreenQuad() const {
  const auto l = static_cast<float>(rectangle.left.value);
  const auto r = static_cast<float>(rectangle.right.value);
  const auto t = static_cast<float>(rectangle.top.value);
  const auto b = static_cast<float>(rectangle.bottom.value);
  // The corners run bottom left, top left, bottom right, top right, as in PutQuad. A rotated
  // sprite yields its upright bounding box here, not the turned quad.
  return {{{l, b, 1.0f, 0.0f, 1.0f},
           {l, t, 1.0f, 0.0f, 0.0f},
           {r, b, 1.0f, 1.0f, 1.0f},
           {r, t, 1.0f, 1.0f, 0.0f}}};
}

bool DS_StatObjConstructor::HitTest(float x, float y) const {
  return rectangle.ContainsPicturePoint(x, y);
}

DS_FlowerConstructor::DS_FlowerConstructor() { timeLine->clockMode.value = 2; }

std::unique_ptr<DS_ParticleSystemCtrl> DS_FlowerConstructor::Clone() const {
  return std::make_unique<DS_FlowerConstructor>(*this);
}

void DS_FlowerConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ar.ReadFloat(swayAmplitude, "swayAmplitude");
  ReadMemberRecord(ar, "", DS_StatObjConstructor::kClassName,
                   [&](std::int32_t v) { ReadStatObjFields(ar, v); });
}

void DS_FlowerConstructor::Write(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, kClassName, kVersion, [&] {
    ar.WriteFloat(swayAmplitude, "swayAmplitude");
    ar.Key("");
    WriteStatObjRecord(ar);
  });
}

void DS_FlowerConstructor::UpdateParticle(Particle& p) {
  // Driven by the animation phase and not by localTime, so the sway follows the animation speed.
  const float s = std::sin(animationSpeed.phase + p.velocity.y);
  const float k = SwayShear(s, swayAmplitude);
  // The lean is built upright and then turned. rotationMatrix is set in InitParticle, which
  // therefore has to run first.
  p.axisY = TransformCoord({k, 1, 0}, rotationMatrix);
  const D3DXVECTOR3 centre = RectangleCentre(rectangle);
  // Moves the centre along the turned x axis against the lean, to hold the foot still: unrotated,
  // k = 0.2 and a half height of 50 shift it 10 to the left. It starts from the rectangle each
  // time, so nothing accumulates.
  p.position.x = centre.x - p.axisX.x * p.halfHeight * k;
  p.position.y = centre.y - k * (p.halfHeight * p.axisX.y);
}

D3DCOLOR DS_FlowerConstructor::ParticleColor(D3DCOLOR argb) const {
  return timeLine->clockMode.value == 1 ? DS_ParticleSystemCtrl::ParticleColor(argb) : argb;
}

std::unique_ptr<DS_ParticleSystemCtrl> DS_DischargeConstructor::Clone() const {
  return std::make_unique<DS_DischargeConstructor>(*this);
}

void DS_DischargeConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadMemberRecord(ar, "", DS_StatObjConstructor::kClassName,
                   [&](std::int32_t v) { ReadStatObjFields(ar, v); });
}

void DS_DischargeConstructor::Write(DS_IOF_Virtual& ar) const {
  WriteRecord(ar, kClassName, kVersion, [&] {
    ar.Key("");
    WriteStatObjRecord(ar);
  });
}

std::uint32_t DS_DischargeConstructor::NextFrame(std::uint32_t frame) const {
  // With one frame (or none) there is no other frame to flicker to.
  if (atlasFrameCount <= 1) return 0;
  // Starting equal to `frame` forces at least one draw, and repeats are drawn again: from frame 2
  // of 4, only 0, 1 or 3 can follow. The check above leaves at least two frames, so a different
  // one exists.
  std::uint32_t next = frame;
  while (next == frame) next = static_cast<std::uint32_t>(crt::rand()) % atlasFrameCount;
  return next;
}

}  // namespace vistrello
