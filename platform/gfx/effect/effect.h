// gfx::Effect: techniques and passes of an effect file (docs/effect-format.md)
// run on a gfx::Device, used the way Direct3D 9 code uses ID3DXEffect:
//
//   effect->SetTechnique("Main");
//   effect->SetFloat("amplitude", 0.2f);
//   effect->SetTexture("Background", scene);
//   unsigned passes = 0;
//   effect->Begin(&passes, 0);
//   for (unsigned i = 0; i < passes; ++i) {
//     effect->BeginPass(i);
//     device.DrawPrimitive(...);
//     effect->EndPass();
//   }
//   effect->End();
//
// Setters never fail: a technique or parameter the effect does not declare is
// ignored and the previous technique stays current (callers rely on this: one
// caller sets techniques that only some effects provide). Every pass program is
// compiled once, when the effect is created.
//
// An effect keeps a pointer to its device; it must not be used (or destroyed
// inside Begin/End) after the device is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/d3dtypes.h"
#include "platform/gfx/device.h"
#include "platform/gfx/effect/effect_format.h"

namespace vistrello::gfx {

// Begin flags (D3DXFX_*). 0 saves every state the technique's passes change and
// End restores it.
namespace EffectFlags {
constexpr std::uint32_t DoNotSaveState = 0x1;         // nothing saved or restored
constexpr std::uint32_t DoNotSaveShaderState = 0x2;   // the device's program is not restored
constexpr std::uint32_t DoNotSaveSamplerState = 0x4;  // textures and sampler states not restored
}  // namespace EffectFlags

class Effect {
 public:
  Effect(Device& device, EffectDesc desc,
         std::vector<std::vector<std::shared_ptr<Program>>> programs);
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;
  ~Effect();

  // Unknown names are ignored (the current technique stays), and so is a call
  // between Begin and End.
  Result SetTechnique(std::string_view name);
  std::string_view GetTechnique() const;  // name of the current technique

  // Parameter setters; unknown names and mismatched types are ignored
  // (InvalidCall is returned for the caller's curiosity, never needed).
  // SetFloat sets the first float of a vector or array parameter.
  Result SetFloat(std::string_view name, float value);
  // Copies min(count, declared size) floats from `values`.
  Result SetFloatArray(std::string_view name, const float* values, std::size_t count);
  Result SetFloatArray(std::string_view name, std::span<const float> values) {
    return SetFloatArray(name, values.data(), values.size());
  }
  Result SetVector(std::string_view name, const D3DXVECTOR4& value) {
    return SetFloatArray(name, &value.x, 4);
  }
  Result SetMatrix(std::string_view name, const D3DXMATRIX& value);
  Result SetMatrix(std::string_view name, const D3DXMATRIX* value) {
    return value != nullptr ? SetMatrix(name, *value) : Result::InvalidCall;
  }
  Result SetTexture(std::string_view name, std::shared_ptr<Texture> texture);

  // Read back what was set (tests, tools). Empty when the name is unknown.
  std::vector<float> GetFloats(std::string_view name) const;
  std::shared_ptr<Texture> GetTexture(std::string_view name) const;

  // Starts the current technique; *passes receives its pass count.
  Result Begin(unsigned* passes, std::uint32_t flags);
  // Applies pass i: its render states, its program, the parameter values and
  // the textures with their sampler states (texture parameter k uses stage k).
  Result BeginPass(unsigned pass);
  Result EndPass();
  // Restores what Begin saved (unless flags said otherwise).
  Result End();

  // Around a device reset: drops the effect's references to default-pool
  // textures (a device cannot reset while they are held) and ends a Begin that
  // is still open; the programs survive the reset.
  void OnLostDevice();
  void OnResetDevice();

  const EffectDesc& Desc() const { return desc_; }
  // TechniqueReplacesCoveredPixels for this effect's technique `technique`
  // (false for an unknown name), worked out when the effect was created.
  bool ReplacesCoveredPixels(std::string_view technique) const;

 private:
  struct Param;
  Param* Find(std::string_view name);
  const Param* Find(std::string_view name) const;
  void ApplyParameters(unsigned pass);
  void RestoreSavedState();
  // The program pass `pass` of the current technique runs with the textures set
  // now: the pass's own, or a variant compiled for the texture parameters that
  // are unset and that the code tests with GFX_UNSET_<name> (see
  // BuildEffectPassSources).
  std::shared_ptr<Program> ProgramFor(unsigned pass);

  Device* device_;
  EffectDesc desc_;
  // programs_[technique][pass]
  std::vector<std::vector<std::shared_ptr<Program>>> programs_;
  std::vector<Param> params_;
  std::size_t technique_ = 0;
  std::vector<bool> replacesCoveredPixels_;  // by technique
  // Variants for unset textures, by technique, pass and the bit set of the
  // unset parameters (bit k: params_[k]). A variant that fails to compile is
  // stored as the pass's own program, which reads the unset texture as the
  // device does.
  std::map<std::tuple<std::size_t, unsigned, std::uint64_t>, std::shared_ptr<Program>> variants_;
  std::shared_ptr<Program> active_program_;  // the program of the pass in progress

  // Begin/End bookkeeping.
  bool begun_ = false;
  bool in_pass_ = false;
  int current_pass_ = -1;
  bool lost_ = false;
  std::uint32_t begin_flags_ = 0;
  struct SavedRenderState {
    RenderState state;
    std::uint32_t value;
  };
  struct SavedStage {
    std::uint32_t stage;
    std::shared_ptr<Texture> texture;
    std::uint32_t sampler[5];  // AddressU, AddressV, MinFilter, MagFilter, MipFilter
  };
  std::vector<SavedRenderState> saved_states_;
  std::vector<SavedStage> saved_stages_;
  std::shared_ptr<Program> saved_program_;
  bool saved_program_valid_ = false;
};

struct EffectResult {
  std::shared_ptr<Effect> effect;  // null on failure
  std::string error;               // why, on failure
};

// Parses the effect and compiles every pass. Bytes of a compiled D3D9 effect
// fail with kCompiledD3D9EffectError, so a caller can substitute a built-in
// effect; other failures name the line or the technique and pass.
EffectResult CreateEffect(Device& device, std::span<const std::uint8_t> bytes);
EffectResult CreateEffect(Device& device, std::string_view text);

// The GLSL sources CreateEffect hands to the device for one pass (the
// declarations of the parameters and varyings, the shared code, the pass
// bodies). Exposed for tests and for the documentation of the format.
struct EffectPassSources {
  std::string vertex;  // empty: the device's fixed-function vertex stage
  std::string fragment;
};
//
// `unset` names texture parameters that are known to be unset: each adds
// `#define GFX_UNSET_<name> 1` before the code, so code can skip sampling a
// texture that reads (0, 0, 0, 1) everywhere. The effect compiles such a variant
// (once) only for parameters whose GFX_UNSET_<name> the code mentions.
EffectPassSources BuildEffectPassSources(const EffectDesc& desc, const EffectPassDesc& pass,
                                         std::span<const std::string> unset = {});

}  // namespace vistrello::gfx
