// A device that passes every call on to another and times each draw, clear
// and present on its own (the device finished before and after it), so that
// a frame's cost can be read pass by pass: which target each went to, how
// many primitives, with which program and texture. The benchmarks' floor
// (one full-screen textured quad) is the unit a full-screen pass costs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/forwarding_device.h"

namespace vistrello {

struct PassRecord {
  std::string label;  // target, operation, program, texture
  double seconds = 0.0;
};

class PassProfileDevice : public gfx::ForwardingDevice {
 public:
  explicit PassProfileDevice(gfx::Device& inner) : ForwardingDevice(inner) {}

  // Records are kept only while recording (from here to TakeFrame).
  void StartRecording() { recording_ = true; }
  // The passes recorded since StartRecording, in order; stops recording.
  std::vector<PassRecord> TakeFrame();

  gfx::Result Present() override;
  gfx::Result Clear(std::uint32_t flags, D3DCOLOR color, float z, std::uint32_t stencil) override;
  // Remembers the program by what its fragment stage writes (the function
  // whose result goes to fragColor, e.g. "Underwater").
  gfx::ProgramResult CreateProgram(std::string_view vertexSource,
                                   std::string_view fragmentSource) override;
  gfx::Result DrawPrimitive(gfx::PrimitiveType type, std::uint32_t startVertex,
                            std::uint32_t primitiveCount) override;
  gfx::Result DrawIndexedPrimitive(gfx::PrimitiveType type, std::int32_t baseVertexIndex,
                                   std::uint32_t minVertexIndex, std::uint32_t numVertices,
                                   std::uint32_t startIndex, std::uint32_t primitiveCount) override;

 private:
  // Runs `call` between two Finish calls and records its time under a label
  // made of the target, `operation`, the program and stage 0's texture.
  template <class Call>
  gfx::Result Timed(const std::string& operation, Call&& call);
  std::string TargetName() const;
  std::string ProgramName() const;

  bool recording_ = false;
  std::vector<PassRecord> frame_;
  std::map<const gfx::Program*, std::string> programs_;
};

}  // namespace vistrello
