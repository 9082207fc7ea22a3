// Vertex sizes and result codes.
#include <gtest/gtest.h>

#include "platform/gfx/device.h"

namespace vistrello::gfx {
namespace {

// Sizes add up from XYZ 12, XYZRHW 16, NORMAL 12, each colour 4 and each coordinate set 8 bytes
// unless a size flag changes it: TEX2 with a one-float set 1 is 12 + 8 + 4 = 24. An unsupported
// position gives 0, which a caller must not take for a stride.
TEST(FvfTest, VertexSizesOfTheUsedLayouts) {
  const struct {
    std::uint32_t fvf;
    std::uint32_t size;
  } cases[] = {{FVF::XYZ | FVF::Diffuse | FVF::Tex1, 24},
               {FVF::XYZRHW | FVF::Diffuse | FVF::Tex1, 28},
               {FVF::XYZRHW | FVF::Diffuse, 20},
               {FVF::XYZ | FVF::Tex1, 20},
               {FVF::XYZ | FVF::Tex2, 28},
               {FVF::XYZ | FVF::Tex3, 36},
               {FVF::XYZ | FVF::Diffuse, 16},
               {FVF::XYZ | FVF::Normal | FVF::Tex1, 32},
               {FVF::XYZ | FVF::Normal | FVF::Diffuse | FVF::Tex1, 36},
               {FVF::XYZ, 12},
               {FVF::XYZ | FVF::Tex1 | FVF::TexCoordSize3(0), 24},
               {FVF::XYZ | FVF::Tex2 | FVF::TexCoordSize1(1), 24},
               {FVF::XYZ | FVF::Diffuse | FVF::Specular, 20},
               {0x00E, 0}};  // blend-weight positions are not supported
  for (const auto& c : cases) EXPECT_EQ(FvfVertexSize(c.fvf), c.size) << std::hex << c.fvf;
}

// The codes follow the HRESULT convention, where a set top bit means failure.
TEST(ResultTest, SucceededFollowsTheSeverityBit) {
  EXPECT_TRUE(Succeeded(Result::Ok));
  for (Result r : {Result::DeviceLost, Result::DeviceNotReset, Result::InvalidCall,
                   Result::OutOfMemory, Result::OutOfVideoMemory}) {
    EXPECT_FALSE(Succeeded(r)) << ResultName(r);
  }
}

}  // namespace
}  // namespace vistrello::gfx
