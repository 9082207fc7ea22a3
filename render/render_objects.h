// The render objects of particle layers: ordinary sprites, sprites drawn
// through an effect, sprites with a glow pass, and the adapter that lets a
// shader-effect constructor act as a render object.
//
// Each object owns the copy of its constructor (DS_ABObj::owner). The control
// interfaces below are what the objects need of that copy; a layer's
// constructor class implements them next to its DS_ABObj_Constructor base and
// hands itself over through the Create functions.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "document/guid.h"
#include "platform/gfx/device.h"
#include "render/render_target_pair.h"
#include "render/sprite_array.h"
#include "resources/image_resource.h"
#include "scene/layer_base.h"

namespace vistrello {

namespace gfx {
class Effect;
}

// A particle control whose sprites are drawn through an effect.
class EffectParticleControl : public ParticleArrayControl {
 public:
  virtual void LoadEffect() = 0;
  // The renderer drawing the object, or null when called from the update.
  virtual void SetEffectParameters(DS_ABRender* renderer) = 0;
  virtual gfx::Effect* ParticleEffect() const = 0;  // null: nothing is drawn
};

// A particle control with a glow pass.
class GlowParticleControl : public EffectParticleControl {
 public:
  virtual D3DCOLOR GlowColor() const = 0;  // red in the low byte
  virtual float GlowStrength() const = 0;
  virtual float FadeLevel() const = 0;                              // the time line's fade level
  virtual std::shared_ptr<gfx::Texture> GlowTexture() const = 0;    // the glow shape
  virtual std::shared_ptr<gfx::Texture> SpriteTexture() const = 0;  // the sprite image
};

// Ordinary particle systems.
class DS_SpriteArrayObj : public DS_SpriteArrayGeom, public DS_ABObj {
 public:
  // `control` is the same object as `clone`, seen as a particle control; its
  // sprite-count parameter drives the number of quads.
  DS_SpriteArrayObj(std::unique_ptr<DS_ABObj_Constructor> clone, ParticleArrayControl& control_,
                    MediaParamTB<unsigned int>& spriteCount, const ImageResource& image,
                    std::shared_ptr<gfx::Texture> overlay);
  ~DS_SpriteArrayObj() override;

  template <class Control>
  requires std::derived_from<Control, DS_ABObj_Constructor> &&
      std::derived_from<Control, ParticleArrayControl>
  static std::unique_ptr<DS_SpriteArrayObj> Create(std::unique_ptr<Control> clone,
                                                   const ImageResource& image,
                                                   std::shared_ptr<gfx::Texture> overlay) {
    Control& control_ = *clone;
    return std::make_unique<DS_SpriteArrayObj>(std::move(clone), control_, control_.spriteCount,
                                               image, std::move(overlay));
  }

  void Render(DS_ABRender& renderer) override;
  void Signal(std::int32_t /*value*/) override {}
  void RefreshArea() override;
  bool HitTest(POINT point) const override;
  void Reset() override;
  void Update(float time) override;
};

// Particles drawn through the control's effect.
class DS_FXObj : public ParticleGeomArray, public DS_ABObj {
 public:
  DS_FXObj(std::unique_ptr<DS_ABObj_Constructor> clone, EffectParticleControl& control_,
           MediaParamTB<unsigned int>& spriteCount);
  ~DS_FXObj() override;

  template <class Control>
  requires std::derived_from<Control, DS_ABObj_Constructor> &&
      std::derived_from<Control, EffectParticleControl>
  static std::unique_ptr<DS_FXObj> Create(std::unique_ptr<Control> clone) {
    Control& control_ = *clone;
    return std::make_unique<DS_FXObj>(std::move(clone), control_, control_.spriteCount);
  }

  void Render(DS_ABRender& renderer) override;
  void Signal(std::int32_t /*value*/) override {}
  void RefreshArea() override {}
  void Update(float time) override;

  EffectParticleControl* fxControl = nullptr;
};

// Particles with a glow: the glow shapes are drawn into a canvas, the canvas
// is blended over the scene, then the sprites are drawn on top.
class DS_GlowingObj : public ParticleGeomArray, public DS_ABObj {
 public:
  static constexpr std::uint32_t kCanvasSize = 512;

  DS_GlowingObj(std::unique_ptr<DS_ABObj_Constructor> clone, GlowParticleControl& control_,
                MediaParamTB<unsigned int>& spriteCount);
  ~DS_GlowingObj() override;

  template <class Control>
  requires std::derived_from<Control, DS_ABObj_Constructor> &&
      std::derived_from<Control, GlowParticleControl>
  static std::unique_ptr<DS_GlowingObj> Create(std::unique_ptr<Control> clone) {
    Control& control_ = *clone;
    return std::make_unique<DS_GlowingObj>(std::move(clone), control_, control_.spriteCount);
  }

  void Render(DS_ABRender& renderer) override;
  void Signal(std::int32_t /*value*/) override {}
  void RefreshArea() override {}
  bool UsesSceneTexture() const override { return true; }
  // The glow is drawn over the whole picture with a technique that may
  // replace every pixel (the scene under it is one of its inputs).
  bool HidesPicture() const override;
  void Update(float time) override;

  GlowParticleControl* glowControl = nullptr;
  RenderTargetPair* canvas = nullptr;  // the resource manager's, or ownCanvas
  Guid canvasId;

 private:
  std::unique_ptr<RenderTargetPair> ownCanvas_;
};

// What a brush object drives: a shader-effect constructor.
class BrushEffect {
 public:
  virtual ~BrushEffect() = default;
  // Loads the effect; `entry` is the resource-manager texture slot keyed by
  // the constructor's identifier (null when there is no resource manager).
  virtual void SetUp(std::shared_ptr<gfx::Texture>* entry) = 0;
  virtual void Draw(DS_ABRender& renderer) = 0;
  virtual void OnSignal(std::int32_t value) = 0;
  virtual void FrameUpdate(float time) = 0;
  virtual bool SceneTextureFlag() const = 0;
  virtual Guid Identifier() const = 0;
  // True when Draw will replace every pixel of the picture (see
  // DS_ABObj::HidesPicture).
  virtual bool CoversPicture() const { return false; }
  // True when Draw will replace every pixel of a quad of the picture (see
  // DS_ABObj::CoversQuad).
  virtual bool CoversQuad(std::array<D3DXVECTOR3, 4>& /*corners*/) const { return false; }
};

class DS_BrushObj : public DS_ABObj {
 public:
  DS_BrushObj(std::unique_ptr<DS_ABObj_Constructor> clone, BrushEffect& effect);

  template <class Constructor>
  requires std::derived_from<Constructor, DS_ABObj_Constructor> &&
      std::derived_from<Constructor, BrushEffect>
  static std::unique_ptr<DS_BrushObj> Create(std::unique_ptr<Constructor> clone) {
    Constructor& effect = *clone;
    return std::make_unique<DS_BrushObj>(std::move(clone), effect);
  }

  void Render(DS_ABRender& renderer) override { driven->Draw(renderer); }
  void Signal(std::int32_t value) override { driven->OnSignal(value); }
  void RefreshArea() override {}
  bool UsesSceneTexture() const override { return driven->SceneTextureFlag() && enabled != 0; }
  bool HidesPicture() const override { return enabled != 0 && driven->CoversPicture(); }
  bool CoversQuad(std::array<D3DXVECTOR3, 4>& corners) const override {
    return enabled != 0 && driven->CoversQuad(corners);
  }
  int LayerKind() const override { return 4; }
  void Update(float time) override { driven->FrameUpdate(time); }

  BrushEffect* driven = nullptr;
};

// A process-unique identifier for objects that key runtime-only resources.
Guid NewRuntimeGuid();

}  // namespace vistrello
