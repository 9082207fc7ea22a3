// Plain value types shared by every subsystem, laid out exactly like their
// Direct3D 9 / Win32 counterparts so that document fields and vertex data keep
// their sizes. The maths on them lives in platform/gfx/math.
#pragma once

#include <cstdint>

namespace vistrello {

using D3DCOLOR = std::uint32_t;  // ARGB, 8 bits per channel

struct POINT {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const POINT&, const POINT&) = default;
};

struct RECT {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const RECT&, const RECT&) = default;
};

struct D3DXVECTOR2 {
  float x = 0, y = 0;
  friend bool operator==(const D3DXVECTOR2&, const D3DXVECTOR2&) = default;
};

struct D3DXVECTOR3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const D3DXVECTOR3&, const D3DXVECTOR3&) = default;
};

struct D3DXVECTOR4 {
  float x = 0, y = 0, z = 0, w = 0;
  friend bool operator==(const D3DXVECTOR4&, const D3DXVECTOR4&) = default;
};

// Row-major 4x4 matrix, row vectors (v' = v * M), as D3DX keeps it.
struct D3DXMATRIX {
  float m[4][4] = {};
  friend bool operator==(const D3DXMATRIX&, const D3DXMATRIX&) = default;
};

static_assert(sizeof(POINT) == 8);
static_assert(sizeof(D3DXVECTOR3) == 12);
static_assert(sizeof(D3DXMATRIX) == 64);

}  // namespace vistrello
