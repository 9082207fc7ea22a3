/*
 * Turns the bytes of a .x file into one merged triangle list and copies such a list into device
 * buffers. LoadMeshFromX inflates packed input, has it rewritten as checked plain text, gives that
 * text to Assimp, then walks the node tree and appends each referenced mesh under its accumulated
 * transform. Normals and the bounding sphere come last, because both are computed from the merged,
 * already placed vertices. CreateMeshBuffers is a separate later step that needs a device. Errors
 * travel back as text inside the returned structs.
 */
#include "platform/mesh/mesh.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <assimp/Importer.hpp>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/gfx/device.h"
#include "platform/mesh/x_normalise.h"

namespace vistrello {
namespace {

D3DXVECTOR3 Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Leaves the optional mesh empty, which is what makes ok() false for the caller.
MeshResult Failure(std::string message) {
  MeshResult r;
  r.error = std::move(message);
  return r;
}

// Appends one Assimp mesh, placed by its node's accumulated transform.
bool AppendMesh(const aiMesh& in, const aiMatrix4x4& transform, MeshData& out, std::string* error) {
  // Face indices count from the start of their own mesh, so this offset is added to each. With 100
  // vertices already merged, a face 0, 1, 2 is stored as 100, 101, 102.
  const std::size_t base = out.vertices.size();
  // Tested before anything is appended. The total stays at or below 65535, so the highest index is
  // 65534 and the 16-bit cast below loses nothing.
  if (base + in.mNumVertices > kMaxMeshVertices) {
    *error = "mesh: more than " + std::to_string(kMaxMeshVertices) +
             " vertices (16-bit indices cannot address them)";
    return false;
  }
  // Only the first texture channel is used; without one, u and v keep their default of 0.
  const aiVector3D* uv = in.HasTextureCoords(0) ? in.mTextureCoords[0] : nullptr;
  for (unsigned v = 0; v < in.mNumVertices; ++v) {
    const aiVector3D p = transform * in.mVertices[v];
    MeshVertex vertex;
    vertex.position = {p.x, p.y, p.z};
    if (uv) {
      vertex.u = uv[v].x;
      vertex.v = uv[v].y;
    }
    out.vertices.push_back(vertex);
  }
  for (unsigned f = 0; f < in.mNumFaces; ++f) {
    const aiFace& face = in.mFaces[f];
    if (face.mNumIndices != 3) continue;  // points and lines have no place in a triangle list
    for (int k = 0; k < 3; ++k) {
      // On failure the output already holds part of this mesh, so the caller has to discard it, as
      // LoadMeshFromX does.
      if (face.mIndices[k] >= in.mNumVertices) {
        *error = "mesh: face index out of range";
        return false;
      }
      out.indices.push_back(static_cast<std::uint16_t>(base + face.mIndices[k]));
    }
  }
  return true;
}

}  // namespace

void ComputeBoundingSphere(std::span<const MeshVertex> vertices, D3DXVECTOR3* centre,
                           float* radius) {
  *centre = {};
  *radius = 0;
  if (vertices.empty()) return;
  // Summed in double so that small coordinates are not rounded away against a large running total.
  double sx = 0, sy = 0, sz = 0;
  for (const MeshVertex& v : vertices) {
    sx += v.position.x;
    sy += v.position.y;
    sz += v.position.z;
  }
  // The centre is the mean, not the middle of the extent: x values 0, 0 and 3 give centre 1 and
  // radius 2, where the middle would be 1.5.
  const double count = static_cast<double>(vertices.size());
  *centre = {static_cast<float>(sx / count), static_cast<float>(sy / count),
             static_cast<float>(sz / count)};
  float largest = 0;
  for (const MeshVertex& v : vertices) {
    const D3DXVECTOR3 d = Sub(v.position, *centre);
    largest = std::max(largest, d.x * d.x + d.y * d.y + d.z * d.z);
  }
  *radius = std::sqrt(largest);
}

void ComputeNormals(std::span<MeshVertex> vertices, std::span<const std::uint16_t> indices) {
  // The faces add to whatever is stored here, so old normals must be cleared first.
  for (MeshVertex& v : vertices) v.normal = {};
  // Written as f + 2 < size so that an empty list cannot wrap the unsigned arithmetic; one or two
  // leftover indices are ignored.
  for (std::size_t f = 0; f + 2 < indices.size(); f += 3) {
    // For a = (0,0,0), b = (0,1,0), c = (1,0,0) the product below is (0,0,-1), which points at a
    // viewer on the negative z side, who sees the corners clockwise.
    const std::uint16_t a = indices[f], b = indices[f + 1], c = indices[f + 2];
    if (a >= vertices.size() || b >= vertices.size() || c >= vertices.size()) continue;
    // The cross product's length is twice the face's area: summing it unnormalised
    // weights each face by its area.
    const D3DXVECTOR3 n = Cross(Sub(vertices[b].position, vertices[a].position),
                                Sub(vertices[c].position, vertices[a].position));
    for (std::uint16_t i : {a, b, c}) {
      vertices[i].normal.x += n.x;
      vertices[i].normal.y += n.y;
      vertices[i].normal.z += n.z;
    }
  }
  for (MeshVertex& v : vertices) {
    D3DXVECTOR3& n = v.normal;
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // The length is zero for an unused vertex or when its faces cancel out, and not finite after
    // overflow. NaN fails the comparison too, so these cases end as a zero normal.
    if (length > 0 && std::isfinite(length)) {
      n = {n.x / length, n.y / length, n.z / length};
    } else {
      n = {};
    }
  }
}

MeshResult LoadMeshFromX(std::span<const std::uint8_t> bytes, const MeshLimits& limits) {
  if (bytes.empty()) return Failure("mesh: no bytes");
  if (bytes.size() > limits.maxBytes)
    return Failure("mesh: " + std::to_string(bytes.size()) + " bytes is more than the limit of " +
                   std::to_string(limits.maxBytes));
  std::string error;
  // Declared outside the branch because bytes is redirected to it and is read again by NormaliseX.
  std::vector<std::uint8_t> inflated;
  if (xfile::IsCompressedX(bytes)) {
    if (!xfile::InflateX(bytes, limits.maxBytes, &inflated, &error)) return Failure(error);
    bytes = inflated;
  }
  // The text form may grow (binary floats become decimals); it stays within a few
  // times the limit.
  std::string text;
  if (!xfile::NormaliseX(bytes, limits.maxBytes * 4 + 4096, &text, &error)) return Failure(error);

  // The importer owns the scene and its nodes, so it must live until the walk below has finished.
  Assimp::Importer importer;
  // The file's own normals only decide which corners stay separate vertices (a hard
  // edge in the file stays hard); the normals themselves are recomputed below.
  // Converting to left-handed undoes the importer's change to a right-handed system,
  // so positions, winding and texture coordinates are those of the file.
  const unsigned flags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices |
                         aiProcess_ImproveCacheLocality | aiProcess_ConvertToLeftHanded |
                         aiProcess_SortByPType;
  // Data in memory has no file name, so the "x" hint tells Assimp which format to expect.
  const aiScene* scene = importer.ReadFileFromMemory(text.data(), text.size(), flags, "x");
  if (!scene) {
    const char* why = importer.GetErrorString();
    return Failure(std::string("mesh: the .x file cannot be read: ") +
                   (why && *why ? why : "unknown reason"));
  }
  if (!scene->mRootNode || scene->mNumMeshes == 0) return Failure("mesh: the file has no mesh");

  MeshData mesh;
  // Walk the frames without recursion (a hostile file may nest them deeply).
  std::vector<std::pair<const aiNode*, aiMatrix4x4>> pending;
  pending.emplace_back(scene->mRootNode, scene->mRootNode->mTransformation);
  while (!pending.empty()) {
    // Copied by value because pop_back destroys the stack entry.
    auto [node, transform] = pending.back();
    pending.pop_back();
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
      const unsigned index = node->mMeshes[m];
      // Several nodes may name the same mesh; each use is appended again under its own transform.
      if (index >= scene->mNumMeshes || !scene->mMeshes[index]) continue;
      if (!AppendMesh(*scene->mMeshes[index], transform, mesh, &error)) return Failure(error);
    }
    // Pushed last to first so that the first child is popped first and meshes keep the order of
    // the tree.
    for (unsigned c = node->mNumChildren; c-- > 0;) {
      const aiNode* child = node->mChildren[c];
      // Assimp multiplies matrix by column vector, so the parent transform stands on the left, the
      // reverse of the D3DX order.
      if (child) pending.emplace_back(child, transform * child->mTransformation);
    }
  }
  if (mesh.indices.empty()) return Failure("mesh: the file has no triangles");

  ComputeNormals(mesh.vertices, mesh.indices);
  ComputeBoundingSphere(mesh.vertices, &mesh.centre, &mesh.radius);
  return MeshResult{std::move(mesh), {}};
}

MeshBuffers CreateMeshBuffers(gfx::Device& device, const MeshData& mesh) {
  MeshBuffers out;
  const std::uint32_t vbBytes = mesh.VertexCount() * kMeshVertexStride;
  // Three 2-byte indices per face: 12 faces need 72 bytes.
  const std::uint32_t ibBytes = mesh.FaceCount() * 6;
  if (vbBytes == 0 || ibBytes == 0) {
    out.error = "mesh: nothing to upload";
    return out;
  }
  gfx::Result result = gfx::Result::Ok;
  auto vb =
      device.CreateVertexBuffer(vbBytes, gfx::Usage::WriteOnly, 0, gfx::Pool::Managed, &result);
  if (!vb) {
    out.error = std::string("mesh: vertex buffer: ") + gfx::ResultName(result);
    return out;
  }
  auto ib = device.CreateIndexBuffer(ibBytes, gfx::Usage::WriteOnly, gfx::Format::Index16,
                                     gfx::Pool::Managed, &result);
  if (!ib) {
    out.error = std::string("mesh: index buffer: ") + gfx::ResultName(result);
    return out;
  }
  void* data = nullptr;
  if (gfx::Failed(vb->Lock(0, 0, &data)) || !data) {
    out.error = "mesh: vertex buffer lock failed";
    return out;
  }
  std::memcpy(data, mesh.vertices.data(), vbBytes);
  vb->Unlock();
  // Cleared so that the null test after the second lock cannot pass on the pointer left from the
  // vertex buffer.
  data = nullptr;
  if (gfx::Failed(ib->Lock(0, 0, &data)) || !data) {
    out.error = "mesh: index buffer lock failed";
    return out;
  }
  std::memcpy(data, mesh.indices.data(), ibBytes);
  ib->Unlock();
  // Handed over only once both copies are done; an earlier return leaves both pointers in the
  // result null.
  out.vertexBuffer = std::move(vb);
  out.indexBuffer = std::move(ib);
  out.vertexCount = mesh.VertexCount();
  out.faceCount = mesh.FaceCount();
  return out;
}

}  // namespace vistrello
