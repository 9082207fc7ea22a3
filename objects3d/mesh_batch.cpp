#include "objects3d/mesh_batch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lights/background_view.h"

namespace vistrello {

namespace {

constexpr std::size_t kMaxVerticesPerDraw = 65536;  // 16-bit indices
// Indices of one draw; a copy with more still gets a draw of its own.
constexpr std::size_t kMaxIndicesPerDraw = 6 * 65536;

const D3DXMATRIX& Identity() {
  static const D3DXMATRIX identity = IdentityMatrix();
  return identity;
}

// The inverse transpose of the upper 3x3 (row vectors), as the device turns normals; a singular
// matrix turns them by itself, as the device does.
D3DXMATRIX NormalTransform(const D3DXMATRIX& m) {
  const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
  const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
  const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
  const float cofactors[3][3] = {{e * i - f * h, f * g - d * i, d * h - e * g},
                                 {c * h - b * i, a * i - c * g, b * g - a * h},
                                 {b * f - c * e, c * d - a * f, a * e - b * d}};
  const float det = a * cofactors[0][0] + b * cofactors[0][1] + c * cofactors[0][2];
  D3DXMATRIX n = m;
  if (std::fabs(det) < 1e-20f || !std::isfinite(det)) return n;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) n.m[r][k] = cofactors[r][k] / det;
  return n;
}

// (p, 1) times the affine part of m (the layers' transforms are affine).
D3DXVECTOR3 TransformPoint(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

D3DXVECTOR3 TransformNormal(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
          v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// Clip-space x, y and w of (p, 1) times m.
D3DXVECTOR3 ClipXYW(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3]};
}

// The sign of the triangle's area on the screen, from its homogeneous clip coordinates (valid
// for the part in front of the eye without dividing by w): negative for a triangle clockwise on
// the screen, the one counterclockwise culling keeps; 0 for one that covers no pixel.
std::int8_t Facing(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  const double det = static_cast<double>(a.x) * (static_cast<double>(b.y) * c.z - b.z * c.y) -
                     static_cast<double>(a.y) * (static_cast<double>(b.x) * c.z - b.z * c.x) +
                     static_cast<double>(a.z) * (static_cast<double>(b.x) * c.y - b.y * c.x);
  return det < 0.0 ? -1 : det > 0.0 ? 1 : 0;
}

// Whether the triangle has an area in the mesh's own space: an affine transform cannot give one
// that has none any pixels.
bool CoversArea(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  return nx != 0.0 || ny != 0.0 || nz != 0.0;
}

}  // namespace

MeshBatch& MeshBatch::For(const DS_MeshGroup& group, Faces faces) {
  group_ = &group;
  faces_ = faces;
  armed_ = true;
  return *this;
}

std::shared_ptr<gfx::Texture> MeshBatch::Texture() const {
  return group_ != nullptr ? group_->Texture() : nullptr;
}

std::size_t MeshBatch::ItemCount() const {
  return group_ != nullptr && group_->ItemCount() > 0 ? 1 : 0;
}

const D3DXMATRIX& MeshBatch::ItemMatrix(std::size_t /*item*/) const { return Identity(); }

bool MeshBatch::ReadSource(const MeshRecord& mesh) {
  if (mesh.vertexBuffer == sourceVertexBuffer_ && mesh.indexBuffer == sourceIndexBuffer_)
    return !sourceVertices_.empty();
  sourceVertexBuffer_ = mesh.vertexBuffer;
  sourceIndexBuffer_ = mesh.indexBuffer;
  sourceVertices_.clear();
  sourceIndices_.clear();
  if (mesh.vertexBuffer == nullptr || mesh.indexBuffer == nullptr ||
      mesh.vertexStride != kMeshStride || mesh.vertexCount == 0 ||
      mesh.vertexCount > kMaxVerticesPerDraw ||
      mesh.vertexBuffer->Size() < mesh.vertexCount * kMeshStride ||
      mesh.indexBuffer->Size() < mesh.faceCount * 6u)
    return false;
  // The mesh's buffers are managed: their contents stay readable here.
  void* data = nullptr;
  if (mesh.vertexBuffer->Lock(0, mesh.vertexCount * kMeshStride, &data, gfx::Lock::ReadOnly) !=
          gfx::Result::Ok ||
      data == nullptr)
    return false;
  sourceVertices_.resize(mesh.vertexCount);
  std::memcpy(sourceVertices_.data(), data, mesh.vertexCount * kMeshStride);
  mesh.vertexBuffer->Unlock();
  if (mesh.faceCount > 0) {
    if (mesh.indexBuffer->Lock(0, mesh.faceCount * 6u, &data, gfx::Lock::ReadOnly) !=
            gfx::Result::Ok ||
        data == nullptr) {
      sourceVertices_.clear();
      return false;
    }
    sourceIndices_.resize(std::size_t{mesh.faceCount} * 3);
    std::memcpy(sourceIndices_.data(), data, sourceIndices_.size() * 2);
    mesh.indexBuffer->Unlock();
  }
  // A triangle naming a vertex the mesh does not have is dropped, and so is one that can never
  // cover a pixel whatever the transform: a repeated vertex or three points on a line (meshes
  // keep such faces to name vertices that only size the bounding sphere, which the resource
  // manager's record holds, not these lists).
  std::size_t kept = 0;
  for (std::size_t t = 0; t + 2 < sourceIndices_.size(); t += 3) {
    const std::uint16_t a = sourceIndices_[t], b = sourceIndices_[t + 1], c = sourceIndices_[t + 2];
    if (a >= mesh.vertexCount || b >= mesh.vertexCount || c >= mesh.vertexCount) continue;
    if (!CoversArea(sourceVertices_[a].position, sourceVertices_[b].position,
                    sourceVertices_[c].position))
      continue;
    std::copy_n(&sourceIndices_[t], 3, &sourceIndices_[kept]);
    kept += 3;
  }
  sourceIndices_.resize(kept);
  // Only the vertices the kept faces name are transformed and drawn, in their first use's order.
  std::vector<std::int32_t> remap(sourceVertices_.size(), -1);
  std::vector<Vertex> used;
  used.reserve(sourceVertices_.size());
  for (std::uint16_t& index : sourceIndices_) {
    if (remap[index] < 0) {
      remap[index] = static_cast<std::int32_t>(used.size());
      used.push_back(sourceVertices_[index]);
    }
    index = static_cast<std::uint16_t>(remap[index]);
  }
  sourceVertices_ = std::move(used);
  return true;
}

bool MeshBatch::EnsureBuffers(gfx::Device& device, std::size_t vertices, std::size_t indices) {
  if (&device != device_) {
    device_ = &device;
    vertexBuffer_.reset();
    indexBuffer_.reset();
    vertexCapacity_ = indexCapacity_ = 0;
  }
  // Managed buffers outlive a device reset; each draw rewrites them whole.
  if (vertices > vertexCapacity_ || vertexBuffer_ == nullptr) {
    vertexBuffer_ = device.CreateVertexBuffer(
        static_cast<std::uint32_t>(vertices * kMeshStride), gfx::Usage::WriteOnly,
        gfx::FVF::XYZ | gfx::FVF::Normal | gfx::FVF::Tex1, gfx::Pool::Managed);
    vertexCapacity_ = vertexBuffer_ != nullptr ? vertices : 0;
  }
  if (indices > indexCapacity_ || indexBuffer_ == nullptr) {
    indexBuffer_ =
        device.CreateIndexBuffer(static_cast<std::uint32_t>(indices * 2), gfx::Usage::WriteOnly,
                                 gfx::Format::Index16, gfx::Pool::Managed);
    indexCapacity_ = indexBuffer_ != nullptr ? indices : 0;
  }
  return vertexBuffer_ != nullptr && indexBuffer_ != nullptr;
}

void MeshBatch::DrawItem(gfx::Device& device, std::size_t /*item*/) {
  if (!armed_ || group_ == nullptr) return;
  armed_ = false;
  const DS_MeshGroup& group = *group_;
  const std::size_t copies = group.ItemCount();
  if (copies == 0 || !ReadSource(group.mesh) || sourceIndices_.empty()) return;
  const std::size_t vertexCount = sourceVertices_.size();
  const std::size_t indexCount = sourceIndices_.size();
  const std::size_t perDraw = std::max<std::size_t>(
      1, std::min(kMaxVerticesPerDraw / vertexCount, kMaxIndicesPerDraw / indexCount));
  const std::size_t drawCopies = std::min(perDraw, copies);
  if (!EnsureBuffers(device, drawCopies * vertexCount, drawCopies * indexCount)) return;

  // The renderer puts the camera after the item's (identity) matrix.
  BackgroundView& view = CurrentBackgroundView();
  const D3DXMATRIX viewProjection = view.WorldFor(Identity()) * view.view * view.projection;
  clip_.resize(vertexCount);
  facing_.resize(indexCount / 3);
  // The faces were chosen here: the device draws all it is given.
  device.SetRenderState(gfx::RenderState::CullMode, static_cast<std::uint32_t>(gfx::Cull::None));
  device.SetStreamSource(0, vertexBuffer_, 0, kMeshStride);
  device.SetIndices(indexBuffer_);

  for (std::size_t first = 0; first < copies; first += perDraw) {
    const std::size_t count = std::min(perDraw, copies - first);
    void* vertexData = nullptr;
    void* indexData = nullptr;
    if (vertexBuffer_->Lock(0, 0, &vertexData) != gfx::Result::Ok || vertexData == nullptr) return;
    if (indexBuffer_->Lock(0, 0, &indexData) != gfx::Result::Ok || indexData == nullptr) {
      vertexBuffer_->Unlock();
      return;
    }
    auto* out = static_cast<Vertex*>(vertexData);
    auto* indices = static_cast<std::uint16_t*>(indexData);
    std::size_t written = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t item = first + k;
      const D3DXMATRIX& world = group.ItemMatrix(item);
      const D3DXMATRIX toClip = world * viewProjection;
      const D3DXMATRIX normals = NormalTransform(world);
      Vertex* copy = out + k * vertexCount;
      for (std::size_t v = 0; v < vertexCount; ++v) {
        const Vertex& source = sourceVertices_[v];
        copy[v] = {TransformPoint(source.position, world), TransformNormal(source.normal, normals),
                   source.u, source.v};
        clip_[v] = ClipXYW(source.position, toClip);
      }
      for (std::size_t t = 0; t < facing_.size(); ++t) {
        facing_[t] = Facing(clip_[sourceIndices_[3 * t]], clip_[sourceIndices_[3 * t + 1]],
                            clip_[sourceIndices_[3 * t + 2]]);
      }
      // Counterclockwise culling (a winding of true) keeps the clockwise faces; clockwise
      // culling the others.
      const auto emit = [&](std::int8_t kept) {
        const auto base = static_cast<std::uint16_t>(k * vertexCount);
        for (std::size_t t = 0; t < facing_.size(); ++t) {
          if (facing_[t] != kept) continue;
          for (int j = 0; j < 3; ++j)
            indices[written++] = static_cast<std::uint16_t>(base + sourceIndices_[3 * t + j]);
        }
      };
      if (faces_ == Faces::kBothSides) {
        emit(-1);
        emit(1);
      } else {
        emit(group.ItemWinding(item) ? -1 : 1);
      }
    }
    vertexBuffer_->Unlock();
    indexBuffer_->Unlock();
    if (written > 0) {
      device.DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0,
                                  static_cast<std::uint32_t>(count * vertexCount), 0,
                                  static_cast<std::uint32_t>(written / 3));
    }
  }
}

}  // namespace vistrello
