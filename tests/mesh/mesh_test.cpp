/*
 * Builds small .x meshes in memory and checks what LoadMeshFromX makes of them, or that it refuses
 * them with a reason. One cube serves most tests: CubeFile writes it as text, BinaryCube as binary
 * tokens, and Compress packs either form, so all of them must give the same counts and bounding
 * sphere. Triangles makes meshes large enough to meet the index limit. The refusal test damages
 * the builders' output at fixed byte offsets, so a change to a builder's layout has to be carried
 * over there. The last test uploads the loaded cube to a headless device.
 */
#include "platform/mesh/mesh.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/device.h"

namespace vistrello {
namespace {

// A view, not a copy: the string must outlive it. A temporary passed straight into the
// LoadMeshFromX call lasts until that call returns, which is long enough.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A cube of half-size 1 around the origin. Faces are clockwise seen from outside.
const char* kCubeVertices = R"(
  8;
  -1;-1;-1;, -1;1;-1;, 1;1;-1;, 1;-1;-1;,
  -1;-1;1;, -1;1;1;, 1;1;1;, 1;-1;1;;
  6;
  4;0,1,2,3;, 4;7,6,5,4;, 4;4,5,1,0;, 4;3,2,6,7;, 4;1,5,6,2;, 4;4,0,3,7;;
)";

// The extra text goes inside the mesh's braces, after the faces, where normals and texture
// coordinates belong. With a matrix the mesh is wrapped in a frame. The header is exactly 16
// characters, which Compress relies on.
std::string CubeFile(const std::string& extra = "", const std::string& frameMatrix = "") {
  std::string mesh = std::string("Mesh Cube {") + kCubeVertices + extra + "}\n";
  if (!frameMatrix.empty())
    mesh = "Frame Root {\n FrameTransformMatrix { " + frameMatrix + ";; }\n" + mesh + "}\n";
  return "xof 0303txt 0032\n" + mesh;
}

float Length(const D3DXVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Six four-cornered faces are split into two triangles each, which makes 12. Without normals in
// the file the eight corners stay shared, and the loader works the normals out. A normal along a
// single axis would give a dot product of 1 / sqrt(3), about 0.58, and one pointing inwards a
// negative value, so 0.9 rules out both.
TEST(LoadMeshFromX, SharedCornersGiveSmoothOutwardNormalsAndTheSphere) {
  MeshResult r = LoadMeshFromX(Bytes(CubeFile()));
  ASSERT_TRUE(r.ok()) << r.error;
  const MeshData& m = *r.mesh;
  EXPECT_EQ(m.VertexCount(), 8u);
  EXPECT_EQ(m.FaceCount(), 12u);
  for (const MeshVertex& v : m.vertices) {
    EXPECT_NEAR(Length(v.normal), 1.0f, 1e-5f);
    // Shared by three faces: smoothed between them, so pointing out along neither axis.
    EXPECT_GT(Dot(v.normal, v.position) / Length(v.position), 0.9f);
  }
  EXPECT_NEAR(m.centre.x, 0, 1e-6f);
  EXPECT_NEAR(m.centre.y, 0, 1e-6f);
  EXPECT_NEAR(m.centre.z, 0, 1e-6f);
  // The distance from the centre to a corner at (1, 1, 1).
  EXPECT_NEAR(m.radius, std::sqrt(3.0f), 1e-5f);
  for (std::uint16_t i : m.indices) EXPECT_LT(i, m.VertexCount());
}

TEST(LoadMeshFromX, CornersTheFileSplitsKeepFlatFaceNormals) {
  // One normal per face: the file splits each corner into three vertices.
  const std::string normals = R"(
  MeshNormals { 6; 0;0;-1;, 0;0;1;, -1;0;0;, 1;0;0;, 0;1;0;, 0;-1;0;;
    6; 4;0,0,0,0;, 4;1,1,1,1;, 4;2,2,2,2;, 4;3,3,3,3;, 4;4,4,4,4;, 4;5,5,5,5;; }
)";
  MeshResult r = LoadMeshFromX(Bytes(CubeFile(normals)));
  ASSERT_TRUE(r.ok()) << r.error;
  const MeshData& m = *r.mesh;
  // Each of the 8 corners meets three faces with different normals, and a vertex holds one normal:
  // 8 x 3 = 24.
  EXPECT_EQ(m.VertexCount(), 24u);
  EXPECT_EQ(m.FaceCount(), 12u);
  for (std::size_t f = 0; f < m.indices.size(); f += 3) {
    const MeshVertex& a = m.vertices[m.indices[f]];
    // A face normal is one axis; the face's corners all lie on that side.
    EXPECT_NEAR(Length(a.normal), 1.0f, 1e-5f);
    // Every face lies at distance 1 from the origin, so this is 1 for the right outward normal, -1
    // for its opposite and not reliably either for another face's normal.
    EXPECT_NEAR(Dot(a.normal, a.position), 1.0f, 1e-5f);
    for (int k = 1; k < 3; ++k) EXPECT_EQ(m.vertices[m.indices[f + k]].normal, a.normal);
  }
}

// The matrix keeps its translation in the last row, so the cube moves by (2, 0, 5). The centre
// follows and the radius stays.
TEST(LoadMeshFromX, FrameTransformsPlaceTheMeshAndTextureCoordinatesAreKept) {
  const std::string uv = R"(
  MeshTextureCoords { 8; 0;0.25;, 0;0;, 1;0;, 1;1;, 0;1;, 0;0;, 1;0;, 1;1;; }
)";
  MeshResult r = LoadMeshFromX(
      Bytes(CubeFile(uv, "1.0,0.0,0.0,0.0, 0.0,1.0,0.0,0.0, 0.0,0.0,1.0,0.0, 2.0,0.0,5.0,1.0")));
  ASSERT_TRUE(r.ok()) << r.error;
  const MeshData& m = *r.mesh;
  EXPECT_NEAR(m.centre.x, 2, 1e-5f);
  EXPECT_NEAR(m.centre.y, 0, 1e-5f);
  EXPECT_NEAR(m.centre.z, 5, 1e-5f);
  EXPECT_NEAR(m.radius, std::sqrt(3.0f), 1e-5f);
  // Guards against a loop that finds no such vertex and so checks nothing.
  bool found = false;
  for (const MeshVertex& v : m.vertices) {
    // Small whole numbers are exact in a float, so the positions can be compared for equality.
    // This corner has v = 0.25 where the others have 0 or 1: a flipped coordinate would show up as
    // 0.75.
    if (v.position == D3DXVECTOR3{1, -1, 4}) {  // file corner (-1,-1,-1) moved by (2,0,5)
      EXPECT_FLOAT_EQ(v.u, 0.0f);
      EXPECT_FLOAT_EQ(v.v, 0.25f);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// A binary .x file of the same cube (32-bit floats). With `extras`: a header, a frame
// moving it by (0, 0, 5), a material list with a texture name and a normal per face.
std::string BinaryCube(bool extras = false) {
  // Tokens are 16-bit words, and counts and values 32-bit ones, appended as they lie in memory;
  // the file form is little-endian, so this needs a little-endian host.
  std::string b = "xof 0303bin 0032";
  auto word = [&](std::uint16_t w) { b.append(reinterpret_cast<const char*>(&w), 2); };
  auto dword = [&](std::uint32_t d) { b.append(reinterpret_cast<const char*>(&d), 4); };
  auto name = [&](const std::string& s) {
    word(1);
    dword(static_cast<std::uint32_t>(s.size()));
    b += s;
  };
  // A list carries one token and one count for all its values, so a reader has to keep its place
  // inside a list while it takes numbers from it.
  auto ints = [&](std::vector<std::uint32_t> v) {
    word(6);
    dword(static_cast<std::uint32_t>(v.size()));
    for (auto x : v) dword(x);
  };
  auto floats = [&](std::vector<float> v) {
    word(7);
    dword(static_cast<std::uint32_t>(v.size()));
    for (float f : v) b.append(reinterpret_cast<const char*>(&f), 4);
  };
  auto open = [&] { word(0x0a); };
  auto close = [&] { word(0x0b); };
  if (extras) {
    name("Header");
    open();
    ints({1, 0, 1});
    close();
    name("Frame");
    name("Root");
    open();
    name("FrameTransformMatrix");
    open();
    // The last row moves the cube by 5 along z, which the test finds again in the centre.
    floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1});
    close();
  }
  name("Mesh");
  name("Cube");
  open();
  // The vertex count is a list of its own, while the 24 coordinates follow as a float list.
  ints({8});
  floats({-1, -1, -1, -1, 1, -1, 1, 1, -1, 1, -1, -1, -1, -1, 1, -1, 1, 1, 1, 1, 1, 1, -1, 1});
  // Here the face count, each face's corner count and the indices share one list of 1 + 6 x 5 = 31
  // integers.
  ints({6, 4, 0, 1, 2, 3, 4, 7, 6, 5, 4, 4, 4, 5, 1, 0,
        4, 3, 2, 6, 7, 4, 1, 5, 6, 2, 4, 4, 0, 3, 7});
  if (extras) {
    name("MeshMaterialList");
    open();
    // One material, then six face entries that all name material 0.
    ints({1, 6, 0, 0, 0, 0, 0, 0});
    name("Material");
    open();
    floats({1, 1, 1, 1, 8, 0, 0, 0, 0, 0, 0});
    name("TextureFilename");
    open();
    word(2);
    // The length of the name below, written by hand: it has to change with the name.
    dword(9);
    b += "wings.dds";
    word(0x14);
    // Closes the texture name, the material and the material list, innermost first.
    close();
    close();
    close();
    name("MeshNormals");
    open();
    ints({6});
    floats({0, 0, -1, 0, 0, 1, -1, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0});
    // Laid out like the mesh's own faces, but the indices pick normals: all four corners of a face
    // take the same one, which splits the cube into 24 vertices.
    ints({6, 4, 0, 0, 0, 0, 4, 1, 1, 1, 1, 4, 2, 2, 2, 2,
          4, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5});
    close();
  }
  close();
  if (extras) close();
  return b;
}

TEST(LoadMeshFromX, BinaryFileReadsLikeText) {
  MeshResult r = LoadMeshFromX(Bytes(BinaryCube()));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.mesh->VertexCount(), 8u);
  EXPECT_EQ(r.mesh->FaceCount(), 12u);
  EXPECT_NEAR(r.mesh->radius, std::sqrt(3.0f), 1e-5f);

  // Frames, materials and normals in binary form.
  r = LoadMeshFromX(Bytes(BinaryCube(true)));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.mesh->VertexCount(), 24u);
  EXPECT_EQ(r.mesh->FaceCount(), 12u);
  EXPECT_NEAR(r.mesh->centre.z, 5, 1e-5f);
}

// The compressed form of a .x file: MSZIP blocks of raw deflate data, each block
// allowed to refer back into the plain bytes before it.
std::string Compress(const std::string& plain, std::size_t block) {
  // The 16-byte header stays uncompressed, and just its format word at offset 8 changes, from txt
  // to tzip or from bin to bzip. The total size after it counts the plain file including those 16
  // bytes.
  std::string out = plain.substr(0, 16);
  std::memcpy(&out[8], plain[8] == 't' ? "tzip" : "bzip", 4);
  const std::uint32_t total = static_cast<std::uint32_t>(plain.size());
  out.append(reinterpret_cast<const char*>(&total), 4);
  for (std::size_t at = 16; at < plain.size(); at += block) {
    const std::size_t n = std::min(block, plain.size() - at);
    z_stream z{};
    // The window value of -15 gives raw deflate data without a zlib header or checksum, which is
    // what follows each block's CK mark.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The first block has nothing before it. Later ones may refer back to at most 32768 plain
    // bytes, the reach of deflate, so a reader has to keep its earlier output when it starts a new
    // block.
    if (at > 16) {
      const std::size_t history = std::min<std::size_t>(at - 16, 32768);
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(plain.data() + at - history),
                           static_cast<uInt>(history));
    }
    // The spare 1024 bytes let one deflate call finish even when a short block grows by packing.
    std::string packed(n + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data() + at));
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(packed.size() - z.avail_out);
    deflateEnd(&z);
    // The plain size comes first, then the packed size, which includes the two bytes of the CK
    // mark. Both are 16 bits wide, so a block has to stay below 64 KiB; the largest used here is
    // 32768.
    const std::uint16_t sizes[2] = {static_cast<std::uint16_t>(n),
                                    static_cast<std::uint16_t>(packed.size() + 2)};
    out.append(reinterpret_cast<const char*>(sizes), 4);
    out += "CK" + packed;
  }
  return out;
}

TEST(LoadMeshFromX, CompressedFilesReadLikePlainOnes) {
  for (const std::string& plain : {CubeFile(), BinaryCube()}) {
    // Blocks of 40 bytes make many that lean on the text before them, while 32768 puts the whole
    // cube into one.
    for (std::size_t block : {std::size_t{40}, std::size_t{32768}}) {
      MeshResult r = LoadMeshFromX(Bytes(Compress(plain, block)));
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.mesh->VertexCount(), 8u);
      EXPECT_EQ(r.mesh->FaceCount(), 12u);
    }
  }
  // The inflated size counts against the limit too.
  const std::string packed = Compress(CubeFile(), 32768);
  MeshLimits limits;
  // The packed file just meets this limit, so the refusal has to come from the size it inflates
  // to.
  limits.maxBytes = packed.size();
  MeshResult r = LoadMeshFromX(Bytes(packed), limits);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("limit"), std::string::npos) << r.error;
}

// Separate triangles: 3 distinct vertices each, so nothing is joined.
std::string Triangles(int count) {
  // Triangle t has the corners (t, 0, 0), (t, 1, 0) and (t, 2, 1). They differ in x from every
  // other triangle's and do not lie on one line, so neither joining nor an empty face changes the
  // counts.
  std::string s = "xof 0303txt 0032\nMesh {\n" + std::to_string(count * 3) + ";\n";
  for (int t = 0; t < count; ++t) {
    for (int k = 0; k < 3; ++k) {
      s += std::to_string(t) + ";" + std::to_string(k) + ";" + std::to_string(k == 2 ? 1 : 0) +
           (t == count - 1 && k == 2 ? ";;\n" : ";,\n");
    }
  }
  s += std::to_string(count) + ";\n";
  for (int t = 0; t < count; ++t) {
    s += "3;" + std::to_string(t * 3) + "," + std::to_string(t * 3 + 1) + "," +
         std::to_string(t * 3 + 2) + (t == count - 1 ? ";;\n" : ";,\n");
  }
  return s + "}\n";
}

TEST(LoadMeshFromX, SixteenBitIndicesBoundTheVertexCount) {
  // 21845 x 3 = 65535 vertices use indices up to 65534. One more triangle makes 65538, and the
  // message has to name the limit.
  MeshResult fits = LoadMeshFromX(Bytes(Triangles(21845)));  // 65535 vertices
  ASSERT_TRUE(fits.ok()) << fits.error;
  EXPECT_EQ(fits.mesh->VertexCount(), 65535u);
  MeshResult over = LoadMeshFromX(Bytes(Triangles(21846)));  // 65538 vertices
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error.find("65535"), std::string::npos) << over.error;
}

TEST(LoadMeshFromX, UnreadableBytesAreRefusedWithAReason) {
  std::string hugeList = BinaryCube();
  std::uint32_t huge = 0x40000000;
  // The sum walks over the header, the names Mesh and Cube with their tokens and lengths, the
  // opening brace, and the list's token and count, to reach the vertex count at byte 44. At 12
  // bytes a position, 2^30 vertices would take 12 GiB, a product that wraps to 0 in 32 bits.
  std::memcpy(&hugeList[16 + 2 + 4 + 4 + 2 + 4 + 4 + 2 + 2 + 4], &huge, 4);  // the 8 -> 2^30
  std::string badMark = Compress(CubeFile(), 64);
  // In a packed file the first block's sizes lie at bytes 20 to 23, its CK mark at 24 and 25, and
  // the deflate data from 26 on.
  badMark[24] = 'X';
  std::string badBlock = Compress(CubeFile(), 64);
  badBlock[22] = '\x7f';  // packed size of the first block past the end
  badBlock[23] = '\x7f';
  std::string damaged = Compress(CubeFile(), 64);
  // A first byte of 0xff selects deflate's reserved block type, so inflating fails at once.
  for (std::size_t i = 26; i < 40; ++i) damaged[i] = '\xff';
  std::string truncated = CubeFile();
  truncated.resize(truncated.size() / 2);
  // Each name is printed when its case fails. The garbage string is given its length of 34 because
  // it holds a zero byte, at which it would otherwise end.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"garbage", std::string("\x13\x37\xff\x00garbage bytes that are no mesh", 34)},
      {"header only", "xof 0303txt 0032"},
      {"unknown format", "xof 0303abc 0032 Mesh { }"},
      {"text garbage", "xof 0303txt 0032\n}}}{{{;;;,,,"},
      {"truncated", truncated},
      {"huge text count", "xof 0303txt 0032\nMesh {\n4000000000;\n0;0;0;;\n1;\n3;0,0,0;;\n}\n"},
      {"negative text count", "xof 0303txt 0032\nMesh {\n-1;\n0;0;0;;\n1;\n3;0,0,0;;\n}\n"},
      {"huge binary count", hugeList},
      {"compressed, bad mark", badMark},
      {"compressed, bad block size", badBlock},
      {"compressed, damaged", damaged},
      {"index past the vertices", "xof 0303txt 0032\nMesh{3;0;0;0;,1;0;0;,0;1;0;;1;3;0,1,3;;}"},
      {"face of two corners", "xof 0303txt 0032\nMesh{3;0;0;0;,1;0;0;,0;1;0;;1;2;0,1;;}"},
      {"face into no vertices", "xof 0303txt 0032\nMesh{0;1;1;0;}"},
      {"normal faces differ",
       CubeFile("MeshNormals { 1; 0;0;1;; 5; 4;0,0,0,0;, 4;0,0,0,0;, 4;0,0,0,0;, 4;0,0,0,0;, "
                "4;0,0,0,0;; }")},
      {"texture coordinates differ", CubeFile("MeshTextureCoords { 1; 0;0;; }")},
      {"mesh not closed", "xof 0303txt 0032\nMesh{3;0;0;0;,1;0;0;,0;1;0;;1;3;0,1,2;;"},
      {"no faces", "xof 0303txt 0032\nMesh {\n1;\n0;0;0;;\n0;;\n}\n"},
  };
  for (const auto& [what, bytes] : cases) {
    MeshResult r = LoadMeshFromX(Bytes(bytes));
    EXPECT_FALSE(r.ok()) << what;
    // Searching backwards from position 0 can match at the start alone, so this asks whether the
    // message begins with the prefix.
    EXPECT_EQ(r.error.rfind("mesh: ", 0), 0u) << what << ": " << r.error;
  }
  MeshLimits small;
  // Shorter than the cube's text, so the plain input itself is over the limit.
  small.maxBytes = 64;
  MeshResult r = LoadMeshFromX(Bytes(CubeFile()), small);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("limit"), std::string::npos) << r.error;
}

TEST(CreateMeshBuffers, UploadsVerticesAndIndices) {
  std::string error;
  auto device = gfx::CreateHeadlessDevice(16, 16, {}, &error);
  // A machine that cannot create the device skips the test instead of failing it.
  if (!device) GTEST_SKIP() << "no headless device: " << error;
  MeshResult r = LoadMeshFromX(Bytes(CubeFile()));
  ASSERT_TRUE(r.ok()) << r.error;
  MeshBuffers buffers = CreateMeshBuffers(*device, *r.mesh);
  ASSERT_TRUE(buffers.ok()) << buffers.error;
  EXPECT_EQ(buffers.vertexCount, 8u);
  EXPECT_EQ(buffers.faceCount, 12u);
  // A vertex is 32 bytes: three floats of position, three of normal and two of texture
  // coordinates. A face is three 16-bit indices, 6 bytes, which makes the 72 bytes compared below.
  EXPECT_EQ(buffers.vertexBuffer->Size(), 8u * 32u);
  EXPECT_EQ(buffers.indexBuffer->Size(), 12u * 6u);
  EXPECT_EQ(buffers.vertexBuffer->Pool(), gfx::Pool::Managed);
  EXPECT_EQ(buffers.indexBuffer->Usage(), gfx::Usage::WriteOnly);
  void* data = nullptr;
  ASSERT_TRUE(gfx::Succeeded(buffers.indexBuffer->Lock(0, 0, &data, gfx::Lock::ReadOnly)));
  EXPECT_EQ(std::memcmp(data, r.mesh->indices.data(), 72), 0);
  buffers.indexBuffer->Unlock();
}

}  // namespace
}  // namespace vistrello
