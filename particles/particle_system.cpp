/*
 * Builds the sprite array of a particle layer and holds the rules its particles share for
 * starting, fading, colouring and meeting an edge. The render object is made on a clone, so the
 * control it is asked of stays unchanged. A reset releases the particle, restores its fade and
 * then derives its colour. Twinkle moves the fade without touching the colour, so a rule that uses
 * it has to refresh the colour afterwards.
 */
#include "particles/particle_system.h"

#include <cmath>
#include <utility>

#include "params/random.h"
#include "render/render_objects.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

// The ParticleArrayControl base starts fresh instead of being copied; sprite parameters and the
// picture's aspect come from the source.
DS_ParticleSystemCtrl::DS_ParticleSystemCtrl(const DS_ParticleSystemCtrl& other)
    : DS_BaseSpriteProp(other), ParticleArrayControl(), imageAspect(other.imageAspect) {}

DS_ParticleSystemCtrl::~DS_ParticleSystemCtrl() = default;

std::unique_ptr<DS_ABObj> DS_ParticleSystemCtrl::CreateRenderObject() const {
  std::unique_ptr<DS_ParticleSystemCtrl> clone = Clone();
  DS_DocResManager* manager = GetCurrentResourceManager();
  ImageResource image;
  std::shared_ptr<gfx::Texture> overlay;
  if (manager != nullptr) {
    // An old record kept its pictures in the control: they become an image
    // link of the manager first.
    if (clone->spriteImage.name.empty() && !clone->legacyImages.empty()) {
      // Old pictures are converted when no sprite link exists yet, so a record that already has a
      // link keeps it. The overlay picture is converted in the same step.
      const DS_ImageFileLink link =
          manager->LinkFromRecords(clone->legacyImages, clone->legacyDelays);
      clone->spriteImage.name = link.name;
      clone->spriteImage.stamp = link.stamp;
      if (!clone->legacyResource.data.empty() || clone->legacyResource.number != 0) {
        const DS_ImageFileLink second = manager->LinkFromRecords({clone->legacyResource}, {});
        clone->overlayImage.name = second.name;
        clone->overlayImage.stamp = second.stamp;
      }
      // The links now stand for the pictures, so the clone drops its copies; the source control
      // still has its own.
      clone->legacyImages.clear();
      clone->legacyDelays.clear();
      clone->legacyResource = ResourceRecord{};
    }
    if (!clone->spriteImage.name.empty()) {
      image = clone->imageFlags == 1 ? manager->ResolveLibraryAnimation(clone->spriteImage)
                                     : manager->ResolveImage(clone->spriteImage);
    }
    if (!clone->overlayImage.name.empty())
      overlay = manager->ResolveImage(clone->overlayImage).CurrentTexture();
  }
  // A zero, negative, infinite or NaN aspect becomes 1, a square sprite.
  clone->imageAspect = image.aspect > 0.0f && std::isfinite(image.aspect) ? image.aspect : 1.0f;
  // The reference is taken before the clone is moved away. It stays valid because moving the
  // unique_ptr does not move the object, which the sprite array then receives both as owner and as
  // control.
  DS_ParticleSystemCtrl& control = *clone;
  return std::make_unique<DS_SpriteArrayObj>(std::move(clone), control, control.spriteCount, image,
                                             std::move(overlay));
}

void DS_ParticleSystemCtrl::ResetForLife(Particle& particle) { ResetParticle(particle, *this); }

// --- Shared rules ---

bool RandomOdd() { return (crt::rand() & 1) != 0; }

void ReleaseParticle(Particle& p) {
  p.holdUntil = 0;
  p.holdClock = 0;
  p.reentering = 0;
  p.holding = false;
  p.edge = -1;
}

void ResetParticle(Particle& p, const DS_ParticleSystemCtrl& c) {
  ReleaseParticle(p);
  p.timerB = 0;
  p.timerA = 0;
  p.fade = 1;
  p.fadeRate = c.twinkleRate;
  // Half of the particles start by fading down, so that a population does not pulse in step.
  if (RandomOdd()) p.fadeRate = -p.fadeRate;
  UpdateParticleColor(p, c);
}

D3DCOLOR ParticleColorRGB(const DS_ParticleSystemCtrl& c) {
  const D3DCOLOR ref = c.color.value;  // COLORREF: red in the low byte
  // The channel order is turned round: pure red, 0x0000FF in the control, leaves here as 0xFF0000.
  const std::uint32_t r = ref & 0xFF, g = (ref >> 8) & 0xFF, b = (ref >> 16) & 0xFF;
  return (r << 16) | (g << 8) | b;
}

void UpdateParticleColor(Particle& p, const DS_ParticleSystemCtrl& c) {
  p.color =
      ParticleColorWithFade(ParticleColorRGB(c), static_cast<float>(c.transparency.scaled), p.fade);
}

void Twinkle(Particle& p, DS_ParticleSystemCtrl& c, bool respawn) {
  p.fade += c.step * p.fadeRate;
  // With fadeMin 0.2, a fade of 0.22, a rate of -0.5 and a step of 0.1 the fade reaches 0.17, is
  // set back to 0.2 and the rate becomes 0.5.
  if (c.fadeMin > p.fade) {
    if (respawn) {
      ReleaseParticle(p);
      c.InitParticle(p);
    }
    // Set after InitParticle, so a respawned particle begins at the low end whatever fade its
    // initialisation chose.
    p.fade = c.fadeMin;
    p.fadeRate = -p.fadeRate;
  } else if (p.fade > c.fadeMax) {
    p.fade = c.fadeMax;
    p.fadeRate = -p.fadeRate;
  }
}

void SetBoundTests(DS_BoundControl (&bounds)[4], const DS_ViewObjCtrl& c) {
  using Test = bool (*)(const DS_ViewObjCtrl&, const EdgeProbe&);
  // Both tables follow the side numbers: 0 top, 1 bottom, 2 left, 3 right.
  static constexpr Test kExit[4] = {ExitsTop, ExitsBottom, ExitsLeft, ExitsRight};
  static constexpr Test kCross[4] = {TouchesTop, TouchesBottom, TouchesLeft, TouchesRight};
  // The tests keep this pointer and read the area at the time of the probe. They follow a resized
  // area, and the control must outlive the bounds.
  const DS_ViewObjCtrl* area = &c;
  for (int side = 0; side < 4; ++side) {
    const Test exitTest = kExit[side], crossTest = kCross[side];
    bounds[side].SetSide(
        side, [area, exitTest](const EdgeProbe& p) { return exitTest(*area, p); },
        [area, crossTest](const EdgeProbe& p) { return crossTest(*area, p); });
  }
}

}  // namespace vistrello
