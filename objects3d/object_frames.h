// Transform hierarchies of the 3D object layers: frames that own their animation and their
// children, the animation base, and the mesh group that draws one mesh at a list of frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lights/light_base.h"
#include "render/mesh.h"
#include "resources/image_resource.h"

namespace vistrello {

// Vertex size of the layers' meshes: position, normal, one texture coordinate pair.
inline constexpr std::uint32_t kMeshStride = 32;

namespace matrices3d {
inline constexpr float kPi = 3.14159265358979f;
// Degrees to radians, as the animations convert their angles.
inline constexpr float kDegrees = 2.0f * kPi / 360.0f;
inline D3DXMATRIX RotationX(float radians) {
  D3DXMATRIX m;
  D3DXMatrixRotationX(&m, radians);
  return m;
}
inline D3DXMATRIX RotationY(float radians) {
  D3DXMATRIX m;
  D3DXMatrixRotationY(&m, radians);
  return m;
}
inline D3DXMATRIX RotationZ(float radians) {
  D3DXMATRIX m;
  D3DXMatrixRotationZ(&m, radians);
  return m;
}
inline D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}
inline D3DXMATRIX Scaling(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixScaling(&m, x, y, z);
  return m;
}
}  // namespace matrices3d

// Computes a frame's localMatrix every frame (declared by render/mesh.h for DS_Frame).
class DS_FrameAnimation {
 public:
  DS_FrameAnimation() = default;
  DS_FrameAnimation(const DS_FrameAnimation&) = delete;
  DS_FrameAnimation& operator=(const DS_FrameAnimation&) = delete;
  virtual ~DS_FrameAnimation() = default;
  virtual void Apply(DS_Frame& frame) = 0;
  virtual void SetPhase(float value) { phase = value; }

  float phase = 0.0f;
};
using DS_AnimationBase = DS_FrameAnimation;

// A frame that owns its animation and its children (the DS_Frame fields point at them).
class ObjectFrame : public DS_Frame {
 public:
  ObjectFrame() = default;
  ~ObjectFrame() override;

  void SetAnimation(std::unique_ptr<DS_FrameAnimation> value);
  // Appends a child and returns it.
  ObjectFrame& AddChild(std::unique_ptr<ObjectFrame> child);
  // Removes the first child (the oldest).
  void RemoveFirstChild();
  std::size_t ChildCount() const { return ownedChildren_.size(); }
  ObjectFrame& Child(std::size_t i) { return *ownedChildren_[i]; }

  // Bounding sphere of the mesh drawn at this frame (the copies of the 2D array).
  float radius = 0.0f;
  D3DXVECTOR3 centre{0.0f, 0.0f, 0.0f};

 private:
  std::unique_ptr<DS_FrameAnimation> ownedAnimation_;
  std::vector<std::unique_ptr<ObjectFrame>> ownedChildren_;
};

// Brings `frame` and its children up to date: the animation (or the base transform) gives
// localMatrix, then the parent's localMatrix is applied after it.
void UpdateFrameTree(DS_Frame& frame, const D3DXMATRIX* parent);

// One mesh with one texture, drawn at every frame of `frames` with the frame's localMatrix.
// A mesh that could not be built (no vertices) draws nothing.
class DS_MeshGroup : public DS_MeshSet {
 public:
  bool IsTranslucent() const override { return false; }
  std::shared_ptr<gfx::Texture> Texture() const override { return texture; }
  std::size_t ItemCount() const override { return mesh.vertexCount == 0 ? 0 : frames.size(); }
  const D3DXMATRIX& ItemMatrix(std::size_t item) const override {
    return frames[item]->localMatrix;
  }
  // Without the frames' flags every item keeps the default cull mode.
  bool ItemWinding(std::size_t item) const override {
    return useWinding ? frames[item]->winding : true;
  }
  void DrawItem(gfx::Device& device, std::size_t item) override;

  MeshRecord mesh;
  std::shared_ptr<gfx::Texture> texture;
  bool useWinding = false;
  std::vector<DS_Frame*> frames;
};

}  // namespace vistrello
