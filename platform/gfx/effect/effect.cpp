/*
 * Turns an effect description into compiled GLSL programs and runs its passes on the device.
 * CreateEffect parses the input, builds the sources of each pass, compiles them and hands
 * description and programs to an Effect. The caller then goes through Begin, BeginPass, EndPass
 * and End: Begin records the device state the technique will touch, and End writes it back.
 * Parameter values live in the Effect and reach the device through ApplyParameters, at BeginPass
 * and again whenever a setter succeeds inside a pass. A texture left unset can switch a pass to a
 * variant program, compiled on first need and cached.
 */
#include "platform/gfx/effect/effect.h"

#include <algorithm>
#include <map>
#include <utility>

namespace vistrello::gfx {

namespace {

// Begin uses this mapping to save a state and BeginPass to set it, so a new effect state needs its
// case here for both to touch the same device state.
RenderState ToRenderState(EffectState s) {
  switch (s) {
    case EffectState::AlphaBlendEnable:
      return RenderState::AlphaBlendEnable;
    case EffectState::SrcBlend:
      return RenderState::SrcBlend;
    case EffectState::DestBlend:
      return RenderState::DestBlend;
    case EffectState::BlendOp:
      return RenderState::BlendOp;
    case EffectState::ZEnable:
      return RenderState::ZEnable;
    case EffectState::ZWriteEnable:
      return RenderState::ZWriteEnable;
    case EffectState::ZFunc:
      return RenderState::ZFunc;
    case EffectState::CullMode:
      return RenderState::CullMode;
    case EffectState::Lighting:
      return RenderState::Lighting;
  }
  // Reached only by a value that none of the cases lists.
  return RenderState::AlphaBlendEnable;
}

// The order is a contract: the values array in ApplyParameters and the sampler array of SavedStage
// are both indexed in parallel with this table.
constexpr SamplerState kSamplerStates[5] = {SamplerState::AddressU, SamplerState::AddressV,
                                            SamplerState::MinFilter, SamplerState::MagFilter,
                                            SamplerState::MipFilter};

// For an array this gives the element type only; BuildEffectPassSources adds the length after the
// name, as in "uniform float w[8];".
std::string GlslType(const EffectParamDesc& p) {
  switch (p.type) {
    case EffectParamType::Float:
    case EffectParamType::FloatArray:
      return "float";
    case EffectParamType::Float2:
      return "vec2";
    case EffectParamType::Float3:
      return "vec3";
    case EffectParamType::Float4:
      return "vec4";
    case EffectParamType::Matrix:
      return "mat4";
    case EffectParamType::Texture:
      return "sampler2D";
  }
  return "float";
}

// The interface between the vertex stage and the fragment program. The
// device's fixed-function vertex stage writes these; a custom vertex program
// writes the ones it wants under the same names.
constexpr std::string_view kVaryings[] = {"vs_diffuse", "vs_specular", "vs_tex0",    "vs_tex1",
                                          "vs_tex2",    "vs_tex3",     "vs_position"};

// Goes only into vertex sources, ahead of the uniforms and the effect's own code.
constexpr std::string_view kVertexInputs =
    "in vec4 a_position;\n"
    "in vec3 a_normal;\n"
    "in vec4 a_diffuse;\n"
    "in vec4 a_specular;\n"
    "in vec4 a_texcoord0;\n"
    "in vec4 a_texcoord1;\n"
    "in vec4 a_texcoord2;\n"
    "in vec4 a_texcoord3;\n";

// Declared for every program (docs/effect-format.md). A software rasteriser
// evaluates GLSL's sin with a long range reduction and polynomial; per pixel
// that costs as much as a texture read, while the layers' ripples and turns
// need no more than three decimals.
constexpr std::string_view kBuiltInFunctions =
    "float gfx_sin(float x) {\n"
    "  float t = x * 0.15915494 - floor(x * 0.15915494 + 0.5);\n"
    "  float y = 8.0 * t - 16.0 * t * abs(t);\n"
    "  return y + 0.225 * (y * abs(y) - y);\n"
    "}\n"
    "float gfx_cos(float x) { return gfx_sin(x + 1.5707963); }\n";

void AppendCode(std::string& out, const EffectCode& code) {
  // #line makes compiler messages name lines of the effect file.
  out += "#line " + std::to_string(code.line) + "\n";
  out += code.text;
  out += "\n";
}

}  // namespace

// Assembles the GLSL text for one pass. Both stages get the same defines, uniforms, built-in
// functions and shared code; they differ in the direction of the varyings and in the pass code at
// the end. The text is also the key by which CreateEffect shares programs, so equal input must
// keep giving equal text.
EffectPassSources BuildEffectPassSources(const EffectDesc& desc, const EffectPassDesc& pass,
                                         std::span<const std::string> unset) {
  std::string common;
  // The defines come first so that the preprocessor knows them in all the code below. An unset
  // texture named Mask gives "#define GFX_UNSET_Mask 1".
  for (const std::string& name : unset) common += "#define GFX_UNSET_" + name + " 1\n";
  for (const EffectParamDesc& p : desc.parameters) {
    common += "uniform " + GlslType(p) + " " + p.name;
    if (p.type == EffectParamType::FloatArray) common += "[" + std::to_string(p.count) + "]";
    common += ";\n";
  }
  // Placed before the effect's code, because GLSL wants a function declared before its use. A
  // check of gfx_sin at 1.5707963: t is 0.25, y is 2 - 1 = 1, and the correction 0.225 * (1 - 1)
  // adds nothing, so the result is 1.
  common += kBuiltInFunctions;
  std::string shared_code;
  for (const EffectCode& code : desc.code) AppendCode(shared_code, code);

  EffectPassSources sources;
  sources.fragment = common;
  for (std::string_view v : kVaryings) sources.fragment += "in vec4 " + std::string(v) + ";\n";
  sources.fragment += shared_code;
  AppendCode(sources.fragment, pass.fragment);

  // Without a vertex part, sources.vertex stays empty and the varyings come from the device's
  // fixed-function stage.
  if (pass.hasVertex) {
    sources.vertex = std::string(kVertexInputs) + common;
    for (std::string_view v : kVaryings) sources.vertex += "out vec4 " + std::string(v) + ";\n";
    sources.vertex += shared_code;
    AppendCode(sources.vertex, pass.vertex);
  }
  return sources;
}

// The current value of one parameter, next to its description.
struct Effect::Param {
  // Points into desc_.parameters of the owning Effect, so that vector must not change or move
  // while the Effect lives.
  const EffectParamDesc* desc = nullptr;
  // Sized once from the description. Setters overwrite elements but never resize it, and
  // ApplyParameters relies on that when it reads values[0] or 16 matrix elements.
  std::vector<float> values;
  std::shared_ptr<Texture> texture;
  std::uint32_t stage = 0;   // texture parameters: the stage (and sampler) they use
  bool testedUnset = false;  // texture parameters: some code mentions GFX_UNSET_<name>
};

// Takes programs indexed as [technique][pass], in parallel with desc_.techniques. The device is
// kept as a plain pointer and must outlive the effect.
Effect::Effect(Device& device, EffectDesc desc,
               std::vector<std::vector<std::shared_ptr<Program>>> programs)
    : device_(&device), desc_(std::move(desc)), programs_(std::move(programs)) {
  std::uint32_t next_stage = 0;
  params_.reserve(desc_.parameters.size());
  for (const EffectParamDesc& p : desc_.parameters) {
    Param param;
    param.desc = &p;
    param.values = p.values;
    if (p.type == EffectParamType::Texture) {
      // Stages are counted over texture parameters only, in order of declaration: Float, Texture,
      // Matrix, Texture gives the textures stages 0 and 1. The number holds for all techniques.
      param.stage = next_stage++;
      const std::string macro = "GFX_UNSET_" + p.name;
      auto mentions = [&](const EffectCode& code) {
        return code.text.find(macro) != std::string::npos;
      };
      // A plain text search, so a mention in a comment counts too, as does a longer name that
      // starts with this one. The cost of such a match is an extra variant. Textures that are
      // never mentioned stay out of the variant mask.
      param.testedUnset = std::any_of(desc_.code.begin(), desc_.code.end(), mentions);
      for (const EffectTechniqueDesc& t : desc_.techniques) {
        for (const EffectPassDesc& pass : t.passes) {
          param.testedUnset = param.testedUnset || mentions(pass.fragment) ||
                              (pass.hasVertex && mentions(pass.vertex));
        }
      }
    }
    params_.push_back(std::move(param));
  }
  // Asked every frame by layers that may hide the picture: answered once here.
  for (const EffectTechniqueDesc& t : desc_.techniques)
    replacesCoveredPixels_.push_back(TechniqueReplacesCoveredPixels(desc_, t.name));
}

Effect::~Effect() = default;

// An unknown technique name answers false.
bool Effect::ReplacesCoveredPixels(std::string_view technique) const {
  for (std::size_t i = 0; i < desc_.techniques.size(); ++i) {
    if (desc_.techniques[i].name == technique) return replacesCoveredPixels_[i];
  }
  return false;
}

// Returns null for an unknown name. The pointer stays good because params_ does not grow after
// construction.
Effect::Param* Effect::Find(std::string_view name) {
  for (Param& p : params_) {
    if (p.desc->name == name) return &p;
  }
  return nullptr;
}

const Effect::Param* Effect::Find(std::string_view name) const {
  for (const Param& p : params_) {
    if (p.desc->name == name) return &p;
  }
  return nullptr;
}

// An unknown name leaves the current technique selected.
Result Effect::SetTechnique(std::string_view name) {
  // Between Begin and End the passes and the saved states belong to the
  // technique that was begun.
  if (begun_) return Result::InvalidCall;
  for (std::size_t i = 0; i < desc_.techniques.size(); ++i) {
    if (desc_.techniques[i].name == name) {
      technique_ = i;
      return Result::Ok;
    }
  }
  return Result::InvalidCall;
}

// Indexes without a check, so the effect needs at least one technique.
std::string_view Effect::GetTechnique() const { return desc_.techniques[technique_].name; }

Result Effect::SetFloat(std::string_view name, float value) {
  Param* p = Find(name);
  // Parameters that hold no floats are refused here. On a parameter with several values, only the
  // first one changes.
  if (p == nullptr || p->values.empty()) return Result::InvalidCall;
  p->values[0] = value;
  // Inside a pass the new value must reach the device before the next draw. Outside a pass it is
  // only stored, and the next BeginPass sends it.
  if (in_pass_) ApplyParameters(static_cast<unsigned>(current_pass_));
  return Result::Ok;
}

Result Effect::SetFloatArray(std::string_view name, const float* values, std::size_t count) {
  Param* p = Find(name);
  if (p == nullptr || p->values.empty() || values == nullptr) return Result::InvalidCall;
  // Surplus input is dropped and missing input keeps the old values: 3 floats given to an array of
  // 8 change elements 0 to 2 only.
  std::copy_n(values, std::min(count, p->values.size()), p->values.begin());
  if (in_pass_) ApplyParameters(static_cast<unsigned>(current_pass_));
  return Result::Ok;
}

Result Effect::SetMatrix(std::string_view name, const D3DXMATRIX& value) {
  Param* p = Find(name);
  if (p == nullptr || p->desc->type != EffectParamType::Matrix) return Result::InvalidCall;
  std::copy_n(&value.m[0][0], 16, p->values.begin());
  if (in_pass_) ApplyParameters(static_cast<unsigned>(current_pass_));
  return Result::Ok;
}

// A null texture is accepted and means unset. Inside a pass this can make ApplyParameters swap the
// program as well as the texture.
Result Effect::SetTexture(std::string_view name, std::shared_ptr<Texture> texture) {
  Param* p = Find(name);
  if (p == nullptr || p->desc->type != EffectParamType::Texture) return Result::InvalidCall;
  p->texture = std::move(texture);
  if (in_pass_) ApplyParameters(static_cast<unsigned>(current_pass_));
  return Result::Ok;
}

// Returns a copy, which is empty for an unknown name.
std::vector<float> Effect::GetFloats(std::string_view name) const {
  const Param* p = Find(name);
  return p != nullptr ? p->values : std::vector<float>{};
}

std::shared_ptr<Texture> Effect::GetTexture(std::string_view name) const {
  const Param* p = Find(name);
  return p != nullptr ? p->texture : nullptr;
}

// Starts the selected technique and records what End must restore, but changes nothing on the
// device. Fails when already begun or while the device is lost. DoNotSaveState turns off all
// saving, whatever the two narrower flags say.
Result Effect::Begin(unsigned* passes, std::uint32_t flags) {
  if (begun_ || lost_) return Result::InvalidCall;
  const EffectTechniqueDesc& technique = desc_.techniques[technique_];
  begin_flags_ = flags;
  saved_states_.clear();
  saved_stages_.clear();
  saved_program_.reset();
  saved_program_valid_ = false;
  if ((flags & EffectFlags::DoNotSaveState) == 0) {
    for (const EffectPassDesc& pass : technique.passes) {
      for (const EffectStateValue& s : pass.states) {
        const RenderState rs = ToRenderState(s.state);
        // Several passes may set the same state. One entry is enough, since the device value does
        // not change during this loop.
        const bool known = std::any_of(saved_states_.begin(), saved_states_.end(),
                                       [&](const SavedRenderState& x) { return x.state == rs; });
        if (!known) saved_states_.push_back({rs, device_->GetRenderState(rs)});
      }
    }
    if ((flags & EffectFlags::DoNotSaveSamplerState) == 0) {
      for (const Param& p : params_) {
        if (p.desc->type != EffectParamType::Texture) continue;
        // Only stages that some pass program of this technique reads are saved, so textures used
        // by other techniques cost nothing here.
        const bool used = std::any_of(
            programs_[technique_].begin(), programs_[technique_].end(),
            [&](const std::shared_ptr<Program>& prog) { return prog->HasUniform(p.desc->name); });
        if (!used) continue;
        SavedStage stage{p.stage, device_->GetTexture(p.stage), {}};
        for (int i = 0; i < 5; ++i) {
          stage.sampler[i] = device_->GetSamplerState(p.stage, kSamplerStates[i]);
        }
        saved_stages_.push_back(std::move(stage));
      }
    }
    if ((flags & EffectFlags::DoNotSaveShaderState) == 0) {
      saved_program_ = device_->GetProgram();
      saved_program_valid_ = true;
    }
  }
  begun_ = true;
  if (passes != nullptr) *passes = static_cast<unsigned>(technique.passes.size());
  return Result::Ok;
}

// Chooses the program for a pass from the textures that are unset right now. If none of those is
// tested by the code, the pass keeps the program built at creation.
std::shared_ptr<Program> Effect::ProgramFor(unsigned pass) {
  const std::shared_ptr<Program>& own = programs_[technique_][pass];
  std::uint64_t unset = 0;
  for (std::size_t k = 0; k < params_.size() && k < 64; ++k) {
    // Bit k stands for parameter k, so unset textures at indices 2 and 5 give 4 + 32 = 36. The
    // mask has 64 bits, hence the bound on k.
    if (params_[k].testedUnset && !params_[k].texture) unset |= std::uint64_t{1} << k;
  }
  if (unset == 0) return own;
  // The entry starts out as the pass's own program. If the variant fails to compile, that program
  // stays in the cache and is used, and the compile is not tried again on later calls.
  auto [it, inserted] = variants_.try_emplace(std::make_tuple(technique_, pass, unset), own);
  if (inserted) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < params_.size() && k < 64; ++k) {
      if (unset & (std::uint64_t{1} << k)) names.push_back(params_[k].desc->name);
    }
    const EffectPassSources sources =
        BuildEffectPassSources(desc_, desc_.techniques[technique_].passes[pass], names);
    ProgramResult compiled = device_->CreateProgram(sources.vertex, sources.fragment);
    if (compiled.program) it->second = std::move(compiled.program);
  }
  return it->second;
}

// Sends all parameters the program uses, not just a changed one, so each setter call inside a pass
// repeats the whole loop.
void Effect::ApplyParameters(unsigned pass) {
  // Setting or clearing a texture may change the program the pass needs.
  std::shared_ptr<Program> program = ProgramFor(pass);
  // Setters run this repeatedly within a pass; the device is told only when the program really
  // differs.
  if (program != active_program_) {
    device_->SetProgram(program);
    active_program_ = program;
  }
  for (Param& p : params_) {
    const std::string& name = p.desc->name;
    // A parameter the program does not use is skipped, which also leaves the stage of an unused
    // texture alone.
    if (!program->HasUniform(name)) continue;
    switch (p.desc->type) {
      case EffectParamType::Float:
        program->SetFloat(name, p.values[0]);
        break;
      case EffectParamType::Float2:
      case EffectParamType::Float3:
      case EffectParamType::Float4: {
        // Zeroed first, because fewer than four values may follow: a Float3 of 1, 2, 3 is sent as
        // 1, 2, 3, 0.
        D3DXVECTOR4 v{};
        float* out = &v.x;
        std::copy(p.values.begin(), p.values.end(), out);
        program->SetVector(name, v);
        break;
      }
      case EffectParamType::FloatArray:
        program->SetFloatArray(name, p.values.data(), p.values.size());
        break;
      case EffectParamType::Matrix: {
        D3DXMATRIX m;
        std::copy_n(p.values.begin(), 16, &m.m[0][0]);
        program->SetMatrix(name, m);
        break;
      }
      case EffectParamType::Texture: {
        const EffectSamplerDesc& s = p.desc->sampler;
        const std::uint32_t values[5] = {s.addressU, s.addressV, s.minFilter, s.magFilter,
                                         s.mipFilter};
        device_->SetTexture(p.stage, p.texture);
        for (int i = 0; i < 5; ++i) device_->SetSamplerState(p.stage, kSamplerStates[i], values[i]);
        program->SetSampler(name, p.stage);
        break;
      }
    }
  }
}

// Sets the pass's states, then its program and parameters. Needs Begin first and no other pass
// open, and the index must be below the pass count that Begin reports.
Result Effect::BeginPass(unsigned pass) {
  if (!begun_ || in_pass_ || pass >= programs_[technique_].size()) return Result::InvalidCall;
  const EffectPassDesc& desc = desc_.techniques[technique_].passes[pass];
  for (const EffectStateValue& s : desc.states) {
    device_->SetRenderState(ToRenderState(s.state), s.value);
  }
  // Forgetting the last program makes ApplyParameters set it again, even if the same one served
  // the previous pass, since the device may have been given another in between.
  active_program_.reset();
  in_pass_ = true;
  current_pass_ = static_cast<int>(pass);
  ApplyParameters(pass);
  return Result::Ok;
}

// Leaves the device as it is. Render states set by this pass carry over into the next one unless
// that pass sets them too, and are restored only in End.
Result Effect::EndPass() {
  if (!in_pass_) return Result::InvalidCall;
  in_pass_ = false;
  current_pass_ = -1;
  active_program_.reset();
  return Result::Ok;
}

// Writes back what Begin recorded. With DoNotSaveState the lists are empty and only the program is
// reset.
void Effect::RestoreSavedState() {
  for (const SavedRenderState& s : saved_states_) device_->SetRenderState(s.state, s.value);
  for (const SavedStage& s : saved_stages_) {
    device_->SetTexture(s.stage, s.texture);
    for (int i = 0; i < 5; ++i) device_->SetSamplerState(s.stage, kSamplerStates[i], s.sampler[i]);
  }
  // The device has no other way back to the fixed-function pipeline than
  // SetProgram(nullptr), so the pass program never stays behind, even when the
  // caller asked not to save shader state.
  device_->SetProgram(saved_program_valid_ ? saved_program_ : nullptr);
  // Also releases the references to the saved textures and program, so the effect does not keep
  // them alive after End.
  saved_states_.clear();
  saved_stages_.clear();
  saved_program_.reset();
  saved_program_valid_ = false;
}

// Closes a pass that is still open, so a caller may go from BeginPass straight to End.
Result Effect::End() {
  if (!begun_) return Result::InvalidCall;
  if (in_pass_) EndPass();
  RestoreSavedState();
  begun_ = false;
  return Result::Ok;
}

// Ends a running technique first, so that the saved textures are put back and their references
// released. Then drops textures in the default pool, which do not survive a device reset; the
// caller must set those again. Textures in other pools stay.
void Effect::OnLostDevice() {
  if (begun_) End();
  for (Param& p : params_) {
    if (p.texture && p.texture->Pool() == Pool::Default) p.texture.reset();
  }
  lost_ = true;
}

// Only lets Begin succeed again; the programs and float values were kept all along.
void Effect::OnResetDevice() { lost_ = false; }

// Views the characters as bytes without copying them and passes them to the overload below.
EffectResult CreateEffect(Device& device, std::string_view text) {
  return CreateEffect(device, std::span<const std::uint8_t>(
                                  reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Compiles every pass of every technique up front. On the first failure it returns with error set
// and no effect, so a caller gets either a complete effect or a message.
EffectResult CreateEffect(Device& device, std::span<const std::uint8_t> bytes) {
  EffectResult result;
  EffectParseResult parsed = ParseEffect(bytes);
  if (!parsed.ok()) {
    result.error = std::move(parsed.error);
    return result;
  }
  // Passes with the same sources (often "Main" and "MainFX") share one program.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Program>> compiled;
  std::vector<std::vector<std::shared_ptr<Program>>> programs;
  for (const EffectTechniqueDesc& t : parsed.effect.techniques) {
    std::vector<std::shared_ptr<Program>> passes;
    for (std::size_t i = 0; i < t.passes.size(); ++i) {
      EffectPassSources sources = BuildEffectPassSources(parsed.effect, t.passes[i]);
      // The sources contain their #line directives, so equal code taken from different lines of
      // the effect file makes different keys.
      auto key = std::make_pair(std::move(sources.vertex), std::move(sources.fragment));
      auto found = compiled.find(key);
      if (found == compiled.end()) {
        ProgramResult program = device.CreateProgram(key.first, key.second);
        if (!program.program) {
          result.error = "effect technique '" + t.name + "' pass " + std::to_string(i) + ": " +
                         (program.error.empty() ? "the program was not created" : program.error);
          return result;
        }
        found = compiled.emplace(std::move(key), std::move(program.program)).first;
      }
      passes.push_back(found->second);
    }
    programs.push_back(std::move(passes));
  }
  // The description can be moved only now, because the loop above reads it through references.
  result.effect = std::make_shared<Effect>(device, std::move(parsed.effect), std::move(programs));
  return result;
}

}  // namespace vistrello::gfx
