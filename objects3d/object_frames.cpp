/*
 * Keeps trees of owned frames and computes their matrices from the root down.
 */
#include "objects3d/object_frames.h"

#include <algorithm>

namespace vistrello {

ObjectFrame::~ObjectFrame() = default;

void ObjectFrame::SetAnimation(std::unique_ptr<DS_FrameAnimation> value) {
  ownedAnimation_ = std::move(value);
  animation = ownedAnimation_.get();
}

ObjectFrame& ObjectFrame::AddChild(std::unique_ptr<ObjectFrame> child) {
  child->parent = this;
  children.push_back(child.get());
  ownedChildren_.push_back(std::move(child));
  return *ownedChildren_.back();
}

void ObjectFrame::RemoveFirstChild() {
  if (ownedChildren_.empty()) return;
  // Unlisted before the erase destroys the frame, so `children` is not left with a dangling
  // pointer.
  children.remove(ownedChildren_.front().get());
  ownedChildren_.erase(ownedChildren_.begin());
}

// worldMatrix is the frame's own transform, while localMatrix ends as the full one with the
// ancestors included. An animation must write localMatrix afresh in Apply: the parent is
// multiplied into it in place and would otherwise pile up from update to update.
void UpdateFrameTree(DS_Frame& frame, const D3DXMATRIX* parent) {
  if (frame.animation != nullptr) {
    frame.animation->Apply(frame);
  } else {
    frame.localMatrix = frame.worldMatrix;
  }
  if (parent != nullptr) D3DXMatrixMultiply(&frame.localMatrix, &frame.localMatrix, parent);
  for (DS_Frame* child : frame.children) UpdateFrameTree(*child, &frame.localMatrix);
}

void DS_MeshGroup::DrawItem(gfx::Device& device, std::size_t /*item*/) {
  // FillGroup leaves both buffers null when the mesh has no link.
  if (mesh.vertexBuffer == nullptr || mesh.indexBuffer == nullptr) return;
  device.SetStreamSource(0, mesh.vertexBuffer, 0, mesh.vertexStride);
  device.SetIndices(mesh.indexBuffer);
  device.DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0, mesh.vertexCount, 0,
                              mesh.faceCount);
}

}  // namespace vistrello
