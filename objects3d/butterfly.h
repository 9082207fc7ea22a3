// Butterflies: each model is a body and two wings; the body flies a wandering path inside the
// layer's area, turning, climbing, gliding and speeding up, and the wings beat.
#pragma once

#include <cstdint>
#include <memory>

#include "objects3d/object_ctrl.h"
#include "params/scaled_param.h"

namespace vistrello {

class DS_ButterflyConstructor : public DS_3D_Obj_Ctrl {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_ButterflyConstructor";

  DS_ButterflyConstructor();
  DS_ButterflyConstructor(const DS_ButterflyConstructor& other);
  ~DS_ButterflyConstructor() override;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void BuildMeshGroups(MeshGroups& groups) override;
  void AssignFrames(ObjectInstances& instances, MeshGroups& groups) override;
  std::unique_ptr<ObjectFrame> CreateInstance() override;
  std::unique_ptr<DS_3D_Obj_Ctrl> Clone() const override {
    return std::make_unique<DS_ButterflyConstructor>(*this);
  }
  std::vector<UsedMesh> UsedMeshes() const override {
    return {{"bodyMesh", &bodyMesh, nullptr}, {"mesh", &mesh, nullptr}};
  }

  DS_ImageFileLink bodyImage;
  DS_MeshFile bodyMesh;
  // Stored and written back; they change nothing in the flight or the drawing.
  UINTSclaleTo<float> option1{1.0f, 0.0f, 50u};
  UINTSclaleTo<float> option2{1.0f, 0.0f, 50u};
  float tilt = 1.0f;
};

// A value that moves towards its target at its rate (units per second) and stops there.
struct EasedValue {
  float current = 0.0f;
  float target = 0.0f;
  float rate = 0.0f;

  void Step(float dt);
  // The rate keeps its magnitude (or takes `magnitude`) and points towards the target.
  void SetTarget(float value);
  void SetTarget(float value, float magnitude);
  bool Reached() const { return current == target; }
};

class AC_ButterflyWing : public DS_FrameAnimation {
 public:
  void Apply(DS_Frame& frame) override;

  D3DXMATRIX matrix = IdentityMatrix();
  bool winding = true;
};

class AC_Butterfly : public DS_FrameAnimation {
 public:
  AC_Butterfly(const DS_ButterflyConstructor& control_, AC_ButterflyWing& wing1,
               AC_ButterflyWing& wing2);
  void Apply(DS_Frame& frame) override;

  const DS_ButterflyConstructor& control;
  AC_ButterflyWing* wings[2];
  float flapAngle = 0.0f;    // degrees
  float flapSpeed = 100.0f;  // x 7 degrees per second
  float flapUpper = 55.0f;
  float flapLower = -55.0f;
  D3DXVECTOR3 position;
  EasedValue climb{50.0f, 50.0f, 250.0f};
  EasedValue heading;  // degrees
  EasedValue bank{0.0f, 0.0f, 50.0f};
  EasedValue speed{50.0f, 50.0f, 350.0f};
  D3DXMATRIX tiltMatrix;
  D3DXMATRIX mirror;
  int climbMode = 0;
  int settledMode = 0;
  float lastDecision = 0.0f;
};

}  // namespace vistrello
