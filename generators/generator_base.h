// Particle generators: layers whose population of GeneratorParticle records
// changes over time. Records are made by emission and die when their
// processes say so; the generator draws them through a DS_ParticlesObj as
// batches of textured quads.
//
// DS_ParticleGenerator holds the emission settings and the two record lists,
// DS_TexParticleGenerator the textures, two colours and the optional effect
// path (quads drawn into an off-screen canvas that is then composited with the
// scene). The place-giving bases (a point, a point releasing puffs, a region,
// a rectangle, two points, a polyline) are declared here too; the registered
// kinds each live in a file and header of their own (smoke.h, ...).
//
// Records: each level reads its own fields, then the record of the level
// below with that level's tag; Write mirrors it in the newest version.
//
// Populations are bounded: no list of records grows beyond kMaxParticles, and
// a layer that asks for more is said once on stderr.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "document/guid.h"
#include "generators/canvas_coverage.h"
#include "params/media_param.h"
#include "params/scaled_param.h"
#include "params/shaped_param.h"
#include "particles/generator_particle.h"
#include "particles/particles_obj.h"
#include "platform/gfx/math/d3dx_math.h"
#include "render/render_target_pair.h"
#include "resources/image_resource.h"
#include "resources/links.h"
#include "scene/layer_base.h"

namespace vistrello {

namespace gfx {
class Effect;
}

class DS_ParticleGenerator : public DS_ABObj_Constructor, public ParticleGenerator {
 public:
  static constexpr std::int32_t kVersion = 3;
  static constexpr const char* kClassName = "DS_ParticleGenerator";
  // The most records one list of a generator holds (emitters, launched
  // records, puffs, dabs, copies, rays): what one batch of quads can draw.
  static constexpr std::size_t kMaxParticles = DS_ParticlesObj::kMaxBatchQuads;

  DS_ParticleGenerator();
  DS_ParticleGenerator(const DS_ParticleGenerator& other);
  ~DS_ParticleGenerator() override;

  // A new DS_ParticlesObj on Clone(), which attaches the clone.
  std::unique_ptr<DS_ABObj> CreateRenderObject() const override;

  // --- generator operations ---
  virtual void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) = 0;
  // The base update: the generator clock, then the processes of both lists.
  virtual void UpdateGenerator(float time, DS_ParticlesObj& object);
  virtual void Attach(DS_ParticlesObj& object) = 0;
  virtual bool UsesSceneTexture() const { return false; }
  // The base launch rule: age limit, fade over the life, random velocity.
  virtual void InitLaunched(GeneratorParticle& record, const GeneratorParticle& emitter);
  virtual std::unique_ptr<DS_ParticleGenerator> Clone() const = 0;

  // Records spread along every emitter's path since the last emission.
  void Emit(float time);
  // Appends to `list` unless it is full (then says so once); false when full.
  bool Admit(std::list<GeneratorParticle>& list, GeneratorParticle record);
  bool Full(std::size_t count);
  // Cuts a list read from the document down to the cap (and says so once).
  void Trim(GeneratorParticleList& list);
  // The time line's fade level and state (visible when there is none).
  float FadeLevel() const;
  int StateCode() const;

  // --- ParticleGenerator ---
  void AttachObject(DS_ParticlesObj& object) override { Attach(object); }
  void DrawParticles(DS_ABRender& renderer, DS_ParticlesObj& object) override {
    Draw(renderer, object);
  }
  void UpdateParticles(float time, DS_ParticlesObj& object) override {
    UpdateGenerator(time, object);
  }
  bool SamplesScene() const override { return UsesSceneTexture(); }

  // The level record: fields after the tag, and the complete record.
  void ReadGeneratorRecord(DS_IOF_Virtual& ar);
  void ReadGeneratorFields(DS_IOF_Virtual& ar, std::int32_t version);
  void WriteGeneratorRecord(DS_IOF_Virtual& ar) const;

  UINTSclaleTo<float> lifetime{1.0f, 0.0f, 0u};
  PerSecondCounter rate;
  UINTSclaleTo<float> particleSize{1.0f, 0.0f, 0u};
  UINTSclaleTo<float> launchSpeed{1.0f, 0.0f, 0u};
  MediaParamT<int> emitting{0};
  MediaSpeedParam clockSpeed{0.02f, 0.0f, 50u};
  GeneratorParticleList emitters;
  GeneratorParticleList liveParticles;

 private:
  bool fullReported_ = false;
};

// A point list: count, then x, y, z per point; each a fresh record.
void ReadPointList(DS_IOF_Virtual& ar, GeneratorParticleList& list, std::string_view field);
void WritePointList(DS_IOF_Virtual& ar, const GeneratorParticleList& list, std::string_view field);

class DS_TexParticleGenerator : public DS_ParticleGenerator {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_TexParticleGenerator";

  DS_TexParticleGenerator();
  DS_TexParticleGenerator(const DS_TexParticleGenerator& other);
  ~DS_TexParticleGenerator() override;

  // The texture attach: images and effect resolved, the object kept.
  void Attach(DS_ParticlesObj& object) override;
  bool UsesSceneTexture() const override { return technique.value == 1 || technique.value == 2; }
  // The class whose built-in effect stands in for the document's effect.
  virtual std::string_view EffectClassName() const = 0;
  // Whether the layer draws with an effect even when the document names none
  // (the glow composites and the plant need one); otherwise an empty link
  // selects the fixed-function path.
  virtual bool NeedsEffect() const { return false; }

  // The current frame of imageSet entry i, or null.
  std::shared_ptr<gfx::Texture> ImageTexture(std::size_t i) const;
  // Width and height of imageSet entry i in pixels (0 when missing).
  float ImageWidth(std::size_t i) const;
  float ImageHeight(std::size_t i) const;
  // The canvas of canvasId, created again at the size of the current render
  // target.
  void AcquireCanvas();
  // Batch 0 with `texture`: fixed-function alpha blending, or through the
  // effect into the canvas and then composited.
  void DrawBatchTextured(DS_ABRender& renderer, DS_ParticlesObj& object,
                         const std::shared_ptr<gfx::Texture>& texture);
  // The canvas combined with the scene by `technique`; the plain and the
  // additive composites only over the cells the frame's quads cover, when
  // they were told (ClearCoverage, then CoverQuad for each quad). `clear` is
  // the colour the canvas was cleared to: the effect takes its share out of
  // the canvas's soft parts ("CanvasClear").
  void Composite(DS_ABRender& renderer, D3DCOLOR clear);
  // Starts the list of what the canvas's quads cover (in picture units).
  void ClearCoverage();
  void CoverQuad(const PCTQuad& quad);
  // The glow composite: `first` batches into one canvas texture, `second`
  // batches into the other, then technique "Main" over the picture.
  struct GlowBatch {
    std::size_t batch;
    std::size_t image;
  };
  void DrawGlowComposite(DS_ABRender& renderer, DS_ParticlesObj& object,
                         std::initializer_list<GlowBatch> cores,
                         std::initializer_list<GlowBatch> glows);
  // The renderer's DrawColored with culling off: quads turned along a path or
  // mirrored by their axes face either way. The cull mode is restored.
  static void DrawQuads(DS_ABRender& renderer, DS_IndexedMesh<DX_V::PCT>& batch,
                        gfx::Effect* effect, std::uint32_t primitives);
  // Colour c at opacity g: c's RGB (red in the low byte), A = g x opacity / 255.
  static D3DCOLOR ColorAt(const MediaColor& c, float g);
  // ColorAt(c, g) for one colour at many opacities: the RGB bytes are taken
  // once, only the alpha byte per record.
  struct ColorScale {
    explicit ColorScale(const MediaColor& c)
        : rgb(PackColor(static_cast<float>(c.value & 0xFF) / 255.0f,
                        static_cast<float>((c.value >> 8) & 0xFF) / 255.0f,
                        static_cast<float>((c.value >> 16) & 0xFF) / 255.0f, 0.0f)),
          transparency(static_cast<float>(c.transparency.scaled)) {}
    D3DCOLOR At(float g) const { return (ChannelByte(g * transparency / 255.0f) << 24) | rgb; }
    D3DCOLOR rgb;
    float transparency;
  };
  static void SetQuadColor(PCTQuad& quad, D3DCOLOR color) {
    for (DX_V::PCT& v : quad) v.diffuse = color;
  }

  void ReadTexRecord(DS_IOF_Virtual& ar);
  void ReadTexFields(DS_IOF_Virtual& ar, std::int32_t version);
  void WriteTexRecord(DS_IOF_Virtual& ar) const;

  std::vector<DS_ImageFileLink> images;
  DS_HLSLEffectFile effectLink;
  MediaColor color{0x00FFFFFF};
  MediaColor color2{0x00FFFFFF};
  MediaParamT<int> technique{0};
  MediaParamT<int> flipVertical{0};
  MediaParamT<int> flipHorizontal{0};
  std::vector<ImageResource> imageSet;
  std::shared_ptr<gfx::Effect> effect;
  RenderTargetPair* canvas = nullptr;
  Guid canvasId;
  DS_ParticlesObj* renderObject = nullptr;

 private:
  std::unique_ptr<RenderTargetPair> ownCanvas_;
  // Bounds (left, top, right, bottom) of the quads in the canvas; unknown
  // (the whole canvas composited) until a generator lists them.
  std::vector<std::array<float, 4>> coveredQuads_;
  bool coverageKnown_ = false;
  CanvasCoverageMesh coverageMesh_;
};

// --- Shared quad helpers ---

// A quad from P along a: vertices 0 and 1 at the start (width h), 2 and 3 at
// the end (width l); diffuse white, texture coordinates left to the caller.
PCTQuad MakeSegmentQuad(const D3DXVECTOR3& start, const D3DXVECTOR3& a, float length,
                        float startWidth, float endWidth);
// (s, 0, 0) turned about z, then about y, by two uniform angles.
D3DXVECTOR3 RandomLaunchVector(float speed);
// Exchanges u of vertices 0/2 and 1/3 (fu), v of vertices 0/3 and 1/2 (fv).
void FlipQuad(PCTQuad& quad, bool fu, bool fv);
D3DXVECTOR3 Transform(const D3DXVECTOR3& v, const D3DXMATRIX& m);
D3DXMATRIX RotationZ(float angle);

// --- Brushes ---

class DS_AirBrush : public DS_TexParticleGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_AirBrush";

  DS_AirBrush() = default;
  DS_AirBrush(const DS_AirBrush& other) = default;

  void Attach(DS_ParticlesObj& object) override;
  void Draw(DS_ABRender& renderer, DS_ParticlesObj& object) override;
  void UpdateGenerator(float /*time*/, DS_ParticlesObj& /*object*/) override {}
  // A plain dab at p; the quads are written again.
  virtual void AddDab(const D3DXVECTOR3& p);
  // The quads of every dab into batch 0.
  void WriteDabs();

  void ReadAirBrushRecord(DS_IOF_Virtual& ar);
  void WriteAirBrushRecord(DS_IOF_Virtual& ar) const;

  MediaParamT<unsigned int> brushSize{0u};
  float dabAspect = 1.0f;
  GeneratorParticleList dabs;
};

// --- Place-giving bases ---

class DS_StaticGenerator : public DS_TexParticleGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_StaticGenerator";

  DS_StaticGenerator() = default;
  DS_StaticGenerator(const DS_StaticGenerator& other) = default;

  void ReadStaticRecord(DS_IOF_Virtual& ar);
  void WriteStaticRecord(DS_IOF_Virtual& ar) const;

  MediaParamTB<D3DXVECTOR3> position{D3DXVECTOR3{0, 0, 0}};
};

// One moving puff of a point generator.
struct OriginPuff {
  enum class Kind { kMove, kGrow, kFadeIn, kFadeOut, kSpin };
  struct Step {
    Kind kind;
    float p0 = 0.0f;
    float p1 = 0.0f;
    // The spin's rotation about z for the last dt, as its cosine and sine
    // (frames mostly keep their length, so they are not taken again for every
    // puff; a step stays small, as every puff runs its steps every frame).
    float cachedDt = -1.0f;
    float cosine = 1.0f;
    float sine = 0.0f;
  };
  float remaining = -1.0f;
  D3DXVECTOR3 position{0, 0, 0};
  D3DXVECTOR3 velocity{0, -200, 0};
  D3DXVECTOR3 acceleration{0, 0, 0};
  D3DXVECTOR3 axisA{1, 0, 0};
  D3DXVECTOR3 axisB{0, 1, 0};
  float size = 100.0f;
  float alpha = 1.0f;
  std::vector<Step> steps;

  void Run(float dt);
};

class DS_ParticleOriginGenerator : public DS_StaticGenerator {
 public:
  DS_ParticleOriginGenerator() = default;
  DS_ParticleOriginGenerator(const DS_ParticleOriginGenerator& other) = default;

  void UpdateGenerator(float time, DS_ParticlesObj& object) override;
  virtual OriginPuff MakePuff();
  // Every puff steps (the dead go), then new puffs by the spawn rate.
  void SpawnAndStep(float dt);

  // The fields shared by the origin layers (no tag), then the
  // DS_TexParticleGenerator record.
  void ReadOriginFields(DS_IOF_Virtual& ar);
  void WriteOriginFields(DS_IOF_Virtual& ar) const;

  UINTSclaleTo<float> puffLife{0.04f, 0.0f, 0u};
  MediaParamT<unsigned int> spawnRate{0u};
  MediaParamT<unsigned int> puffSize{0u};
  MediaSector heading;
  MediaSpeedParam originClock{0.02f, 0.0f, 0u};
  std::list<OriginPuff> puffs;
  float spawnClock = 0.0f;
};

class DS_ParticleRctRgnGenerator : public DS_TexParticleGenerator {
 public:
  static constexpr const char* kClassName = "DS_ParticleRctRgnGenerator";
  DS_ParticleRctRgnGenerator() = default;
  DS_ParticleRctRgnGenerator(const DS_ParticleRctRgnGenerator& other) = default;

  MediaQuad region;
};

class DS_SingleRectGN : public DS_StaticGenerator {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_SingleRectGN";

  DS_SingleRectGN() = default;
  DS_SingleRectGN(const DS_SingleRectGN& other) = default;

  // The rectangle attach: texture attach, one batch, the quad written once.
  void Attach(DS_ParticlesObj& object) override;
  void WriteRectQuad();

  void ReadRectRecord(DS_IOF_Virtual& ar);
  void WriteRectRecord(DS_IOF_Virtual& ar) const;

  MediaQuad rect;
};

class DS_StringGenerator : public DS_TexParticleGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_StringGenerator";
  DS_StringGenerator() = default;
  DS_StringGenerator(const DS_StringGenerator& other) = default;

  void ReadStringRecord(DS_IOF_Virtual& ar);
  void WriteStringRecord(DS_IOF_Virtual& ar) const;

  MediaParamTB<D3DXVECTOR3> startPoint{D3DXVECTOR3{0, 0, 0}};
  MediaParamTB<D3DXVECTOR3> endPoint{D3DXVECTOR3{0, 0, 0}};
};

class DS_PathGenerator : public DS_TexParticleGenerator {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_PathGenerator";
  DS_PathGenerator() = default;
  DS_PathGenerator(const DS_PathGenerator& other) = default;

  void ReadPathRecord(DS_IOF_Virtual& ar);
  void WritePathRecord(DS_IOF_Virtual& ar) const;

  // Copies share the points.
  std::vector<std::shared_ptr<MediaParamTB<D3DXVECTOR3>>> path;
};

}  // namespace vistrello
