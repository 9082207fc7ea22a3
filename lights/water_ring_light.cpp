/*
 * Simulates a water surface as a grid of heights and velocities and draws it as a lit triangle
 * strip textured with the picture. ApplyParameters and ResizeGrid turn the stored percentages into
 * constants and a grid; after that, each Update may add a drop, advances the waves and rebuilds
 * the vertices, and DrawWater submits them. In mode 1 the layers are drawn first and the water is
 * laid over the composed result in RenderBackground; in other modes RenderPicture draws the water
 * directly. Lighting stays switched on between draws, so the layer drawing overrides switch it off
 * around the base calls. The GPU buffers belong to the grid and may be null, in which case the
 * simulation still runs but nothing is drawn.
 */
#include "lights/water_ring_light.h"

#include <algorithm>
#include <cmath>

#include "params/param_io.h"
#include "params/random.h"
#include "render/current_device.h"

namespace vistrello {

namespace {

std::uint32_t U(auto e) { return static_cast<std::uint32_t>(e); }

// A zero vector comes back unchanged, which avoids dividing by zero.
D3DXVECTOR3 Normalised(D3DXVECTOR3 v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return length > 0 ? D3DXVECTOR3{v.x / length, v.y / length, v.z / length} : v;
}

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Clears the lowest bit, so 129 becomes 128 and 1 becomes 0; callers apply their own minimum
// afterwards.
std::uint32_t EvenDown(std::uint32_t n) { return n & ~1u; }

// Must describe RippleGrid::Vertex byte for byte: position 12, normal 12, colour 4 and one texture
// coordinate pair 8, together 36. Changing one without the other misreads the whole vertex stream.
constexpr std::uint32_t kFvf =
    gfx::FVF::XYZ | gfx::FVF::Normal | gfx::FVF::Diffuse | gfx::FVF::Tex1;

}  // namespace

// Built once, on the first call, then shared by all grids.
const std::array<RefractionEntry, 256>& RefractionTable() {
  static const std::array<RefractionEntry, 256> table = [] {
    std::array<RefractionEntry, 256> t{};
    for (int i = 0; i < 256; ++i) {
      // Snell's law for water: a is the cosine of the incoming angle, b its sine, c the refracted
      // sine and d the refracted cosine. The index stops at 255, so a stays below 1 and b never
      // reaches 0; an entry for a = 1 would divide 0 by 0 below.
      const double a = i / 256.0, b = std::sin(std::acos(a)), c = b / 1.333,
                   d = std::cos(std::asin(c));
      // Since b / c is 1.333, BuildVertices can form the refracted ray as scale * (bend * normal +
      // view) without any trigonometry per vertex. The negative scale, about -0.75, turns the
      // vector from pointing at the eye to pointing into the water.
      t[i].bend = static_cast<float>(b / c * d - a);
      t[i].scale = static_cast<float>(-c / b);
      // The alpha byte grows steeply towards grazing views: entry 0 gives 253, entry 128 gives 31
      // and entry 255 gives 0. Red, green and blue stay 0.
      const std::uint32_t cube = static_cast<std::uint32_t>(255 - i) * (255 - i) * (255 - i);
      t[i].colour = ((cube >> 16) & 0xFF) << 24;
    }
    return t;
  }();
  return table;
}

// ---------------------------------------------------------------------------
// RippleGrid

void RippleGrid::Resize(float a, float b, float r, float k) {
  const auto c0 = static_cast<std::uint32_t>(std::max(std::trunc(k * 128.0f), 0.0f));
  std::uint32_t newColumns = std::max(EvenDown(c0), 4u);
  // Scaling by b / a keeps the cells about square when r is 1; a surface 60 wide and 30 high gets
  // 128 columns and 64 rows.
  const float rowsWanted = std::trunc(static_cast<float>(c0) * (b / a) * r);
  // The inner clamp comes before the cast because converting an out-of-range float to an integer
  // is undefined. The outer limit of 16384 rows guarantees that at least 4 columns still fit
  // within kMaxCells.
  std::uint32_t newRows = std::clamp(
      EvenDown(static_cast<std::uint32_t>(std::clamp(rowsWanted, 0.0f, float{kMaxCells}))), 4u,
      kMaxCells / 4);
  // Indices are 16 bits wide, so no more than 65536 vertices can be addressed. Rows win over
  // columns here: a wanted 384 x 384 keeps its 384 rows and drops to 170 columns, 65280 cells.
  if (static_cast<std::uint64_t>(newColumns) * newRows > kMaxCells)
    newColumns = std::max(EvenDown(kMaxCells / newRows), 4u);
  width = a, height = b, invWidth = 1 / a, invHeight = 1 / b;
  columns = newColumns, rows = newRows;
  cellCount = columns * rows;
  indexCount = 2 * cellCount;
  cells.assign(cellCount, Cell{});
  // One strip row pair after the other, joined by degenerate triangles; the
  // unused tail repeats the last index (more degenerate triangles).
  indices.clear();
  // Each row pair takes two indices per column and each join two more. For 128 x 128 that is 32512
  // + 252 = 32764, leaving 4 to pad up to 32768. The total passes two per cell when rows exceed
  // columns by more than 2.
  indices.reserve(indexCount);
  for (std::uint32_t j = 0; j + 1 < rows; ++j) {
    // Repeats the first vertex of this pair; together with the repeated last vertex of the pair
    // before, it forms the zero-area join. Two extra indices per join keep the winding the same in
    // each row pair.
    if (j > 0) indices.push_back(static_cast<std::uint16_t>(j * columns));
    for (std::uint32_t i = 0; i < columns; ++i) {
      indices.push_back(static_cast<std::uint16_t>(j * columns + i));
      indices.push_back(static_cast<std::uint16_t>((j + 1) * columns + i));
    }
    if (j + 2 < rows)
      indices.push_back(static_cast<std::uint16_t>((j + 1) * columns + columns - 1));
  }
  // Very large grids need a few more joins than two indices per cell.
  indexCount = std::max<std::uint32_t>(indexCount, static_cast<std::uint32_t>(indices.size()));
  while (indices.size() < indexCount) indices.push_back(indices.back());
  vertices.assign(cellCount, Vertex{});
  CreateBuffers();
}

// Without a device both buffers stay null, which DrawWater and BuildVertices check for. The
// indices are uploaded here once per grid size, while the vertex buffer is left for BuildVertices
// to fill.
void RippleGrid::CreateBuffers() {
  ReleaseBuffers();
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  vertexBuffer = device->CreateVertexBuffer(cellCount * sizeof(Vertex),
                                            gfx::Usage::Dynamic | gfx::Usage::WriteOnly, kFvf,
                                            gfx::Pool::Default);
  indexBuffer = device->CreateIndexBuffer(indexCount * 2, gfx::Usage::WriteOnly,
                                          gfx::Format::Index16, gfx::Pool::Default);
  void* data = nullptr;
  if (indexBuffer != nullptr && Succeeded(indexBuffer->Lock(0, 0, &data)) && data != nullptr) {
    std::copy(indices.begin(), indices.end(), static_cast<std::uint16_t*>(data));
    indexBuffer->Unlock();
  }
}

// Default-pool resources must be gone before a Direct3D device can be reset. The cells and CPU
// arrays are kept.
void RippleGrid::ReleaseBuffers() {
  vertexBuffer.reset();
  indexBuffer.reset();
}

void RippleGrid::Drop() {
  // Picks an interior cell, from 1 to columns - 2, so all eight neighbours exist. This relies on
  // the minimum of 4 columns and rows set by Resize; with 2 the modulo would divide by zero.
  const std::uint32_t x = static_cast<std::uint32_t>(crt::rand()) % (columns - 2) + 1;
  const std::uint32_t y = static_cast<std::uint32_t>(crt::rand()) % (rows - 2) + 1;
  // The weights add up to 1 (0.25 + 4 x 0.125 + 4 x 0.0625), so a drop takes dropStrength in total
  // from the velocities, spread over 3 x 3 cells.
  At(x, y).velocity -= dropStrength * 0.25f;
  for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
    At(x + dx, y + dy).velocity -= dropStrength * 0.125f;
  for (const auto& [dx, dy] : {std::pair{-1, -1}, {1, -1}, {-1, 1}, {1, 1}})
    At(x + dx, y + dy).velocity -= dropStrength * 0.0625f;
}

void RippleGrid::Step() {
  // Four fixed substeps per call, independent of elapsed time: waves travel faster on screen if
  // Update is called more often.
  for (int sub = 0; sub < 4; ++sub) {
    mean = 0;
    for (std::uint32_t j = 0; j < rows; ++j) {
      for (std::uint32_t i = 0; i < columns; ++i) {
        Cell& c = At(i, j);
        if (i == 0 || j == 0 || i + 1 == columns || j + 1 == rows) {
          // Pinned border cells are what makes the rings reflect. Any share of a drop that fell on
          // the border is lost here.
          c.height = c.velocity = 0;
        } else {
          const float edges =
              At(i - 1, j).height + At(i + 1, j).height + At(i, j - 1).height + At(i, j + 1).height;
          const float corners = At(i - 1, j - 1).height + At(i + 1, j - 1).height +
                                At(i - 1, j + 1).height + At(i + 1, j + 1).height;
          // A weighted average of the eight neighbours (4/6 + 4/12 = 1), so a level surface feels
          // no pull. A lone cell at height 1 among zeros gets target 0 and a velocity of -0.25.
          const float target = edges / 6 + corners / 12;
          // Interior heights are not written until the second pass, so the result does not depend
          // on the order in which interior cells are visited.
          c.velocity = (target - c.height) * 0.25f + c.velocity * damping;
        }
        mean += c.velocity + c.height;
      }
    }
    mean /= static_cast<float>(cellCount);
    // Subtracting the mean keeps the water level from drifting. At flow 1 it is the exact average
    // of the new heights; at other flows it is an approximation.
    for (Cell& c : cells) c.height = c.height + c.velocity * flow - mean;
  }
}

// For each grid point, follows the view ray through the surface to the floor and stores where it
// lands as the texture coordinate. Needs the vertices array sized by Resize.
void RippleGrid::BuildVertices(const D3DXVECTOR3& eye) {
  const auto& table = RefractionTable();
  // Shrinks the texture coordinates slightly as the pool gets deeper: depth 0.2 gives 0.99. At
  // depth 0 both the shrink and the ray offset vanish, and the picture appears undistorted.
  const float f = 1.0f - 0.05f * depth;
  const auto h = [&](std::uint32_t i, std::uint32_t j) {
    // Callers pass i - 1 or j - 1, which wraps round for 0; adding the size before the modulo
    // brings it back to the last column or row. Edge normals therefore sample the opposite border.
    return At((i + columns) % columns, (j + rows) % rows).height;
  };
  for (std::uint32_t j = 0; j < rows; ++j) {
    for (std::uint32_t i = 0; i < columns; ++i) {
      Vertex& vertex = vertices[static_cast<std::size_t>(j) * columns + i];
      const D3DXVECTOR3 p{-width / 2 + static_cast<float>(i) * width / (columns - 1),
                          At(i, j).height,
                          -height / 2 + static_cast<float>(j) * height / (rows - 1)};
      float l = 0, r = 0, a = 0, b = 0;
      for (int d = -1; d <= 1; ++d) {
        l += h(i - 1, j + d);
        r += h(i + 1, j + d);
        a += h(i + d, j - 1);
        b += h(i + d, j + 1);
      }
      // The slope comes from the difference between the three heights on either side, in x and in
      // z. Level water gives (0, 1, 0).
      const D3DXVECTOR3 n = Normalised({l - r, 1.0f, a - b});
      const D3DXVECTOR3 view = Normalised({eye.x - p.x, eye.y - p.y, eye.z - p.z});
      // A surface turned away from the eye reads the first entry.
      const long index = std::clamp(std::lround(255.0f * Dot(view, n)), 0L, 255L);
      const RefractionEntry& e = table[static_cast<std::size_t>(index)];
      const D3DXVECTOR3 t{e.scale * (e.bend * n.x + view.x), e.scale * (e.bend * n.y + view.y),
                          e.scale * (e.bend * n.z + view.z)};
      // The floor is a sphere of radius 35 (1225 = 35 x 35) centred 20 above the resting surface;
      // q is the vertex relative to that centre.
      const D3DXVECTOR3 q{p.x, p.y - 20.0f, p.z};
      const float bq = 2 * Dot(t, q), cq = Dot(q, q) - 1225.0f;
      // The ray is close to unit length, so the quadratic's leading factor is taken as 1. The
      // clamp keeps the square root real when a ray misses the sphere.
      const float discriminant = std::max(bq * bq - 4 * cq, 0.0f);
      // The larger root is where the ray leaves the sphere. Straight down from the middle, bq = 40
      // and cq = -825, so the root is (70 - 40) / 2 = 15; depth 0.2 scales that to 3.
      const float s = (std::sqrt(discriminant) - bq) * 0.5f * depth;
      vertex.position = p;
      vertex.normal = n;
      vertex.colour = e.colour;
      vertex.u = f * invWidth * (p.x + s * t.x) + 0.5f;
      vertex.v = f * invHeight * (p.z + s * t.z) + 0.5f;
    }
  }
  void* data = nullptr;
  // Discard drops the old contents, so the whole buffer must be written each time, as the copy
  // below does.
  if (vertexBuffer != nullptr && Succeeded(vertexBuffer->Lock(0, 0, &data, gfx::Lock::Discard)) &&
      data != nullptr) {
    std::copy(vertices.begin(), vertices.end(), static_cast<Vertex*>(data));
    vertexBuffer->Unlock();
  }
}

// ---------------------------------------------------------------------------
// DS_WaterRingLight

DS_WaterRingLight::DS_WaterRingLight()
    : world(IdentityMatrix()),
      poolCamera(IdentityMatrix()),
      poolView(IdentityMatrix()),
      poolProjection(IdentityMatrix()) {
  light.type = gfx::LightType::Directional;
  light.diffuse = {1, 1, 1, 1};
  light.specular = {1, 1, 1, 0};
  light.direction = {0.5f, -1.0f, 1.0f};
}

// Reads fields in the order Write emits them. Records below version 2 hold just the mode and the
// base part, leaving the other parameters at their current values. A new field needs a higher
// kVersion and its own version check.
void DS_WaterRingLight::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  if (version >= 2) {
    ReadParam32(ar, flowPercent, "flowPercent", Primitive32::kUInt, ParamStore::kAssign);
    ReadParam32(ar, rowsPercent, "rowsPercent", Primitive32::kUInt, ParamStore::kAssign);
    ReadParam32(ar, densityPercent, "densityPercent", Primitive32::kUInt, ParamStore::kAssign);
    ReadParam32(ar, dropPercent, "dropPercent", Primitive32::kUInt, ParamStore::kAssign);
    ReadParam32(ar, calmness, "calmness", Primitive32::kUInt, ParamStore::kAssign);
    ReadParam32(ar, depthPercent, "depthPercent", Primitive32::kUInt, ParamStore::kAssign);
    ReadParam32(ar, dropRate, "dropRate", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, specularLevel, "specularLevel", Primitive32::kUInt, ParamStore::kSetValue);
    ReadParam32(ar, specularPower, "specularPower", Primitive32::kUInt, ParamStore::kSetValue);
  }
  ReadParam32(ar, mode, "mode", Primitive32::kULong, ParamStore::kAssign);
  ReadBaseRecord(ar);
}

void DS_WaterRingLight::Write(DS_IOF_Virtual& ar) const {
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, flowPercent, "flowPercent", Primitive32::kUInt);
  WriteParam32(ar, rowsPercent, "rowsPercent", Primitive32::kUInt);
  WriteParam32(ar, densityPercent, "densityPercent", Primitive32::kUInt);
  WriteParam32(ar, dropPercent, "dropPercent", Primitive32::kUInt);
  WriteParam32(ar, calmness, "calmness", Primitive32::kUInt);
  WriteParam32(ar, depthPercent, "depthPercent", Primitive32::kUInt);
  WriteParam32(ar, dropRate, "dropRate", Primitive32::kUInt);
  WriteParam32(ar, specularLevel, "specularLevel", Primitive32::kUInt);
  WriteParam32(ar, specularPower, "specularPower", Primitive32::kUInt);
  WriteParam32(ar, mode, "mode", Primitive32::kULong);
  DS_2D_Light::Write(ar);
  ar.EndRecord();
}

// Two linear pieces: 0 gives 0.9, 49 about 0.988, 50 gives 0.99 and 100 gives 0.999. From 106 on
// the result passes 1, so callers must bound it as ApplyParameters does.
float DS_WaterRingLight::DampingFor(unsigned v) {
  if (v > 49) return 0.99f + static_cast<float>(static_cast<int>(v) - 50) * 0.009f * 0.02f;
  return 0.9f + static_cast<float>(v) * 0.09f * 0.02f;
}

// Changes the constants without touching cells or buffers, so running waves survive. With the
// default settings dropStrength is 0.45, damping 0.99 and depth 0.2.
void DS_WaterRingLight::ApplyParameters() {
  grid.flow = 1.0f + 0.02f * static_cast<float>(flowPercent.value);
  grid.dropStrength = 0.1f + 0.01f * static_cast<float>(dropPercent.value) * 0.7f;
  // Above 1 the waves would grow without end; calmness is bounded there.
  grid.damping = std::min(DampingFor(calmness.value), 0.9999f);
  grid.depth = 0.01f * static_cast<float>(depthPercent.value);
}

void DS_WaterRingLight::ResizeGrid() {
  const float s = pictureQuad.textureScale > 0 ? pictureQuad.textureScale : 1.0f;
  // The cap holds the factor to 101, which keeps the cell counts computed in RippleGrid::Resize
  // within integer range.
  const float r = 1.0f + 0.01f * static_cast<float>(std::min(rowsPercent.value, 10000u));
  const float k = 1.0f + 0.01f * static_cast<float>(std::min(densityPercent.value, 10000u));
  // The pool is always 30 high, and its width follows the picture's proportions: a textureScale of
  // 0.75 gives 40. Resize below uses the same rule for the projection, so the two must change
  // together.
  grid.Resize(30.0f / s, 30.0f, r, k);
  grid.Drop();
}

void DS_WaterRingLight::RestoreDeviceObjects() {
  DS_2D_Light::RestoreDeviceObjects();
  RefractionTable();
  D3DXMATRIX rotation, translation;
  // Turns the camera to look straight down from 120 above the surface, with the top of the screen
  // towards negative z. Update takes the eye position from the last row of this matrix.
  D3DXMatrixRotationX(&rotation, -D3DX_PI / 2);
  D3DXMatrixTranslation(&translation, 0, 120, 0);
  poolCamera = rotation * translation;
  D3DXMatrixInverse(&poolView, nullptr, &poolCamera);
  // Must come before ResizeGrid, whose first drop already uses dropStrength.
  ApplyParameters();
  ResizeGrid();
}

void DS_WaterRingLight::InitDeviceObjects() {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr) return;
  using RS = gfx::RenderState;
  using TS = gfx::TextureStageState;
  device->SetRenderState(RS::SrcBlend, U(gfx::Blend::SrcAlpha));
  device->SetRenderState(RS::DestBlend, U(gfx::Blend::InvSrcAlpha));
  device->SetLight(0, light);
  device->LightEnable(0, true);
  gfx::Material material;
  material.diffuse.a = 1;
  material.specular = {specularLevel.scaled, specularLevel.scaled, specularLevel.scaled, 0};
  material.power = specularPower.scaled;
  device->SetMaterial(material);
  device->SetFVF(gfx::FVF::XYZ);
  device->SetTransform(gfx::TransformState::View, poolView);
  device->SetTransform(gfx::TransformState::World, world);
  device->SetRenderState(RS::ZFunc, U(gfx::Cmp::LessEqual));
  device->SetRenderState(RS::CullMode, U(gfx::Cull::None));
  device->SetRenderState(RS::ShadeMode, U(gfx::ShadeMode::Gouraud));
  // Both stages start disabled; DrawWater enables stage 0 for itself.
  for (std::uint32_t stage = 0; stage < 2; ++stage) {
    device->SetTextureStageState(stage, TS::ColorOp, U(gfx::TextureOp::Disable));
    device->SetTextureStageState(stage, TS::AlphaOp, U(gfx::TextureOp::Disable));
    device->SetTextureStageState(stage, TS::ColorArg1, gfx::TextureArg::Texture);
    device->SetTextureStageState(stage, TS::ColorArg2, gfx::TextureArg::Current);
    device->SetTextureStageState(stage, TS::AlphaArg1, gfx::TextureArg::Texture);
    device->SetTextureStageState(stage, TS::AlphaArg2, gfx::TextureArg::Current);
    device->SetTextureStageState(stage, TS::TexCoordIndex, 0);
  }
  device->SetRenderState(RS::ZEnable, 0);
  // Lighting on is the resting state that Unlit returns to after each layer.
  device->SetRenderState(RS::Lighting, 1);
  device->SetRenderState(RS::SpecularEnable, 1);
  device->SetSamplerState(0, gfx::SamplerState::MinFilter, U(gfx::TextureFilter::Linear));
  device->SetSamplerState(0, gfx::SamplerState::MagFilter, U(gfx::TextureFilter::Linear));
  // Refracted coordinates can fall outside 0 to 1; mirroring continues the picture there without a
  // seam.
  device->SetSamplerState(0, gfx::SamplerState::AddressU, U(gfx::TextureAddress::Mirror));
  device->SetSamplerState(0, gfx::SamplerState::AddressV, U(gfx::TextureAddress::Mirror));
  // Every start (and every device reset) begins with calm water and one
  // drop, whatever the grid's size was: the drop's two random numbers are
  // drawn each time.
  ResizeGrid();
  Resize(width, height);
  targets.SetDevice(device);
  std::uint32_t w = 0, h = 0;
  if (auto backBuffer = device->GetBackBuffer(); backBuffer != nullptr) {
    w = backBuffer->GetDesc().width;
    h = backBuffer->GetDesc().height;
  }
  targets.Create(w, h);
}

void DS_WaterRingLight::InvalidateDeviceObjects() {
  DS_2D_Light::InvalidateDeviceObjects();
  grid.ReleaseBuffers();
}

// Fits the whole pool into the view. The size is stored even when zero, but the projection is then
// left alone, since the aspect ratio would divide by zero.
void DS_WaterRingLight::Resize(std::uint32_t w, std::uint32_t h) {
  width = w;
  height = h;
  if (w == 0 || h == 0) return;
  DS_2D_Light::Resize(w, h);
  const float s = pictureQuad.textureScale > 0 ? pictureQuad.textureScale : 1.0f;
  const float d = static_cast<float>(w) / static_cast<float>(h);
  float halfWidth = 0, halfHeight = 0;
  // True when the view is wider than the pool, so height decides. With s = 0.75 at 1920 x 1080 the
  // half width is about 26.7 against the pool's 20, leaving a strip on each side. Otherwise the
  // width is fitted and the spare room is above and below.
  if (s * d > 1) {
    halfWidth = d * 15, halfHeight = 15;
  } else {
    halfWidth = 30 / s * 0.5f, halfHeight = halfWidth / d;
  }
  D3DXMatrixOrthoOffCenterRH(&poolProjection, -halfWidth, halfWidth, -halfHeight, halfHeight, -1,
                             2000);
  if (gfx::Device* device = GetCurrentDevice(); device != nullptr)
    device->SetTransform(gfx::TransformState::Projection, poolProjection);
}

void DS_WaterRingLight::SetPictureMode(std::uint32_t pictureMode_) {
  DS_2D_Light::SetPictureMode(pictureMode_);
  // The projection depends on textureScale, so it is recomputed after the mode change.
  Resize(width, height);
}

void DS_WaterRingLight::Update(float time) {
  DS_2D_Light::Update(time);
  // When time jumps back, as on a restart, the interval starts again from the new time; otherwise
  // no drop would fall until the old time was passed.
  if (time < lastDropTime) lastDropTime = time;
  // A rate of 0 means no drops after the first.
  const float rate = dropRate.scaled;
  // At most one drop per call, so a long pause is not made up for. A rate of 0.5 gives a drop
  // after more than 2 time units.
  if (rate > 0 && time - lastDropTime > 1.0f / rate) {
    grid.Drop();
    lastDropTime = time;
  }
  // Runs after the drop and before the vertices, so a new drop is visible in the same frame.
  grid.Step();
  grid.BuildVertices(D3DXVECTOR3{poolCamera.m[3][0], poolCamera.m[3][1], poolCamera.m[3][2]});
}

void DS_WaterRingLight::DrawWater(const std::shared_ptr<gfx::Texture>& texture) {
  gfx::Device* device = GetCurrentDevice();
  if (device == nullptr || grid.vertexBuffer == nullptr || grid.indexBuffer == nullptr) return;
  using TS = gfx::TextureStageState;
  device->SetTextureStageState(0, TS::ColorOp, U(gfx::TextureOp::SelectArg1));
  device->SetTextureStageState(0, TS::ColorArg1, gfx::TextureArg::Texture);
  device->SetTextureStageState(0, TS::ColorArg2, gfx::TextureArg::Current);
  device->SetTextureStageState(0, TS::AlphaOp, U(gfx::TextureOp::SelectArg1));
  device->SetTextureStageState(0, TS::AlphaArg1, gfx::TextureArg::Texture);
  device->SetTextureStageState(0, TS::AlphaArg2, gfx::TextureArg::Current);
  device->SetTransform(gfx::TransformState::World, world);
  BackgroundView& view = CurrentBackgroundView();
  const D3DXMATRIX s = view.extraTransform * view.cameraTransform * view.zoomTransform;
  const float pw = std::max(static_cast<float>(PictureWidth()), 1.0f);
  const float ph = std::max(static_cast<float>(PictureHeight()), 1.0f);
  // Turns the layer view's offset into a fraction of the picture, which is then applied in pool
  // units. A zero scale yields no offset instead of a division by zero.
  const float p = s.m[0][0] != 0 ? s.m[3][0] / s.m[0][0] / pw : 0.0f;
  const float q = s.m[1][1] != 0 ? s.m[3][1] / s.m[1][1] / ph : 0.0f;
  D3DXMATRIX t1, t2;
  D3DXMatrixTranslation(&t1, p * grid.width + grid.width / 2, 0, q * grid.height + grid.height / 2);
  D3DXMATRIX scaleOnly = s;
  scaleOnly.m[3][0] = scaleOnly.m[3][1] = 0;
  D3DXMatrixTranslation(&t2, -grid.width / 2, grid.height / 2, 0);
  // Moves the pool's top left corner to the origin, scales about it, then moves it back. With no
  // zoom or pan the two translations cancel and poolView alone remains.
  device->SetTransform(gfx::TransformState::View, t1 * poolView * scaleOnly * t2);
  device->SetTransform(gfx::TransformState::Projection, poolProjection);
  device->SetRenderState(gfx::RenderState::Lighting, 1);
  device->SetTexture(0, texture);
  device->SetVertexShader(nullptr);
  device->SetFVF(kFvf);
  device->SetStreamSource(0, grid.vertexBuffer, 0, sizeof(RippleGrid::Vertex));
  device->SetIndices(grid.indexBuffer);
  // A strip of n indices holds n - 2 triangles, the degenerate joins and padding included.
  device->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleStrip, 0, 0, grid.cellCount, 0,
                               grid.indexCount - 2);
  // The water replaced the view and projection transforms, so the background view applies its own
  // again for whatever is drawn next.
  view.ApplyViewTransforms();
}

void DS_WaterRingLight::RenderPicture(bool overlay) {
  // In mode 1 the plain picture becomes the bottom layer, and the water is added later by
  // RenderBackground.
  if (mode.value == 1) {
    DS_2D_Light::RenderPicture(false);
    return;
  }
  // The pool need not cover the whole target: what it leaves is black, not
  // the previous frame.
  gfx::Device* device = GetCurrentDevice();
  if (device != nullptr && !overlay) device->Clear(gfx::ClearFlags::Target, 0xFF000000u, 1.0f, 0);
  DrawWater(pictureQuad.texture);
}

void DS_WaterRingLight::RenderBackground(bool overlay) {
  if (mode.value == 1) {
    // Copied before the composition is ended, because the choice of texture below depends on the
    // state on entry. Without a composed target the water shows the plain picture.
    const bool composed = composing_;
    PlacePicture(pictureMode, false);
    RenderTargetPair& pair = EndComposition(true);
    DrawWater(composed && pair.current() != nullptr ? pair.current() : pictureQuad.texture);
  }
  if (!overlay) CurrentBackgroundView().DrawBorders();
}

namespace {
// Runs the draw with lighting off, so layers keep their own colours, then switches it on again for
// the water. The draw runs even without a device.
template <class Draw>
void Unlit(Draw&& draw) {
  gfx::Device* device = GetCurrentDevice();
  if (device != nullptr) device->SetRenderState(gfx::RenderState::Lighting, 0);
  draw();
  if (device != nullptr) device->SetRenderState(gfx::RenderState::Lighting, 1);
}
}  // namespace

void DS_WaterRingLight::DrawColored(MeshGeometry& geometry, gfx::Effect* effect,
                                    std::uint32_t primitiveCount) {
  Unlit([&] { DS_2D_Light::DrawColored(geometry, effect, primitiveCount); });
}
void DS_WaterRingLight::DrawMeshes(DS_MeshSet& meshes) {
  Unlit([&] { DS_2D_Light::DrawMeshes(meshes); });
}
void DS_WaterRingLight::DrawSpriteArray(DS_SpriteArrayGeom& sprites) {
  Unlit([&] { DS_2D_Light::DrawSpriteArray(sprites); });
}
void DS_WaterRingLight::DrawMeshesTwoPass(DS_MeshSet& meshes) {
  Unlit([&] { DS_2D_Light::DrawMeshesTwoPass(meshes); });
}

void DS_WaterRingLight::DrawVertexColored(MeshGeometry* geometry) {
  DS_2D_Light::DrawVertexColored(geometry);
  // Blending is switched off again so that it does not carry over into later draws.
  if (gfx::Device* device = GetCurrentDevice(); device != nullptr)
    device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 0);
}

void DS_WaterRingLight::DrawAlphaTextured(MeshGeometry* geometry,
                                          std::shared_ptr<gfx::Texture> texture) {
  gfx::Device* device = GetCurrentDevice();
  if (device != nullptr)
    device->SetTextureStageState(0, gfx::TextureStageState::ColorOp, U(gfx::TextureOp::SelectArg1));
  DS_2D_Light::DrawAlphaTextured(geometry, std::move(texture));
  if (device != nullptr) {
    device->SetRenderState(gfx::RenderState::ZEnable, 0);
    device->SetRenderState(gfx::RenderState::AlphaBlendEnable, 0);
  }
}

// Outside mode 1 the picture is stretched while layers are composed; EndComposition sets the
// fitted placement again. Both recompute the projection, so the calls must be paired.
void DS_WaterRingLight::BeginComposition() {
  DS_2D_Light::BeginComposition();
  if (mode.value != 1) {
    PlacePicture(PictureMode::kStretch, false);
    Resize(width, height);
  }
}

RenderTargetPair& DS_WaterRingLight::EndComposition(bool clear) {
  if (mode.value != 1) {
    // Placement and projection are set before the base class ends the composition.
    PlacePicture(PictureMode::kFit, false);
    Resize(width, height);
  }
  return DS_2D_Light::EndComposition(clear);
}

}  // namespace vistrello
