// Meshes of the 3D object layers, written as text .x files: the butterfly's body (68) and wing
// (69), the clock (70), and the leaf of the leaves example scene.
//
// Every closed surface is wound so that the side facing the viewer is clockwise on the screen
// after the layers' transforms (all proper rotations and positive scales), which is the side
// the default cull mode keeps: in mesh coordinates, cross(b - a, c - a) of a face points into
// the solid.

#include "assets/generate/meshes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vistrello::assets {
namespace {

constexpr float kPi = 3.14159265f;

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 Cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Vertex {
  V3 p;
  float u = 0, v = 0;
};

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<int> faces;  // three per face

  int Add(V3 p, float u, float v) {
    vertices.push_back({p, u, v});
    return static_cast<int>(vertices.size()) - 1;
  }
  // A face seen from the side `outward` points to.
  void Face(int a, int b, int c, V3 outward) {
    const V3 n = Cross(vertices[b].p - vertices[a].p, vertices[c].p - vertices[a].p);
    if (Dot(n, outward) > 0) std::swap(b, c);
    faces.insert(faces.end(), {a, b, c});
  }
  // Both sides of a thin sheet: two faces on the same three vertices.
  void TwoSided(int a, int b, int c) { faces.insert(faces.end(), {a, b, c, a, c, b}); }
};

bool WriteX(const std::string& path, const Mesh& mesh, const char* name) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "xof 0303txt 0032\n\nMesh %s {\n  %zu;\n", name, mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    const V3& p = mesh.vertices[i].p;
    std::fprintf(f, "  %.4f;%.4f;%.4f;%s\n", p.x, p.y, p.z,
                 i + 1 == mesh.vertices.size() ? ";" : ",");
  }
  const std::size_t faces = mesh.faces.size() / 3;
  std::fprintf(f, "  %zu;\n", faces);
  for (std::size_t i = 0; i < faces; ++i) {
    std::fprintf(f, "  3;%d,%d,%d;%s\n", mesh.faces[3 * i], mesh.faces[3 * i + 1],
                 mesh.faces[3 * i + 2], i + 1 == faces ? ";" : ",");
  }
  std::fprintf(f, "\n  MeshTextureCoords {\n    %zu;\n", mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    std::fprintf(f, "    %.5f;%.5f;%s\n", mesh.vertices[i].u, mesh.vertices[i].v,
                 i + 1 == mesh.vertices.size() ? ";" : ",");
  }
  std::fprintf(f, "  }\n}\n");
  return std::fclose(f) == 0;
}

// Where the rings of a surface of revolution of the given length fall along t = 0..1: `rings`
// steps spread evenly along the outline (so the round ends and the narrowings get more of them
// than the nearly straight parts), and every narrowing (a local minimum of the radius) on a ring
// of its own, so the outline keeps its waist.
template <typename Profile>
std::vector<float> OutlineRings(int rings, float length, Profile radius) {
  constexpr int kFine = 4000;
  std::vector<float> along(kFine + 1, 0.0f);
  for (int i = 1; i <= kFine; ++i) {
    const float t0 = static_cast<float>(i - 1) / kFine, t1 = static_cast<float>(i) / kFine;
    along[i] = along[i - 1] + std::hypot(length * (t1 - t0), radius(t1) - radius(t0));
  }
  std::vector<float> ts;
  for (int k = 0, i = 0; k <= rings; ++k) {
    const float target = along[kFine] * static_cast<float>(k) / rings;
    while (i < kFine && along[i] < target) ++i;
    ts.push_back(static_cast<float>(i) / kFine);
  }
  for (int i = 1; i < kFine; ++i) {
    const float t = static_cast<float>(i) / kFine;
    const float r = radius(t);
    if (r > 1e-4f && r < radius(t - 1.0f / kFine) && r <= radius(t + 1.0f / kFine)) {
      std::size_t nearest = 1;
      for (std::size_t k = 1; k + 1 < ts.size(); ++k)
        if (std::fabs(ts[k] - t) < std::fabs(ts[nearest] - t)) nearest = k;
      ts[nearest] = t;
    }
  }
  return ts;
}

// A surface of revolution about the z axis from z0 to z1 with radius profile r(t), its rings at
// the given t = 0..1 (first 0, last 1), centred at (cx, cy); u goes round, v along.
template <typename Profile>
void Revolve(Mesh& mesh, V3 centre, float z0, float z1, const std::vector<float>& ts, int sides,
             Profile radius) {
  const int base = static_cast<int>(mesh.vertices.size());
  const int rings = static_cast<int>(ts.size()) - 1;
  for (const float t : ts) {
    const float r = radius(t);
    for (int j = 0; j <= sides; ++j) {
      const float a = 2.0f * kPi * j / sides;
      mesh.Add({centre.x + r * std::cos(a), centre.y + r * std::sin(a), z0 + (z1 - z0) * t},
               static_cast<float>(j) / sides, 1.0f - t);
    }
  }
  const auto at = [&](int i, int j) { return base + i * (sides + 1) + j; };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sides; ++j) {
      const float a = 2.0f * kPi * (j + 0.5f) / sides;
      const V3 out{std::cos(a), std::sin(a), 0.0f};
      // Degenerate faces at the closed ends are left out.
      if (radius(ts[static_cast<std::size_t>(i)]) > 1e-4f)
        mesh.Face(at(i, j), at(i, j + 1), at(i + 1, j), out);
      if (radius(ts[static_cast<std::size_t>(i + 1)]) > 1e-4f)
        mesh.Face(at(i, j + 1), at(i + 1, j + 1), at(i + 1, j), out);
    }
  }
}

// A thin round rod from a to b (antennae), closed at the far end by a small knob.
void Rod(Mesh& mesh, V3 a, V3 b, float radius, int sides) {
  const V3 axis = b - a;
  const float length = std::sqrt(Dot(axis, axis));
  const V3 w = axis * (1.0f / length);
  const V3 helper = std::fabs(w.x) < 0.9f ? V3{1, 0, 0} : V3{0, 1, 0};
  V3 u = Cross(helper, w);
  u = u * (1.0f / std::sqrt(Dot(u, u)));
  const V3 v = Cross(w, u);
  // The straight part in one piece, then the knob at the tip: the rod swells over its last
  // sixth and closes.
  struct Ring {
    float along, radius;
  };
  const Ring ringsAt[] = {{0.0f, radius}, {0.64f, radius}, {0.8f, radius * 1.8f}, {1.0f, 0.0f}};
  const int rings = 3;
  const int base = static_cast<int>(mesh.vertices.size());
  for (const Ring& ring : ringsAt) {
    const float r = ring.radius;
    const V3 c = a + axis * ring.along;
    for (int j = 0; j <= sides; ++j) {
      const float ang = 2.0f * kPi * j / sides;
      mesh.Add(c + u * (r * std::cos(ang)) + v * (r * std::sin(ang)), static_cast<float>(j) / sides,
               0.05f);
    }
  }
  const auto at = [&](int i, int j) { return base + i * (sides + 1) + j; };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sides; ++j) {
      const float ang = 2.0f * kPi * (j + 0.5f) / sides;
      const V3 out = u * std::cos(ang) + v * std::sin(ang);
      mesh.Face(at(i, j), at(i, j + 1), at(i + 1, j), out);
      if (i + 1 < rings) mesh.Face(at(i, j + 1), at(i + 1, j + 1), at(i + 1, j), out);
    }
  }
  // The open base sits inside the head.
}

// Reach of the wing's outline from its root, in units of the span, for t from 0 (leading edge,
// pointing forward) to 1 (trailing edge, pointing back): forewing and hindwing lobes.
float WingReach(float t) {
  const float fore = std::exp(-std::pow((t - 0.3f) / 0.2f, 2.0f));
  const float hind = 0.75f * std::exp(-std::pow((t - 0.78f) / 0.17f, 2.0f));
  return 0.14f + std::max(fore, hind) * 0.82f + 0.05f * fore * hind;
}

// Half width of the leaf blade as a share of the picture's half width, for t from 0 (the stem
// end) to 1 (the tip).
float LeafBladeWidth(float t) {
  if (t < 0.08f || t > 0.98f) return 0.0f;
  return 0.92f * std::pow(std::max(0.0f, std::sin(kPi * std::pow((t - 0.08f) / 0.9f, 0.8f))), 0.9f);
}

float Bump(float t, float from, float to) {
  if (t <= from || t >= to) return 0.0f;
  const float s = (t - from) / (to - from);
  return std::sqrt(std::max(0.0f, std::sin(kPi * s)));
}

}  // namespace

// Body: abdomen, thorax and head along +z (the head is +z), the back at -y. 57 units long;
// the layer shows one unit as half a pixel at size 100.
bool WriteButterflyBody(const std::string& path) {
  Mesh mesh;
  // About 70 x 15 pixels at the example's size on a 1920 x 1080 screen: 12 rings spread along
  // the outline (both necks on a ring) and 6 sides keep its shape, antennae of 3 sides keep
  // theirs, and 50 bodies stay cheap to draw: at this size the rasteriser's cost follows the
  // number of triangles, not the pixels they cover.
  const auto profile = [](float t) {
    const float abdomen = 4.6f * Bump(t, 0.0f, 0.56f);
    const float thorax = 6.2f * Bump(t, 0.52f, 0.84f);
    const float head = 4.4f * Bump(t, 0.82f, 1.0f);
    return std::max({abdomen, thorax, head});
  };
  constexpr float kTail = -32.0f, kNose = 25.0f;
  Revolve(mesh, {0, 0, 0}, kTail, kNose, OutlineRings(12, kNose - kTail, profile), 6, profile);
  for (float side : {-1.0f, 1.0f})
    Rod(mesh, {side * 1.5f, -2.5f, 22.0f}, {side * 9.0f, -14.0f, 42.0f}, 0.9f, 3);
  return WriteX(path, mesh, "ButterflyBody");
}

// One wing in the wing's own coordinates: the layer turns it a quarter about y and halves it,
// so its +z becomes the span (away from the body, x in the body's coordinates) and its -x the
// body's forward direction. Both sides are faces (the wing is seen from above and below); the
// texture maps the span to u (root 0, tip 1) and front to back to v.
bool WriteButterflyWing(const std::string& path) {
  Mesh mesh;
  // Outline in body units: s along the span (0 at the root), f forward (+ towards the head).
  constexpr float kSpan = 70.0f;
  constexpr float kFront = 34.0f, kBack = -40.0f;
  struct Point {
    float s, f;
  };
  // The outline traced finely, clamped into the picture's box, then kept only where it bends:
  // every point left out lies within kOutlineError of the edge that replaces it (about a third
  // of a pixel at the example's size), so the silhouette is the fine one.
  constexpr int kFine = 720;
  constexpr float kOutlineError = 0.25f;
  std::vector<Point> fine;
  for (int i = 0; i <= kFine; ++i) {
    // Angle around the root from the leading edge (forward) to the trailing edge (back).
    const float a = kPi * 0.5f - kPi * static_cast<float>(i) / kFine;  // +90 deg .. -90 deg
    const float t = static_cast<float>(i) / kFine;
    const float r = kSpan * WingReach(t);
    fine.push_back({std::max(0.0f, std::min(kSpan, r * std::cos(a) + 2.0f)),
                    std::max(kBack, std::min(kFront, r * std::sin(a) + 4.0f))});
  }
  const auto withinError = [&](std::size_t from, std::size_t to) {
    const Point a = fine[from], b = fine[to];
    const float length = std::hypot(b.s - a.s, b.f - a.f);
    for (std::size_t k = from + 1; k < to; ++k) {
      const Point p = fine[k];
      const float away =
          length > 0.0f ? std::fabs((b.s - a.s) * (p.f - a.f) - (b.f - a.f) * (p.s - a.s)) / length
                        : std::hypot(p.s - a.s, p.f - a.f);
      if (away > kOutlineError) return false;
    }
    return true;
  };
  std::vector<Point> outline{fine.front()};
  for (std::size_t from = 0; from + 1 < fine.size();) {
    std::size_t to = from + 1;
    while (to + 1 < fine.size() && withinError(from, to + 1)) ++to;
    outline.push_back(fine[to]);
    from = to;
  }
  // Along the body: the root runs from the front of the thorax to the abdomen.
  const auto toWing = [](float s, float f, float y) {
    // body (x, y, z) = (s, y, f) -> wing (x, y, z) = (-2 f, 2 y, 2 s)
    return V3{-2.0f * f, 2.0f * y, 2.0f * s};
  };
  const auto uv = [&](float s, float f, float* u, float* v) {
    *u = s / kSpan;
    *v = (kFront - f) / (kFront - kBack);
  };
  float u = 0, v = 0;
  uv(0.0f, 4.0f, &u, &v);
  // The wing's polygon: the root, then the rim from the leading to the trailing edge.
  std::vector<int> polygon{mesh.Add(toWing(0.0f, 4.0f, 0.0f), u, v)};
  std::vector<Point> flat{{0.0f, 4.0f}};
  for (const Point& p : outline) {
    const float s = p.s, f = p.f;
    // A slight camber: the wing rises towards its middle.
    const float camber = -1.5f * std::sin(kPi * s / kSpan);
    uv(s, f, &u, &v);
    polygon.push_back(mesh.Add(toWing(s, f, camber), u, v));
    flat.push_back({s, f});
  }
  // Cut into well-shaped triangles rather than a fan from the root: the rasteriser shades every
  // 4 x 4 block a triangle touches, and the fan's forty slivers all touch the blocks at the
  // root and share long edges, which shades much of the wing twice over.
  const auto cross = [&](int a, int b, int c) {
    const Point pa = flat[a], pb = flat[b], pc = flat[c];
    return (pb.s - pa.s) * (pc.f - pa.f) - (pb.f - pa.f) * (pc.s - pa.s);
  };
  const auto angle = [&](int a, int b, int c) {  // at a
    const float x1 = flat[b].s - flat[a].s, y1 = flat[b].f - flat[a].f;
    const float x2 = flat[c].s - flat[a].s, y2 = flat[c].f - flat[a].f;
    const float lengths = std::sqrt((x1 * x1 + y1 * y1) * (x2 * x2 + y2 * y2)) + 1e-12f;
    return std::acos(std::clamp((x1 * x2 + y1 * y2) / lengths, -1.0f, 1.0f));
  };
  float area = 0.0f;
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const Point a = flat[i], b = flat[(i + 1) % flat.size()];
    area += a.s * b.f - b.s * a.f;
  }
  const float turn = area > 0.0f ? 1.0f : -1.0f;
  // Ear clipping, each time the ear whose smallest angle is the largest. An ear with another
  // corner on it or inside it is not cut, so no corner ends up on another face's edge.
  std::vector<int> open(flat.size());
  for (std::size_t i = 0; i < open.size(); ++i) open[i] = static_cast<int>(i);
  float cut = 0.0f;
  while (open.size() >= 3) {
    std::size_t best = open.size();
    float bestAngle = -1.0f;
    for (std::size_t i = 0; i < open.size(); ++i) {
      const int a = open[(i + open.size() - 1) % open.size()], b = open[i],
                c = open[(i + 1) % open.size()];
      const float convex = cross(a, b, c) * turn;
      if (convex < 0.0f || (convex == 0.0f && open.size() > 3)) continue;
      bool empty = true;
      for (const int o : open) {
        if (o == a || o == b || o == c) continue;
        if (cross(a, b, o) * turn >= 0.0f && cross(b, c, o) * turn >= 0.0f &&
            cross(c, a, o) * turn >= 0.0f)
          empty = false;
      }
      if (!empty) continue;
      const float smallest = std::min({angle(a, b, c), angle(b, c, a), angle(c, a, b)});
      if (smallest > bestAngle) {
        bestAngle = smallest;
        best = i;
      }
    }
    if (best == open.size()) return false;  // not a simple polygon
    const int a = open[(best + open.size() - 1) % open.size()], b = open[best],
              c = open[(best + 1) % open.size()];
    cut += cross(a, b, c);
    mesh.TwoSided(polygon[a], polygon[b], polygon[c]);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(best));
  }
  // The triangles cover the polygon once: their areas add up to its own.
  if (std::fabs(cut - area) > 1e-3f * std::fabs(area)) return false;
  return WriteX(path, mesh, "ButterflyWing");
}

// Clock: a disc of radius 50 in the xz plane, 3 units thick in y, the dial at -y. The layer
// turns it a quarter about x so that +z points at twelve; the hands are the same disc squeezed
// into thin blades. Every face maps the picture straight down the y axis (u = x, v = -z).
bool WriteClock(const std::string& path) {
  Mesh mesh;
  constexpr int kSides = 96;
  constexpr float kRadius = 50.0f, kHalf = 1.5f;
  // The picture's bezel ends just inside its square.
  const auto uvAt = [](float x, float z, float* u, float* v) {
    *u = 0.5f + 0.49f * x / kRadius;
    *v = 0.5f - 0.49f * z / kRadius;
  };
  for (float y : {-kHalf, kHalf}) {
    const V3 out{0.0f, y, 0.0f};
    float u = 0, v = 0;
    uvAt(0, 0, &u, &v);
    const int centre = mesh.Add({0, y, 0}, u, v);
    std::vector<int> ring;
    for (int i = 0; i < kSides; ++i) {
      const float a = 2.0f * kPi * i / kSides;
      const float x = kRadius * std::cos(a), z = kRadius * std::sin(a);
      uvAt(x, z, &u, &v);
      ring.push_back(mesh.Add({x, y, z}, u, v));
    }
    for (int i = 0; i < kSides; ++i) mesh.Face(centre, ring[i], ring[(i + 1) % kSides], out);
  }
  // The rim: its own vertices, so the edge takes the bezel's colour all round.
  std::vector<int> front, back;
  for (int i = 0; i < kSides; ++i) {
    const float a = 2.0f * kPi * i / kSides;
    const float x = kRadius * std::cos(a), z = kRadius * std::sin(a);
    float u = 0, v = 0;
    uvAt(x * 0.99f, z * 0.99f, &u, &v);
    front.push_back(mesh.Add({x, -kHalf, z}, u, v));
    back.push_back(mesh.Add({x, kHalf, z}, u, v));
  }
  for (int i = 0; i < kSides; ++i) {
    const int j = (i + 1) % kSides;
    const float a = 2.0f * kPi * (i + 0.5f) / kSides;
    const V3 out{std::cos(a), 0.0f, std::sin(a)};
    mesh.Face(front[i], front[j], back[i], out);
    mesh.Face(front[j], back[j], back[i], out);
  }
  return WriteX(path, mesh, "Clock");
}

// Leaf of the leaves scene: a sheet 100 units long in y and 60 wide in x, folded a little along
// its midrib and curled at the tip, so that it shows its shape as it tumbles. The picture's
// alpha cuts the leaf out; the layer draws both sides.
bool WriteLeaf(const std::string& path) {
  Mesh mesh;
  constexpr int kAcross = 6, kAlong = 12;
  // The sheet's half width (in the picture's half widths) at row t: it follows the blade's
  // outline with a margin for the stem and the soft edge, so few transparent texels are drawn.
  const auto rowWidth = [](float t) {
    return std::clamp(LeafBladeWidth(1.0f - t) + 0.05f, 0.08f, 1.0f);
  };
  const int base = static_cast<int>(mesh.vertices.size());
  for (int j = 0; j <= kAlong; ++j) {
    const float t = static_cast<float>(j) / kAlong;
    const float width = rowWidth(t);
    for (int i = 0; i <= kAcross; ++i) {
      const float s = 0.5f + (static_cast<float>(i) / kAcross - 0.5f) * width;
      const float x = (s - 0.5f) * 60.0f;
      const float y = (0.5f - t) * 100.0f;
      const float z = 6.0f * std::fabs(s - 0.5f) * 2.0f + 10.0f * (1.0f - t) * (1.0f - t) - 5.0f;
      mesh.Add({x, y, z}, s, t);
    }
  }
  const auto at = [&](int i, int j) { return base + j * (kAcross + 1) + i; };
  constexpr int kMid = kAcross / 2;

  // The picture maps x and y linearly and each half of a row is flat across, so faces over any
  // of the grid's points draw the same picture; only the curl, quadratic along the leaf, is cut
  // into fewer straight pieces (the surface moves by 0.3 units at most, under half a pixel at
  // the example's size). What the faces cost is their number: the rasteriser pays per triangle
  // and per 4 x 4 block a triangle touches, and the layer draws hundreds of leaves. So the
  // outline keeps only the rows it needs to stay outside the picture's alpha (its soft edge and
  // a texel for filtering) wherever the full grid's outline did, and the midrib, straight in x
  // and y, only every fourth row: 24 triangles instead of 48.
  const auto alphaReach = [](float t) {
    const float picture = 1.0f - t;
    float reach = 0.0f;
    if (picture >= 0.08f && picture <= 0.98f) reach = LeafBladeWidth(picture) + 0.02f;
    if (picture > 0.0f && picture < 0.1f) reach = std::max(reach, 0.05f);
    return reach > 0.0f ? reach + 2.0f / 128.0f : 0.0f;
  };
  const auto rowT = [](int j) { return static_cast<float>(j) / kAlong; };
  // Whether the outline's edge from row a to row b stays outside the alpha where the grid's did.
  const auto covers = [&](int a, int b) {
    for (int k = 0; k <= 64 * (b - a); ++k) {
      const float f = static_cast<float>(k) / static_cast<float>(64 * (b - a));
      const float t = rowT(a) + (rowT(b) - rowT(a)) * f;
      const float coarse = rowWidth(rowT(a)) + (rowWidth(rowT(b)) - rowWidth(rowT(a))) * f;
      const int j = std::min(static_cast<int>(t * kAlong), kAlong - 1);
      const float g = t * kAlong - static_cast<float>(j);
      const float fine = rowWidth(rowT(j)) + (rowWidth(rowT(j + 1)) - rowWidth(rowT(j))) * g;
      if (coarse < std::min(fine, alphaReach(t)) - 1e-6f) return false;
    }
    return true;
  };
  std::vector<int> outline{0};
  while (outline.back() < kAlong) {
    int next = outline.back() + 1;
    while (next < kAlong && covers(outline.back(), next + 1)) ++next;
    outline.push_back(next);
  }
  std::vector<int> midrib;
  for (int j = 0; j <= kAlong; j += 4) midrib.push_back(j);

  // Each half: a strip zipped between its outline and the midrib, the next point taken from the
  // chain whose next row comes first.
  for (const int side : {0, kAcross}) {
    std::size_t o = 0, m = 0;
    while (o + 1 < outline.size() || m + 1 < midrib.size()) {
      const bool alongOutline =
          m + 1 == midrib.size() || (o + 1 < outline.size() && outline[o + 1] <= midrib[m + 1]);
      if (alongOutline) {
        mesh.Face(at(side, outline[o]), at(side, outline[o + 1]), at(kMid, midrib[m]), {0, 0, -1});
        ++o;
      } else {
        mesh.Face(at(side, outline[o]), at(kMid, midrib[m + 1]), at(kMid, midrib[m]), {0, 0, -1});
        ++m;
      }
    }
  }
  // The grid's other points stay in the file, each named by a face of no area (which draws
  // nothing): the mesh's bounding sphere, which sizes and centres every copy, is taken over all
  // of them.
  std::vector<bool> named(mesh.vertices.size(), false);
  for (int index : mesh.faces) named[index] = true;
  for (int index = base; index < static_cast<int>(mesh.vertices.size()); ++index)
    if (!named[index]) mesh.faces.insert(mesh.faces.end(), {index, index, index});
  return WriteX(path, mesh, "Leaf");
}

}  // namespace vistrello::assets

namespace vistrello::assets {
namespace {

// Supersampled per-pixel shading (premultiplied average, stored straight).
template <typename Shade>
void Shade2x2(Canvas& canvas, Shade shade) {
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      float r = 0, g = 0, b = 0, a = 0;
      Color last{};
      for (int sy = 0; sy < 2; ++sy) {
        for (int sx = 0; sx < 2; ++sx) {
          const Color c = shade((x + (sx + 0.5f) / 2) / canvas.width(),
                                (y + (sy + 0.5f) / 2) / canvas.height());
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
          last = c;
        }
      }
      canvas.At(x, y) =
          a <= 0 ? Color{last.r, last.g, last.b, 0} : Color{r / a, g / a, b / a, a / 4};
    }
  }
}

}  // namespace

Canvas MakeWingPicture() {
  // Orange wing with dark veins fanning from the root and a black border band with two rows of
  // white spots, in the wing mesh's texture space (u span from the root, v front to back).
  Canvas canvas(256, 256, Hex(0x1A120C));
  const float kSpan = 70.0f, kFront = 34.0f, kBack = -40.0f;
  Shade2x2(canvas, [&](float u, float v) -> Color {
    const float s = u * kSpan - 2.0f;
    const float f = kFront - v * (kFront - kBack) - 4.0f;
    const float a = std::atan2(f, std::max(s, 1e-3f));  // +90 deg front .. -90 deg back
    const float t = (kPi * 0.5f - a) / kPi;
    const float reach = kSpan * WingReach(t);
    const float rho = std::hypot(s, f) / reach;
    const Color black = Hex(0x16100C);
    Color c = Mix(Hex(0xF08A1C), Hex(0xE25A10), Clamp01(rho * 0.9f));
    c = Mix(c, Hex(0xFFC060), 0.35f * Clamp01(1.0f - rho * 1.6f));
    // Veins: dark lines at fixed angles, thin near the tip.
    for (int k = 0; k < 9; ++k) {
      const float vein = -1.35f + 2.7f * k / 8.0f;
      const float d = std::fabs(a - vein) * std::hypot(s, f);
      c = Mix(c, black, SmoothStep(1.6f, 0.6f, d) * SmoothStep(0.15f, 0.3f, rho));
    }
    // Hindwing/forewing boundary vein.
    c = Mix(c, black, SmoothStep(0.05f, 0.015f, std::fabs(t - 0.58f)) * 0.9f);
    // Border band with spots.
    const float band = SmoothStep(0.78f, 0.84f, rho);
    c = Mix(c, black, band);
    for (int row = 0; row < 2; ++row) {
      const float ring = row == 0 ? 0.88f : 0.95f;
      const float cells = row == 0 ? 22.0f : 34.0f;
      const float cell = t * cells;
      const float du = (cell - std::floor(cell) - 0.5f) / cells * kPi * rho * reach;
      const float dr = (rho - ring) * reach;
      const float spot = SmoothStep(1.3f, 0.7f, std::hypot(du, dr));
      c = Mix(c, Hex(0xF4EEE0), spot * band);
    }
    // Forewing tip patch of pale spots.
    const float tip = std::exp(-std::pow((t - 0.25f) / 0.07f, 2.0f)) *
                      std::exp(-std::pow((rho - 0.72f) / 0.06f, 2.0f));
    c = Mix(c, Hex(0xF8E8C0), SmoothStep(0.4f, 0.6f, tip));
    c.a = 1.0f;
    return c;
  });
  return canvas;
}

Canvas MakeLeafPicture() {
  // An autumn leaf on transparent: pointed oval blade from the stem (bottom) to the tip (top),
  // yellow at the midrib to orange and red at the edge, darker midrib and side veins.
  Canvas canvas(128, 256, Hex(0xC0501A));
  Shade2x2(canvas, [&](float u, float v) -> Color {
    const float t = 1.0f - v;  // 0 stem .. 1 tip
    const float x = (u - 0.5f) * 2.0f;
    // Blade half width along the leaf; the stem below t = 0.08.
    const float blade = LeafBladeWidth(t);
    const float stemWidth = 0.05f;
    float alpha = 0.0f;
    if (t >= 0.08f && t <= 0.98f) alpha = SmoothStep(blade + 0.02f, blade - 0.02f, std::fabs(x));
    if (t < 0.1f && t > 0.0f)
      alpha = std::max(alpha, SmoothStep(stemWidth, stemWidth * 0.5f, std::fabs(x)));
    const float edge = blade > 0 ? Clamp01(std::fabs(x) / blade) : 1.0f;
    Color c = Mix(Hex(0xF0B020), Hex(0xD8541A), edge);
    c = Mix(c, Hex(0xA02818), SmoothStep(0.6f, 1.0f, edge) * 0.7f);
    // Midrib and veins running up and out from it.
    const float rib = SmoothStep(0.03f, 0.01f, std::fabs(x));
    const float along = t - std::fabs(x) * 0.45f;
    const float veins =
        SmoothStep(0.02f, 0.005f, std::fabs(along * 9.0f - std::round(along * 9.0f)) / 9.0f);
    c = Mix(c, Hex(0x7A3A10), std::max(rib, veins * 0.6f * (1.0f - edge * 0.5f)));
    c.a = alpha;
    return c;
  });
  return canvas;
}

}  // namespace vistrello::assets
