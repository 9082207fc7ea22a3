// The thirteen particle-system layers. Each is a DS_ParticleSystemCtrl that
// differs only in its own parameters and in how it initialises, moves,
// recolours and counts its particles.
//
// Records: the registry reads the class tag and passes its version to Read;
// each level reads its own fields, then the record of its base level with
// that level's own tag. Write is the exact mirror, always in the newest
// version, so read(write(x)) reproduces the bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "params/function_control.h"
#include "params/scaled_param.h"
#include "params/shaped_param.h"
#include "particles/particle_system.h"

namespace vistrello {

// Sprites drifting along one direction with a sideways wobble, with a
// behaviour at each edge of the area (rising bubbles).
class DS_FlowConstructor : public DS_ParticleSystemCtrl {
 public:
  static constexpr std::int32_t kVersion = 4;
  static constexpr const char* kClassName = "DS_FlowConstructor";

  DS_FlowConstructor();
  DS_FlowConstructor(const DS_FlowConstructor& other);
  ~DS_FlowConstructor() override;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void InitParticle(Particle& p) override;
  void UpdateParticle(Particle& p) override;
  std::uint32_t VisibleCount() const override;

  // The flow level: fields after the tag, and the complete record.
  void ReadFlowFields(DS_IOF_Virtual& ar, std::int32_t version);
  void WriteFlowRecord(DS_IOF_Virtual& ar) const;

  // Size, colour and axes of a placed particle (shared with rain).
  void FinishInit(Particle& p);
  // Whether any bound's test catches `p` (the bounds have work to do).
  bool NearAnEdge(const Particle& p) const;
  // Recomputes the direction matrix and the drift and wobble vectors.
  void OnDirection(unsigned int degrees);

  MediaParamT<unsigned int> direction{0u};
  MediaFloat<unsigned int> speed;
  MediaFloat<unsigned int> wobbleRate;
  float baseSpeed = 0.0f;
  MediaParamT<int> orientation{0};
  // Side 0 top, 1 bottom, 2 left, 3 right.
  DS_BoundControl bounds[4];
  FunctionControlList directionBinding;
  D3DXVECTOR4 driftVector{};
  D3DXVECTOR4 wobbleVector{};
  D3DXMATRIX directionMatrix = IdentityMatrix();

 private:
  void Bind();
};

// Fast streaks: a flow that twinkles and respawns.
class DS_RainConstructor : public DS_FlowConstructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_RainConstructor";

  DS_RainConstructor();
  DS_RainConstructor(const DS_RainConstructor& other);

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void InitParticle(Particle& p) override;
  void UpdateParticle(Particle& p) override;

  D3DXMATRIX rainMatrix{};
};

// Sprites swimming about the area, facing their direction.
class DS_FishConstructor : public DS_ParticleSystemCtrl {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_FishConstructor";

  DS_FishConstructor() = default;
  DS_FishConstructor(const DS_FishConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void InitParticle(Particle& p) override;
  void UpdateParticle(Particle& p) override;

  void ReadFishFields(DS_IOF_Virtual& ar, std::int32_t version);
  void WriteFishRecord(DS_IOF_Virtual& ar) const;

  float maxSpeedX = 80.0f;
  float maxSpeedY = 50.0f;
};

class DS_BirdConstructor : public DS_FishConstructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_BirdConstructor";

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void UpdateParticle(Particle& p) override;
};

class DS_GhostConstructor : public DS_FishConstructor {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_GhostConstructor";

  DS_GhostConstructor();
  DS_GhostConstructor(const DS_GhostConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void InitParticle(Particle& p) override;
  void UpdateParticle(Particle& p) override;
};

class DS_FogConstructor : public DS_ParticleSystemCtrl {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_FogConstructor";

  DS_FogConstructor();
  DS_FogConstructor(const DS_FogConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void InitParticle(Particle& p) override;
  void UpdateParticle(Particle& p) override;

  float maxSpeedX = 40.0f;
  float maxSpeedY = 40.0f;
};

class DS_SparkleConstructor : public DS_ParticleSystemCtrl {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_SparkleConstructor";

  DS_SparkleConstructor();
  DS_SparkleConstructor(const DS_SparkleConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void InitParticle(Particle& p) override;
  void UpdateParticle(Particle& p) override;
};

class DS_GodRayConstructor : public DS_ParticleSystemCtrl {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_GodRayConstructor";

  DS_GodRayConstructor() = default;
  DS_GodRayConstructor(const DS_GodRayConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void InitParticle(Particle& p) override;
  void UpdateParticle(Particle& p) override;

  MediaParamT<unsigned int> rayAngle{80u};
};

// Short flashes at random places.
class DS_LightingConstructor : public DS_ParticleSystemCtrl {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_LightingConstructor";

  DS_LightingConstructor();
  DS_LightingConstructor(const DS_LightingConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void InitParticle(Particle& p) override;
  void UpdateParticle(Particle& p) override;
  D3DCOLOR ParticleColor(D3DCOLOR argb) const override { return argb; }
};

// Blades standing on the bottom edge and swaying.
class DS_GrassConstructor : public DS_ParticleSystemCtrl {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_GrassConstructor";

  DS_GrassConstructor();
  DS_GrassConstructor(const DS_GrassConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void InitParticle(Particle& p) override;
  void UpdateParticle(Particle& p) override;
  D3DCOLOR ParticleColor(D3DCOLOR argb) const override;

  float swayAmplitude = 3.0f;
};

// A single placed sprite.
class DS_StatObjConstructor : public DS_ParticleSystemCtrl {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_StatObjConstructor";

  DS_StatObjConstructor() = default;
  DS_StatObjConstructor(const DS_StatObjConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void InitParticle(Particle& p) override;
  ScreenQuad GetScreenQuad() const override;
  bool HitTest(float x, float y) const override;

  void ReadStatObjFields(DS_IOF_Virtual& ar, std::int32_t version);
  void WriteStatObjRecord(DS_IOF_Virtual& ar) const;

  MediaRectangle rectangle;
  MediaParamT<unsigned int> rotation{0u};
  D3DXMATRIX rotationMatrix = IdentityMatrix();
};

// A placed sprite swaying about its base.
class DS_FlowerConstructor : public DS_StatObjConstructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_FlowerConstructor";

  DS_FlowerConstructor();
  DS_FlowerConstructor(const DS_FlowerConstructor& other) = default;

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  void UpdateParticle(Particle& p) override;
  D3DCOLOR ParticleColor(D3DCOLOR argb) const override;

  float swayAmplitude = 1.5f;
};

// A placed sprite whose atlas flickers between random frames.
class DS_DischargeConstructor : public DS_StatObjConstructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_DischargeConstructor";

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  using DS_ParticleSystemCtrl::NextFrame;
  std::uint32_t NextFrame(std::uint32_t frame) const override;
};

}  // namespace vistrello
