/*
 * Stores the settings shared by the mesh layers and runs the render object that animates and draws
 * their models. DS_3DObjArray works on a clone of the control: it fills two mesh groups, creates
 * or drops models to match the count, then has the control hand the models' frames to the groups.
 * Update recomputes the frame trees, and Render draws the groups.
 */
#include "objects3d/object_ctrl.h"

#include <algorithm>

#include "lights/light_base.h"
#include "params/param_io.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

DS_3D_Obj_Ctrl::DS_3D_Obj_Ctrl() = default;

DS_3D_Obj_Ctrl::DS_3D_Obj_Ctrl(const DS_3D_Obj_Ctrl& other)
    : DS_ViewObjCtrl(other),
      count(other.count),
      size(other.size),
      image(other.image),
      mesh(other.mesh) {}

DS_3D_Obj_Ctrl::~DS_3D_Obj_Ctrl() = default;

std::unique_ptr<DS_ABObj> DS_3D_Obj_Ctrl::CreateRenderObject() const {
  return std::make_unique<DS_3DObjArray>(Clone());
}

void DS_3D_Obj_Ctrl::ReadObjectRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t /*version*/) {
    ReadParam32(ar, count, "count", Primitive32::kUInt, ParamStore::kAssign);
    ReadParam32(ar, size, "size", Primitive32::kUInt, ParamStore::kAssign);
    ReadLink(ar, image, "image");
    ReadLink(ar, mesh, "mesh");
    ReadViewRecord(ar);
  });
}

void DS_3D_Obj_Ctrl::WriteObjectRecord(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, count, "count", Primitive32::kUInt);
  WriteParam32(ar, size, "size", Primitive32::kUInt);
  WriteLink(ar, image, "image");
  WriteLink(ar, mesh, "mesh");
  WriteViewRecord(ar);
  ar.EndRecord();
}

std::shared_ptr<gfx::Texture> DS_3D_Obj_Ctrl::ResolveTexture(const DS_ImageFileLink& link) {
  DS_DocResManager* manager = GetCurrentResourceManager();
  if (manager == nullptr || (link.name.empty() && link.stamp == 0)) return nullptr;
  return manager->ResolveImage(link).CurrentTexture();
}

void DS_3D_Obj_Ctrl::FillGroup(DS_MeshGroup& group, const DS_MeshFile& meshLink,
                               const DS_ImageFileLink& imageLink) {
  // Reset first, so that a missing link or manager leaves no earlier mesh behind.
  group.mesh = MeshRecord{};
  group.texture = ResolveTexture(imageLink);
  DS_DocResManager* manager = GetCurrentResourceManager();
  if (manager == nullptr || (meshLink.name.empty() && meshLink.stamp == 0)) return;
  // MeshBatch rejects a mesh of any other stride, so this one is requested.
  group.mesh = manager->ResolveMesh(meshLink, kMeshStride);
}

// ---------------------------------------------------------------------------

DS_3DObjArray::DS_3DObjArray(std::unique_ptr<DS_3D_Obj_Ctrl> owner_)
    : DS_ABObj(std::move(owner_)), control(static_cast<DS_3D_Obj_Ctrl*>(owner.get())) {
  control->BuildMeshGroups(groups);
  controls.SetOwner(this);
  AttachFunction(controls, control->count, &DS_3DObjArray::SetCount);
  AttachFunction2(controls, control->image, &DS_3DObjArray::ImageChanged);
}

DS_3DObjArray::~DS_3DObjArray() = default;

// Models are added and dropped at the end, so those that stay keep their animation state: going
// from 5 to 3 destroys the last two. AssignFrames must follow before anything draws, because the
// groups may still point at destroyed frames.
void DS_3DObjArray::SetCount(unsigned int value) {
  const std::size_t wanted = std::min(value, kMaxObjects3D);
  while (instances.size() < wanted) instances.push_back(control->CreateInstance());
  while (instances.size() > wanted) instances.pop_back();
  control->AssignFrames(instances, groups);
}

void DS_3DObjArray::Render(DS_ABRender& renderer) {
  // Each group keeps a batch of its own, so the mesh data cached there is not thrown out for the
  // other group's mesh.
  for (std::size_t i = 0; i < groups.size(); ++i)
    renderer.DrawMeshes(batches[i].For(groups[i], MeshBatch::Faces::kByWinding));
}

void DS_3DObjArray::Update(float time) {
  // The control steps before its models, whose animations may read it.
  control->ClockStep(time);
  for (auto& instance : instances) UpdateFrameTree(*instance, nullptr);
}

}  // namespace vistrello
