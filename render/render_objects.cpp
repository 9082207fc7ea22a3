/*
 * Implements the scene objects a renderer draws: sprite arrays, particles drawn through an effect,
 * glowing particles and brush effects. Each constructor hands the control clone to the DS_ABObj
 * base and keeps plain pointers to the control or effect it works with, so these must live as long
 * as the object. For the effect-drawn particles, Update advances them and refills their vertices,
 * and Render draws the result. Glowing particles also need an offscreen canvas, created on the
 * device that is current at construction.
 */
#include "render/render_objects.h"

#include <atomic>

#include "lights/light_base.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

Guid NewRuntimeGuid() {
  // Runtime canvases only need to be distinct within the process; a counter
  // keeps runs reproducible.
  static std::atomic<std::uint32_t> counter{0};
  Guid id;
  // Only this field differs between ids: the first call gives 1, the second 2. The atomic
  // increment keeps concurrent calls distinct until the 32-bit counter wraps.
  id.data1 = ++counter;
  id.data2 = 0x5653;  // "VS"
  id.data3 = 0x4000;
  id.data4 = {0x80, 0, 0, 0, 0, 0, 0, 1};
  return id;
}

// ---------------------------------------------------------------------------

DS_SpriteArrayObj::DS_SpriteArrayObj(std::unique_ptr<DS_ABObj_Constructor> clone,
                                     ParticleArrayControl& control_,
                                     MediaParamTB<unsigned int>& spriteCount,
                                     const ImageResource& image,
                                     std::shared_ptr<gfx::Texture> overlay)
    : DS_ABObj(std::move(clone)) {
  control = &control_;
  enabled = 1;
  AssignImage(image.frames, image.delays, image.width, image.height, image.aspect);
  AttachCount(spriteCount);
  overlayTexture = std::move(overlay);
}

DS_SpriteArrayObj::~DS_SpriteArrayObj() {
  overlayTexture.reset();
  // The control clone goes next (DS_ABObj), taking its parameters with it; the
  // count controller then only has to be freed with the geometry.
}

void DS_SpriteArrayObj::Render(DS_ABRender& renderer) { renderer.DrawSpriteArray(*this); }

void DS_SpriteArrayObj::RefreshArea() {
  if (control != nullptr) control->RecomputeArea();
}

bool DS_SpriteArrayObj::HitTest(POINT point) const {
  return control != nullptr &&
         control->PointTest(static_cast<float>(point.x), static_cast<float>(point.y));
}

void DS_SpriteArrayObj::Reset() {
  // Needs owner to be set. The particles stay in the list; only their timers go back to zero.
  owner->ResetClocks();
  for (auto& particle : particles) {
    particle->timerA = 0;
    particle->timerB = 0;
    particle->holdUntil = 0;
    particle->holdClock = 0;
  }
}

void DS_SpriteArrayObj::Update(float time) { UpdateSprites(time); }

// ---------------------------------------------------------------------------

DS_FXObj::DS_FXObj(std::unique_ptr<DS_ABObj_Constructor> clone, EffectParticleControl& control_,
                   MediaParamTB<unsigned int>& spriteCount)
    : DS_ABObj(std::move(clone)) {
  control = &control_;
  fxControl = &control_;
  enabled = 1;
  AttachCount(spriteCount);
  fxControl->LoadEffect();
}

DS_FXObj::~DS_FXObj() = default;

void DS_FXObj::Update(float time) {
  UpdateParticles(time);
  FillVertices(*fxControl);
}

void DS_FXObj::Render(DS_ABRender& renderer) {
  // Parameters are set anew for each draw; if the control has no effect, nothing is drawn.
  fxControl->SetEffectParameters(&renderer);
  if (gfx::Effect* effect = fxControl->ParticleEffect(); effect != nullptr)
    renderer.DrawColoredWithEffect(*this, *effect);
}

// ---------------------------------------------------------------------------

DS_GlowingObj::DS_GlowingObj(std::unique_ptr<DS_ABObj_Constructor> clone,
                             GlowParticleControl& control_, MediaParamTB<unsigned int>& spriteCount)
    : DS_ABObj(std::move(clone)) {
  control = &control_;
  glowControl = &control_;
  enabled = 1;
  canvasId = NewRuntimeGuid();
  AttachCount(spriteCount);
  glowControl->LoadEffect();
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr) {
    canvas = &manager->GetCanvas(canvasId);
  } else {
    // Without a manager the object owns its canvas; the canvas member is a plain pointer either
    // way.
    ownCanvas_ = std::make_unique<RenderTargetPair>();
    canvas = ownCanvas_.get();
  }
  canvas->SetDevice(GetCurrentDevice());
  canvas->Create(kCanvasSize, kCanvasSize);
}

DS_GlowingObj::~DS_GlowingObj() = default;

void DS_GlowingObj::Update(float time) {
  glowControl->SetEffectParameters(nullptr);
  UpdateParticles(time);
  FillVertices(*glowControl);
}

namespace {
// Shared by HidesPicture and Render so that both mean the same technique. Mode 1 selects the
// screen blend, any other value the normal one.
const char* GlowBlendTechnique(const GlowParticleControl& control) {
  return control.BlendMode() == 1 ? "Blend_Screen" : "Blend_Normal";
}
}  // namespace

// Repeats the checks that make Render return early, so it can be true only when Render would get
// past them; keep the two in step.
bool DS_GlowingObj::HidesPicture() const {
  const gfx::Effect* effect = glowControl->ParticleEffect();
  return enabled != 0 && effect != nullptr && GetCurrentDevice() != nullptr && canvas != nullptr &&
         canvas->current() != nullptr &&
         effect->ReplacesCoveredPixels(GlowBlendTechnique(*glowControl));
}

// Draws in three passes: the sprites with the glow texture into the canvas, the canvas combined
// with the scene over the picture quad, then the sprites again with their own texture.
void DS_GlowingObj::Render(DS_ABRender& renderer) {
  gfx::Effect* effect = glowControl->ParticleEffect();
  gfx::Device* device = GetCurrentDevice();
  if (effect == nullptr || device == nullptr || canvas == nullptr || canvas->current() == nullptr)
    return;
  const D3DCOLOR glow = glowControl->GlowColor();
  // The lowest byte goes first: 0xFF336699 gives 0.6, 0.4, 0.2. The top byte is ignored; the
  // fourth value comes from fade and strength instead.
  const float blendColor[4] = {static_cast<float>(glow & 0xFF) / 255.0f,
                               static_cast<float>((glow >> 8) & 0xFF) / 255.0f,
                               static_cast<float>((glow >> 16) & 0xFF) / 255.0f,
                               glowControl->FadeLevel() * glowControl->GlowStrength()};
  effect->SetTexture("Texture1", glowControl->GlowTexture());
  effect->SetTechnique("Blend_Max");

  canvas->Begin();
  renderer.BeginOffscreen(*canvas, 3);
  // Without this, glow left in the canvas by an earlier frame could show through.
  device->Clear(gfx::ClearFlags::Target, 0, 1.0f, 0);
  renderer.DrawColoredWithEffect(*this, *effect);
  canvas->End();
  renderer.EndOffscreen();

  effect->SetTechnique(GlowBlendTechnique(*glowControl));
  effect->SetFloatArray("BlendColor", blendColor, 4);
  std::shared_ptr<gfx::Texture>* scene = renderer.SceneTextureSlot();
  // Texture1 still holds the glow texture from the first pass, so it is replaced here, by null
  // when there is no scene slot.
  effect->SetTexture("Texture1", scene != nullptr ? *scene : nullptr);
  effect->SetTexture("Texture2", canvas->current());
  renderer.DrawWithEffect(renderer.PictureQuadRecord(), *effect);

  effect->SetTechnique("Common");
  effect->SetTexture("Texture1", glowControl->SpriteTexture());
  renderer.DrawColoredWithEffect(*this, *effect);
}

// ---------------------------------------------------------------------------

DS_BrushObj::DS_BrushObj(std::unique_ptr<DS_ABObj_Constructor> clone, BrushEffect& effect)
    : DS_ABObj(std::move(clone)), driven(&effect) {
  enabled = 1;
  // Stays null without a manager; otherwise it is the address of the manager's own slot for this
  // identifier, not a copy of the texture pointer.
  std::shared_ptr<gfx::Texture>* entry = nullptr;
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr)
    entry = &manager->PublishedTexture(driven->Identifier());
  driven->SetUp(entry);
}

}  // namespace vistrello
