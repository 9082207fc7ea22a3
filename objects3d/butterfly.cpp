/*
 * Flies butterflies about an area by random choice. Each one is a body frame with two wing frames:
 * the body's animation does the steering and flapping and writes each wing's matrix and winding,
 * which the wing's own animation only passes on. A step builds the pose from the present eased
 * values, then moves those values on, and then lets the edges and random choices set targets for
 * later steps.
 */
#include "objects3d/butterfly.h"

#include <cmath>

#include "params/param_io.h"
#include "params/random.h"
#include "scene/scene_size.h"

namespace vistrello {

using namespace matrices3d;

// --- EasedValue ---

void EasedValue::Step(float dt) {
  // The sign of rate tells from which side the target is approached, and overshoot is cut off
  // there: going from 0 to 10 by 7 gives 7, then 10.
  current += dt * rate;
  if (rate > 0.0f && current > target) current = target;
  if (rate < 0.0f && current < target) current = target;
}

void EasedValue::SetTarget(float value) { SetTarget(value, std::fabs(rate)); }

void EasedValue::SetTarget(float value, float magnitude) {
  target = value;
  rate = value > current ? std::fabs(magnitude) : -std::fabs(magnitude);
}

// --- DS_ButterflyConstructor ---

DS_ButterflyConstructor::DS_ButterflyConstructor()
    : bodyImage(DS_ImageFileLink::FromRecord(ResourceRecord(6, kCommonLibraryName))),
      bodyMesh(68, kCommonLibraryName) {
  mesh = DS_MeshFile(69, kCommonLibraryName);
  size.value = 100;
}

DS_ButterflyConstructor::DS_ButterflyConstructor(const DS_ButterflyConstructor& other)
    : DS_3D_Obj_Ctrl(other),
      bodyImage(other.bodyImage),
      bodyMesh(other.bodyMesh),
      option1(other.option1),
      option2(other.option2),
      tilt(other.tilt) {}

DS_ButterflyConstructor::~DS_ButterflyConstructor() = default;

void DS_ButterflyConstructor::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadLink(ar, bodyImage, "bodyImage");
  ReadLink(ar, bodyMesh, "bodyMesh");
  ReadParam32(ar, option1, "option1", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, option2, "option2", Primitive32::kUInt, ParamStore::kSetValue);
  // Records of version 1 have no tilt, so the field keeps the value it had.
  if (version > 1) ar.ReadFloat(tilt, "tilt");
  ReadObjectRecord(ar);
}

void DS_ButterflyConstructor::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteLink(ar, bodyImage, "bodyImage");
  WriteLink(ar, bodyMesh, "bodyMesh");
  WriteParam32(ar, option1, "option1", Primitive32::kUInt);
  WriteParam32(ar, option2, "option2", Primitive32::kUInt);
  ar.WriteFloat(tilt, "tilt");
  WriteObjectRecord(ar);
  ar.EndRecord();
}

void DS_ButterflyConstructor::BuildMeshGroups(MeshGroups& groups) {
  FillGroup(groups[0], bodyMesh, bodyImage);
  FillGroup(groups[1], mesh, image);
  groups[1].useWinding = true;
}

// Clearing first keeps a repeated call from listing frames twice. The group indices must match
// those in BuildMeshGroups.
void DS_ButterflyConstructor::AssignFrames(ObjectInstances& instances, MeshGroups& groups) {
  groups[0].frames.clear();
  groups[1].frames.clear();
  for (auto& instance : instances) {
    groups[0].frames.push_back(instance.get());
    for (DS_Frame* wing : instance->children) groups[1].frames.push_back(wing);
  }
}

std::unique_ptr<ObjectFrame> DS_ButterflyConstructor::CreateInstance() {
  const D3DXMATRIX world = Scaling(0.5f, 0.5f, 0.5f) * RotationY(kPi / 2.0f);
  auto root = std::make_unique<ObjectFrame>();
  root->worldMatrix = world;
  auto wing1 = std::make_unique<AC_ButterflyWing>();
  auto wing2 = std::make_unique<AC_ButterflyWing>();
  // The body takes references to the wings before the loop moves them into their frames. Moving
  // the pointer does not move the wing, so the body's pointers hold as long as the wing frames
  // exist.
  auto body = std::make_unique<AC_Butterfly>(*this, *wing1, *wing2);
  for (auto* wing : {&wing1, &wing2}) {
    auto frame = std::make_unique<ObjectFrame>();
    frame->worldMatrix = world;
    frame->SetAnimation(std::move(*wing));
    root->AddChild(std::move(frame));
  }
  root->SetAnimation(std::move(body));
  return root;
}

// --- AC_ButterflyWing ---

void AC_ButterflyWing::Apply(DS_Frame& frame) {
  D3DXMatrixMultiply(&frame.localMatrix, &frame.worldMatrix, &matrix);
  frame.winding = winding;
}

// --- AC_Butterfly ---

AC_Butterfly::AC_Butterfly(const DS_ButterflyConstructor& control_, AC_ButterflyWing& wing1,
                           AC_ButterflyWing& wing2)
    : control(control_), wings{&wing1, &wing2}, position(control_.RandomPointInArea()) {
  const float h = RandomRange(0.0f, 360.0f);
  heading = EasedValue{h, h, 350.0f};
  tiltMatrix = RotationX(0.17453294f);
  mirror = Scaling(-1.0f, 1.0f, 1.0f);
}

void AC_Butterfly::Apply(DS_Frame& frame) {
  const float dt = control.step;
  const D3DXMATRIX headingRotation = RotationY(heading.current * kDegrees);
  // Factors put on the left act first, in the body's own space; the position goes on the right at
  // the end.
  D3DXMATRIX m = headingRotation * frame.worldMatrix;
  // Turning banks the body into the turn.
  if (heading.current - heading.target < -5.0f) bank.SetTarget(25.0f);
  if (heading.current - heading.target > 5.0f) bank.SetTarget(-25.0f);
  // Slow flight raises the head.
  if (speed.current < 100.0f) m = RotationX((1.0f - speed.current / 100.0f) * 15.0f * kDegrees) * m;
  m = tiltMatrix * m;
  m = RotationZ(bank.current * kDegrees) * m;
  // While the heading is over 5 degrees off, the next step asks for 25 again, so the bank stays
  // near it. After the turn it levels out.
  if (bank.Reached()) bank.SetTarget(0.0f);

  flapAngle += dt * 7.0f * flapSpeed;
  if (flapAngle > flapUpper) flapSpeed = -160.0f;
  if (flapAngle < flapLower) flapSpeed = 100.0f;
  m = Translation(0.0f, flapAngle * -3.0f / 45.0f, 0.0f) * m;

  wings[0]->matrix = RotationZ(flapAngle * kDegrees);
  wings[1]->matrix = wings[0]->matrix * mirror;
  // The mirror reverses the triangle order, so the two wings need opposite flags, swapped when the
  // flap passes 0.
  wings[0]->winding = flapAngle > 0.0f;
  wings[1]->winding = flapAngle < 0.0f;

  D3DXVECTOR3 forward{speed.current, 0.0f, 0.0f};
  D3DXVECTOR4 velocity;
  // Only the heading turns the velocity, so bank and tilt do not bend the path. Just the x part is
  // used: speed 300 at 60 degrees gives 150.
  D3DXVec3Transform(&velocity, &forward, &headingRotation);
  position.x += dt * velocity.x;
  position.y += dt * climb.current;
  position.z = 0.0f;
  m = m * Translation(position.x, position.y, position.z);

  climb.Step(dt);
  heading.Step(dt);
  bank.Step(dt);
  speed.Step(dt);

  // Back into the area at its edges.
  if (position.y < control.AreaTop()) {
    // A positive climb makes y grow, which leads back from the top; the bottom needs a negative
    // one.
    climbMode = 1;
    climb.SetTarget(100.0f);
  } else if (position.y > control.AreaBottom()) {
    climbMode = 0;
    climb.SetTarget(-190.0f);
  }
  if (position.x < control.AreaLeft()) {
    heading.SetTarget(0.0f, 350.0f);
    speed.SetTarget(300.0f);
  } else if (position.x > control.AreaRight()) {
    heading.SetTarget(-180.0f, 350.0f);
    speed.SetTarget(300.0f);
  }

  // The layer clock starts again with its slide: decisions go on from there.
  if (control.localTime < lastDecision) lastDecision = control.localTime;
  // New choices wait until the wings have followed the last change of climbMode, and then come at
  // most once per 0.25 units of time. Two results in five can only start a turn, and only while
  // flapping with the last turn finished.
  if (climbMode == settledMode) {
    if (control.localTime - lastDecision > 0.25f) {
      switch (crt::rand() % 5) {
        case 0:
          climbMode = 0;
          climb.SetTarget(RandomRange(-190.0f, 0.0f));
          break;
        case 1:
          climbMode = 1;
          climb.SetTarget(RandomRange(100.0f, 150.0f));
          break;
        case 2:
          climbMode = 0;
          speed.SetTarget(RandomRange(-25.0f, 300.0f));
          break;
        default:
          if (settledMode == 0 && heading.Reached()) {
            const float target =
                crt::rand() % 2 == 0 ? RandomRange(155.0f, 205.0f) : RandomRange(-25.0f, 25.0f);
            heading.SetTarget(target, RandomRange(50.0f, 350.0f));
          }
          break;
      }
      lastDecision = control.localTime;
    }
  } else if (climbMode == 1) {
    // Gliding down: the wings stop beating once they are raised.
    flapUpper = 0.0f;
    if (flapAngle < flapLower / 2.0f) {
      settledMode = 1;
      // Cuts the beat to a hundredth, for example from -160 to -1.6, so the wings barely move in
      // the glide.
      flapSpeed = -std::fabs(flapSpeed) / 100.0f;
    }
  } else {
    settledMode = 0;
    flapUpper = -flapLower;
    // The first beat gets its own speed: at flight speed 300 it is drawn between -160 and 50. The
    // next flap limit sets the usual speed again.
    flapSpeed = speed.current > 20.0f ? RandomRange(-160.0f, speed.current / 3.0f - 50.0f) : 160.0f;
  }

  // The size acts before the move to position, so it does not scale the flight path.
  const float k = static_cast<float>(control.size.value) / 100.0f;
  frame.localMatrix = Scaling(k, k, k) * m;
}

}  // namespace vistrello
