// Many copies of one small mesh (leaves, petals, snowflakes) drifting across the slide in a
// common direction, wobbling sideways and tumbling; copies leaving the screen come back on the
// opposite side.
#pragma once

#include <cstdint>
#include <memory>

#include "objects3d/mesh_batch.h"
#include "objects3d/object_frames.h"
#include "params/media_param.h"
#include "resources/mesh_user.h"
#include "scene/layer_base.h"

namespace vistrello {

class DS_3D_in_2D_array;

// Copies of one layer are bounded: a document asking for more gets this many.
inline constexpr std::uint32_t kMaxArrayCopies = 2000;

// The motion settings every copy shares.
struct LeafMotion {
  LeafMotion() { SetDirection(0); }
  // Stores the angle (degrees) and recomputes the two unit vectors.
  void SetDirection(std::uint32_t degrees);

  MediaParamT<unsigned int> itemSize{0u};
  std::uint32_t direction = 0;
  D3DXVECTOR2 along{1.0f, 0.0f};
  D3DXVECTOR2 across{0.0f, -1.0f};
  MediaParamT<unsigned int> driftSpeed{50u};
  MediaParamT<unsigned int> wobble{0u};
  MediaParamT<unsigned int> wobbleChange{0u};
  MediaParamT<unsigned int> spin{100u};
};

class DS_3D_in_2D_array_Constructor : public DS_ABObj_Constructor, public MeshUser {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_3D_in_2D_array_Constructor";

  DS_3D_in_2D_array_Constructor();
  DS_3D_in_2D_array_Constructor(const DS_3D_in_2D_array_Constructor& other);
  ~DS_3D_in_2D_array_Constructor() override;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  std::unique_ptr<DS_ABObj> CreateRenderObject() const override;
  void NotifyRenderObject(DS_ABObj* object) override;
  std::vector<UsedMesh> UsedMeshes() const override {
    return {{"meshRecord", nullptr, &meshRecord}};
  }

  MediaParamT<unsigned int> count{0u};
  ResourceRecord textureRecord;
  ResourceRecord meshRecord;
  LeafMotion motion;
  DS_3D_in_2D_array* renderObject = nullptr;  // not owned
};

// Drifting: the copy's place on the screen and its wobble.
class DS_SreamAnim : public DS_FrameAnimation {
 public:
  DS_SreamAnim(const LeafMotion& motion_, const float& time_);
  // Drifts without tumbling: the step, then the copy at its place.
  void Apply(DS_Frame& frame) override;
  // Moves the copy for the current animation time.
  void Step();
  float X() const { return placement.m[3][0]; }
  float Y() const { return placement.m[3][1]; }

  D3DXMATRIX placement;
  float wobbleFactor = 0.0f;
  float lastWobbleChange = 0.0f;
  float speedFactor = 0.0f;
  float lastTime = 0.0f;
  float dt = 0.0f;
  const LeafMotion* motion;
  const float* time;  // the array's animation time
};

// Drifting and tumbling.
class DS_LeafFallAnim : public DS_SreamAnim {
 public:
  DS_LeafFallAnim(const LeafMotion& motion_, const float& time_);
  void Apply(DS_Frame& frame) override;

  float angles[5] = {0, 0, 0, 0, 0};  // degrees
  float rates[5] = {0, 0, 0, 0, 0};
};

class DS_3D_in_2D_array : public DS_ABObj {
 public:
  explicit DS_3D_in_2D_array(std::unique_ptr<DS_3D_in_2D_array_Constructor> owner_);
  ~DS_3D_in_2D_array() override;

  // Both sides of every copy, copy after copy, in one draw (see MeshBatch).
  void Render(DS_ABRender& renderer) override {
    renderer.DrawMeshesTwoPass(batch.For(group, MeshBatch::Faces::kBothSides));
  }
  void Signal(std::int32_t value) override { owner->OnSignal(value); }
  void RefreshArea() override {}
  void Update(float time) override;

  // Appends or removes (oldest first) copies until there are `value` (at most kMaxArrayCopies).
  void SetCount(unsigned int value);

  DS_3D_in_2D_array_Constructor* control;  // the owner, typed
  float animationTime = 0.0f;
  ObjectFrame root;
  DS_MeshGroup group;
  MeshBatch batch;
};

}  // namespace vistrello
