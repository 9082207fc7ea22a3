// Fixed-function lighting: no lights, the default directional light, specular
// with and without a local viewer, and material sources.
#include <string>

#include "tests/gfx/gfx_test_util.h"

namespace vistrello::gfx::testing {
namespace {

// Lighting on with no light and AMBIENT 0 gives black, with or without normals.
TEST_F(DeviceTest, LightingWithoutLightsIsBlack) {
  ClearAll(0xffffffff);
  auto quad = [&](float x0, float y0, std::uint32_t color, bool normal) {
    std::vector<Word> words;
    const float xy[4][2] = {{x0, y0 + 1}, {x0 + 1, y0 + 1}, {x0, y0}, {x0 + 1, y0}};
    for (const auto& p : xy) {
      words.insert(words.end(), {p[0], p[1], 0.5f});
      if (normal) words.insert(words.end(), {1, 1, 1});
      words.push_back(C(color));
    }
    const std::uint32_t fvf = FVF::XYZ | FVF::Diffuse | (normal ? FVF::Normal : 0);
    return Draw(fvf, PrimitiveType::TriangleStrip, words, 2);
  };
  State(RenderState::Lighting, 0);
  ASSERT_EQ(quad(-1, -1, 0xffff0000, false), Result::Ok);
  ASSERT_EQ(quad(0, -1, 0xff0000ff, true), Result::Ok);
  State(RenderState::Lighting, 1);
  ASSERT_EQ(quad(-1, 0, 0xff00ff00, false), Result::Ok);
  ASSERT_EQ(quad(0, 0, 0xffffff00, true), Result::Ok);
  const Image image = Read();
  EXPECT_TRUE(NearColor(Argb(image, 16, 48), 0xff0000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 16, 16), 0x000000, 0));
  EXPECT_TRUE(NearColor(Argb(image, 48, 48), 0x0000ff, 0));
  EXPECT_TRUE(NearColor(Argb(image, 48, 16), 0x000000, 0));
}

// LightEnable without SetLight gives the default light (white, towards +z);
// a normal facing it lights the vertex diffuse exactly. A world matrix that
// keeps the normal facing the light changes nothing.
TEST_F(DeviceTest, DefaultDirectionalLightGivesVertexDiffuse) {
  ClearAll(0xffffffff);
  ASSERT_EQ(device->LightEnable(0, true), Result::Ok);
  const std::vector<Word> quad = {
      -1, 1,  0.5f, 0, 0, -1, C(0xff0000ff), 1, 1,  0.5f, 0, 0, -1, C(0xff0000ff),
      -1, -1, 0.5f, 0, 0, -1, C(0xff0000ff), 1, -1, 0.5f, 0, 0, -1, C(0xff0000ff)};
  ASSERT_EQ(Draw(FVF::XYZ | FVF::Normal | FVF::Diffuse, PrimitiveType::TriangleStrip, quad, 2),
            Result::Ok);
  EXPECT_TRUE(NearColor(Probe(32, 32), 0x0000ff, 0));
  D3DXMATRIX rotation{};  // rotation about z by 90 degrees
  rotation.m[0][1] = 1;
  rotation.m[1][0] = -1;
  rotation.m[2][2] = 1;
  rotation.m[3][3] = 1;
  device->SetTransform(TransformState::World, rotation);
  ClearAll(0xffffffff);
  ASSERT_EQ(Draw(FVF::XYZ | FVF::Normal | FVF::Diffuse, PrimitiveType::TriangleStrip, quad, 2),
            Result::Ok);
  EXPECT_TRUE(NearColor(Probe(32, 32), 0x0000ff, 0));
}

// Specular on a 5x5 grid at z = 1 (x, y in -0.5..0.5) with normals (0,0,-1),
// white specular material of power 30, light along +z, green clear.
struct SpecularCase {
  const char* name;
  bool localViewer;
  float power;
  float lightZ;
  std::uint32_t corner, edge, centre;
};

class SpecularTest : public DeviceTest, public ::testing::WithParamInterface<SpecularCase> {};

TEST_P(SpecularTest, MatchesDirect3D) {
  const SpecularCase& c = GetParam();
  ClearAll(0xff00ff00);
  Light light;
  light.type = LightType::Directional;
  light.diffuse = {1, 1, 1, 1};
  light.specular = {1, 1, 1, 1};
  light.direction = {0, 0, c.lightZ};
  device->SetLight(0, light);
  device->LightEnable(0, true);
  Material material;
  material.specular = {1, 1, 1, 1};
  material.power = c.power;
  device->SetMaterial(material);
  State(RenderState::SpecularEnable, 1);
  State(RenderState::LocalViewer, c.localViewer ? 1 : 0);
  // Two triangles per cell of the 5x5 vertex grid.
  auto vertex = [](int i, int j) -> std::vector<Word> {
    return {-0.5f + 0.25f * static_cast<float>(i),
            0.5f - 0.25f * static_cast<float>(j),
            1.0f,
            0,
            0,
            -1};
  };
  std::vector<Word> words;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      for (auto [a, b] :
           {std::pair{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}}) {
        auto v = vertex(a, b);
        words.insert(words.end(), v.begin(), v.end());
      }
    }
  }
  ASSERT_EQ(Draw(FVF::XYZ | FVF::Normal, PrimitiveType::TriangleList, words, 32), Result::Ok);
  const Image image = Read();
  // The grid spans pixels 16..48; probes sit on vertices (top-left corner,
  // top edge midpoint, left edge midpoint, centre).
  EXPECT_TRUE(NearColor(Argb(image, 16, 16), c.corner, 1)) << c.name << " corner";
  EXPECT_TRUE(NearColor(Argb(image, 32, 16), c.edge, 1)) << c.name << " top edge";
  EXPECT_TRUE(NearColor(Argb(image, 16, 32), c.edge, 1)) << c.name << " left edge";
  EXPECT_TRUE(NearColor(Argb(image, 32, 32), c.centre, 1)) << c.name << " centre";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpecularTest,
    ::testing::Values(SpecularCase{"NonLocalViewer", false, 30, 1, 0xffffff, 0xffffff, 0xffffff},
                      SpecularCase{"LocalViewer", true, 30, 1, 0x3c3c3c, 0x717171, 0xffffff},
                      // Specular is 0 whenever N.L <= 0, even with power 0.
                      SpecularCase{"LightBehindPowerZero", true, 0, -1, 0x000000, 0x000000,
                                   0x000000}),
    [](const auto& p) { return std::string(p.param.name); });

// Material sources with COLORVERTEX: result = ambient source * AMBIENT + emissive
// source. Material ambient (0,0,0.5), emissive (0,0,0.25); vertex diffuse red,
// vertex specular green; a source naming a missing vertex colour falls back to
// the material.
struct SourceCase {
  const char* name;
  bool colorVertex;
  MaterialSource ambient, emissive;
  bool hasDiffuse, hasSpecular;
  std::uint32_t expected;
};

class MaterialSourceTest : public DeviceTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(MaterialSourceTest, MatchesDirect3D) {
  const SourceCase& c = GetParam();
  ClearAll(0xff000000);
  State(RenderState::Ambient, 0xffffffff);
  State(RenderState::ColorVertex, c.colorVertex ? 1 : 0);
  State(RenderState::AmbientMaterialSource, U(c.ambient));
  State(RenderState::EmissiveMaterialSource, U(c.emissive));
  Material material;
  material.ambient = {0, 0, 0.5f, 1};
  material.emissive = {0, 0, 0.25f, 1};
  device->SetMaterial(material);
  std::uint32_t fvf = FVF::XYZ;
  if (c.hasDiffuse) fvf |= FVF::Diffuse;
  if (c.hasSpecular) fvf |= FVF::Specular;
  std::vector<Word> words;
  const float xy[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
  for (const auto& p : xy) {
    words.insert(words.end(), {p[0], p[1], 0.5f});
    // With only a specular slot, it holds red (as the measured case does).
    if (c.hasDiffuse) words.push_back(C(0xffff0000));
    if (c.hasSpecular) words.push_back(C(c.hasDiffuse ? 0xff00ff00 : 0xffff0000));
  }
  ASSERT_EQ(Draw(fvf, PrimitiveType::TriangleStrip, words, 2), Result::Ok);
  EXPECT_TRUE(NearColor(Probe(32, 32), c.expected, 1)) << c.name;
}

constexpr auto M = MaterialSource::Material, C1 = MaterialSource::Color1,
               C2 = MaterialSource::Color2;

INSTANTIATE_TEST_SUITE_P(
    Cases, MaterialSourceTest,
    ::testing::Values(SourceCase{"NoColorVertex", false, C1, C2, true, true, 0x0000c0},
                      SourceCase{"Color1Color2", true, C1, C2, true, true, 0xffff00},
                      SourceCase{"MaterialColor2", true, M, C2, true, true, 0x00ff80},
                      SourceCase{"Color1Material", true, C1, M, true, true, 0xff0040},
                      SourceCase{"Color1Color1", true, C1, C1, true, true, 0xff0000},
                      SourceCase{"Color2Color2", true, C2, C2, true, true, 0x00ff00},
                      SourceCase{"DiffuseOnlyColor1Color2", true, C1, C2, true, false, 0xff0040},
                      SourceCase{"DiffuseOnlyMaterialColor2", true, M, C2, true, false, 0x0000c0},
                      SourceCase{"SpecularOnlyColor1Color2", true, C1, C2, false, true, 0xff0080},
                      SourceCase{"SpecularOnlyColor1Material", true, C1, M, false, true, 0x0000c0},
                      SourceCase{"NoVertexColour", true, C1, C2, false, false, 0x0000c0}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vistrello::gfx::testing
