// The matrix-code light: columns of falling glyphs over the picture, over
// black with their brightness taken from the picture, or alone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "lights/light_base.h"
#include "params/shaped_param.h"

namespace vistrello {

// Screen-space quads (XYZRHW|DIFFUSE|TEX1) in blocks of at most 16383, so
// that every block's vertices have 16-bit indices.
class QuadBatch {
 public:
  static constexpr std::uint32_t kQuadsPerBlock = 16383;
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
  };
  static_assert(sizeof(Vertex) == 28);

  void Resize(std::uint32_t count);
  void SetTexture(std::shared_ptr<gfx::Texture> texture);
  void SetQuad(std::uint32_t index, D3DXVECTOR3 centre, D3DXVECTOR3 axisX, D3DXVECTOR3 axisY);
  void SetQuadColor(std::uint32_t index, D3DCOLOR colour);
  void SetQuadTexCoords(std::uint32_t index, float left, float right, float top, float bottom);
  // Uploads the quads and draws every block.
  void Draw(gfx::Device& device);
  void Release();

  std::uint32_t capacity = 0;
  std::vector<Vertex> vertices;  // 4 per quad, kept on the CPU

 private:
  struct Block {
    std::shared_ptr<gfx::VertexBuffer> vertexBuffer;
    std::shared_ptr<gfx::IndexBuffer> indexBuffer;
    std::uint32_t quads = 0;
  };
  std::vector<Block> blocks_;
  std::shared_ptr<gfx::Texture> texture_;
};

// The falling-glyph simulation.
struct GlyphRain {
  struct Settings {
    std::uint32_t cellSize = 16, density = 20, spinnerCount = 10;
    std::int32_t glimmer = 0, rainMode = 0;
    std::uint32_t glyphCount = 1;
  };
  struct Column {
    std::int32_t remaining = 0, delay = 0, position = 0;
  };
  // A cell found by NextVisibleCell.
  struct Visible {
    std::uint32_t column = 0, row = 0, glyph = 0;
    int glyphClass = 0;  // 2 glowing or spinner, 1 normal, 0 fading
  };
  static constexpr std::uint32_t kChanged = 1u << 16;
  static constexpr std::uint32_t kSpinner = 1u << 17;

  GlyphRain() = default;
  GlyphRain(const Settings& settings, std::uint32_t sceneWidth, std::uint32_t sceneHeight);

  // At most this many spinners are picked: a document's count of billions
  // would otherwise take minutes of random draws.
  static constexpr std::uint32_t kMaxSpinnerPicks = 1u << 20;

  static int DensityChance(std::uint32_t density);
  // The number of cells PickSpinners marks (two random numbers each).
  static std::uint32_t SpinnerPicks(std::uint32_t spinnerCount);
  // Draws the random numbers a rain of `spinnerCount` spinners would take
  // for them, without a rain.
  static void SkipSpinners(std::uint32_t spinnerCount);
  void PickSpinners();
  void Place(std::int32_t row, std::uint32_t glyph, std::uint32_t column);
  void StepColumns(bool stop);
  void SpawnDrops();
  void ResetWalk();
  bool NextVisibleCell(Visible* found);

  std::uint32_t& Cell(std::uint32_t column, std::uint32_t row) {
    return cells[static_cast<std::size_t>(row) * columnCount + column];
  }
  static std::uint32_t Glyph(std::uint32_t cell) { return cell & 0xFF; }
  static std::int8_t Counter(std::uint32_t cell) {
    return static_cast<std::int8_t>((cell >> 8) & 0xFF);
  }
  static std::uint32_t WithCounter(std::uint32_t cell, int counter) {
    return (cell & ~0xFF00u) | ((static_cast<std::uint32_t>(counter) & 0xFF) << 8);
  }

  std::uint32_t columnCount = 1, rowCount = 1;
  std::vector<std::uint32_t> cells;
  std::vector<Column> columns;
  std::uint32_t glyphCount = 1, density = 20, spinnerCount = 0;
  bool glimmer = false, fixedStart = false, randomStart = true, fadeTrails = true;
  std::uint32_t walkColumn = 0, walkRow = 0;
  std::uint32_t visibleCount = 0, previousVisibleCount = 0;
};

class DS_MatrixCodeLight : public DS_2D_Light {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_MatrixCodeLight";
  // At most this many glyph cells: a tiny cell on a huge picture would
  // otherwise ask for millions of quads.
  static constexpr std::uint32_t kMaxCells = 1u << 18;

  DS_MatrixCodeLight();
  ~DS_MatrixCodeLight() override = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void BeginOffscreen(RenderTargetPair& target, std::uint32_t mode) override;
  void EndOffscreen() override;
  void RestoreDeviceObjects() override;
  void InitDeviceObjects() override;
  void InvalidateDeviceObjects() override;
  void RenderPicture(bool overlay) override;
  void Update(float time) override;
  void SetPictureMode(std::uint32_t mode) override;
  void DrawAlphaTextured(MeshGeometry* geometry, std::shared_ptr<gfx::Texture> texture) override;
  void OnPictureChanged() override;

  // A new simulation from rainSettings (empty screen) and a batch to match.
  void NewRain();
  // The luminance map by backgroundMode (kept, built or dropped).
  void BuildLuminanceMap();
  // One step of the glyphs and the batch filled for the current placement.
  void GlyphStep(float t);

  MediaParamT<unsigned int> cellSize{16u};
  MediaParamT<unsigned int> density{20u};
  MediaParamT<unsigned int> spinnerCount{50u};
  MediaParamT<int> glimmer{0};
  MediaParamT<int> backgroundMode{0};
  MediaParamT<int> rainMode{2};
  MediaColor glyphColor{0u};
  MediaColor brightColor{0u};
  UINTSclaleTo<float> opacity{-0.01f, 1.0f, 0u};
  DS_ImageFileLink glyphImage;
  QuadBatch glyphQuads;
  GlyphRain rain;
  GlyphRain::Settings rainSettings;
  std::vector<float> luminanceMap;  // 256 x 256, or empty
  float time = 0.0f;
  float offscreenScaleX = 1.0f, offscreenScaleY = 1.0f;
};

}  // namespace vistrello
