// The water ring light: the picture (or, in mode 1, the picture with all
// layers) as the floor of a shallow pool seen from above through a rippling
// surface. Drops fall at random places; their rings spread, reflect at the
// edges and die away. The surface is a height field on a grid, drawn every
// frame as a lit, specular mesh whose texture coordinates follow the ray
// refracted at the surface down to a curved pool floor.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "lights/light_base.h"

namespace vistrello {

// One entry of the refraction table (index: 256 x the cosine between the
// view direction and the surface normal).
struct RefractionEntry {
  float bend = 0, scale = 0;
  D3DCOLOR colour = 0;
};
const std::array<RefractionEntry, 256>& RefractionTable();

class RippleGrid {
 public:
  static constexpr std::uint32_t kMaxCells = 65536;
  struct Vertex {
    D3DXVECTOR3 position, normal;
    D3DCOLOR colour;
    float u, v;
  };
  static_assert(sizeof(Vertex) == 36);
  struct Cell {
    float height = 0, velocity = 0;
  };

  // Sizes the grid for a surface of a x b units (rows and columns factors r
  // and k); the heights restart from zero.
  void Resize(float a, float b, float r, float k);
  void CreateBuffers();
  void ReleaseBuffers();
  void Drop();
  void Step();
  // The vertices for an eye at `eye`, uploaded into the vertex buffer.
  void BuildVertices(const D3DXVECTOR3& eye);
  Cell& At(std::uint32_t column, std::uint32_t row) {
    return cells[static_cast<std::size_t>(row) * columns + column];
  }

  float width = 1, height = 1, invWidth = 1, invHeight = 1, mean = 0;
  std::uint32_t columns = 4, rows = 4, cellCount = 16, indexCount = 32;
  std::vector<Cell> cells = std::vector<Cell>(16);
  std::vector<Vertex> vertices;
  std::vector<std::uint16_t> indices;
  std::shared_ptr<gfx::VertexBuffer> vertexBuffer;
  std::shared_ptr<gfx::IndexBuffer> indexBuffer;
  float flow = 1.0f, dropStrength = 0.5f, damping = 0.99f, depth = 0.2f;
};

class DS_WaterRingLight : public DS_2D_Light {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_WaterRingLight";

  DS_WaterRingLight();
  ~DS_WaterRingLight() override = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void DrawColored(MeshGeometry& geometry, gfx::Effect* effect,
                   std::uint32_t primitiveCount) override;
  void DrawMeshes(DS_MeshSet& meshes) override;
  void DrawSpriteArray(DS_SpriteArrayGeom& sprites) override;
  void DrawMeshesTwoPass(DS_MeshSet& meshes) override;
  void RestoreDeviceObjects() override;
  void InitDeviceObjects() override;
  void InvalidateDeviceObjects() override;
  void RenderBackground(bool overlay) override;
  void RenderPicture(bool overlay) override;
  void Update(float time) override;
  void Resize(std::uint32_t width_, std::uint32_t height_) override;
  void SetPictureMode(std::uint32_t mode) override;
  void DrawVertexColored(MeshGeometry* geometry) override;
  void DrawAlphaTextured(MeshGeometry* geometry, std::shared_ptr<gfx::Texture> texture) override;
  void BeginComposition() override;
  RenderTargetPair& EndComposition(bool clear) override;
  bool UsesSceneTexture() const override { return mode.value == 1; }

  // The grid's simulation constants from the parameters.
  void ApplyParameters();
  // The grid sized for the picture, calm, and one drop.
  void ResizeGrid();
  void DrawWater(const std::shared_ptr<gfx::Texture>& texture);
  static float DampingFor(unsigned calmness);

  MediaParamT<int> mode{0};
  MediaParamT<unsigned int> flowPercent{0u};
  MediaParamT<unsigned int> rowsPercent{0u};
  MediaParamT<unsigned int> densityPercent{0u};
  MediaParamT<unsigned int> dropPercent{50u};
  MediaParamT<unsigned int> calmness{50u};
  MediaParamT<unsigned int> depthPercent{20u};
  UINTSclaleTo<float> dropRate{1.0f / 60.0f, 0.0f, 30u};
  UINTSclaleTo<float> specularLevel{0.01f, 0.0f, 90u};
  UINTSclaleTo<float> specularPower{0.8f, 0.0f, 50u};

  RippleGrid grid;
  gfx::Light light;
  D3DXMATRIX world, poolCamera, poolView, poolProjection;
  float lastDropTime = 0.0f;
};

}  // namespace vistrello
