/*
 * Holds what the concrete brushes and emitters share: stepping and spawning particles, turning
 * them into coloured quads, drawing those through an off-screen canvas, and saving it all. Attach
 * has to come first, since it stores the render object that quads are written to and resolves the
 * images and effect; a canvas is acquired after it. From then on updates change the lists and the
 * batches, and Draw paints the batches into the canvas and lays that over the scene. The record
 * methods nest, each class storing its own fields and then its base's record, so every reader must
 * take fields in the order its writer put them.
 */
#include "generators/generator_base.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "document/archive.h"
#include "lights/light_base.h"
#include "params/param_io.h"
#include "params/random.h"
#include "platform/gfx/effect/effect.h"
#include "render/current_device.h"
#include "render/render_objects.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"

namespace vistrello {

namespace {

// A point is three floats; a link at least its string tag and stamp.
constexpr std::size_t kPointBytes = 12;
constexpr std::size_t kLinkBytes = 4 + 8;

// A draw of 32767 gives exactly 1, so the upper end is included; callers must not use the result
// as a fraction that stays below 1.
float Rand01() { return static_cast<float>(crt::rand()) / 32767.0f; }

// Transform(v, RotationZ(angle)) for the rotation's cosine c and sine s: the
// same products and sums in the same order (the matrix's zeros and ones
// included, so signs of zero and non-finite values come out alike), inline:
// every puff turns two axes each frame.
inline D3DXVECTOR3 TurnZ(const D3DXVECTOR3& v, float c, float s) {
  // A quarter turn (c = 0, s = 1) takes (1, 0, 0) to (0, 1, 0), the row-vector convention of the
  // D3DX matrices.
  const float x = v.x * c + v.y * -s + v.z * 0.0f + 0.0f;
  const float y = v.x * s + v.y * c + v.z * 0.0f + 0.0f;
  const float z = v.x * 0.0f + v.y * 0.0f + v.z * 1.0f + 0.0f;
  const float w = v.x * 0.0f + v.y * 0.0f + v.z * 0.0f + 1.0f;
  // For finite input w is exactly 1 and the division is skipped. An infinite or NaN component
  // makes w NaN (infinity times zero), and the division then spreads it to all three results, as
  // the matrix version does.
  if (w == 1.0f) return {x, y, z};
  return {x / w, y / w, z / w};
}

}  // namespace

// Treats v as a point: w is taken as 1, so a translation in m applies, and the result is divided
// by the transformed w.
D3DXVECTOR3 Transform(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &v, &m);
  return out;
}

D3DXMATRIX RotationZ(float angle) {
  D3DXMATRIX m;
  D3DXMatrixRotationZ(&m, angle);
  return m;
}

// ---------------------------------------------------------------------------
// DS_ParticleGenerator

DS_ParticleGenerator::DS_ParticleGenerator() = default;

// Written out by hand, so a member added to the class must be added here too, or the copies that
// Clone makes start with its default. fullReported_ is not carried over: the copy keeps its own
// record of having complained.
DS_ParticleGenerator::DS_ParticleGenerator(const DS_ParticleGenerator& other)
    : DS_ABObj_Constructor(other),
      ParticleGenerator(),
      lifetime(other.lifetime),
      rate(other.rate),
      particleSize(other.particleSize),
      launchSpeed(other.launchSpeed),
      emitting(other.emitting),
      clockSpeed(other.clockSpeed),
      emitters(other.emitters),
      liveParticles(other.liveParticles) {}

DS_ParticleGenerator::~DS_ParticleGenerator() = default;

// The render object runs a clone, so stepping and spawning there leave this generator's own lists
// alone.
std::unique_ptr<DS_ABObj> DS_ParticleGenerator::CreateRenderObject() const {
  return MakeParticlesObj(Clone());
}

// Moves what exists and nothing more: it neither emits nor writes quads, which is left to
// overriding classes.
void DS_ParticleGenerator::UpdateGenerator(float time, DS_ParticlesObj& /*object*/) {
  clockSpeed.Advance(time);
  const float dt = clockSpeed.step;
  RunProcesses(emitters, dt);
  RunProcesses(liveParticles, dt);
}

// Takes the size before an insertion, so it is already true at exactly kMaxParticles. The flag
// belongs to the generator, not to a list: once one list has been reported, the others fill up
// silently.
bool DS_ParticleGenerator::Full(std::size_t count) {
  if (count < kMaxParticles) return false;
  if (!fullReported_) {
    fullReported_ = true;
    std::cerr << "vistrello: layer '" << ToUtf8(name) << "' asks for more than " << kMaxParticles
              << " particles in one list; no more are made while it is full\n";
  }
  return true;
}

void DS_ParticleGenerator::Trim(GeneratorParticleList& list) {
  if (list.size() <= kMaxParticles) return;
  // Called only for its message; the answer is already known here.
  Full(list.size());
  // Keeps the front of the list, so the entries added last are the ones lost.
  list.resize(kMaxParticles);
}

// The record is taken by value: when the list is full it is destroyed on return, and false is the
// caller's only sign of that.
bool DS_ParticleGenerator::Admit(std::list<GeneratorParticle>& list, GeneratorParticle record) {
  if (Full(list.size())) return false;
  list.push_back(std::move(record));
  return true;
}

// Without a time line the generator counts as fully visible.
float DS_ParticleGenerator::FadeLevel() const {
  return timeLine != nullptr ? timeLine->FadeLevel() : 1.0f;
}

int DS_ParticleGenerator::StateCode() const {
  return timeLine != nullptr ? timeLine->StateCode() : 0;
}

// Spawns n particles per emitter, spread along the way it has moved since the last emission. The
// emitters must therefore be stepped before this call, as DS_Firework::UpdateGenerator does.
void DS_ParticleGenerator::Emit(float time) {
  // The counter is asked before the emitting switch is tested, so it is given the time even while
  // emission is off.
  const int n = rate.Count(time);
  // Leaving here keeps each origin where it was, so the next emission covers the whole stretch
  // travelled in between and no gap appears in the trail.
  if (emitting.value == 0 || n <= 0) return;
  for (GeneratorParticle& e : emitters) {
    for (int i = 1; i <= n; ++i) {
      if (Full(liveParticles.size())) break;
      // Dividing by n + 1 leaves both ends out: for n = 3 the particles sit at 0.25, 0.5 and 0.75
      // of the way, and neighbouring stretches don't double up at their joint.
      const float f = static_cast<float>(i) / static_cast<float>(n + 1);
      GeneratorParticle record(e.origin + f * (e.position - e.origin));
      InitLaunched(record, e);
      liveParticles.push_back(std::move(record));
    }
  }
  // Runs even when the list was full, so particles that found no room are given up, not made
  // later.
  for (GeneratorParticle& e : emitters) e.origin = e.position;
}

// The default start of an emitted particle: the emitter's opacity, an ageing and a fading process
// over the lifetime, and a straight flight. The emitter's own velocity is not inherited.
// DS_FireworkSimple replaces the method entirely without calling this one, so a change here
// doesn't reach its sparks.
void DS_ParticleGenerator::InitLaunched(GeneratorParticle& r, const GeneratorParticle& e) {
  r.alpha = e.alpha;
  const float life = lifetime.scaled;
  r.processes.reserve(3);
  r.processes.push_back(std::make_unique<PAgeConst>(life));
  r.processes.push_back(std::make_unique<PFade>(2, 0.0f, life, -1.0f));
  // Drawn in a statement of its own, ahead of the two draws inside RandomLaunchVector, which keeps
  // the order of the random numbers fixed.
  const float s = Rand01() * launchSpeed.scaled;
  r.processes.push_back(std::make_unique<PKinetic>(RandomLaunchVector(s), D3DXVECTOR3{0, 0, 0}));
}

// Replaces the list's contents. Nothing is cut to kMaxParticles here; brushes do that with Trim
// when they attach.
void ReadPointList(DS_IOF_Virtual& ar, GeneratorParticleList& list, std::string_view field) {
  list.clear();
  const std::int32_t count = ar.ReadListCount(field, kPointBytes);
  for (std::int32_t i = 0; i < count; ++i) {
    D3DXVECTOR3 p{0, 0, 0};
    ar.BeginGroup("point");
    ar.ReadFloat(p.x, "x");
    ar.ReadFloat(p.y, "y");
    ar.ReadFloat(p.z, "z");
    ar.EndGroup();
    GeneratorParticle record(p);
    // Emit takes origin as the start of the emitter's path, so this value matters for emitters and
    // not just for dabs.
    record.origin = {0, 0, 0};
    list.push_back(std::move(record));
  }
  ar.EndList();
}

// Only positions are stored. Life, scale, opacity and processes are lost, which is why
// DS_Bling::Attach sets up each dab again.
void WritePointList(DS_IOF_Virtual& ar, const GeneratorParticleList& list, std::string_view field) {
  ar.BeginList(field, static_cast<std::int32_t>(list.size()));
  for (const GeneratorParticle& record : list) {
    ar.BeginGroup("point");
    ar.WriteFloat(record.position.x, "x");
    ar.WriteFloat(record.position.y, "y");
    ar.WriteFloat(record.position.z, "z");
    ar.EndGroup();
  }
  ar.EndList();
}

// kClassName is looked up in this class, so the nested record carries the base's name and its own
// version, independent of those of the derived class around it.
void DS_ParticleGenerator::ReadGeneratorRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t v) { ReadGeneratorFields(ar, v); });
}

// Version 1 has neither emitters nor parameters, version 2 adds the emitters, version 3 the
// parameters. The constructor record closes all of them, so a new field has to go before it and
// behind a version test.
void DS_ParticleGenerator::ReadGeneratorFields(DS_IOF_Virtual& ar, std::int32_t version) {
  if (version > 1) ReadPointList(ar, emitters, "emitters");
  if (version >= 3) {
    ReadParam32(ar, lifetime, "lifetime", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, rate, "rate", Primitive32::kUInt, ParamStore::kAssign);
    rate.NotifyChanged(nullptr);  // the counter works on its scaled rate
    ReadParam32(ar, particleSize, "particleSize", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, launchSpeed, "launchSpeed", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, emitting, "emitting", Primitive32::kULong, ParamStore::kAssign);
  } else {
    // Older records carry none of these, so fixed values are set; otherwise whatever the object
    // held before the read would stay.
    lifetime.SetValue(20u);
    rate.SetValue(30u);
    particleSize.SetValue(0u);
    launchSpeed.SetValue(0u);
    emitting.value = 0;
  }
  ReadConstructorRecord(ar);
}

// Writes the layout of the newest branch in ReadGeneratorFields, emitters included, so kVersion
// must be at least 3 for the result to be read back.
void DS_ParticleGenerator::WriteGeneratorRecord(DS_IOF_Virtual& ar) const {
  WriteMemberRecord(ar, "", kClassName, kVersion, [&] {
    WritePointList(ar, emitters, "emitters");
    WriteParam32(ar, lifetime, "lifetime", Primitive32::kUInt);
    WriteParam32(ar, rate, "rate", Primitive32::kUInt);
    WriteParam32(ar, particleSize, "particleSize", Primitive32::kUInt);
    WriteParam32(ar, launchSpeed, "launchSpeed", Primitive32::kUInt);
    WriteParam32(ar, emitting, "emitting", Primitive32::kULong);
    WriteConstructorRecord(ar);
  });
}

// ---------------------------------------------------------------------------
// DS_TexParticleGenerator

DS_TexParticleGenerator::DS_TexParticleGenerator() : canvasId(NewRuntimeGuid()) {
  color.transparency.SetValue(0u);
  color2.transparency.SetValue(0u);
}

// The canvas id is copied, so a clone asks the resource manager for the same canvas as its source.
// The render object, the canvas pointer, the privately owned canvas and the coverage are left out:
// a copy is not attached and needs its own Attach before it can draw.
DS_TexParticleGenerator::DS_TexParticleGenerator(const DS_TexParticleGenerator& other)
    : DS_ParticleGenerator(other),
      images(other.images),
      effectLink(other.effectLink),
      color(other.color),
      color2(other.color2),
      technique(other.technique),
      flipVertical(other.flipVertical),
      flipHorizontal(other.flipHorizontal),
      imageSet(other.imageSet),
      effect(other.effect),
      canvasId(other.canvasId) {}

DS_TexParticleGenerator::~DS_TexParticleGenerator() = default;

void DS_TexParticleGenerator::Attach(DS_ParticlesObj& object) {
  // A plain pointer kept for later writes such as those of WriteDabs, so the object must outlive
  // them.
  renderObject = &object;
  // Emptied before the manager is looked up, so without a manager no images or effect from an
  // earlier attachment remain.
  imageSet.clear();
  effect.reset();
  DS_DocResManager* manager = GetCurrentResourceManager();
  if (manager == nullptr) return;
  imageSet = manager->ResolveImages(images);
  // The effect is resolved only if the class needs one or the document names one. Otherwise it
  // stays null, and DrawBatchTextured then draws straight to the target.
  if (NeedsEffect() || !effectLink.name.empty())
    effect = manager->ResolveEffect(effectLink, EffectClassName());
}

// An index past the resolved images gives a null texture, and the two size methods below give 0,
// so a document may hold fewer images than a generator has batches.
std::shared_ptr<gfx::Texture> DS_TexParticleGenerator::ImageTexture(std::size_t i) const {
  return i < imageSet.size() ? imageSet[i].CurrentTexture() : nullptr;
}

float DS_TexParticleGenerator::ImageWidth(std::size_t i) const {
  return i < imageSet.size() ? static_cast<float>(imageSet[i].width) : 0.0f;
}

float DS_TexParticleGenerator::ImageHeight(std::size_t i) const {
  return i < imageSet.size() ? static_cast<float>(imageSet[i].height) : 0.0f;
}

// Finds the canvas and sizes it to the render target bound at the time of the call. Later changes
// of the target's size are not followed until it is called again.
void DS_TexParticleGenerator::AcquireCanvas() {
  gfx::Device* device = GetCurrentDevice();
  if (DS_DocResManager* manager = GetCurrentResourceManager(); manager != nullptr) {
    canvas = &manager->GetCanvas(canvasId);
  } else {
    // Replacing the owned canvas destroys the previous one, so the plain pointer must be renewed
    // at once.
    ownCanvas_ = std::make_unique<RenderTargetPair>();
    canvas = ownCanvas_.get();
  }
  canvas->SetDevice(device);
  // With no device or no target the size stays 0 by 0; the drawing methods test canvas->current()
  // before they use the canvas.
  std::uint32_t w = 0, h = 0;
  if (device != nullptr) {
    if (auto target = device->GetRenderTarget(0); target != nullptr) {
      const gfx::SurfaceDesc desc = target->GetDesc();
      w = desc.width;
      h = desc.height;
    }
  }
  canvas->Create(w, h);
  coverageMesh_.Create();
}

// Expects a count of triangles, two for each quad.
void DS_TexParticleGenerator::DrawQuads(DS_ABRender& renderer, DS_IndexedMesh<DX_V::PCT>& batch,
                                        gfx::Effect* effect, std::uint32_t primitives) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || primitives == 0) return;
  // Culling is switched off so that quads of either winding show, and the old state is put back
  // because the device is shared with the rest of the drawing.
  const std::uint32_t cull = device->GetRenderState(gfx::RenderState::CullMode);
  device->SetRenderState(gfx::RenderState::CullMode, static_cast<std::uint32_t>(gfx::Cull::None));
  renderer.DrawColored(batch, effect, primitives);
  device->SetRenderState(gfx::RenderState::CullMode, cull);
}

// The stored colour has its first channel in the low byte, the reverse of the D3DCOLOR that
// Composite takes apart. A value of 0x000080FF gives 1.0, 0.502 and 0.0; with g = 0.5 and a scaled
// transparency of 255 the alpha is 0.5. So a larger transparency value means more opaque.
D3DCOLOR DS_TexParticleGenerator::ColorAt(const MediaColor& c, float g) {
  const D3DCOLOR ref = c.value;
  return PackColor(static_cast<float>(ref & 0xFF) / 255.0f,
                   static_cast<float>((ref >> 8) & 0xFF) / 255.0f,
                   static_cast<float>((ref >> 16) & 0xFF) / 255.0f,
                   g * static_cast<float>(c.transparency.scaled) / 255.0f);
}

void DS_TexParticleGenerator::DrawBatchTextured(DS_ABRender& renderer, DS_ParticlesObj& object,
                                                const std::shared_ptr<gfx::Texture>& texture) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || object.batches.empty() || object.batchQuads[0] == 0) return;
  const std::uint32_t primitives = 2 * object.batchQuads[0];
  // Without an effect or a usable canvas the quads go straight onto the current target, and the
  // chosen technique has no influence.
  if (effect == nullptr || canvas == nullptr || canvas->current() == nullptr) {
    device->SetTexture(0, texture);
    DrawQuads(renderer, *object.batches[0], nullptr, primitives);
    return;
  }
  effect->SetTechnique("BlendMask");
  // The clear acts on whatever target is bound, so it has to stay between Begin and End, or it
  // would wipe the scene instead of the canvas.
  canvas->Begin();
  renderer.BeginOffscreen(*canvas, 3);
  // One constant serves the clear and Composite, so the effect is told the very colour that the
  // untouched parts of the canvas hold.
  constexpr D3DCOLOR kClear = 0;
  device->Clear(gfx::ClearFlags::Target, kClear, 1.0f, 0);
  effect->SetTexture("Texture1", texture);
  DrawQuads(renderer, *object.batches[0], effect.get(), primitives);
  canvas->End();
  renderer.EndOffscreen();
  Composite(renderer, kClear);
}

// Starts a fresh list for quads about to be written, and declares it complete. From here on each
// visible quad must be passed to CoverQuad: one left out may be missing from the picture, as
// Composite draws only where quads were listed.
void DS_TexParticleGenerator::ClearCoverage() {
  coveredQuads_.clear();
  coverageKnown_ = true;
}

void DS_TexParticleGenerator::CoverQuad(const PCTQuad& quad) {
  // Past this many the cells would be marked nearly everywhere anyway.
  constexpr std::size_t kMostListed = 4096;
  if (!coverageKnown_) return;
  // The 4097th quad makes the coverage unknown, and it stays so until ClearCoverage; Composite
  // then draws the whole picture, which is slower but complete.
  if (coveredQuads_.size() >= kMostListed) {
    coverageKnown_ = false;
    return;
  }
  // Left, top, right and bottom limits in picture units, grown from the first corner, so a rotated
  // quad is recorded by its enclosing box.
  std::array<float, 4> bounds{quad[0].x, quad[0].y, quad[0].x, quad[0].y};
  for (const DX_V::PCT& v : quad) {
    bounds[0] = std::min(bounds[0], v.x);
    bounds[1] = std::min(bounds[1], v.y);
    bounds[2] = std::max(bounds[2], v.x);
    bounds[3] = std::max(bounds[3], v.y);
  }
  coveredQuads_.push_back(bounds);
}

// Lays the finished canvas over the scene with the chosen technique. It must run after
// EndOffscreen, when the scene's target is bound again.
void DS_TexParticleGenerator::Composite(DS_ABRender& renderer, D3DCOLOR clear) {
  if (effect == nullptr || canvas == nullptr) return;
  // Unpacks the ARGB colour into red, green, blue, alpha order: 0x00FFFFFF becomes (1, 1, 1, 0).
  effect->SetVector("CanvasClear", D3DXVECTOR4{static_cast<float>((clear >> 16) & 0xFF) / 255.0f,
                                               static_cast<float>((clear >> 8) & 0xFF) / 255.0f,
                                               static_cast<float>(clear & 0xFF) / 255.0f,
                                               static_cast<float>(clear >> 24) / 255.0f});
  std::shared_ptr<gfx::Texture>* scene = renderer.SceneTextureSlot();
  bool blendsOver = false;
  switch (technique.value) {
    case 1:
    case 2:
      effect->SetTechnique(technique.value == 1 ? "Blend_ScreenTex" : "Blend_ColorDodgeTex");
      effect->SetTexture("Texture1", scene != nullptr ? *scene : nullptr);
      effect->SetTexture("Texture2", canvas->current());
      break;
    case 3:
      effect->SetTechnique("Blend_SumTex");
      effect->SetTexture("Texture1", canvas->current());
      blendsOver = true;
      break;
    default:
      // 0, and values no composite is known for: the plain blend.
      effect->SetTechnique("CommonTex");
      effect->SetTexture("Texture1", canvas->current());
      blendsOver = true;
      break;
  }
  PictureQuad& picture = renderer.PictureQuadRecord();
  // The plain and additive composites leave the scene as it is where the
  // canvas is empty: draw them only where the quads fell. (The screen and
  // colour-dodge composites write the scene itself and draw everywhere.)
  if (blendsOver && coverageKnown_) {
    CanvasCoverage cells;
    // A new CanvasCoverage starts with everything marked, so without this the marks below would
    // have no effect.
    cells.Clear();
    // The canvas holds the picture stretched over it: picture units to the
    // canvas's texture coordinates.
    const float w = static_cast<float>(picture.textureWidth);
    const float h = static_cast<float>(picture.textureHeight);
    if (w > 0.0f && h > 0.0f) {
      // On a picture 1600 wide, a quad from x = 400 to 480 spans 0.25 to 0.3 of the canvas, which
      // is columns 8 and 9 of 32 before Mark widens it.
      for (const auto& b : coveredQuads_) cells.Mark(b[0] / w, b[1] / h, b[2] / w, b[3] / h);
    } else {
      // A picture without a size gives no scale to divide by, so the whole canvas counts as
      // covered.
      cells.MarkAll();
    }
    // No quad was listed, so the canvas holds nothing and the scene is already right.
    if (cells.empty()) return;
    // If the mesh can't be built, control falls through to the full picture quad below.
    if (!cells.all() && coverageMesh_.Build(picture, cells)) {
      if (coverageMesh_.primitiveCount != 0) renderer.DrawWithEffect(coverageMesh_, *effect);
      return;
    }
  }
  renderer.DrawWithEffect(picture, *effect);
}

// Draws the cores and the glows into two separate textures and joins both with the scene in one
// pass. The technique parameter and the coverage play no part here.
void DS_TexParticleGenerator::DrawGlowComposite(DS_ABRender& renderer, DS_ParticlesObj& object,
                                                std::initializer_list<GlowBatch> cores,
                                                std::initializer_list<GlowBatch> glows) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || effect == nullptr || canvas == nullptr || canvas->current() == nullptr)
    return;
  auto drawBatch = [&](const GlowBatch& b) {
    // batchQuads is indexed in step with batches, so the one bounds test serves both; empty
    // batches are skipped.
    if (b.batch >= object.batches.size() || object.batchQuads[b.batch] == 0) return;
    effect->SetTexture("Texture1", ImageTexture(b.image));
    DrawQuads(renderer, *object.batches[b.batch], effect.get(), 2 * object.batchQuads[b.batch]);
  };
  effect->SetTechnique("BlendMask_Max");
  canvas->Begin();
  renderer.BeginOffscreen(*canvas, 3);
  device->Clear(gfx::ClearFlags::Target, 0, 1.0f, 0);
  for (const GlowBatch& b : cores) drawBatch(b);
  // Hands back the texture with the finished cores and goes on with another one, which needs its
  // own clear. The shared pointer holds the cores until the final draw has used them.
  std::shared_ptr<gfx::Texture> coreTexture = canvas->Swap();
  device->Clear(gfx::ClearFlags::Target, 0, 1.0f, 0);
  for (const GlowBatch& b : glows) drawBatch(b);
  canvas->End();
  renderer.EndOffscreen();
  effect->SetTechnique("Main");
  std::shared_ptr<gfx::Texture>* scene = renderer.SceneTextureSlot();
  effect->SetTexture("Texture1", scene != nullptr ? *scene : nullptr);
  effect->SetTexture("Texture2", canvas->current());
  effect->SetTexture("Texture3", coreTexture);
  // The whole picture is drawn because the pass writes the scene itself along with the glow;
  // restricting it to the covered cells would be wrong here.
  renderer.DrawWithEffect(renderer.PictureQuadRecord(), *effect);
}

void DS_TexParticleGenerator::ReadTexRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t v) { ReadTexFields(ar, v); });
}

// The flips exist from version 2 on and the generator's record comes last in either layout. Images
// keep their order, as ImageTexture finds them by index.
void DS_TexParticleGenerator::ReadTexFields(DS_IOF_Virtual& ar, std::int32_t version) {
  images.clear();
  const std::int32_t count = ar.ReadListCount("images", kLinkBytes);
  for (std::int32_t i = 0; i < count; ++i) {
    DS_ImageFileLink link;
    ReadLink(ar, link, "image");
    images.push_back(link);
  }
  ar.EndList();
  ReadLink(ar, effectLink, "effectLink");
  ReadColorValue(ar, color, "color", Primitive32::kInt, ParamStore::kAssign);
  ReadParam32(ar, color.transparency, "transparency", Primitive32::kUInt, ParamStore::kSetValue);
  ReadColorValue(ar, color2, "color2", Primitive32::kInt, ParamStore::kAssign);
  ReadParam32(ar, color2.transparency, "transparency2", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, technique, "technique", Primitive32::kULong, ParamStore::kAssign);
  if (version >= 2) {
    ReadParam32(ar, flipVertical, "flipVertical", Primitive32::kULong, ParamStore::kAssign);
    ReadParam32(ar, flipHorizontal, "flipHorizontal", Primitive32::kULong, ParamStore::kAssign);
  } else {
    // Set explicitly, so that reading an old record into a used object doesn't keep its former
    // flips.
    flipVertical.value = 0;
    flipHorizontal.value = 0;
  }
  ReadGeneratorRecord(ar);
}

void DS_TexParticleGenerator::WriteTexRecord(DS_IOF_Virtual& ar) const {
  WriteMemberRecord(ar, "", kClassName, kVersion, [&] {
    ar.BeginList("images", static_cast<std::int32_t>(images.size()));
    for (const DS_ImageFileLink& link : images) WriteLink(ar, link, "image");
    ar.EndList();
    WriteLink(ar, effectLink, "effectLink");
    WriteParam32(ar, color, "color", Primitive32::kInt);
    WriteParam32(ar, color.transparency, "transparency", Primitive32::kUInt);
    WriteParam32(ar, color2, "color2", Primitive32::kInt);
    WriteParam32(ar, color2.transparency, "transparency2", Primitive32::kUInt);
    WriteParam32(ar, technique, "technique", Primitive32::kULong);
    WriteParam32(ar, flipVertical, "flipVertical", Primitive32::kULong);
    WriteParam32(ar, flipHorizontal, "flipHorizontal", Primitive32::kULong);
    WriteGeneratorRecord(ar);
  });
}

// ---------------------------------------------------------------------------
// Shared quad helpers

PCTQuad MakeSegmentQuad(const D3DXVECTOR3& p, const D3DXVECTOR3& a, float g, float h, float l) {
  // A segment of no length has no direction: its quad collapses to a point.
  const D3DXVECTOR3 n = g != 0.0f ? a * (1.0f / g) : D3DXVECTOR3{0, 0, 0};
  // The direction turned by a quarter in the xy plane; z is ignored, so the width never tilts out
  // of that plane. For p = (0, 0, 0), a = (10, 0, 0), g = 10, h = 4 and l = 2, this is (0, 1, 0)
  // and the corners are (0, 2), (0, -2), (10, 1) and (10, -1). g has to be the length of a, or the
  // widths come out scaled.
  const D3DXVECTOR3 s{-n.y, n.x, 0.0f};
  const D3DXVECTOR3 e = p + a;
  auto vertex = [](const D3DXVECTOR3& q) { return DX_V::PCT{q.x, q.y, q.z, 0xFFFFFFFF, 0, 0}; };
  return {vertex(p + s * (h / 2)), vertex(p - s * (h / 2)), vertex(e + s * (l / 2)),
          vertex(e - s * (l / 2))};
}

// Turns a vector along x about z and then about y, so its length stays equal to speed. With both
// angles drawn evenly the directions crowd towards the y axis and are not spread evenly over a
// sphere.
D3DXVECTOR3 RandomLaunchVector(float speed) {
  const float az = Rand01() * 360.0f * 3.1415927f / 180.0f;
  const float ay = Rand01() * 360.0f * 3.1415927f / 180.0f;
  D3DXMATRIX rz, ry;
  D3DXMatrixRotationZ(&rz, az);
  D3DXMatrixRotationY(&ry, ay);
  return Transform(Transform({speed, 0, 0}, rz), ry);
}

// Only texture coordinates move; the corners stay. It relies on the layout WriteRectQuad uses:
// corners 0 and 1 share u, as do 2 and 3, while 0 and 2 share v, as do 1 and 3. Thus swapping v
// between 0 and 3 does the same as swapping it between 0 and 1.
void FlipQuad(PCTQuad& quad, bool fu, bool fv) {
  if (fu) {
    std::swap(quad[0].u, quad[2].u);
    std::swap(quad[1].u, quad[3].u);
  }
  if (fv) {
    std::swap(quad[0].v, quad[3].v);
    std::swap(quad[1].v, quad[2].v);
  }
}

// ---------------------------------------------------------------------------
// DS_AirBrush

void DS_AirBrush::Attach(DS_ParticlesObj& object) {
  // Dabs read from a document are not limited while reading, so the cut comes before a batch is
  // sized for them.
  Trim(dabs);
  DS_TexParticleGenerator::Attach(object);
  object.EnsureBatch(0, 0);
  if (effect != nullptr) AcquireCanvas();
  // Has to follow the base's Attach, which sets renderObject; without it the call would return at
  // once or write to an earlier object.
  WriteDabs();
}

void DS_AirBrush::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  DrawBatchTextured(renderer, object, ImageTexture(0));
}

// A dab over the limit is dropped. Before attachment the dab is only recorded, and Attach writes
// its quad later.
void DS_AirBrush::AddDab(const D3DXVECTOR3& p) {
  if (Full(dabs.size())) return;
  dabs.emplace_back(p);
  WriteDabs();
}

// Rewrites the quads of all dabs, so one added dab costs as much as the whole list.
void DS_AirBrush::WriteDabs() {
  if (renderObject == nullptr) return;
  renderObject->EnsureBatch(0, static_cast<std::uint32_t>(dabs.size()));
  if (renderObject->LockBatch(0) == nullptr) return;
  std::uint32_t i = 0;
  for (const GeneratorParticle& dab : dabs) {
    const float w = static_cast<float>(brushSize.value) * dab.scale;
    // A brush size of 40 at scale 1 with an aspect of 0.5 gives a quad of 40 by 20.
    PCTQuad quad = MakeQuad(dab.position, w, dabAspect * w);
    SetQuadColor(quad, ColorAt(color, dab.alpha));
    // Stops at the first refused quad, but still reaches the unlock that every successful lock
    // needs.
    if (!renderObject->WriteQuad(0, i++, quad)) break;
  }
  renderObject->UnlockBatch(0);
}

void DS_AirBrush::ReadAirBrushRecord(DS_IOF_Virtual& ar) {
  // The version is not looked at: brush size, dabs and the nested texture record have one layout.
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t /*version*/) {
    ReadParam32(ar, brushSize, "brushSize", Primitive32::kUInt, ParamStore::kAssign);
    ReadPointList(ar, dabs, "dabs");
    ReadTexRecord(ar);
  });
}

void DS_AirBrush::WriteAirBrushRecord(DS_IOF_Virtual& ar) const {
  WriteMemberRecord(ar, "", kClassName, kVersion, [&] {
    WriteParam32(ar, brushSize, "brushSize", Primitive32::kUInt);
    WritePointList(ar, dabs, "dabs");
    WriteTexRecord(ar);
  });
}

// ---------------------------------------------------------------------------
// Place-giving bases

void DS_StaticGenerator::ReadStaticRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t /*version*/) {
    ReadVectorParam(ar, position, "position", ParamStore::kAssign);
    ReadTexRecord(ar);
  });
}

void DS_StaticGenerator::WriteStaticRecord(DS_IOF_Virtual& ar) const {
  WriteMemberRecord(ar, "", kClassName, kVersion, [&] {
    WriteVectorParam(ar, position, "position");
    WriteTexRecord(ar);
  });
}

// Applies the steps in list order. SpawnAndStep lowers remaining before it calls this, so the
// fades judge the time left at the end of the step.
void OriginPuff::Run(float dt) {
  for (Step& s : steps) {
    switch (s.kind) {
      case Kind::kMove:
        // The position uses the velocity from before this step, so it must be updated first. With
        // velocity 10, acceleration -4 and dt 0.5 it moves by 5 - 0.5 = 4.5, and the velocity then
        // becomes 8.
        position = position + dt * velocity + (dt * dt * 0.5f) * acceleration;
        velocity = velocity + dt * acceleration;
        break;
      case Kind::kGrow:
        size += s.p0 * dt;
        break;
      case Kind::kFadeIn:
        // p1 is compared with the time left, not with the age: a puff of life 3 with p1 = 2 fades
        // in during its first second. The opacity is not clamped here.
        if (s.p1 < remaining) alpha += s.p0 * dt;
        break;
      case Kind::kFadeOut:
        // The fade-out begins once less than p1 is left.
        if (s.p1 > remaining) alpha -= s.p0 * dt;
        break;
      case Kind::kSpin:
        // Sine and cosine are kept while dt stays the same. The test doesn't see p0, so changing
        // the spin of a used step requires cachedDt to be changed as well. p0 is in degrees per
        // unit of time: 90 with a dt of 0.5 turns by 45 degrees.
        if (s.cachedDt != dt) {
          // As D3DXMatrixRotationZ takes them.
          const float angle = dt * 3.1415927f * s.p0 / 180.0f;
          s.cachedDt = dt;
          s.cosine = std::cos(angle);
          s.sine = std::sin(angle);
        }
        axisA = TurnZ(axisA, s.cosine, s.sine);
        axisB = TurnZ(axisB, s.cosine, s.sine);
        break;
    }
  }
}

void DS_ParticleOriginGenerator::UpdateGenerator(float time, DS_ParticlesObj& /*object*/) {
  originClock.Advance(time);
  SpawnAndStep(originClock.step);
}

// Sets life, velocity and place but adds no steps; Run moves a puff only through a kMove step.
OriginPuff DS_ParticleOriginGenerator::MakePuff() {
  OriginPuff puff;
  puff.remaining = puffLife.scaled;
  puff.velocity = 100.0f * heading.RandomDirection();
  puff.position = position.value;
  return puff;
}

// Existing puffs are stepped before new ones are made, so a new puff gets its first step on the
// next call.
void DS_ParticleOriginGenerator::SpawnAndStep(float dt) {
  for (auto it = puffs.begin(); it != puffs.end();) {
    it->remaining -= dt;
    it->Run(dt);
    // A puff with exactly 0 left survives this call; erase returns the next element, so the loop
    // must not advance again.
    it = it->remaining < 0.0f ? puffs.erase(it) : std::next(it);
  }
  spawnClock += dt;
  for (;;) {
    // A fade level of 0.5 and a rate of 20 give an interval of 0.1. At a fade level or rate of 0
    // the interval is infinite, the test below fails and nothing is spawned.
    const float interval = 1.0f / (FadeLevel() * static_cast<float>(spawnRate.value));
    if (!(interval < spawnClock)) break;
    // Subtracting keeps the remainder for the next call: 0.25 gathered at an interval of 0.1 makes
    // two puffs and leaves 0.05, so the rate holds at any frame time.
    spawnClock -= interval;
    if (Full(puffs.size())) {
      // The collected time would only grow: what is due is dropped.
      spawnClock = 0.0f;
      break;
    }
    puffs.push_back(MakePuff());
  }
}

// Opens no record of its own: the fields lie directly in the record of the derived class, as in
// DS_FireworkSimple::Read. Adding one here changes the layout of each class that calls this, and
// their versions have to tell the layouts apart.
void DS_ParticleOriginGenerator::ReadOriginFields(DS_IOF_Virtual& ar) {
  ReadParam32(ar, puffLife, "puffLife", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, spawnRate, "spawnRate", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, puffSize, "puffSize", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, heading, "heading", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, originClock, "originClock", Primitive32::kUInt, ParamStore::kSetValue);
  ReadVectorParam(ar, position, "position", ParamStore::kAssign);
  ReadTexRecord(ar);
}

void DS_ParticleOriginGenerator::WriteOriginFields(DS_IOF_Virtual& ar) const {
  WriteParam32(ar, puffLife, "puffLife", Primitive32::kUInt);
  WriteParam32(ar, spawnRate, "spawnRate", Primitive32::kUInt);
  WriteParam32(ar, puffSize, "puffSize", Primitive32::kUInt);
  WriteParam32(ar, heading, "heading", Primitive32::kUInt);
  WriteParam32(ar, originClock, "originClock", Primitive32::kUInt);
  WriteVectorParam(ar, position, "position");
  WriteTexRecord(ar);
}

void DS_SingleRectGN::Attach(DS_ParticlesObj& object) {
  DS_TexParticleGenerator::Attach(object);
  object.EnsureBatch(0, 1);
  WriteRectQuad();
}

// Does nothing before attachment. The base's Attach must have set renderObject and the batch must
// exist, which is the order DS_SingleRectGN::Attach keeps.
void DS_SingleRectGN::WriteRectQuad() {
  if (renderObject == nullptr || renderObject->LockBatch(0) == nullptr) return;
  auto vertex = [&](int corner, float u, float v) {
    const D3DXVECTOR3& c = rect.corners[static_cast<std::size_t>(corner)].value;
    return DX_V::PCT{c.x, c.y, c.z, 0xFFFFFFFF, u, v};
  };
  // Corner 0 gets texture coordinates (0, 0), 1 gets (0, 1), 2 gets (1, 0) and 3 gets (1, 1). The
  // corners are listed as 1, 0, 3, 2 to give the layout that FlipQuad expects.
  PCTQuad quad{vertex(1, 0, 1), vertex(0, 0, 0), vertex(3, 1, 1), vertex(2, 1, 0)};
  FlipQuad(quad, flipHorizontal.value != 0, flipVertical.value != 0);
  SetQuadColor(quad, ColorAt(color, 1.0f));
  renderObject->WriteQuad(0, 0, quad);
  renderObject->UnlockBatch(0);
}

void DS_SingleRectGN::ReadRectRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t version) {
    ReadQuad(ar, rect, "rect");
    // Version 1 has two more floats after the rectangle. They are read and thrown away, since the
    // nested record could not be found at its place otherwise.
    if (version < 2) {
      float dropped = 0.0f;
      ar.ReadFloat(dropped, "oldA");
      ar.ReadFloat(dropped, "oldB");
    }
    ReadStaticRecord(ar);
  });
}

void DS_SingleRectGN::WriteRectRecord(DS_IOF_Virtual& ar) const {
  WriteMemberRecord(ar, "", kClassName, kVersion, [&] {
    WriteQuad(ar, rect, "rect");
    WriteStaticRecord(ar);
  });
}

void DS_StringGenerator::ReadStringRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t /*version*/) {
    ReadVectorParam(ar, startPoint, "startPoint", ParamStore::kAssign);
    ReadVectorParam(ar, endPoint, "endPoint", ParamStore::kAssign);
    ReadTexRecord(ar);
  });
}

void DS_StringGenerator::WriteStringRecord(DS_IOF_Virtual& ar) const {
  WriteMemberRecord(ar, "", kClassName, kVersion, [&] {
    WriteVectorParam(ar, startPoint, "startPoint");
    WriteVectorParam(ar, endPoint, "endPoint");
    WriteTexRecord(ar);
  });
}

void DS_PathGenerator::ReadPathRecord(DS_IOF_Virtual& ar) {
  ReadMemberRecord(ar, "", kClassName, [&](std::int32_t /*version*/) {
    path.clear();
    const std::int32_t count = ar.ReadListCount("path", kPointBytes);
    for (std::int32_t i = 0; i < count; ++i) {
      // Each point is a parameter object of its own behind a shared pointer. Reading makes new
      // ones, so a holder of an earlier point keeps the old object, which is no longer part of the
      // path.
      auto point = std::make_shared<MediaParamTB<D3DXVECTOR3>>(D3DXVECTOR3{0, 0, 0});
      ar.BeginGroup("point");
      ar.ReadFloat(point->value.x, "x");
      ar.ReadFloat(point->value.y, "y");
      ar.ReadFloat(point->value.z, "z");
      ar.EndGroup();
      path.push_back(std::move(point));
    }
    ar.EndList();
    ReadTexRecord(ar);
  });
}

void DS_PathGenerator::WritePathRecord(DS_IOF_Virtual& ar) const {
  WriteMemberRecord(ar, "", kClassName, kVersion, [&] {
    ar.BeginList("path", static_cast<std::int32_t>(path.size()));
    // Entries are dereferenced without a test, so the path must not contain null pointers.
    for (const auto& point : path) {
      ar.BeginGroup("point");
      ar.WriteFloat(point->value.x, "x");
      ar.WriteFloat(point->value.y, "y");
      ar.WriteFloat(point->value.z, "z");
      ar.EndGroup();
    }
    ar.EndList();
    WriteTexRecord(ar);
  });
}

}  // namespace vistrello
