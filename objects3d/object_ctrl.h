// The base of the layers that draw small animated mesh models (butterflies, the clock): how
// many models, their size, a mesh and an image, and the render object that owns the models'
// frame trees and draws them as two mesh groups.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects3d/mesh_batch.h"
#include "objects3d/object_frames.h"
#include "params/function_control.h"
#include "params/media_param.h"
#include "resources/links.h"
#include "resources/mesh_user.h"
#include "scene/layer_base.h"

namespace vistrello {

class DS_3DObjArray;

// Models of one layer are bounded: a document asking for more gets this many.
inline constexpr std::uint32_t kMaxObjects3D = 1000;

using MeshGroups = std::array<DS_MeshGroup, 2>;
using ObjectInstances = std::vector<std::unique_ptr<ObjectFrame>>;

class DS_3D_Obj_Ctrl : public DS_ViewObjCtrl, public MeshUser {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_3D_Obj_Ctrl";

  DS_3D_Obj_Ctrl();
  DS_3D_Obj_Ctrl(const DS_3D_Obj_Ctrl& other);
  ~DS_3D_Obj_Ctrl() override;

  std::unique_ptr<DS_ABObj> CreateRenderObject() const override;

  // --- the model operations, in slot order ---
  virtual void BuildMeshGroups(MeshGroups& groups) = 0;
  virtual void AssignFrames(ObjectInstances& /*instances*/, MeshGroups& /*groups*/) {}
  virtual std::unique_ptr<ObjectFrame> CreateInstance() = 0;
  virtual bool QueryOption() const { return false; }
  virtual std::unique_ptr<DS_3D_Obj_Ctrl> Clone() const = 0;
  // The image link changed while the render object exists.
  virtual void OnImageChanged(MeshGroups& /*groups*/) {}

  // The "DS_3D_Obj_Ctrl" record (tag, fields, then the view record).
  void ReadObjectRecord(DS_IOF_Virtual& ar);
  void WriteObjectRecord(DS_IOF_Virtual& ar) const;

  // Fills a group's mesh and texture from the links through the current resource manager; a
  // mesh that cannot be built leaves the group empty (it draws nothing).
  static void FillGroup(DS_MeshGroup& group, const DS_MeshFile& meshLink,
                        const DS_ImageFileLink& imageLink);
  static std::shared_ptr<gfx::Texture> ResolveTexture(const DS_ImageFileLink& link);

  std::vector<UsedMesh> UsedMeshes() const override { return {{"mesh", &mesh, nullptr}}; }

  MediaParamT<unsigned int> count{1u};
  MediaParamT<unsigned int> size{50u};
  DS_ImageFileLink image;
  DS_MeshFile mesh;
};

// The render object: the control's copy, the models and the two mesh groups.
class DS_3DObjArray : public DS_ABObj {
 public:
  explicit DS_3DObjArray(std::unique_ptr<DS_3D_Obj_Ctrl> owner_);
  ~DS_3DObjArray() override;

  void Render(DS_ABRender& renderer) override;
  void Signal(std::int32_t value) override { owner->OnSignal(value); }
  void RefreshArea() override { control->AreaFromFractions(); }
  bool HitTest(POINT point) const override {
    return control->HitTest(static_cast<float>(point.x), static_cast<float>(point.y));
  }
  void Update(float time) override;

  // Brings the model list to `value` models (at most kMaxObjects3D), then lets the control
  // assign the frames to the groups.
  void SetCount(unsigned int value);
  void ImageChanged() { control->OnImageChanged(groups); }

  DS_3D_Obj_Ctrl* control;  // the owner, typed
  ObjectInstances instances;
  MeshGroups groups;
  std::array<MeshBatch, 2> batches;  // each group in one draw
  FunctionControlList controls;
};

}  // namespace vistrello
