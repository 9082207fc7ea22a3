/*
 * Simulates columns of falling glyphs on a cell grid and draws them as textured screen-space quads
 * over a picture, over black or alone. RestoreDeviceObjects turns the stored parameters into rain
 * settings, and NewRain builds the grid and a quad batch with one quad per cell. Each
 * RenderPicture then runs one GlyphStep, which moves the rain, walks the lit cells and writes
 * position, colour and texture row into the batch before it is drawn. The simulation takes its
 * random numbers from one shared sequence, so the number and order of draws are part of the
 * result.
 */
#include "lights/matrix_code_light.h"

#include <algorithm>
#include <cmath>

#include "params/param_io.h"
#include "params/random.h"
#include "render/current_device.h"
#include "scene/scene_size.h"

namespace vistrello {

namespace {

// Swaps the red and blue bytes, so 0x000000FF becomes 0x00FF0000. The top byte comes out zero,
// which lets GlyphStep OR its own alpha into it.
std::uint32_t ToRgb(D3DCOLOR colorref) {
  return ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

// The unsigned result keeps every remainder taken from it non-negative, so it can be used directly
// as an index.
std::uint32_t Rand() { return static_cast<std::uint32_t>(crt::rand()); }

constexpr std::uint32_t kLuminanceSize = 256;

}  // namespace

// ---------------------------------------------------------------------------
// QuadBatch

void QuadBatch::Resize(std::uint32_t count) {
  // The CPU vertices are rebuilt even without a device. In that case there are no blocks, and Draw
  // does nothing until a later Resize finds a device.
  capacity = count;
  vertices.assign(static_cast<std::size_t>(count) * 4, Vertex{});
  for (std::uint32_t i = 0; i < count; ++i) SetQuadTexCoords(i, 0, 1, 0, 1);
  blocks_.clear();
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  // Splits the quads into blocks: 20000 quads give one block of 16383 and one of 3617. A full
  // block has 65532 vertices, so its highest index, 65531, still fits 16 bits. A count of zero
  // enters the loop once and leaves at the break with no block.
  for (std::uint32_t first = 0; first < count || blocks_.empty(); first += kQuadsPerBlock) {
    Block block;
    block.quads = std::min(kQuadsPerBlock, count - first);
    if (block.quads == 0) break;
    block.vertexBuffer = device->CreateVertexBuffer(
        block.quads * 4 * sizeof(Vertex), gfx::Usage::WriteOnly,
        gfx::FVF::XYZRHW | gfx::FVF::Diffuse | gfx::FVF::Tex1, gfx::Pool::Managed);
    block.indexBuffer = device->CreateIndexBuffer(block.quads * 6 * 2, gfx::Usage::WriteOnly,
                                                  gfx::Format::Index16, gfx::Pool::Managed);
    void* data = nullptr;
    if (block.indexBuffer != nullptr && Succeeded(block.indexBuffer->Lock(0, 0, &data)) &&
        data != nullptr) {
      auto* index = static_cast<std::uint16_t*>(data);
      for (std::uint32_t k = 0; k < block.quads; ++k) {
        // Indices restart at zero in each block because each block has its own vertex buffer. The
        // triangles are 0-1-2 and 2-1-3, sharing the edge between corners 1 and 2. They rely on
        // the corner order that SetQuad writes.
        const auto base = static_cast<std::uint16_t>(4 * k);
        const std::uint16_t quad[6] = {base,
                                       static_cast<std::uint16_t>(base + 1),
                                       static_cast<std::uint16_t>(base + 2),
                                       static_cast<std::uint16_t>(base + 2),
                                       static_cast<std::uint16_t>(base + 1),
                                       static_cast<std::uint16_t>(base + 3)};
        std::copy(std::begin(quad), std::end(quad), index + 6 * k);
      }
      block.indexBuffer->Unlock();
    }
    blocks_.push_back(std::move(block));
  }
}

void QuadBatch::SetTexture(std::shared_ptr<gfx::Texture> texture) { texture_ = std::move(texture); }

// The axes are half extents, so the quad spans twice x and twice y around the centre. With y
// pointing down the screen, the corners are bottom left, top left, bottom right and top right;
// SetQuadTexCoords uses the same order. An index past the capacity is ignored.
void QuadBatch::SetQuad(std::uint32_t index, D3DXVECTOR3 c, D3DXVECTOR3 x, D3DXVECTOR3 y) {
  if (index >= capacity) return;
  Vertex* v = &vertices[static_cast<std::size_t>(index) * 4];
  const D3DXVECTOR3 p[4] = {c - x + y, c - x - y, c + x + y, c + x - y};
  for (int i = 0; i < 4; ++i) {
    v[i].x = p[i].x;
    v[i].y = p[i].y;
    v[i].z = p[i].z;
    // The positions are already in screen space, and an rhw of 1 leaves them without perspective.
    v[i].rhw = 1.0f;
  }
}

void QuadBatch::SetQuadColor(std::uint32_t index, D3DCOLOR colour) {
  if (index >= capacity) return;
  for (int i = 0; i < 4; ++i) vertices[static_cast<std::size_t>(index) * 4 + i].colour = colour;
}

void QuadBatch::SetQuadTexCoords(std::uint32_t index, float left, float right, float top,
                                 float bottom) {
  if (index >= capacity) return;
  Vertex* v = &vertices[static_cast<std::size_t>(index) * 4];
  v[0].u = left, v[0].v = bottom;
  v[1].u = left, v[1].v = top;
  v[2].u = right, v[2].v = bottom;
  v[3].u = right, v[3].v = top;
}

void QuadBatch::Draw(gfx::Device& device) {
  std::size_t first = 0;
  for (Block& block : blocks_) {
    const std::size_t count = static_cast<std::size_t>(block.quads) * 4;
    void* data = nullptr;
    if (block.vertexBuffer != nullptr && Succeeded(block.vertexBuffer->Lock(0, 0, &data)) &&
        data != nullptr) {
      std::copy_n(vertices.begin() + static_cast<std::ptrdiff_t>(first), count,
                  static_cast<Vertex*>(data));
      block.vertexBuffer->Unlock();
    }
    // Advances even when the lock failed or a buffer is absent, so the following blocks still copy
    // their own quads.
    first += count;
    if (block.vertexBuffer == nullptr || block.indexBuffer == nullptr) continue;
    device.SetTexture(0, texture_);
    device.SetIndices(block.indexBuffer);
    device.SetVertexShader(nullptr);
    device.SetFVF(gfx::FVF::XYZRHW | gfx::FVF::Diffuse | gfx::FVF::Tex1);
    device.SetStreamSource(0, block.vertexBuffer, 0, sizeof(Vertex));
    device.DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0,
                                static_cast<std::uint32_t>(count), 0, block.quads * 2);
  }
}

// Drops only the device buffers. The capacity, the CPU vertices and the texture stay, and Resize
// is needed before anything is drawn again.
void QuadBatch::Release() { blocks_.clear(); }

// ---------------------------------------------------------------------------
// GlyphRain

GlyphRain::GlyphRain(const Settings& s, std::uint32_t sceneWidth_, std::uint32_t sceneHeight_)
    : columnCount(sceneWidth_ / std::max(s.cellSize, 1u) + 1),
      rowCount(sceneHeight_ / std::max(s.cellSize, 1u) + 1),
      glyphCount(std::max(s.glyphCount, 2u)),
      density(s.density),
      spinnerCount(s.spinnerCount),
      glimmer(s.glimmer != 0),
      fixedStart(s.rainMode != 0),
      randomStart(s.rainMode != 1) {
  cells.assign(static_cast<std::size_t>(columnCount) * rowCount, 0);
  columns.assign(columnCount, Column{});
  PickSpinners();
}

// Returns N for a one in N chance per idle column and step, so a larger density gives a smaller
// number. A density of 20 gives 25. The result is at least 1, as SpawnDrops divides by it.
int GlyphRain::DensityChance(std::uint32_t d) {
  if (d < 10) return 85;
  if (d < 15) return 60;
  if (d < 20) return 45;
  if (d < 25) return 25;
  if (d < 30) return 20;
  if (d < 35) return 15;
  if (d < 45) return 10;
  if (d < 50) return 8;
  if (d < 55) return 7;
  if (d <= 64) return 5;
  if (d < 80) return 3;
  if (d < 90) return 2;
  return 1;
}

std::uint32_t GlyphRain::SpinnerPicks(std::uint32_t spinnerCount) {
  // Yields one less than the count, with 0 and 1 both giving none: 50 gives 49. Huge counts stop
  // at kMaxSpinnerPicks.
  return std::min(spinnerCount, kMaxSpinnerPicks + 1) - std::min(spinnerCount, 1u);
}

void GlyphRain::SkipSpinners(std::uint32_t spinnerCount) {
  // Must take as many numbers as PickSpinners does, one for the column and one for the row of each
  // pick. Otherwise the rain built afterwards would start elsewhere in the sequence.
  for (std::uint32_t i = SpinnerPicks(spinnerCount); i > 0; --i) {
    crt::rand();
    crt::rand();
  }
}

// Old marks are removed first, so the spinners move instead of piling up. The same cell can be
// drawn twice, which leaves fewer spinners than picks.
void GlyphRain::PickSpinners() {
  for (std::uint32_t& cell : cells) cell &= ~kSpinner;
  for (std::uint32_t i = SpinnerPicks(spinnerCount); i > 0; --i) {
    const std::uint32_t column = Rand() % columnCount;
    const std::uint32_t row = Rand() % rowCount;
    Cell(column, row) |= kSpinner;
  }
}

// Writes a glyph, or a blank for 0, into one column. A row of 0 or more is written in place and
// gets a counter of 1 or 2, so a new glyph glows briefly. A negative row shifts the whole column
// down by one and writes at the top with no glow. Rows below the grid are ignored, which lets a
// drop run off the bottom.
void GlyphRain::Place(std::int32_t row, std::uint32_t glyph, std::uint32_t column) {
  if (row >= static_cast<std::int32_t>(rowCount)) return;
  const bool scrolling = row < 0;
  if (scrolling) {
    // Goes from the bottom up so that each cell reads its upper neighbour before that one is
    // overwritten.
    for (std::uint32_t r = rowCount - 1; r >= 1; --r) {
      std::uint32_t& cell = Cell(column, r);
      const std::uint32_t above = Cell(column, r - 1);
      if (fadeTrails && Glyph(cell) != 0 && Glyph(above) == 0) {
        // A lit cell under an empty one is the end of a trail. It keeps its glyph with a counter
        // of -1, so NextVisibleCell reports it once as fading and then blanks it.
        cell = WithCounter(cell, -1);
      } else {
        // Only the glyph and counter in the low 16 bits move down. The spinner mark belongs to the
        // grid position and stays.
        cell = (cell & ~0xFFFFu) | (above & 0xFFFFu);
      }
      cell |= kChanged;
    }
    row = 0;
  }
  std::uint32_t& target = Cell(column, static_cast<std::uint32_t>(row));
  target = (target & ~0xFFu) | (glyph & 0xFF) | kChanged;
  if (glyph != 0) target = WithCounter(target, scrolling ? 0 : 1 + static_cast<int>(Rand() & 1));
}

// Advances each column by one cell unless it is waiting. A column whose drop has run out goes on
// placing blanks, which erases what lies in its path. With stop set, blanks replace new glyphs
// while the drops still count down.
void GlyphRain::StepColumns(bool stop) {
  for (std::uint32_t i = 0; i < columnCount; ++i) {
    Column& c = columns[i];
    if (c.delay > 0) {
      --c.delay;
    } else {
      if (c.remaining <= 0) {
        Place(c.position, 0, i);
      } else {
        Place(c.position, stop ? 0 : Rand() % glyphCount + 1, i);
        --c.remaining;
      }
      // A position of -1 is kept, so a scrolling column goes on scrolling.
      if (c.position >= 0) ++c.position;
    }
    // About one step in ten the column gets a new pause of 0 to 8 steps, which makes the columns
    // fall unevenly.
    if (Rand() % 10 == 0) c.delay = static_cast<std::int32_t>(Rand() % 5 + Rand() % 5);
  }
}

void GlyphRain::SpawnDrops() {
  if (glimmer) {
    const std::uint32_t range = std::max(columnCount / 2 * 10, 1u);
    // With 41 columns the range is 200, so n runs from -1 to 18, and values below 1 light nothing.
    // A chosen cell has to hold a settled glyph; it then glows for up to 19 steps.
    const int n = static_cast<int>(Rand() % range) / 10 - 1;
    for (int k = 0; k < n; ++k) {
      const std::uint32_t column = Rand() % columnCount;
      const std::uint32_t row = Rand() % rowCount;
      std::uint32_t& cell = Cell(column, row);
      if (Glyph(cell) != 0 && Counter(cell) == 0)
        cell = WithCounter(cell, static_cast<int>(Rand() % 20)) | kChanged;
    }
  }
  const auto chance = static_cast<std::uint32_t>(DensityChance(density));
  for (Column& c : columns) {
    if (c.remaining > 0) continue;
    if (Rand() % chance != 0) continue;
    // A started drop is 3 to rowCount + 2 glyphs long.
    c.remaining = static_cast<std::int32_t>(Rand() % rowCount + 3);
    c.delay = static_cast<std::int32_t>(Rand() % 5 + Rand() % 5);
    // Three out of four starts become erasers: they keep the new delay and position but place only
    // blanks. At density 20 an idle column therefore begins a visible drop about once in 100
    // steps.
    if (Rand() % 4 != 0) c.remaining = 0;
    bool fromRow = fixedStart && !randomStart;
    if (randomStart && fixedStart) fromRow = (Rand() & 1) != 0;
    // Either starts in the upper half and writes downwards, or takes -1 and scrolls in from the
    // top. With both start flags set, a coin toss decides.
    c.position = fromRow ? static_cast<std::int32_t>(Rand() % std::max(rowCount / 2, 1u)) : -1;
  }
  if (Rand() % 500 == 0) PickSpinners();
}

// Has to run before each pass of NextVisibleCell, which otherwise stays at the end of the grid and
// returns false.
void GlyphRain::ResetWalk() {
  walkColumn = walkRow = 0;
  previousVisibleCount = visibleCount;
  visibleCount = 0;
}

// Returns the next lit cell in row order and ages the cells it passes. The cell is reported as it
// was before ageing, so a fading glyph is seen once more before it goes. A full pass is therefore
// part of the simulation step, and a second pass would age the glyphs twice.
bool GlyphRain::NextVisibleCell(Visible* found) {
  while (walkRow < rowCount) {
    const std::uint32_t column = walkColumn, row = walkRow;
    if (++walkColumn >= columnCount) walkColumn = 0, ++walkRow;
    std::uint32_t& cell = Cell(column, row);
    const bool visible = Glyph(cell) != 0;
    if (visible) {
      ++visibleCount;
      const int counter = Counter(cell);
      found->column = column;
      found->row = row;
      found->glyph = Glyph(cell);
      found->glyphClass = (counter > 0 || (cell & kSpinner) != 0) ? 2 : counter == 0 ? 1 : 0;
    }
    if ((cell & kChanged) != 0) {
      cell &= ~kChanged;
      const int counter = Counter(cell);
      if (counter > 0) {
        // The changed mark is set again while the counter runs, so the next pass visits the cell
        // too. A counter of 2 gives two glowing passes and then a normal glyph.
        cell = WithCounter(cell, counter - 1) | kChanged;
      } else if (counter < 0) {
        cell = WithCounter(cell, counter + 1) | kChanged;
        if (counter + 1 == 0) cell &= ~0xFFu;
      }
      // A lit spinner takes a new glyph number and stays marked as changed, so it is drawn again
      // on the following pass.
      if ((cell & kSpinner) != 0 && Glyph(cell) != 0)
        cell = (cell & ~0xFFu) | (Rand() % glyphCount & 0xFF) | kChanged;
    }
    if (visible) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// DS_MatrixCodeLight

DS_MatrixCodeLight::DS_MatrixCodeLight() : glyphImage(40, kCommonLibraryName) {}

void DS_MatrixCodeLight::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadParam32(ar, cellSize, "cellSize", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, density, "density", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, spinnerCount, "spinnerCount", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, glimmer, "glimmer", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, backgroundMode, "backgroundMode", Primitive32::kULong, ParamStore::kAssign);
  ReadParam32(ar, rainMode, "rainMode", Primitive32::kULong, ParamStore::kAssign);
  ReadColorValue(ar, glyphColor, "glyphColor", Primitive32::kInt, ParamStore::kAssign);
  ReadColorValue(ar, brightColor, "brightColor", Primitive32::kInt, ParamStore::kAssign);
  ReadParam32(ar, opacity, "opacity", Primitive32::kUInt, ParamStore::kSetValue);
  // Records of version 1 have no glyph image, and the link from the constructor stays in use. The
  // fields are read in the order Write stores them, with the base record last.
  if (version >= 2) ReadLink(ar, glyphImage, "glyphImage");
  ReadBaseRecord(ar);
}

void DS_MatrixCodeLight::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, cellSize, "cellSize", Primitive32::kUInt);
  WriteParam32(ar, density, "density", Primitive32::kUInt);
  WriteParam32(ar, spinnerCount, "spinnerCount", Primitive32::kUInt);
  WriteParam32(ar, glimmer, "glimmer", Primitive32::kULong);
  WriteParam32(ar, backgroundMode, "backgroundMode", Primitive32::kULong);
  WriteParam32(ar, rainMode, "rainMode", Primitive32::kULong);
  WriteColorValue(ar, glyphColor, "glyphColor", Primitive32::kInt);
  WriteColorValue(ar, brightColor, "brightColor", Primitive32::kInt);
  WriteParam32(ar, opacity, "opacity", Primitive32::kUInt);
  WriteLink(ar, glyphImage, "glyphImage");
  DS_2D_Light::Write(ar);
  ar.EndRecord();
}

void DS_MatrixCodeLight::NewRain() {
  // A negative scene size becomes zero before the conversion to unsigned.
  auto w = static_cast<std::uint32_t>(std::max(sceneWidth, 0.0f));
  auto h = static_cast<std::uint32_t>(std::max(sceneHeight, 0.0f));
  GlyphRain::Settings s = rainSettings;
  // Bounded: a cell so small that the batch would pass kMaxCells grows.
  while (static_cast<std::uint64_t>(w / s.cellSize + 1) * (h / s.cellSize + 1) > kMaxCells)
    ++s.cellSize;
  // GlyphStep sizes the quads from this value, so it must match the grid that is built. For 1920 x
  // 1080 a cell of 1 grows to 3, giving 641 x 361 cells. The grown size stays until
  // RestoreDeviceObjects reads the parameter again.
  rainSettings.cellSize = s.cellSize;
  rain = GlyphRain(s, w, h);
  // One quad per cell is enough even when the whole grid is lit.
  glyphQuads.Resize(rain.columnCount * rain.rowCount);
}

void DS_MatrixCodeLight::RestoreDeviceObjects() {
  DS_2D_Light::RestoreDeviceObjects();
  Resize(1, 1);
  const LightImage strip = ResolveLightImage(glyphImage);
  // The strip holds its glyphs one below the other, so the count follows from height over width:
  // 32 x 1024 gives 34. An empty image gives 2.
  rainSettings.glyphCount = strip.height / std::max(strip.width, 1u) + 2;
  glyphQuads.SetTexture(strip.texture);
  // A new rain follows each of the five settings, and each picks its
  // spinners from the random sequence. Only the last one is kept, so the
  // first four draw their spinners' numbers without being built.
  rainSettings.cellSize = std::max(cellSize.value, 1u);
  // The position of each call matters. The first two use the spinner count from before this
  // restore, the last two the new one. Going from 10 to 50 spinners skips 18, 18, 98 and 98
  // numbers.
  GlyphRain::SkipSpinners(rainSettings.spinnerCount);
  rainSettings.density = std::clamp(density.value, 1u, 100u);
  GlyphRain::SkipSpinners(rainSettings.spinnerCount);
  rainSettings.spinnerCount = spinnerCount.value;
  GlyphRain::SkipSpinners(rainSettings.spinnerCount);
  rainSettings.glimmer = glimmer.value;
  GlyphRain::SkipSpinners(rainSettings.spinnerCount);
  rainSettings.rainMode = rainMode.value;
  NewRain();
  BuildLuminanceMap();
}

void DS_MatrixCodeLight::InitDeviceObjects() {
  DS_2D_Light::InitDeviceObjects();
  if (gfx::Device* device = GetCurrentDevice(); device != nullptr) {
    // Multiplies the texture by the vertex colour and alpha, which is how the glyph colour and
    // opacity reach the screen.
    device->SetTextureStageState(0, gfx::TextureStageState::ColorOp,
                                 static_cast<std::uint32_t>(gfx::TextureOp::Modulate));
    device->SetTextureStageState(0, gfx::TextureStageState::AlphaOp,
                                 static_cast<std::uint32_t>(gfx::TextureOp::Modulate));
  }
}

// The batch's buffers are in the managed pool, which Direct3D 9 keeps across a device reset, so
// only the base class has work here.
void DS_MatrixCodeLight::InvalidateDeviceObjects() { DS_2D_Light::InvalidateDeviceObjects(); }

void DS_MatrixCodeLight::DrawAlphaTextured(MeshGeometry* geometry,
                                           std::shared_ptr<gfx::Texture> texture) {
  DS_2D_Light::DrawAlphaTextured(geometry, std::move(texture));
  // Comes after the base call so that modulated alpha is the setting left in force.
  if (gfx::Device* device = GetCurrentDevice(); device != nullptr)
    device->SetTextureStageState(0, gfx::TextureStageState::AlphaOp,
                                 static_cast<std::uint32_t>(gfx::TextureOp::Modulate));
}

void DS_MatrixCodeLight::SetPictureMode(std::uint32_t mode) {
  DS_2D_Light::SetPictureMode(mode);
  NewRain();
}

void DS_MatrixCodeLight::OnPictureChanged() {
  // The picture is loaded first because the luminance map is sampled from its source texture.
  LoadPicture();
  Resize(width, height);
  BuildLuminanceMap();
  NewRain();
}

void DS_MatrixCodeLight::BeginOffscreen(RenderTargetPair& target, std::uint32_t mode) {
  DS_2D_Light::BeginOffscreen(target, mode);
  std::uint32_t bbw = 0, bbh = 0;
  if (gfx::Device* device = GetCurrentDevice(); device != nullptr) {
    if (auto backBuffer = device->GetBackBuffer(); backBuffer != nullptr) {
      bbw = backBuffer->GetDesc().width;
      bbh = backBuffer->GetDesc().height;
    }
  }
  // Glyph quads shrink or grow with the target: a target 960 wide against a back buffer of 1920
  // gives 0.5. Without a back buffer the scale is 1, and EndOffscreen restores 1.
  offscreenScaleX = bbw != 0 ? static_cast<float>(target.width()) / static_cast<float>(bbw) : 1.0f;
  offscreenScaleY = bbh != 0 ? static_cast<float>(target.height()) / static_cast<float>(bbh) : 1.0f;
}

void DS_MatrixCodeLight::EndOffscreen() {
  DS_2D_Light::EndOffscreen();
  offscreenScaleX = offscreenScaleY = 1.0f;
}

void DS_MatrixCodeLight::BuildLuminanceMap() {
  if (backgroundMode.value == 0) {
    luminanceMap.clear();
    return;
  }
  // Modes other than 0 and 1 leave an existing map as it is.
  if (backgroundMode.value != 1) return;
  // Without a readable picture every glyph keeps the full opacity.
  luminanceMap.assign(kLuminanceSize * kLuminanceSize, 1.0f);
  const std::shared_ptr<gfx::Texture>& picture = pictureQuad.sourceTexture;
  if (picture == nullptr) return;
  const gfx::Format format = picture->Format();
  // The sampling below expects four bytes per texel in the order blue, green, red, so other
  // formats keep the map filled with 1.
  if (format != gfx::Format::A8R8G8B8 && format != gfx::Format::X8R8G8B8) return;
  const std::uint32_t w = picture->Width(), h = picture->Height();
  const gfx::LockedRect rect = picture->LockRect(0, gfx::Lock::ReadOnly);
  if (rect.bits == nullptr || w == 0 || h == 0) return;
  // Each texel of the map averages its share of the picture (at most 4 x 4
  // samples, enough for a brightness).
  for (std::uint32_t my = 0; my < kLuminanceSize; ++my) {
    for (std::uint32_t mx = 0; mx < kLuminanceSize; ++mx) {
      float sum = 0.0f;
      int samples = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          // Samples sit at the centres of a 4 x 4 division of the map texel. For a picture 1024
          // wide, map column 0 reads picture columns 0 to 3; a smaller picture has texels read
          // more than once.
          const auto px =
              static_cast<std::uint32_t>((mx + (sx + 0.5f) / 4.0f) * w / kLuminanceSize);
          const auto py =
              static_cast<std::uint32_t>((my + (sy + 0.5f) / 4.0f) * h / kLuminanceSize);
          const std::uint8_t* texel =
              static_cast<const std::uint8_t*>(rect.bits) +
              static_cast<std::ptrdiff_t>(std::min(py, h - 1)) * rect.pitch +
              std::min(px, w - 1) * 4;
          sum +=
              0.299f * texel[2] / 255.0f + 0.587f * texel[1] / 255.0f + 0.114f * texel[0] / 255.0f;
          ++samples;
        }
      }
      luminanceMap[static_cast<std::size_t>(my) * kLuminanceSize + mx] = sum / samples;
    }
  }
  picture->UnlockRect(0);
}

// Only stores the time. The base update and the rain step wait for RenderPicture, so the rain
// moves once per drawn picture, whatever time has passed.
void DS_MatrixCodeLight::Update(float t) { time = t; }

void DS_MatrixCodeLight::GlyphStep(float t) {
  DS_2D_Light::Update(t);
  const PicturePlacement& placement = PublishedPlacement();
  // The placement corners follow the batch's order: 0 bottom left, 1 top left, 2 bottom right.
  const float left = placement.quad[1].x, top = placement.quad[1].y;
  const float fitWidth = placement.quad[2].x - placement.quad[0].x;
  const float fitHeight = placement.quad[0].y - placement.quad[1].y;
  const float sw = std::max(sceneWidth, 1.0f), sh = std::max(sceneHeight, 1.0f);
  // These are half screen pixels per scene pixel, which makes hx and hy half a cell. A scene of
  // 1920 shown 960 wide gives sx 0.25; a cell of 16 then has hx 4, and column 3 is centred 28
  // pixels from the left.
  const float sx = fitWidth * 0.5f / sw, sy = fitHeight * 0.5f / sh;
  const auto cell = static_cast<float>(rainSettings.cellSize);
  const float hx = cell * sx * offscreenScaleX, hy = cell * sy * offscreenScaleY;

  // Read before ResetWalk clears the count. When the last pass found every cell lit, this step
  // places blanks instead of glyphs.
  const bool stop = rain.visibleCount >= glyphQuads.capacity;
  rain.ResetWalk();
  rain.StepColumns(stop);
  rain.SpawnDrops();

  const BackgroundView& view = CurrentBackgroundView();
  float kx = 1, ky = 1, tx = 0, ty = 0;
  if (view.pictureMode == PictureMode::kComposition) {
    kx = view.inverseZoom.x != 0 ? 1.0f / view.inverseZoom.x : 1.0f;
    ky = view.inverseZoom.y != 0 ? 1.0f / view.inverseZoom.y : 1.0f;
    tx = view.zoomOffset.x;
    ty = view.zoomOffset.y;
  } else {
    const D3DXMATRIX n = view.extraTransform * view.cameraTransform * view.zoomTransform;
    kx = n.m[0][0];
    ky = n.m[1][1];
    // The translation is divided by the scale because the centre below multiplies it by the scale
    // again.
    tx = kx != 0 ? n.m[3][0] / kx : 0.0f;
    ty = ky != 0 ? n.m[3][1] / ky : 0.0f;
  }
  const float full = opacity.scaled;
  const D3DCOLOR normal = ToRgb(glyphColor.value), bright = ToRgb(brightColor.value);
  const float g = static_cast<float>(rain.glyphCount);
  // Runs over the whole capacity, so the pass reaches the end of the grid and leftover quads from
  // the last step are overwritten. Quads without a cell get alpha 0 and stay invisible.
  for (std::uint32_t i = 0; i < glyphQuads.capacity; ++i) {
    GlyphRain::Visible v;
    const bool found = rain.NextVisibleCell(&v);
    const float x = left + hx + static_cast<float>(v.column) * 2 * hx;
    const float y = top + hy + static_cast<float>(v.row) * 2 * hy;
    const D3DXVECTOR3 centre{(x - left) * kx + left + tx * 2 * sx * kx,
                             (y - top) * ky + top + ty * 2 * sy * ky, 0};
    glyphQuads.SetQuad(i, centre, D3DXVECTOR3{hx * kx, 0, 0}, D3DXVECTOR3{0, hy * ky, 0});
    float a = v.glyphClass == 0 ? full * 0.5f : full;
    // The picture's brightness replaces the halved opacity of fading glyphs as well, while glowing
    // glyphs and spinners keep the full opacity. Row 10 of 31 reads map row 82.
    if (backgroundMode.value == 1 && v.glyphClass != 2 && !luminanceMap.empty()) {
      const std::uint32_t my = v.row * kLuminanceSize / rain.rowCount;
      const std::uint32_t mx = v.column * kLuminanceSize / rain.columnCount;
      a = luminanceMap[static_cast<std::size_t>(my) * kLuminanceSize + mx] * full;
    }
    const auto alpha = found ? static_cast<std::uint32_t>(std::clamp(a, 0.0f, 1.0f) * 255.0f) : 0u;
    glyphQuads.SetQuadColor(i, (alpha << 24) | (v.glyphClass == 2 ? bright : normal));
    // The strip is cut into as many rows as there are glyph numbers.
    const float index = static_cast<float>((std::max(v.glyph, 1u) - 1) % rain.glyphCount);
    // Glyph numbers start at 1 because 0 means an empty cell. Glyph 5 of 34 shows the strip from
    // 4/34 to 5/34.
    glyphQuads.SetQuadTexCoords(i, 0, 1, index / g, (index + 1) / g);
  }
}

void DS_MatrixCodeLight::RenderPicture(bool overlay) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  // Comes before the picture is drawn because it also runs the base class's Update for this time.
  GlyphStep(time);
  if (backgroundMode.value == 0) {
    DS_2D_Light::RenderPicture(overlay);
  } else if (backgroundMode.value == 1) {
    // Other modes neither draw the picture nor clear, so the glyphs go over what the target
    // already holds.
    device->Clear(gfx::ClearFlags::Target, 0x00000000u, 1.0f, 0);
  }
  device->SetTextureStageState(0, gfx::TextureStageState::ColorOp,
                               static_cast<std::uint32_t>(gfx::TextureOp::Modulate));
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  glyphQuads.Draw(*device);
  device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 0);
}

}  // namespace vistrello
