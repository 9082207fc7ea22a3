// Lightning: a branching bolt between two points with a glow. A new bolt is
// built each time the layer becomes visible (always the same one for a fixed
// seed: the layer reseeds the generator); it lights up from its start during
// the fade-in and flickers while visible.
#include "generators/lightning.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/archive.h"
#include "params/param_io.h"
#include "params/random.h"

namespace vistrello {

namespace {

// A branch planned before any geometry exists. BuildLightning shapes the tree; index stays -1
// until Build picks the node of the parent bolt where the branch starts, and children become the
// branches of that branch.
struct BranchSlot {
  int index = -1;
  std::vector<BranchSlot> children;
};

// Both ends are included: 0 gives 0.0 and 32767 gives 1.0. Each call advances the shared random
// sequence, so adding, dropping or reordering calls changes the bolt that a fixed seed gives.
float Rand01() { return static_cast<float>(crt::rand()) / 32767.0f; }

class BoltBuilder {
 public:
  explicit BoltBuilder(const DS_LightningGN& layer) : layer_(layer) {}

  // Builds one bolt from s towards e into nodes and calls itself, with one pass less, for each
  // branch it places. The passes turn 2 nodes into 2^passes + 1 and the corner cutting makes that
  // 2^(passes + 1): 3 passes give 9, then 16.
  void Build(const D3DXVECTOR3& s, const D3DXVECTOR3& e, std::list<BoltNode>& nodes, int passes,
             float h, std::vector<BranchSlot>& slots, float reach) {
    nodes.clear();
    std::vector<BoltNode> list(2);
    list[0].position = s;
    list[1].position = e;
    list[0].width = list[1].width = h;
    const float jitter = layer_.boltJitter.scaled;
    for (int pass = 0; pass < passes; ++pass) {
      std::vector<BoltNode> next;
      next.reserve(list.size() * 2);
      for (std::size_t k = 0; k + 1 < list.size(); ++k) {
        const D3DXVECTOR3 p = list[k].position, q = list[k + 1].position;
        const D3DXVECTOR3 d = q - p;
        // side is as long as the segment is in x and y, so the shift scales with it: at a jitter
        // of 0.2 a segment 100 long bends by up to 20, and its halves, about 50 long, by up to 10.
        // No extra damping per pass is needed.
        const D3DXVECTOR3 side{d.y, -d.x, 0.0f};
        float amount = Rand01() * jitter;
        if ((crt::rand() & 1) != 0) amount = -amount;
        next.push_back(list[k]);
        BoltNode mid;
        mid.position = (p + q) * 0.5f + amount * side;
        mid.width = h;
        next.push_back(mid);
      }
      // The loop copies only the start of each segment, so the last node is added by itself.
      next.push_back(list.back());
      list = std::move(next);
    }
    // Corner cutting, once, from the positions before this step.
    std::vector<D3DXVECTOR3> before;
    before.reserve(list.size());
    for (const BoltNode& node : list) before.push_back(node.position);
    const std::size_t count = before.size();
    std::vector<BoltNode> cut;
    cut.reserve(2 * count);
    for (std::size_t k = 0; k < count; ++k) {
      BoltNode node = list[k];
      // This point comes from the previous node, the extra one below from the next, so a corner
      // becomes two points: nodes at 0, 100 and 200 become 0, 67, 133 and 167.
      if (k >= 1) node.position = before[k - 1] + 0.67f * (before[k] - before[k - 1]);
      cut.push_back(node);
      if (k >= 1 && k + 2 <= count) {
        BoltNode extra;
        extra.position = before[k + 1] + 0.67f * (before[k] - before[k + 1]);
        extra.width = 1.0f;
        cut.push_back(extra);
      }
    }
    const int n = static_cast<int>(cut.size());
    // cut holds at least two nodes, so the modulo is never by zero. Two slots may draw the same
    // node; the break below then lets only the first one grow, as a node has a single branches
    // list.
    for (BranchSlot& slot : slots) slot.index = crt::rand() % n;

    D3DXVECTOR3 u;
    const D3DXVECTOR3 se = s - e;
    D3DXVec3Normalize(&u, &se);
    const D3DXVECTOR3 q{u.y, -u.x, 0.0f};
    const float taper = layer_.taper.scaled;
    float w = h * taper;
    // Runs from the tip back to the start, so w begins at h * taper and grows by an equal share
    // per node. With h = 1, taper = 0.2 and 4 nodes the widths are 0.2, 0.4, 0.6 and 0.8, the
    // widest at node 0. They replace the widths set above.
    for (int index = n - 1; index >= 0; --index) {
      BoltNode& node = cut[static_cast<std::size_t>(index)];
      node.width = w;
      // Falls evenly from the given reach at node 0 to 0 at the tip. A branch starts with its
      // parent node's value, so the fade-in enters it when it arrives there.
      node.reach =
          n > 1 ? reach / static_cast<float>(n - 1) * static_cast<float>(n - 1 - index) : reach;
      for (BranchSlot& slot : slots) {
        if (slot.index != index) continue;
        const D3DXVECTOR3 toEnd = e - node.position;
        const float m = D3DXVec3Length(&toEnd);
        const float sigma = (crt::rand() & 1) != 0 ? -1.0f : 1.0f;
        const float theta = layer_.branchAngle.scaled;
        // Turns the vector to the end by branchAngle to a random side; q is normal to the line
        // from s to e, and m gives it the length of toEnd. Branches shorten towards the tip: at
        // angle 0, with m = 200 and branchLength 0.5, one is 50 to 100 long.
        const D3DXVECTOR3 v = std::cos(theta) * toEnd + std::sin(theta) * sigma * m * q;
        const float f = 0.5f + Rand01() * 0.5f;
        const D3DXVECTOR3 end = node.position + v * (layer_.branchLength.scaled * f);
        // The node's width and reach must be set by now, as the branch starts from both. The call
        // fills a list inside an element of cut, so cut must not be resized during this loop.
        Build(node.position, end, node.branches, std::max(passes - 1, 0), node.width, slot.children,
              node.reach);
        break;
      }
      w = std::min(1.0f, w + h * (1.0f - taper) / static_cast<float>(n));
    }
    nodes.assign(cut.begin(), cut.end());
  }

 private:
  const DS_LightningGN& layer_;
};

}  // namespace

// The factor 75 undoes the division by 75 in BoltBrightness, so the noise is sampled at lastTime *
// 1000.
float LightningNoise(float t) { return FractalNoise1D(t * 75.0f, 75.0f, 0.5f, 4); }

std::unique_ptr<DS_ParticleGenerator> DS_LightningGN::Clone() const {
  return std::make_unique<DS_LightningGN>(*this);
}

// Fields are read in the order Write puts them. Those used through scaled are stored with
// kSetValue, those used through value with kAssign.
void DS_LightningGN::Read(DS_IOF_Virtual& ar, std::int32_t version) {
  ReadParam32(ar, coreWidth, "coreWidth", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, subdivisions, "subdivisions", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, boltJitter, "boltJitter", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, boltSeed, "boltSeed", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, branchLength, "branchLength", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, branchAngle, "branchAngle", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, taper, "taper", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, branchCount, "branchCount", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, subBranchCount, "subBranchCount", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, twigCount, "twigCount", Primitive32::kUInt, ParamStore::kAssign);
  std::uint32_t old[7] = {};
  if (version < 2) {
    static constexpr const char* kOld[7] = {"fadeInMs",       "fadeOutMs",      "visibleMs",
                                            "invisibleMinMs", "invisibleMaxMs", "spareA",
                                            "spareB"};
    // These sit between twigCount and flickerDepth and must be consumed even without a time line,
    // or each later field would be read from the wrong place.
    for (int i = 0; i < 7; ++i) ar.ReadUInt(old[i], kOld[i]);
  }
  ReadParam32(ar, flickerDepth, "flickerDepth", Primitive32::kUInt, ParamStore::kSetValue);
  ReadParam32(ar, glowWidth, "glowWidth", Primitive32::kUInt, ParamStore::kAssign);
  ReadParam32(ar, newShapeEachTime, "newShapeEachTime", Primitive32::kULong, ParamStore::kAssign);
  ReadStringRecord(ar);
  if (version < 2 && timeLine != nullptr) {
    // Durations in milliseconds from before the layer had a time line.
    timeLine->fadeIn.SetValue(old[0] / 10);
    timeLine->fadeIn.NotifyChanged(nullptr);
    timeLine->fadeOut.SetValue(old[1] / 10);
    timeLine->fadeOut.NotifyChanged(nullptr);
    // The old format had one visible time, so both ends of the range get it. The division drops
    // the remainder: 1234 becomes 123.
    timeLine->visibleMin.SetValue(old[2] / 10);
    timeLine->visibleMax.SetValue(old[2] / 10);
    timeLine->invisibleMin.SetValue(old[3] / 10);
    timeLine->invisibleMax.SetValue(old[4] / 10);
    timeLine->mode.SetValue(1);
  }
}

void DS_LightningGN::Write(DS_IOF_Virtual& ar) const {
  // The seven old time fields are left out, and Read expects them below version 2, so kVersion
  // must not go below 2.
  ar.BeginRecord(kClassName, kVersion);
  WriteParam32(ar, coreWidth, "coreWidth", Primitive32::kUInt);
  WriteParam32(ar, subdivisions, "subdivisions", Primitive32::kUInt);
  WriteParam32(ar, boltJitter, "boltJitter", Primitive32::kUInt);
  WriteParam32(ar, boltSeed, "boltSeed", Primitive32::kUInt);
  WriteParam32(ar, branchLength, "branchLength", Primitive32::kUInt);
  WriteParam32(ar, branchAngle, "branchAngle", Primitive32::kUInt);
  WriteParam32(ar, taper, "taper", Primitive32::kUInt);
  WriteParam32(ar, branchCount, "branchCount", Primitive32::kUInt);
  WriteParam32(ar, subBranchCount, "subBranchCount", Primitive32::kUInt);
  WriteParam32(ar, twigCount, "twigCount", Primitive32::kUInt);
  WriteParam32(ar, flickerDepth, "flickerDepth", Primitive32::kUInt);
  WriteParam32(ar, glowWidth, "glowWidth", Primitive32::kUInt);
  WriteParam32(ar, newShapeEachTime, "newShapeEachTime", Primitive32::kULong);
  WriteStringRecord(ar);
  ar.EndRecord();
}

void DS_LightningGN::ResetClocks() {
  DS_StringGenerator::ResetClocks();
  lastTime = 0.0f;
}

void DS_LightningGN::Attach(DS_ParticlesObj& object) {
  DS_TexParticleGenerator::Attach(object);
  BuildLightning();
  AcquireCanvas();
  // Both batches start empty, because the number of quads is known only once WriteBolt has laid
  // out the bolt; it asks for the real size on each update.
  object.EnsureBatch(0, 0);
  object.EnsureBatch(1, 0);
}

void DS_LightningGN::BuildLightning() {
  // Has to come before the slots are dealt out, since that already draws random numbers.
  if (newShapeEachTime.value == 0) crt::srand(boltSeed.value);
  bolt.clear();
  // Bounded shapes: each pass doubles the nodes, each slot adds a branch.
  const unsigned a = std::min(branchCount.value, kMaxBranches);
  const unsigned b = std::min(subBranchCount.value, kMaxBranches);
  const unsigned c = std::min(twigCount.value, kMaxBranches);
  std::vector<BranchSlot> first;
  // The counts are totals, not per branch: 3 branches, 5 sub-branches and 4 twigs give 12 slots,
  // dealt out at random. A level is skipped when the one above it is empty, which also keeps the
  // modulo from being by zero.
  if (a != 0) {
    std::vector<BranchSlot> second;
    if (b != 0) {
      second.resize(b);
      // Twigs must be in place before second is copied into first, or the copies would lack them.
      for (unsigned k = 0; k < c; ++k)
        second[static_cast<std::size_t>(crt::rand()) % b].children.emplace_back();
    }
    first.resize(a);
    for (unsigned i = 0; i < b; ++i)
      first[static_cast<std::size_t>(crt::rand()) % a].children.push_back(second[i]);
  }
  const int passes = static_cast<int>(std::min(subdivisions.value, kMaxSubdivisions));
  BoltBuilder(*this).Build(startPoint.value, endPoint.value, bolt, passes, 1.0f, first, 1.0f);
}

void DS_LightningGN::UpdateGenerator(float time, DS_ParticlesObj& object) {
  lastTime = time;
  // State 1 only arms the next build; the first update in another state builds once, and that
  // shape holds until state 1 returns. The quads are rewritten on each update, as the brightness
  // changes.
  if (StateCode() == 1) {
    shapeBuilt = false;
  } else if (!shapeBuilt) {
    BuildLightning();
    shapeBuilt = true;
  }
  WriteBolt(object);
}

float DS_LightningGN::BoltBrightness(float x) const {
  const float fade = FadeLevel();
  switch (StateCode()) {
    case 3:
      return fade * fade;
    case 2:
      // The light runs from the start, x = 1, to the tips, x = 0. A node at x = 0.5 is at 0 when
      // fade is about 0.17, climbs, and is full beyond 0.5.
      return fade > 1.0f - x ? 1.0f : (fade + x - 0.666f) * 3.0f;
    // Noise of -1 leaves full brightness, noise of 1 takes off the whole flickerDepth.
    case 0:
      return 1.0f -
             (LightningNoise(lastTime * 1000.0f / 75.0f) + 1.0f) * flickerDepth.scaled * 0.5f;
    default:
      return fade;
  }
}

namespace {

// The quads of one bolt and its branches, in the order they are written.
struct BoltWriter {
  const DS_LightningGN& layer;
  // Height over width of image 0, used to keep the texture's proportions along a strip.
  float aspect;
  std::vector<PCTQuad> core;
  std::vector<PCTQuad> glow;

  D3DCOLOR At(const MediaColor& c, float g) const { return DS_TexParticleGenerator::ColorAt(c, g); }

  void Strip(const std::vector<const BoltNode*>& nodes, float width, const MediaColor& c,
             std::vector<PCTQuad>& out) {
    const std::size_t first = out.size();
    float u = 0.0f;
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
      const BoltNode& p = *nodes[k];
      const BoltNode& q = *nodes[k + 1];
      const D3DXVECTOR3 a = q.position - p.position;
      const float length = D3DXVec3Length(&a);
      PCTQuad quad = MakeSegmentQuad(p.position, a, length, width * p.width, width * q.width);
      // Length in strip widths times aspect: width 20, length 40, aspect 0.5 and a node width of 1
      // advance u by 1, one full repeat. Adding it up lets the texture run on from quad to quad.
      const float advance = width != 0.0f ? q.width * length / width * aspect : 0.0f;
      quad[0].u = quad[1].u = u;
      quad[2].u = quad[3].u = u + advance;
      u += advance;
      quad[0].v = quad[2].v = 1.0f;
      quad[1].v = quad[3].v = 0.0f;
      quad[0].diffuse = quad[1].diffuse = At(c, layer.BoltBrightness(p.reach));
      quad[2].diffuse = quad[3].diffuse = At(c, layer.BoltBrightness(q.reach));
      out.push_back(quad);
    }
    // Where two quads meet, both edges become their midpoints: no gaps.
    for (std::size_t k = first; k + 1 < out.size(); ++k) {
      PCTQuad& a = out[k];
      PCTQuad& b = out[k + 1];
      for (int j = 0; j < 2; ++j) {
        // Vertices 2 and 3 end one quad and 0 and 1 begin the next, side by side, so 2 + j meets
        // j. Starting at first leaves out the cap and earlier strips.
        DX_V::PCT& end = a[2 + j];
        DX_V::PCT& start = b[j];
        const float x = (end.x + start.x) * 0.5f, y = (end.y + start.y) * 0.5f;
        end.x = start.x = x;
        end.y = start.y = y;
      }
    }
  }

  // Adds a piece beyond node, pointing away from inner: an over of 0.5 at width 20 makes it 10
  // long.
  PCTQuad Cap(const BoltNode& node, const BoltNode& inner, float over, float uStart, float uEnd) {
    const float width = static_cast<float>(layer.coreWidth.value) * node.width;
    D3DXVECTOR3 dir;
    const D3DXVECTOR3 away = node.position - inner.position;
    D3DXVec3Normalize(&dir, &away);
    PCTQuad quad = MakeSegmentQuad(node.position, dir * (over * width), over * width, width, width);
    quad[0].u = quad[1].u = uStart;
    quad[2].u = quad[3].u = uEnd;
    quad[0].v = quad[2].v = 0.0f;
    quad[1].v = quad[3].v = 1.0f;
    const D3DCOLOR lit = At(layer.color, layer.BoltBrightness(node.reach));
    quad[0].diffuse = quad[1].diffuse = lit;
    // The outer edge keeps the colour with alpha 0, so the end fades out without a change of hue.
    quad[2].diffuse = quad[3].diffuse = lit & 0x00FFFFFF;
    return quad;
  }

  void Write(const std::list<BoltNode>& bolt) {
    std::vector<const BoltNode*> nodes;
    for (const BoltNode& node : bolt) {
      // Branches go first, so their quads precede those of the bolt they grow from.
      if (!node.branches.empty()) Write(node.branches);
      nodes.push_back(&node);
    }
    // A cap needs a neighbour to take its direction from.
    if (nodes.size() < 2) return;
    const float coreW = static_cast<float>(layer.coreWidth.value);
    core.push_back(Cap(*nodes.front(), *nodes[1], 0.5f, 0.0f, 0.5f * aspect));
    const std::size_t first = core.size();
    Strip(nodes, coreW, layer.color, core);
    // The end cap takes up the texture where the strip stopped.
    const float uEnd = core.size() > first ? core.back()[2].u : 0.0f;
    core.push_back(Cap(*nodes.back(), *nodes[nodes.size() - 2], 0.7f, uEnd, uEnd + 0.7f * aspect));
    Strip(nodes, static_cast<float>(layer.glowWidth.value), layer.color2, glow);
  }
};

}  // namespace

void DS_LightningGN::WriteBolt(DS_ParticlesObj& object) {
  const float w = ImageWidth(0), h = ImageHeight(0);
  BoltWriter writer{*this, w > 0.0f ? h / w : 1.0f, {}, {}};
  writer.Write(bolt);
  object.EnsureBatch(0, static_cast<std::uint32_t>(writer.core.size()));
  object.EnsureBatch(1, static_cast<std::uint32_t>(writer.glow.size()));
  for (std::size_t b = 0; b < 2; ++b) {
    const std::vector<PCTQuad>& quads = b == 0 ? writer.core : writer.glow;
    // A batch that cannot be locked is skipped and the other is still written; a refused quad ends
    // its batch, which is still unlocked.
    if (object.LockBatch(b) == nullptr) continue;
    std::uint32_t i = 0;
    for (const PCTQuad& quad : quads) {
      if (!object.WriteQuad(b, i++, quad)) break;
    }
    object.UnlockBatch(b);
  }
}

void DS_LightningGN::Draw(DS_ABRender& renderer, DS_ParticlesObj& object) {
  // Each pair is batch, then image: core and glow both use image 0, the one WriteBolt takes the
  // aspect from.
  DrawGlowComposite(renderer, object, {{0, 0}}, {{1, 0}});
}

}  // namespace vistrello
