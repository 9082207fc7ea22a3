/*
 * Lets many copies of one mesh drift over the scene while they wobble and tumble. The render
 * object owns a copy of the settings and keeps one frame per copy under a common root. Each
 * frame's animation reads the shared settings and the animation time through pointers, so Update
 * must store the time before it walks the tree. The mesh radius and centre have to be in the root
 * before SetCount runs, as new copies take them from there.
 */
#include "objects3d/array2d.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "params/param_io.h"
#include "params/random.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_size.h"

namespace vistrello {

using namespace matrices3d;

namespace {

// rand() / 32767 as the tumble rates draw it.
float UnitRandom() { return static_cast<float>(crt::rand()) / 32767.0f; }
float RandomSign() { return crt::rand() % 2 == 0 ? 1.0f : -1.0f; }

}  // namespace

// --- LeafMotion ---

void LeafMotion::SetDirection(std::uint32_t degrees) {
  direction = degrees;
  // (1, 0, 0) turned about z, with y negated: y grows downwards on the screen.
  const D3DXVECTOR3 unit{1.0f, 0.0f, 0.0f};
  // The second pass adds 90 degrees for the sideways vector. A direction of 90 gives along (0,
  // -1), up the screen, and across (-1, 0).
  for (int k = 0; k < 2; ++k) {
    const float a = (static_cast<float>(degrees % 360u) + 90.0f * static_cast<float>(k)) * kDegrees;
    const D3DXMATRIX rotation = RotationZ(a);
    D3DXVECTOR3 v;
    D3DXVec3TransformNormal(&v, &unit, &rotation);
    (k == 0 ? along : across) = D3DXVECTOR2{v.x, -v.y};
  }
}

// --- DS_3D_in_2D_array_Constructor ---

DS_3D_in_2D_array_Constructor::DS_3D_in_2D_array_Constructor() = default;

DS_3D_in_2D_array_Constructor::DS_3D_in_2D_array_Constructor(
    const DS_3D_in_2D_array_Constructor& other)
    : DS_ABObj_Constructor(other),
      count(other.count),
      textureRecord(other.textureRecord),
      meshRecord(other.meshRecord) {
  // The motion parameters hand over just their values, and SetDirection rebuilds the two vectors
  // from the angle. renderObject is not copied and starts as null.
  motion.itemSize.value = other.motion.itemSize.value;
  motion.SetDirection(other.motion.direction);
  motion.driftSpeed.value = other.motion.driftSpeed.value;
  motion.wobble.value = other.motion.wobble.value;
  motion.wobbleChange.value = other.motion.wobbleChange.value;
  motion.spin.value = other.motion.spin.value;
}

DS_3D_in_2D_array_Constructor::~DS_3D_in_2D_array_Constructor() = default;

void DS_3D_in_2D_array_Constructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ar.ReadString(name, "name");
  ReadParam32(ar, count, "count", Primitive32::kUInt, ParamStore::kAssign);
  ar.ReadResource(textureRecord, "textureRecord");
  ar.ReadResource(meshRecord, "meshRecord");
  ReadParam32(ar, motion.itemSize, "itemSize", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, motion.driftSpeed, "driftSpeed", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, motion.wobble, "wobble", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, motion.wobbleChange, "wobbleChange", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, motion.spin, "spin", Primitive32::kUInt, ParamStore::kAssign);
  std::uint32_t direction = 0;
  ar.ReadUInt(direction, "direction");
  motion.SetDirection(direction);
  ReadConstructorRecord(ar);
}

void DS_3D_in_2D_array_Constructor::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  ar.WriteString(name, "name");
  WriteParam32(ar, count, "count", Primitive32::kUInt);
  ar.WriteResource(textureRecord, "textureRecord");
  ar.WriteResource(meshRecord, "meshRecord");
  WriteParam32(ar, motion.itemSize, "itemSize", Primitive32::kUInt);
  WriteParam32(ar, motion.driftSpeed, "driftSpeed", Primitive32::kUInt);
  WriteParam32(ar, motion.wobble, "wobble", Primitive32::kUInt);
  WriteParam32(ar, motion.wobbleChange, "wobbleChange", Primitive32::kUInt);
  WriteParam32(ar, motion.spin, "spin", Primitive32::kUInt);
  ar.WriteUInt(motion.direction, "direction");
  WriteConstructorRecord(ar);
  ar.EndRecord();
}

std::unique_ptr<DS_ABObj> DS_3D_in_2D_array_Constructor::CreateRenderObject() const {
  return std::make_unique<DS_3D_in_2D_array>(
      std::make_unique<DS_3D_in_2D_array_Constructor>(*this));
}

void DS_3D_in_2D_array_Constructor::NotifyRenderObject(DS_ABObj* object) {
  renderObject = dynamic_cast<DS_3D_in_2D_array*>(object);
}

// --- DS_SreamAnim ---

DS_SreamAnim::DS_SreamAnim(const LeafMotion& motion_, const float& time_)
    : motion(&motion_), time(&time_) {
  const float x = RandomRange(0.0f, sceneWidth);
  const float y = RandomRange(0.0f, sceneHeight);
  placement = Translation(x, y, 0.0f);
  wobbleFactor = RandomRange(-1.0f, 1.0f);
  speedFactor = RandomRange(0.07f, 0.13f);
}

void DS_SreamAnim::Apply(DS_Frame& frame) {
  Step();
  D3DXMatrixMultiply(&frame.localMatrix, &frame.worldMatrix, &placement);
}

// Moves the copy once and leaves the elapsed time in dt, which the tumbling reads too. The
// difference loses its sign and is capped at 0.2, so a restarted clock or a long pause gives one
// short step.
void DS_SreamAnim::Step() {
  const float t = *time;
  dt = std::min(std::fabs(t - lastTime), 0.2f);
  lastTime = t;
  const float W = sceneWidth, H = sceneHeight;
  const float m = static_cast<float>(motion->itemSize.value) / 2.0f;
  const float drift = static_cast<float>(motion->driftSpeed.value);
  const float s = dt * (speedFactor * drift) * 50.0f;
  // A wobble of 50 lets the sideways part grow as large as the drift itself, and 100 twice as
  // large.
  const float w = wobbleFactor * (static_cast<float>(motion->wobble.value) * 0.02f);
  const float dx = s * (motion->along.x + motion->across.x * w);
  const float dy = s * (motion->along.y + motion->across.y * w);
  float& x = placement.m[3][0];
  float& y = placement.m[3][1];
  // A copy is sent to the other side only while it moves outwards, so one just placed at the entry
  // edge is not sent straight back. The other coordinate is drawn anew, so it does not repeat its
  // old path.
  if (dy > 0.0f && y > H + m) {
    x = RandomRange(0.0f, W);
    y = -m;
  } else if (dy < 0.0f && y < -m) {
    x = RandomRange(0.0f, W);
    y = H + m;
  } else if (dx > 0.0f && x > W + m) {
    x = -m;
    y = RandomRange(0.0f, H);
  } else if (dx < 0.0f && x < -m) {
    x = W + m;
    y = RandomRange(0.0f, H);
  } else {
    x += dx;
    y += dy;
  }
  // The animation time starts again with the slide: wobble changes go on from there.
  if (t < lastWobbleChange) lastWobbleChange = t;
  // A wobble change of 0 never changes the wobble.
  const float threshold = motion->wobbleChange.value == 0
                              ? std::numeric_limits<float>::infinity()
                              : 100.0f / static_cast<float>(motion->wobbleChange.value);
  // Faster drift shortens the wait: drift 50 and wobble change 50 give a threshold of 2, passed
  // after 0.4 units of time. Then about half the cases draw a new wobble.
  if ((t - lastWobbleChange) * drift * 0.1f > threshold) {
    lastWobbleChange = t;
    if (crt::rand() % 2 == 1) wobbleFactor = RandomRange(-1.0f, 1.0f);
  }
}

// --- DS_LeafFallAnim ---

DS_LeafFallAnim::DS_LeafFallAnim(const LeafMotion& motion_, const float& time_)
    : DS_SreamAnim(motion_, time_) {
  // These three rates are 7 to 10 either way and never 0, so any spin above 0 turns the copy. Of
  // the two swing rates below, about half are 0 and leave their axis still.
  for (int i = 0; i < 3; ++i) {
    const float magnitude = 7.0f + 3.0f * UnitRandom();
    rates[i] = magnitude * RandomSign();
  }
  for (int i = 3; i < 5; ++i) {
    const float magnitude = 3.0f + 4.0f * UnitRandom();
    const float sign = RandomSign();
    rates[i] = magnitude * sign * static_cast<float>(crt::rand() % 2);
  }
}

// Step has to run first, since it sets dt and the placement used below. The cast is unchecked, so
// the frame must be an ObjectFrame, as SetCount makes them.
void DS_LeafFallAnim::Apply(DS_Frame& frame) {
  Step();
  const auto& self = static_cast<const ObjectFrame&>(frame);
  const float size = static_cast<float>(motion->itemSize.value);
  // Brings the mesh radius to half the item size: size 100 and radius 25 give 2. A radius of 0
  // shrinks the copy to a point.
  const float k = self.radius > 0.0f ? size * 0.5f / self.radius : 0.0f;
  const float spin = static_cast<float>(motion->spin.value);
  const float wobble = static_cast<float>(motion->wobble.value);
  for (int i = 0; i < 5; ++i) angles[i] += rates[i] * dt * 0.4f * (i < 3 ? spin : wobble);
  // Factors act from left to right: the centred mesh is scaled and tumbled about itself, then
  // pushed 50 units along z and swung about y and x, and last moved to its place.
  D3DXMATRIX m = Scaling(k, k, k) * RotationX(angles[0] * kDegrees) *
                 RotationZ(angles[2] * kDegrees) * RotationY(angles[1] * kDegrees) *
                 (Translation(0.0f, 0.0f, 50.0f) * RotationY(angles[3] * kDegrees)) *
                 RotationX(angles[4] * kDegrees) * placement;
  frame.localMatrix = frame.worldMatrix * m;
}

// --- DS_3D_in_2D_array ---

DS_3D_in_2D_array::DS_3D_in_2D_array(std::unique_ptr<DS_3D_in_2D_array_Constructor> owner_)
    : DS_ABObj(std::move(owner_)),
      control(static_cast<DS_3D_in_2D_array_Constructor*>(owner.get())) {
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr) {
    ResourceCache& cache = manager->cache();
    group.texture = cache.TextureFromRecord(control->textureRecord).texture;
    group.mesh = cache.MeshFromRecord(control->meshRecord, kMeshStride);
  }
  root.radius = group.mesh.radius;
  root.centre = group.mesh.centre;
  SetCount(control->count.value);
}

DS_3D_in_2D_array::~DS_3D_in_2D_array() = default;

void DS_3D_in_2D_array::SetCount(unsigned int value) {
  const std::size_t wanted = std::min(value, kMaxArrayCopies);
  while (root.ChildCount() < wanted) {
    auto copy = std::make_unique<ObjectFrame>();
    copy->radius = root.radius;
    copy->centre = root.centre;
    copy->worldMatrix = Translation(-root.centre.x, -root.centre.y, -root.centre.z);
    copy->SetAnimation(std::make_unique<DS_LeafFallAnim>(control->motion, animationTime));
    root.AddChild(std::move(copy));
  }
  while (root.ChildCount() > wanted) root.RemoveFirstChild();
  // The group holds its own list of child frames, so it is rebuilt after each change; otherwise it
  // would miss new copies and still list removed ones.
  group.frames.assign(root.children.begin(), root.children.end());
}

void DS_3D_in_2D_array::Update(float time) {
  animationTime = time;
  UpdateFrameTree(root, nullptr);
}

}  // namespace vistrello
