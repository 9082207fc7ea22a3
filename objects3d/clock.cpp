/*
 * Draws an analogue clock as a dial frame with two hand frames under it, and turns the hands from
 * the time of day. CreateInstance builds that tree; on an update AC_Static sizes and places the
 * dial, then AC_ClockArrow rotates its hand, which inherits the dial's transform as a child. The
 * two mesh groups share one mesh and differ in their image.
 */
#include "objects3d/clock.h"

#include <ctime>

#include "params/param_io.h"
#include "scene/scene_size.h"

namespace vistrello {

using namespace matrices3d;

namespace {

TimeOfDaySource& Source() {
  static TimeOfDaySource source;
  return source;
}

}  // namespace

void SetTimeOfDaySource(TimeOfDaySource source) { Source() = std::move(source); }

// An installed source decides alone: its false is returned as it is, with no fallback to the
// system time. The system path writes `time` only on success.
bool ReadTimeOfDay(TimeOfDay& time) {
  if (Source()) return Source()(time);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return false;
  time = TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec};
  return true;
}

// --- DS_ClockConstructor ---

DS_ClockConstructor::DS_ClockConstructor()
    : handsImage(DS_ImageFileLink::FromRecord(ResourceRecord(72, kCommonLibraryName))) {
  mesh = DS_MeshFile(70, kCommonLibraryName);
  image = DS_ImageFileLink::FromRecord(ResourceRecord(71, kCommonLibraryName));
  size.value = 400;
}

DS_ClockConstructor::DS_ClockConstructor(const DS_ClockConstructor& other)
    : DS_3D_Obj_Ctrl(other),
      area(other.area),
      handsImage(other.handsImage),
      centerX(other.centerX),
      centerY(other.centerY) {}

DS_ClockConstructor::~DS_ClockConstructor() = default;

void DS_ClockConstructor::Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) {
  ReadRectangle(ar, area, "area");
  ReadLink(ar, handsImage, "handsImage");
  ReadObjectRecord(ar);
}

void DS_ClockConstructor::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteRectangle(ar, area, "area");
  WriteLink(ar, handsImage, "handsImage");
  WriteObjectRecord(ar);
  ar.EndRecord();
}

D3DXVECTOR2 DS_ClockConstructor::Centre() const {
  // One nonzero coordinate selects both: centerX 120 with centerY 0 gives (120, 0).
  if (centerX.value != 0 || centerY.value != 0)
    return {static_cast<float>(centerX.value), static_cast<float>(centerY.value)};
  if (area.right.value > area.left.value && area.bottom.value > area.top.value) {
    return {static_cast<float>(area.left.value + area.right.value) / 2.0f,
            static_cast<float>(area.top.value + area.bottom.value) / 2.0f};
  }
  return {sceneWidth / 2.0f, sceneHeight / 2.0f};
}

ScreenQuad DS_ClockConstructor::GetScreenQuad() const {
  const auto l = static_cast<float>(area.left.value), r = static_cast<float>(area.right.value);
  const auto t = static_cast<float>(area.top.value), b = static_cast<float>(area.bottom.value);
  return {{{l, t, 0.0f, 0.0f, 0.0f},
           {r, t, 0.0f, 1.0f, 0.0f},
           {l, b, 0.0f, 0.0f, 1.0f},
           {r, b, 0.0f, 1.0f, 1.0f}}};
}

bool DS_ClockConstructor::HitTest(float x, float y) const {
  return area.ContainsPicturePoint(x, y);
}

void DS_ClockConstructor::BuildMeshGroups(MeshGroups& groups) {
  FillGroup(groups[0], mesh, image);
  FillGroup(groups[1], mesh, handsImage);
  groups[0].useWinding = true;
  groups[1].useWinding = true;
}

void DS_ClockConstructor::OnImageChanged(MeshGroups& groups) {
  // Only the dial follows `image`; the hands keep the texture of handsImage, and the meshes stay
  // as they are.
  groups[0].texture = ResolveTexture(image);
}

void DS_ClockConstructor::AssignFrames(ObjectInstances& instances, MeshGroups& groups) {
  // The groups hold bare pointers to frames the instances own, so both lists are rebuilt from
  // nothing: after the count drops, an old entry would name a destroyed frame.
  groups[0].frames.clear();
  groups[1].frames.clear();
  for (auto& instance : instances) {
    groups[0].frames.push_back(instance.get());
    for (DS_Frame* hand : instance->children) groups[1].frames.push_back(hand);
  }
}

std::unique_ptr<ObjectFrame> DS_ClockConstructor::CreateInstance() {
  auto root = std::make_unique<ObjectFrame>();
  root->worldMatrix = Scaling(0.01f, 0.01f, 0.01f) * RotationX(kPi / 2.0f);
  root->SetAnimation(std::make_unique<AC_Static>(*this));
  const struct {
    AC_ClockArrow::Kind kind;
    float length, offset;
  } hands[] = {{AC_ClockArrow::kHours, 0.3f, 10.0f}, {AC_ClockArrow::kMinutes, 0.38f, 13.0f}};
  for (const auto& hand : hands) {
    auto frame = std::make_unique<ObjectFrame>();
    // The offset comes before the rotation AC_ClockArrow adds, so the hand swings about the dial's
    // origin instead of turning in place.
    frame->worldMatrix = Scaling(0.01f, 1.0f, hand.length) * Translation(0.0f, 0.0f, hand.offset);
    frame->SetAnimation(std::make_unique<AC_ClockArrow>(hand.kind));
    root->AddChild(std::move(frame));
  }
  return root;
}

// --- AC_Static ---

void AC_Static::Apply(DS_Frame& frame) {
  const auto s = static_cast<float>(control.size.value);
  const D3DXVECTOR2 centre = control.Centre();
  // Matrices apply from left to right: size 400 times the 0.01 in worldMatrix gives a scale of 4,
  // and the move comes last so that the centre is not scaled or rotated.
  frame.localMatrix = Scaling(s, s, s) * frame.worldMatrix * Translation(centre.x, centre.y, 0.0f);
}

// --- AC_ClockArrow ---

float AC_ClockArrow::HandAngle(Kind kind, const TimeOfDay& time) {
  // A minute is 6 degrees and an hour 30, with the smaller unit carried as a fraction: at 15:30:30
  // the minute hand stands at (0.5 + 30) * 6 = 183 and the hour hand at (3 + 0.5) * 30 = 105.
  if (kind == kMinutes)
    return (static_cast<float>(time.seconds) / 60.0f + static_cast<float>(time.minutes)) * 6.0f;
  return (static_cast<float>(time.hours % 12) + static_cast<float>(time.minutes) / 60.0f) * 30.0f;
}

void AC_ClockArrow::Apply(DS_Frame& frame) {
  TimeOfDay time;
  if (ReadTimeOfDay(time)) angle = HandAngle(kind, time);
  frame.localMatrix = frame.worldMatrix * RotationY(angle * kDegrees);
}

}  // namespace vistrello
