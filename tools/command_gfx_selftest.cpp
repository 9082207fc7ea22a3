// vistrello-tool gfx-selftest --out DIR
//
// Renders a labelled sheet of the graphics layer's state combinations on a
// headless device (blend modes, texture-stage set-ups, addressing modes,
// pre-transformed quads, bump mapping, lighting, render-target ping-pong,
// effects) and writes it to DIR/gfx-selftest.png for a person to look at.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/effect/effect.h"
#include "render/render_target_pair.h"
#include "shell/i18n.h"
#include "tools/command.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_easy_font.h>
#pragma GCC diagnostic pop

namespace vistrello::tool {
namespace {

using namespace vistrello::gfx;

// Sheet layout in pixels. A slot is 124 wide (cell plus a gap of 12) and 134 high (label strip,
// cell and a gap of 8), with a margin of 8, so the sheet is 752 x 544. Six columns by four rows
// give 24 slots, and Render fills 22; a 25th cell would start below the bottom edge unless kRows
// grows.
constexpr int kCell = 112;
constexpr int kLabel = 14;
constexpr int kColumns = 6;
constexpr int kRows = 4;
constexpr int kPitchX = kCell + 12;
constexpr int kPitchY = kCell + kLabel + 8;
constexpr int kSheetWidth = 8 + kColumns * kPitchX;
constexpr int kSheetHeight = 8 + kRows * kPitchY;

// Pre-transformed vertex with colour and two coordinate sets.
struct TLVertex {
  // The member order is the memory layout that kTLFvf describes: position with rhw, then colour,
  // then two coordinate pairs, 36 bytes in all. Changing a field means changing the format with
  // it. The coordinates are sheet pixels, and rhw is 1 wherever this code fills it in.
  float x, y, z, rhw;
  D3DCOLOR color;
  float u0, v0, u1, v1;
};
constexpr std::uint32_t kTLFvf = FVF::XYZRHW | FVF::Diffuse | FVF::Tex2;

// Position and normal for the lit sphere, drawn as XYZ | Normal. It has no colour field, so
// LightCell takes its colours from the material.
struct LitVertex {
  float x, y, z, nx, ny, nz;
};

// Untransformed position with one coordinate set, drawn as XYZ | Tex1, so it passes through the
// world, view and projection matrices, unlike TLVertex.
struct QuadVertex {
  float x, y, z, u, v;
};

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Orthographic projection of [-half, half] in x and y, z in [-2, 2].
D3DXMATRIX Ortho(float half) {
  // Matrices here multiply row vectors, so the translation sits in row 3. Depth becomes z / 4 +
  // 0.5: z = -2 gives 0, z = 0 gives 0.5 and z = 2 gives 1. `half` must not be zero.
  D3DXMATRIX m = Identity();
  m.m[0][0] = 1.0f / half;
  m.m[1][1] = 1.0f / half;
  m.m[2][2] = 0.25f;
  m.m[3][2] = 0.5f;
  return m;
}

// Angle in radians. With row vectors the point (1, 0) goes to (cos a, sin a), which is
// counter-clockwise when y points up.
D3DXMATRIX RotationZ(float a) {
  D3DXMATRIX m = Identity();
  m.m[0][0] = std::cos(a);
  m.m[0][1] = std::sin(a);
  m.m[1][0] = -std::sin(a);
  m.m[1][1] = std::cos(a);
  return m;
}

// The effect cells look up the technique and parameter names in this text by string, so a rename
// here has to be repeated in EffectCell, EffectTransformCell and Render's cell list. The sine term
// runs through about four waves down the quad (25 / 2 pi) and shifts u by at most `amplitude`; at
// 0 the picture is undistorted. The two techniques differ in their destination factor, and only
// Blend_Normal applies the wave.
constexpr std::string_view kSheetEffect = R"(
float4 BlendColor = {1, 1, 1, 1};
float amplitude = 0.0;
texture Texture1 { Address = Mirror; Filter = Linear; }
code {
  vec4 Tinted(vec4 texel) { return vec4(texel.rgb * BlendColor.rgb, texel.a * BlendColor.a); }
}
technique Blend_Normal { pass {
  AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = InvSrcAlpha; ZEnable = false;
  fragment { void main() {
    vec2 uv = vs_tex0.xy + vec2(amplitude * sin(vs_tex0.y * 25.0), 0.0);
    fragColor = Tinted(texture(Texture1, uv));
  } }
} }
technique Blend_Sum { pass {
  AlphaBlendEnable = true; SrcBlend = SrcAlpha; DestBlend = One; ZEnable = false;
  fragment { void main() { fragColor = Tinted(texture(Texture1, vs_tex0.xy)); } }
} }
)";

// Draws the test cells on a device it borrows. Init must succeed before Render, which uses the
// buffer, textures and effect made there without checking them again. Render then walks a list of
// cell functions and resets the device with Baseline around each, so a cell sets only the states
// it is about. Nearly all geometry goes through Quad to DrawVertices, which refills one shared
// vertex buffer per draw.
class Sheet {
 public:
  // Keeps a reference, so the device must outlive the sheet. RunGfxSelftest declares the device
  // first, which means it is destroyed last.
  explicit Sheet(Device& device) : d_(device) {}

  // Returns false at the first thing that cannot be made and puts the reason in `error`, which
  // must not be null.
  bool Init(std::string* error) {
    // This size is the upper limit of a single DrawVertices call. The sphere in LightCell comes
    // closest with 2304 vertices of 24 bytes, 55296 bytes; Label splits its text to stay below the
    // limit.
    vb_ = d_.CreateVertexBuffer(64 * 1024, Usage::Dynamic | Usage::WriteOnly, 0, Pool::Default);
    if (!vb_) {
      *error = "cannot create a vertex buffer";
      return false;
    }
    // Test picture whose orientation can be read off: red grows to the right, blue grows
    // downwards, and green marks rings 6 texels wide around the centre. Alpha falls along the
    // diagonal from 255 at (0, 0) to 0 at (63, 63), where x + y = 126, so blending cells show a
    // fade. Bytes are in memory order, blue first.
    picture_ = MakeTexture(64, 64, Format::A8R8G8B8, [](int x, int y, std::uint8_t* p) {
      const float dx = x - 31.5f, dy = y - 31.5f;
      const bool ring = std::fmod(std::sqrt(dx * dx + dy * dy), 12.0f) < 6.0f;
      p[0] = static_cast<std::uint8_t>(y * 4);                      // B
      p[1] = static_cast<std::uint8_t>(ring ? 220 : 60);            // G
      p[2] = static_cast<std::uint8_t>(x * 4);                      // R
      p[3] = static_cast<std::uint8_t>(255 - (x + y) * 255 / 126);  // A
    });
    // Odd texels are blue and even ones red, while green rises by 32 per column up to 224.
    // Neighbouring columns therefore differ even between squares of the same parity, which makes a
    // shifted or skipped texel visible.
    checker_ = MakeTexture(8, 8, Format::A8R8G8B8, [](int x, int y, std::uint8_t* p) {
      const bool on = ((x + y) & 1) != 0;
      p[0] = on ? 255 : 0;
      p[1] = static_cast<std::uint8_t>(x * 32);
      p[2] = on ? 0 : 255;
      p[3] = 255;
    });
    // Signed offsets pointing along the radius, with a strength that follows a cosine of the
    // distance, so they read as circular ripples. The factor 120 keeps both components inside the
    // range of a signed byte.
    bump_ = MakeTexture(32, 32, Format::V8U8, [](int x, int y, std::uint8_t* p) {
      const float dx = x - 15.5f, dy = y - 15.5f;
      const float r = std::sqrt(dx * dx + dy * dy) + 0.001f;
      const float s = std::cos(r * 0.9f) * 120.0f;
      // The cast goes through int8_t first because converting a negative float straight to an
      // unsigned type is undefined in C++. The first byte is the u offset and the second the v
      // offset.
      p[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(s * dx / r));
      p[1] = static_cast<std::uint8_t>(static_cast<std::int8_t>(s * dy / r));
    });
    if (!picture_ || !checker_ || !bump_) {
      *error = "cannot create the sheet's textures";
      return false;
    }
    EffectResult effect = CreateEffect(d_, kSheetEffect);
    if (!effect.effect) {
      *error = effect.error;
      return false;
    }
    effect_ = effect.effect;
    return true;
  }

  // Draws every cell and the labels.
  void Render() {
    // The scene brackets all cells, and the clear gives the dark backdrop that stays visible
    // between them. The depth value 1.0 is the far end, so anything drawn with the depth test on
    // starts in front.
    d_.BeginScene();
    d_.Clear(ClearFlags::Target | ClearFlags::ZBuffer, 0xFF202428u, 1.0f, 0);
    // The position in this list decides the slot, filled row by row. The lambdas capture by
    // reference and are called only inside this function. Coordinates passed to them are the top
    // left of the cell proper, below its label.
    const std::vector<std::pair<const char*, std::function<void(float, float)>>> cells = {
        {"blend srcA/invSrcA",
         [&](float x, float y) {
           BlendCell(x, y, Blend::SrcAlpha, Blend::InvSrcAlpha, BlendOp::Add);
         }},
        {"blend srcA/one",
         [&](float x, float y) { BlendCell(x, y, Blend::SrcAlpha, Blend::One, BlendOp::Add); }},
        {"blend one/zero",
         [&](float x, float y) { BlendCell(x, y, Blend::One, Blend::Zero, BlendOp::Add); }},
        {"blendop max",
         [&](float x, float y) { BlendCell(x, y, Blend::One, Blend::One, BlendOp::Max); }},
        {"selectarg1 tex",
         [&](float x, float y) {
           StageCell(x, y, TextureOp::SelectArg1, TextureArg::Texture, TextureOp::SelectArg1);
         }},
        {"modulate tex*diff",
         [&](float x, float y) {
           StageCell(x, y, TextureOp::Modulate, TextureArg::Texture, TextureOp::Modulate);
         }},
        {"selectarg1 diffuse",
         [&](float x, float y) {
           StageCell(x, y, TextureOp::SelectArg1, TextureArg::Diffuse, TextureOp::SelectArg1);
         }},
        {"alpha tex*tfactor", [&](float x, float y) { TFactorCell(x, y); }},
        {"stage1 modulate", [&](float x, float y) { TwoStageCell(x, y); }},
        {"no texture bound", [&](float x, float y) { UnboundCell(x, y); }},
        {"address wrap", [&](float x, float y) { AddressCell(x, y, TextureAddress::Wrap); }},
        {"address mirror", [&](float x, float y) { AddressCell(x, y, TextureAddress::Mirror); }},
        {"address clamp", [&](float x, float y) { AddressCell(x, y, TextureAddress::Clamp); }},
        {"address border", [&](float x, float y) { AddressCell(x, y, TextureAddress::Border); }},
        {"xyzrhw texel-exact", [&](float x, float y) { TexelExactCell(x, y); }},
        {"bumpenvmap v8u8", [&](float x, float y) { BumpCell(x, y); }},
        {"light + specular", [&](float x, float y) { LightCell(x, y); }},
        {"rt ping-pong", [&](float x, float y) { PingPongCell(x, y); }},
        {"effect Blend_Normal", [&](float x, float y) { EffectCell(x, y, "Blend_Normal", 0.0f); }},
        {"effect wave", [&](float x, float y) { EffectCell(x, y, "Blend_Normal", 0.03f); }},
        {"effect Blend_Sum", [&](float x, float y) { EffectCell(x, y, "Blend_Sum", 0.0f); }},
        {"effect ff transform", [&](float x, float y) { EffectTransformCell(x, y); }},
    };
    // Cell 7, for example, is column 1 of row 1: x = 8 + 124 = 132 and y = 8 + 134 = 142, with its
    // picture area starting at y = 156.
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const float x = 8.0f + static_cast<float>((i % kColumns) * kPitchX);
      const float y = 8.0f + static_cast<float>((i / kColumns) * kPitchY);
      // Three resets per cell: Background switches stage 0 to plain colour, the cell then changes
      // whatever it tests, and Label must not inherit those changes. Leaving one out would let
      // states leak into the next draw.
      Baseline();
      Background(x, y + kLabel);
      Baseline();
      cells[i].second(x, y + kLabel);
      Baseline();
      Label(x, y, cells[i].first);
    }
    d_.EndScene();
  }

 private:
  // Makes a texture with one mip level and calls `fill` with x, y and a pointer to that texel's
  // first byte. The result is null when creating or locking fails, which Init checks for.
  template <typename Fill>
  std::shared_ptr<Texture> MakeTexture(int w, int h, Format format, Fill fill) {
    auto t = d_.CreateTexture(w, h, 1, 0, format, Pool::Managed);
    if (!t) return t;
    const LockedRect r = t->LockRect(0);
    if (r.bits == nullptr) return nullptr;
    // Rows are addressed by the locked pitch, which may be larger than w * bpp.
    const int bpp = BytesPerPixel(format);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        fill(x, y, static_cast<std::uint8_t*>(r.bits) + y * r.pitch + x * bpp);
    }
    t->UnlockRect(0);
    return t;
  }

  // The states every cell starts from: no blending, no z, no culling, no
  // lighting, stage 0 texture x diffuse, stage 1 off, linear sampling.
  void Baseline() {
    // Clears the program first so that drawing goes back to the fixed-function stages configured
    // below. States not listed here, such as ColorVertex, enabled lights and the transforms,
    // survive from cell to cell, so a cell that changes one in a way others would notice has to
    // put it back itself.
    d_.SetProgram(nullptr);
    d_.SetRenderState(RenderState::AlphaBlendEnable, 0);
    d_.SetRenderState(RenderState::SrcBlend, static_cast<std::uint32_t>(Blend::SrcAlpha));
    d_.SetRenderState(RenderState::DestBlend, static_cast<std::uint32_t>(Blend::InvSrcAlpha));
    d_.SetRenderState(RenderState::BlendOp, static_cast<std::uint32_t>(BlendOp::Add));
    d_.SetRenderState(RenderState::ZEnable, 0);
    d_.SetRenderState(RenderState::CullMode, static_cast<std::uint32_t>(Cull::None));
    d_.SetRenderState(RenderState::Lighting, 0);
    d_.SetRenderState(RenderState::SpecularEnable, 0);
    d_.SetRenderState(RenderState::TextureFactor, 0xFFFFFFFFu);
    // Stage 0 multiplies texture by vertex colour, and stage 1 is disabled but already has texture
    // and current as its arguments. A cell can turn stage 1 on by setting its operation alone.
    // Stage s reads coordinate set s.
    for (std::uint32_t s = 0; s < 2; ++s) {
      d_.SetTexture(s, nullptr);
      d_.SetTextureStageState(
          s, TextureStageState::ColorOp,
          static_cast<std::uint32_t>(s == 0 ? TextureOp::Modulate : TextureOp::Disable));
      d_.SetTextureStageState(s, TextureStageState::ColorArg1, TextureArg::Texture);
      d_.SetTextureStageState(s, TextureStageState::ColorArg2,
                              s == 0 ? TextureArg::Diffuse : TextureArg::Current);
      d_.SetTextureStageState(
          s, TextureStageState::AlphaOp,
          static_cast<std::uint32_t>(s == 0 ? TextureOp::Modulate : TextureOp::Disable));
      d_.SetTextureStageState(s, TextureStageState::AlphaArg1, TextureArg::Texture);
      d_.SetTextureStageState(s, TextureStageState::AlphaArg2,
                              s == 0 ? TextureArg::Diffuse : TextureArg::Current);
      d_.SetTextureStageState(s, TextureStageState::TexCoordIndex, s);
      d_.SetSamplerState(s, SamplerState::AddressU,
                         static_cast<std::uint32_t>(TextureAddress::Wrap));
      d_.SetSamplerState(s, SamplerState::AddressV,
                         static_cast<std::uint32_t>(TextureAddress::Wrap));
      d_.SetSamplerState(s, SamplerState::MinFilter,
                         static_cast<std::uint32_t>(TextureFilter::Linear));
      d_.SetSamplerState(s, SamplerState::MagFilter,
                         static_cast<std::uint32_t>(TextureFilter::Linear));
    }
    // LightCell and EffectTransformCell narrow the viewport to their own cell, so the whole sheet
    // has to be restored before anything is drawn elsewhere.
    d_.SetViewport({0, 0, kSheetWidth, kSheetHeight, 0, 1});
  }

  // Draws a pre-transformed quad; uv0/uv1 give the corners of both coordinate sets.
  void Quad(float x, float y, float w, float h, D3DCOLOR c0, D3DCOLOR c1, float u0 = 0,
            float v0 = 0, float u1 = 1, float v1 = 1) {
    // Pixel centres lie on whole coordinates for pre-transformed vertices, hence the shift by half
    // a pixel. With x = 8 and w = 8 the edges are 7.5 and 15.5, which covers pixels 8 to 15 and
    // puts texel centres of an 8-texel texture exactly on them. Without the shift, linear
    // filtering would blur and edges could fall either way.
    const float l = x - 0.5f, t = y - 0.5f, r = x + w - 0.5f, b = y + h - 0.5f;
    // Strip order: top left, top right, bottom left, bottom right. c0 colours the top edge and c1
    // the bottom one, giving a vertical gradient when they differ. Both coordinate sets get the
    // same values, so a second stage lines up with the first.
    const TLVertex v[4] = {{l, t, 0, 1, c0, u0, v0, u0, v0},
                           {r, t, 0, 1, c0, u1, v0, u1, v0},
                           {l, b, 0, 1, c1, u0, v1, u0, v1},
                           {r, b, 0, 1, c1, u1, v1, u1, v1}};
    DrawVertices(v, sizeof v, kTLFvf, sizeof(TLVertex), PrimitiveType::TriangleStrip, 2);
  }

  // Uploads to the start of the shared buffer and draws from there. `bytes` must not exceed the
  // size chosen in Init, and `count` is in primitives, not vertices.
  void DrawVertices(const void* data, std::size_t bytes, std::uint32_t fvf, std::uint32_t stride,
                    PrimitiveType type, std::uint32_t count) {
    // Discard lets the old contents go, so data that earlier draws still use is not overwritten in
    // place. If the lock fails, this draw is skipped without a message and its part of the sheet
    // stays empty.
    void* dst = nullptr;
    if (vb_->Lock(0, static_cast<std::uint32_t>(bytes), &dst, Lock::Discard) != Result::Ok || !dst)
      return;
    std::memcpy(dst, data, bytes);
    vb_->Unlock();
    d_.SetFVF(fvf);
    d_.SetStreamSource(0, vb_, 0, stride);
    d_.DrawPrimitive(type, 0, count);
  }

  // Grey checkerboard so transparency shows.
  void Background(float x, float y) {
    // SelectArg2 takes the vertex colour alone, as no texture is bound at this point. The changed
    // stage states stay set; Render resets them afterwards.
    d_.SetTextureStageState(0, TextureStageState::ColorOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg2));
    d_.SetTextureStageState(0, TextureStageState::AlphaOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg2));
    // Eight tiles of 14 pixels make 112, the cell size. A change to kCell needs the tile size or
    // count changed too.
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < 8; ++i) {
        const D3DCOLOR c = ((i + j) & 1) ? 0xFF606060u : 0xFFA0A0A0u;
        Quad(x + i * 14.0f, y + j * 14.0f, 14, 14, c, c);
      }
    }
  }

  // Turns the font's quads into triangles, since the device draws no quads. It expects Baseline's
  // states and leaves stage 0 on plain vertex colour.
  void Label(float x, float y, const char* text) {
    // Shared by all calls and therefore not usable from two threads. The font writes 64 bytes per
    // quad, so this holds 512 quads.
    static std::vector<char> buffer(32 * 1024);
    // The font function takes a non-const char pointer, so it gets a copy of the literal.
    std::string copy(text);
    const int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer.data(),
                                          static_cast<int>(buffer.size()));
    std::vector<TLVertex> tris;
    tris.reserve(static_cast<std::size_t>(quads) * 6);
    for (int q = 0; q < quads; ++q) {
      TLVertex corner[4];
      for (int k = 0; k < 4; ++k) {
        float p[2];
        // A font vertex is 16 bytes: three floats for the position, then four colour bytes. Only x
        // and y are read; the colour is set to white here.
        std::memcpy(p, buffer.data() + (q * 4 + k) * 16, sizeof p);
        corner[k] = {x + p[0] - 0.5f, y + 2 + p[1] - 0.5f, 0, 1, 0xFFFFFFFFu, 0, 0, 0, 0};
      }
      // The four corners run around the quad, so 0-1-2 and 0-2-3 are its two halves.
      for (int k : {0, 1, 2, 0, 2, 3}) tris.push_back(corner[k]);
    }
    d_.SetTextureStageState(0, TextureStageState::ColorOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg2));
    d_.SetTextureStageState(0, TextureStageState::AlphaOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg2));
    // A triangle takes 3 x 36 = 108 bytes, so 606 fit into the 64 KiB buffer. The loop counts in
    // triangles, which is why the vertex pointer advances by start * 3.
    const std::size_t max_tris = 64 * 1024 / (3 * sizeof(TLVertex));
    for (std::size_t start = 0; start < tris.size() / 3; start += max_tris) {
      const std::size_t n = std::min(max_tris, tris.size() / 3 - start);
      DrawVertices(tris.data() + start * 3, n * 3 * sizeof(TLVertex), kTLFvf, sizeof(TLVertex),
                   PrimitiveType::TriangleList, static_cast<std::uint32_t>(n));
    }
  }

  void BlendCell(float x, float y, Blend src, Blend dst, BlendOp op) {
    // Destination square, drawn while blending is still off. It spans 8 to 72 and the second
    // square 40 to 104, so they overlap in a 32 x 32 area; the rest of the second square blends
    // with the grey tiles.
    Quad(x + 8, y + 8, 64, 64, 0xFF2060FFu, 0xFF2060FFu);
    d_.SetRenderState(RenderState::AlphaBlendEnable, 1);
    d_.SetRenderState(RenderState::SrcBlend, static_cast<std::uint32_t>(src));
    d_.SetRenderState(RenderState::DestBlend, static_cast<std::uint32_t>(dst));
    d_.SetRenderState(RenderState::BlendOp, static_cast<std::uint32_t>(op));
    // Colour and alpha now come from the vertices alone. The alpha of the second square runs from
    // 255 at its top to 32 at its bottom, so with SrcAlpha / InvSrcAlpha the lower edge keeps
    // about an eighth of the source colour. One / Zero ignores that alpha and paints solid.
    d_.SetTextureStageState(0, TextureStageState::ColorOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg2));
    d_.SetTextureStageState(0, TextureStageState::AlphaOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg2));
    Quad(x + 40, y + 40, 64, 64, 0xFFFF4020u, 0x20FF4020u);
  }

  // Uses `arg1` for both colour and alpha, while the second argument stays the vertex colour from
  // Baseline. That gradient goes from opaque yellow at the top to half-transparent cyan at the
  // bottom, so the cells show whether texture, gradient or their product came through.
  void StageCell(float x, float y, TextureOp colorOp, std::uint32_t arg1, TextureOp alphaOp) {
    d_.SetTexture(0, picture_);
    d_.SetRenderState(RenderState::AlphaBlendEnable, 1);
    d_.SetTextureStageState(0, TextureStageState::ColorOp, static_cast<std::uint32_t>(colorOp));
    d_.SetTextureStageState(0, TextureStageState::ColorArg1, arg1);
    d_.SetTextureStageState(0, TextureStageState::AlphaOp, static_cast<std::uint32_t>(alphaOp));
    d_.SetTextureStageState(0, TextureStageState::AlphaArg1, arg1);
    Quad(x + 8, y + 8, 96, 96, 0xFFFFFF00u, 0x8000FFFFu);
  }

  void TFactorCell(float x, float y) {
    d_.SetTexture(0, picture_);
    d_.SetRenderState(RenderState::AlphaBlendEnable, 1);
    // Only the factor's alpha, 0x60 or 96 of 255, matters here. The alpha operation is still
    // Baseline's multiplication, so the picture's alpha of 255 at the top left becomes 96 and
    // fades to 0 at the bottom right.
    d_.SetRenderState(RenderState::TextureFactor, 0x60FFFFFFu);
    d_.SetTextureStageState(0, TextureStageState::ColorOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg1));
    d_.SetTextureStageState(0, TextureStageState::AlphaArg2, TextureArg::TFactor);
    Quad(x + 8, y + 8, 96, 96, 0xFFFFFFFFu, 0xFFFFFFFFu);
  }

  void TwoStageCell(float x, float y) {
    d_.SetTexture(0, picture_);
    d_.SetTexture(1, checker_);
    // Stage 0 passes the picture on unchanged and stage 1 multiplies its colour by the checker
    // texture. Alpha stays disabled in stage 1, so the picture's own alpha reaches the blending.
    d_.SetTextureStageState(0, TextureStageState::ColorOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg1));
    d_.SetTextureStageState(0, TextureStageState::AlphaOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg1));
    d_.SetTextureStageState(1, TextureStageState::ColorOp,
                            static_cast<std::uint32_t>(TextureOp::Modulate));
    // The 8 texels are stretched over 96 pixels; point sampling keeps them as sharp squares of 12
    // pixels.
    d_.SetSamplerState(1, SamplerState::MagFilter,
                       static_cast<std::uint32_t>(TextureFilter::Point));
    d_.SetRenderState(RenderState::AlphaBlendEnable, 1);
    Quad(x + 8, y + 8, 96, 96, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 1, 1);
  }

  void UnboundCell(float x, float y) {
    // Default stage 0 (MODULATE texture x current) with nothing bound.
    Quad(x + 8, y + 8, 96, 96, 0xFF40C0FFu, 0xFFFF8040u);
  }

  void AddressCell(float x, float y, TextureAddress mode) {
    d_.SetTexture(0, picture_);
    d_.SetSamplerState(0, SamplerState::AddressU, static_cast<std::uint32_t>(mode));
    d_.SetSamplerState(0, SamplerState::AddressV, static_cast<std::uint32_t>(mode));
    d_.SetSamplerState(0, SamplerState::BorderColor, 0xFF00FF00u);
    d_.SetTextureStageState(0, TextureStageState::AlphaOp,
                            static_cast<std::uint32_t>(TextureOp::Disable));
    // Coordinates from -1 to 2 spread three picture widths over 96 pixels. The middle 32 x 32
    // pixels look the same in all modes, and the area around them shows repeats, mirrored copies,
    // stretched edge texels or the green border colour.
    Quad(x + 8, y + 8, 96, 96, 0xFFFFFFFFu, 0xFFFFFFFFu, -1, -1, 2, 2);
    d_.SetTextureStageState(0, TextureStageState::AlphaOp,
                            static_cast<std::uint32_t>(TextureOp::Modulate));
  }

  void TexelExactCell(float x, float y) {
    d_.SetTexture(0, checker_);
    d_.SetSamplerState(0, SamplerState::MinFilter,
                       static_cast<std::uint32_t>(TextureFilter::Point));
    d_.SetSamplerState(0, SamplerState::MagFilter,
                       static_cast<std::uint32_t>(TextureFilter::Point));
    // With point sampling the first square must reproduce the texture pixel for pixel, and the
    // second must show blocks of exactly 10 x 10. Uneven blocks point to a wrong half-pixel shift
    // in Quad.
    Quad(x + 8, y + 8, 8, 8, 0xFFFFFFFFu, 0xFFFFFFFFu);     // 1:1
    Quad(x + 24, y + 8, 80, 80, 0xFFFFFFFFu, 0xFFFFFFFFu);  // x10
    // One-pixel lines at exact rows: all must be one pixel thick.
    d_.SetTexture(0, nullptr);
    d_.SetTextureStageState(0, TextureStageState::ColorOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg2));
    // The lines lie two pixels apart, so rows alternate between yellow and background. A line that
    // doubles or vanishes shows a rounding error in y.
    for (int i = 0; i < 6; ++i) Quad(x + 8, y + 96 + i * 2.0f, 96, 1, 0xFFFFFF00u, 0xFFFFFF00u);
  }

  void BumpCell(float x, float y) {
    // Stage 0 samples the offsets and stage 1 samples the picture at coordinates displaced by
    // them, so the bump texture has to sit in the stage before the picture.
    d_.SetTexture(0, bump_);
    d_.SetTexture(1, picture_);
    d_.SetTextureStageState(0, TextureStageState::ColorOp,
                            static_cast<std::uint32_t>(TextureOp::BumpEnvMap));
    d_.SetTextureStageState(0, TextureStageState::ColorArg2, TextureArg::Current);
    // The matrix values are floats passed as raw bits, because the stage state takes a 32-bit
    // integer. An offset of 120 / 127 times 0.08 moves the lookup by about 0.076, roughly 5 of the
    // picture's 64 texels. The zero cross terms keep u and v independent.
    d_.SetTextureStageState(0, TextureStageState::BumpEnvMat00, FloatBits(0.08f));
    d_.SetTextureStageState(0, TextureStageState::BumpEnvMat01, FloatBits(0.0f));
    d_.SetTextureStageState(0, TextureStageState::BumpEnvMat10, FloatBits(0.0f));
    d_.SetTextureStageState(0, TextureStageState::BumpEnvMat11, FloatBits(0.08f));
    d_.SetTextureStageState(1, TextureStageState::ColorOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg1));
    d_.SetTextureStageState(1, TextureStageState::ColorArg1, TextureArg::Texture);
    d_.SetTextureStageState(0, TextureStageState::AlphaOp,
                            static_cast<std::uint32_t>(TextureOp::Disable));
    d_.SetSamplerState(0, SamplerState::AddressU,
                       static_cast<std::uint32_t>(TextureAddress::Clamp));
    d_.SetSamplerState(0, SamplerState::AddressV,
                       static_cast<std::uint32_t>(TextureAddress::Clamp));
    Quad(x + 8, y + 8, 96, 96, 0xFFFFFFFFu, 0xFFFFFFFFu);
  }

  void LightCell(float x, float y) {
    std::vector<LitVertex> tris;
    constexpr int kLat = 16, kLon = 24;
    // Point on a unit sphere, i running from pole to pole and j around the axis. Centred on the
    // origin with radius 1, the position is also the normal.
    auto at = [](int i, int j) {
      const float th = 3.14159265f * i / kLat, ph = 2 * 3.14159265f * j / kLon;
      const float sx = std::sin(th) * std::cos(ph), sy = std::cos(th),
                  sz = std::sin(th) * std::sin(ph);
      return LitVertex{sx, sy, sz, sx, sy, sz};
    };
    for (int i = 0; i < kLat; ++i) {
      for (int j = 0; j < kLon; ++j) {
        // Splits each patch into two triangles. At the poles two corners coincide and one of the
        // triangles has no area, which draws nothing. Winding does not matter, as Baseline turns
        // culling off.
        const LitVertex a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), e = at(i, j + 1);
        for (const LitVertex& v : {a, b, c, a, c, e}) tris.push_back(v);
      }
    }
    // The projection fills the viewport, so this confines the sphere to its cell. At Ortho(1.15)
    // its diameter is about 97 of the 112 pixels.
    d_.SetViewport(
        {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), kCell, kCell, 0, 1});
    d_.Clear(ClearFlags::ZBuffer, 0, 1.0f, 0);
    // Without culling both halves of the sphere are drawn, and the depth test is what keeps the
    // far one hidden.
    d_.SetRenderState(RenderState::ZEnable, 1);
    d_.SetRenderState(RenderState::ZWriteEnable, 1);
    d_.SetRenderState(RenderState::Lighting, 1);
    d_.SetRenderState(RenderState::SpecularEnable, 1);
    d_.SetRenderState(RenderState::Ambient, 0xFF202020u);
    d_.SetRenderState(RenderState::ColorVertex, 0);
    Light light;
    light.type = LightType::Directional;
    light.diffuse = {1, 1, 1, 1};
    light.specular = {1, 1, 1, 1};
    // The direction in which the light travels, of about unit length: right, down and away from
    // the viewer. The sphere is therefore lit from the upper left front.
    light.direction = {0.577f, -0.577f, 0.577f};
    d_.SetLight(0, light);
    d_.LightEnable(0, true);
    Material material;
    material.diffuse = {0.2f, 0.5f, 1.0f, 1.0f};
    material.ambient = {1, 1, 1, 1};
    material.specular = {1, 1, 1, 1};
    material.power = 20;
    d_.SetMaterial(material);
    // With lighting on, the diffuse argument is the lit vertex colour, so no texture is needed.
    d_.SetTextureStageState(0, TextureStageState::ColorOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg2));
    d_.SetTextureStageState(0, TextureStageState::AlphaOp,
                            static_cast<std::uint32_t>(TextureOp::SelectArg2));
    d_.SetTransform(TransformState::World, Identity());
    d_.SetTransform(TransformState::View, Identity());
    d_.SetTransform(TransformState::Projection, Ortho(1.15f));
    DrawVertices(tris.data(), tris.size() * sizeof(LitVertex), FVF::XYZ | FVF::Normal,
                 sizeof(LitVertex), PrimitiveType::TriangleList,
                 static_cast<std::uint32_t>(tris.size() / 3));
    // Baseline touches neither of these two, so they are put back here.
    d_.LightEnable(0, false);
    d_.SetRenderState(RenderState::ColorVertex, 1);
  }

  void PingPongCell(float x, float y) {
    // Draws into one target, swaps, draws the first result into the second and finally shows that
    // on the sheet. Between Begin and End, coordinates are pixels of the 64 x 64 target. If the
    // targets cannot be made, the cell shows only its background.
    RenderTargetPair pair(&d_);
    pair.Create(64, 64);
    if (!pair.current()) return;
    pair.Begin();
    d_.Clear(ClearFlags::Target, 0xFF000000u, 1.0f, 0);
    d_.SetTexture(0, picture_);
    d_.SetTextureStageState(0, TextureStageState::AlphaOp,
                            static_cast<std::uint32_t>(TextureOp::Disable));
    Quad(0, 0, 64, 32, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 1, 0.5f);  // top half only: orientation
    // The texture just drawn becomes the source while drawing moves to the other target, so no
    // texture is read and written at once.
    const auto first = pair.Swap();
    d_.SetTexture(0, first);
    Quad(8, 8, 48, 48, 0xFFFFC080u, 0xFFFFC080u);  // the first, shrunk and tinted
    pair.End();
    d_.SetTexture(0, pair.current());
    Quad(x + 8, y + 8, 96, 96, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // Unbinds the target's texture before `pair` goes out of scope.
    d_.SetTexture(0, nullptr);
  }

  void EffectCell(float x, float y, const char* technique, float amplitude) {
    // All parameters are set on each call because the effect object is shared between cells;
    // otherwise the amplitude of the wave cell would carry over to the next one.
    effect_->SetTechnique(technique);
    effect_->SetTexture("Texture1", picture_);
    effect_->SetVector("BlendColor", {1.0f, 0.9f, 0.6f, 1.0f});
    effect_->SetFloat("amplitude", amplitude);
    unsigned passes = 0;
    // Begin reports the number of passes, and drawing belongs between BeginPass and EndPass, when
    // that pass's states and program apply.
    effect_->Begin(&passes, 0);
    for (unsigned i = 0; i < passes; ++i) {
      effect_->BeginPass(i);
      Quad(x + 8, y + 8, 96, 96, 0xFFFFFFFFu, 0xFFFFFFFFu);
      effect_->EndPass();
    }
    effect_->End();
  }

  void EffectTransformCell(float x, float y) {
    // The corners are 0.7 x 1.414 = 0.99 from the centre, so the square stays inside the [-1, 1]
    // view at whatever angle it is turned.
    const QuadVertex v[4] = {{-0.7f, 0.7f, 0.5f, 0, 0},
                             {0.7f, 0.7f, 0.5f, 1, 0},
                             {-0.7f, -0.7f, 0.5f, 0, 1},
                             {0.7f, -0.7f, 0.5f, 1, 1}};
    d_.SetViewport(
        {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), kCell, kCell, 0, 1});
    // Checks that an effect without a vertex part of its own follows the device's matrices: the
    // picture must appear turned by 0.5 radians, about 29 degrees.
    d_.SetTransform(TransformState::World, RotationZ(0.5f));
    d_.SetTransform(TransformState::View, Identity());
    d_.SetTransform(TransformState::Projection, Ortho(1.0f));
    effect_->SetTechnique("Blend_Normal");
    effect_->SetTexture("Texture1", picture_);
    effect_->SetVector("BlendColor", {1, 1, 1, 1});
    effect_->SetFloat("amplitude", 0.0f);
    unsigned passes = 0;
    effect_->Begin(&passes, 0);
    for (unsigned i = 0; i < passes; ++i) {
      effect_->BeginPass(i);
      DrawVertices(v, sizeof v, FVF::XYZ | FVF::Tex1, sizeof(QuadVertex),
                   PrimitiveType::TriangleStrip, 2);
      effect_->EndPass();
    }
    effect_->End();
    d_.SetTransform(TransformState::World, Identity());
  }

  // Borrowed, not owned; the shared pointers below hold what Init created on it.
  Device& d_;
  std::shared_ptr<VertexBuffer> vb_;
  std::shared_ptr<Texture> picture_, checker_, bump_;
  std::shared_ptr<Effect> effect_;
};

// Returns 0 when the sheet is written, 1 when the device, set-up or file fails and 2 for wrong
// arguments. The path goes to stdout and messages to stderr.
int RunGfxSelftest(const std::vector<std::string>& args) {
  std::string out_dir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An --out with no value after it falls through to the unknown-argument message. When the
    // option is repeated, the last folder counts.
    if (args[i] == "--out" && i + 1 < args.size()) {
      out_dir = args[++i];
    } else {
      std::fprintf(stderr, "gfx-selftest: unknown argument '%s'\n", args[i].c_str());
      return 2;
    }
  }
  if (out_dir.empty()) {
    std::fprintf(stderr, "usage: vistrello-tool gfx-selftest --out DIR\n");
    return 2;
  }
  std::error_code ec;
  // The error code keeps this from throwing. It is not examined: a folder that could not be made
  // shows up as the write error at the end.
  std::filesystem::create_directories(out_dir, ec);
  std::string error;
  auto device = CreateHeadlessDevice(kSheetWidth, kSheetHeight, {}, &error);
  if (!device) {
    std::fprintf(stderr, "gfx-selftest: no headless device: %s\n", error.c_str());
    return 1;
  }
  Sheet sheet(*device);
  if (!sheet.Init(&error)) {
    std::fprintf(stderr, "gfx-selftest: %s\n", error.c_str());
    return 1;
  }
  sheet.Render();
  // Read back after Render has closed the scene, so all cells are in the picture.
  Image image = device->ReadRenderTarget(device->GetBackBuffer());
  // The sheet is for looking at: the alpha the cells leave in the back buffer
  // would only make an image viewer show its own background through it.
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  const std::string path = (std::filesystem::path(out_dir) / "gfx-selftest.png").string();
  if (!WritePng(path, image, &error)) {
    std::fprintf(stderr, "gfx-selftest: cannot write %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  return 0;
}

const ToolCommand kGfxSelftest(
    "gfx-selftest", "gfx-selftest --out DIR",
    N_("render a labelled sheet of graphics states to DIR/gfx-selftest.png"), RunGfxSelftest);

}  // namespace
}  // namespace vistrello::tool
