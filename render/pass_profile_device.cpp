/*
 * Turns each present, clear and draw into a timed, labelled record while recording is on, and
 * otherwise passes the call straight to the wrapped device. The overrides describe their operation
 * and hand the real call to Timed, which appends the label and duration to frame_ until TakeFrame
 * drains it. CreateProgram works ahead of this, recording or not: it files a name in programs_
 * that later draws look up, so a program made elsewhere shows only the generic name.
 */
#include "render/pass_profile_device.h"

#include <cctype>
#include <chrono>
#include <utility>

namespace vistrello {

std::vector<PassRecord> PassProfileDevice::TakeFrame() {
  recording_ = false;
  // The exchange leaves frame_ empty, which matters because StartRecording does not clear it.
  return std::exchange(frame_, {});
}

gfx::ProgramResult PassProfileDevice::CreateProgram(std::string_view vertexSource,
                                                    std::string_view fragmentSource) {
  gfx::ProgramResult result = inner_.CreateProgram(vertexSource, fragmentSource);
  if (result.program == nullptr) return result;
  // The last assignment to fragColor names the program best.
  std::string name = "program";
  constexpr std::string_view kOutput = "fragColor =";
  // A plain text search: "fragColor = Underwater(uv);" yields "Underwater", while "fragColor = (a
  // + b);" stops at the parenthesis with end equal to i and keeps "program".
  if (const std::size_t at = fragmentSource.rfind(kOutput); at != std::string_view::npos) {
    std::size_t i = at + kOutput.size();
    while (i < fragmentSource.size() && fragmentSource[i] == ' ') ++i;
    std::size_t end = i;
    while (end < fragmentSource.size() &&
           (std::isalnum(static_cast<unsigned char>(fragmentSource[end])) != 0 ||
            fragmentSource[end] == '_'))
      ++end;
    if (end > i) name = std::string(fragmentSource.substr(i, end - i));
  }
  // The key is a bare address and holds no reference, so assignment, unlike insert, replaces a
  // stale name when a new program lands on a reused address.
  programs_[result.program.get()] = name;
  return result;
}

std::string PassProfileDevice::TargetName() const {
  const std::shared_ptr<gfx::Surface> target = inner_.GetRenderTarget(0);
  if (target == nullptr) return "none";
  if (target == inner_.GetBackBuffer()) return "back buffer";
  const gfx::SurfaceDesc desc = target->GetDesc();
  return "texture " + std::to_string(desc.width) + "x" + std::to_string(desc.height);
}

std::string PassProfileDevice::ProgramName() const {
  const std::shared_ptr<gfx::Program> program = inner_.GetProgram();
  if (program == nullptr) return "fixed function";
  const auto found = programs_.find(program.get());
  return found != programs_.end() ? found->second : "program";
}

template <class Call>
gfx::Result PassProfileDevice::Timed(const std::string& operation, Call&& call) {
  if (!recording_) return call();
  // Drains work queued earlier so that it is not charged to this call; the second Finish makes the
  // call's own work count before the clock is read.
  inner_.Finish();
  const auto start = std::chrono::steady_clock::now();
  const gfx::Result result = call();
  inner_.Finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The label is completed after the clock stops, so building it costs the pass nothing. Failed
  // calls are recorded too.
  frame_.push_back({TargetName() + " | " + operation, seconds});
  return result;
}

gfx::Result PassProfileDevice::Present() {
  return Timed("present", [&] { return inner_.Present(); });
}

gfx::Result PassProfileDevice::Clear(std::uint32_t flags, D3DCOLOR color, float z,
                                     std::uint32_t stencil) {
  return Timed("clear", [&] { return inner_.Clear(flags, color, z, stencil); });
}

namespace {
// Pre-transformed vertices are the screen-space quads (the fade, the floor).
std::string VertexName(std::uint32_t fvf) {
  // The position type is a multi-bit code, not a single flag, so it is masked and compared whole.
  return (fvf & gfx::FVF::PositionMask) == gfx::FVF::XYZRHW ? " screen-space" : "";
}

std::string TextureName(const std::shared_ptr<gfx::Texture>& texture) {
  if (texture == nullptr) return "no texture";
  const gfx::SurfaceDesc desc = texture->GetLevelDesc(0);
  return "texture " + std::to_string(desc.width) + "x" + std::to_string(desc.height);
}
}  // namespace

gfx::Result PassProfileDevice::DrawPrimitive(gfx::PrimitiveType type, std::uint32_t startVertex,
                                             std::uint32_t primitiveCount) {
  // The state queries and string building are skipped when not recording, since Timed then ignores
  // the text. A full label could read "back buffer | 2 prims | Underwater | texture 512x512".
  const std::string what = recording_ ? std::to_string(primitiveCount) + " prims" +
                                            VertexName(inner_.GetFVF()) + " | " + ProgramName() +
                                            " | " + TextureName(inner_.GetTexture(0))
                                      : std::string();
  return Timed(what, [&] { return inner_.DrawPrimitive(type, startVertex, primitiveCount); });
}

gfx::Result PassProfileDevice::DrawIndexedPrimitive(
    gfx::PrimitiveType type, std::int32_t baseVertexIndex, std::uint32_t minVertexIndex,
    std::uint32_t numVertices, std::uint32_t startIndex, std::uint32_t primitiveCount) {
  const std::string what = recording_ ? std::to_string(primitiveCount) + " prims indexed" +
                                            VertexName(inner_.GetFVF()) + " | " + ProgramName() +
                                            " | " + TextureName(inner_.GetTexture(0))
                                      : std::string();
  return Timed(what, [&] {
    return inner_.DrawIndexedPrimitive(type, baseVertexIndex, minVertexIndex, numVertices,
                                       startIndex, primitiveCount);
  });
}

}  // namespace vistrello
