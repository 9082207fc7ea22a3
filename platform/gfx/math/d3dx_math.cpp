/*
 * Matrix and vector routines for row vectors: a vector is multiplied from the left, translation
 * sits in row 3, and in a product the left matrix acts first. The affine builders start from
 * D3DXMatrixIdentity and overwrite the elements they need, while the view matrix is assembled from
 * the vector functions. Determinant and inverse share one set of 2x2 sub-determinants. Functions
 * with an out parameter return it so that calls can be nested, except that D3DXMatrixInverse
 * returns null when there is no usable inverse.
 */
#include "platform/gfx/math/d3dx_math.h"

#include <cmath>

namespace vistrello {

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  *out = D3DXMATRIX{};
  out->m[0][0] = out->m[1][1] = out->m[2][2] = out->m[3][3] = 1.0f;
  return out;
}

bool D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // The comparison is exact, with no tolerance. A rotation by 2 pi fails it, because the float
      // sine of that angle is not quite 0; a NaN element fails it too.
      if (m->m[i][j] != (i == j ? 1.0f : 0.0f)) return false;
    }
  }
  return true;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  D3DXMATRIX r;  // out may alias a or b
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Row of a times column of b, so a acts first. Scaling by 2 then moving by 5 takes x = 1 to
      // 7; with the operands swapped it goes to 12.
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                  a->m[i][3] * b->m[3][j];
    }
  }
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m) {
  // Writing straight into out would destroy elements still to be read when out and m are the same
  // matrix.
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) r.m[i][j] = m->m[j][i];
  }
  *out = r;
  return out;
}

// The angle is in radians. A quarter turn takes +Y to +Z, as row 1 becomes (0, 0, 1).
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  D3DXMatrixIdentity(out);
  out->m[1][1] = c;
  out->m[1][2] = s;
  out->m[2][1] = -s;
  out->m[2][2] = c;
  return out;
}

// The minus sign sits in the upper row here, unlike in the X and Z rotations, because the cycle
// runs from Z to X: a quarter turn takes +Z to +X and +X to -Z.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  D3DXMatrixIdentity(out);
  out->m[0][0] = c;
  out->m[0][2] = -s;
  out->m[2][0] = s;
  out->m[2][2] = c;
  return out;
}

// A quarter turn takes +X to +Y.
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  D3DXMatrixIdentity(out);
  out->m[0][0] = c;
  out->m[0][1] = s;
  out->m[1][0] = -s;
  out->m[1][1] = c;
  return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float sx, float sy, float sz) {
  D3DXMatrixIdentity(out);
  out->m[0][0] = sx;
  out->m[1][1] = sy;
  out->m[2][2] = sz;
  return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
  D3DXMatrixIdentity(out);
  // Row 3 is multiplied by the vector's w, so points with w = 1 move and directions with w = 0 do
  // not.
  out->m[3][0] = x;
  out->m[3][1] = y;
  out->m[3][2] = z;
  return out;
}

namespace {

// The 2x2 sub-determinants of the lower and upper row pairs, shared by the
// determinant and the inverse so both see the same rounding.
struct SubFactors {
  float lo[6];  // rows 2 and 3
  float hi[6];  // rows 0 and 1
};

// Both arrays list the column pairs in the order 01, 02, 03, 12, 13, 23. Determinant and the
// inverse rely on these positions.
SubFactors ComputeSubFactors(const D3DXMATRIX& a) {
  const auto& m = a.m;
  SubFactors f;
  f.lo[0] = m[2][0] * m[3][1] - m[2][1] * m[3][0];
  f.lo[1] = m[2][0] * m[3][2] - m[2][2] * m[3][0];
  f.lo[2] = m[2][0] * m[3][3] - m[2][3] * m[3][0];
  f.lo[3] = m[2][1] * m[3][2] - m[2][2] * m[3][1];
  f.lo[4] = m[2][1] * m[3][3] - m[2][3] * m[3][1];
  f.lo[5] = m[2][2] * m[3][3] - m[2][3] * m[3][2];
  f.hi[0] = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  f.hi[1] = m[0][0] * m[1][2] - m[0][2] * m[1][0];
  f.hi[2] = m[0][0] * m[1][3] - m[0][3] * m[1][0];
  f.hi[3] = m[0][1] * m[1][2] - m[0][2] * m[1][1];
  f.hi[4] = m[0][1] * m[1][3] - m[0][3] * m[1][1];
  f.hi[5] = m[0][2] * m[1][3] - m[0][3] * m[1][2];
  return f;
}

float Determinant(const SubFactors& f) {
  const float* s = f.hi;
  const float* c = f.lo;
  // Expands along the top two rows: each pair of columns is multiplied by the pair made of the
  // other two, so the indices add up to 5. For a scaling by 2, 3, 4 only s[0] * c[5] = 6 * 4 = 24
  // remains.
  return s[0] * c[5] - s[1] * c[4] + s[2] * c[3] + s[3] * c[2] - s[4] * c[1] + s[5] * c[0];
}

}  // namespace

float D3DXMatrixDeterminant(const D3DXMATRIX* m) { return Determinant(ComputeSubFactors(*m)); }

D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* in) {
  const auto& m = in->m;
  const SubFactors f = ComputeSubFactors(*in);
  const float det = Determinant(f);
  // Stored before the test, so the caller gets the value even when null is returned.
  if (determinant) *determinant = det;
  // Only an exact zero, an infinity or a NaN is refused, and out is then left unchanged. A nearly
  // singular matrix is still inverted.
  if (det == 0.0f || !std::isfinite(det)) return nullptr;
  const float* s = f.hi;
  const float* c = f.lo;
  const float inv = 1.0f / det;
  D3DXMATRIX r;
  // Adjugate divided by the determinant. Columns 0 and 1 of the result combine the upper rows with
  // the lower sub-determinants, columns 2 and 3 the lower rows with the upper ones. The local r is
  // needed because m still refers to the input, which may be out.
  r.m[0][0] = (m[1][1] * c[5] - m[1][2] * c[4] + m[1][3] * c[3]) * inv;
  r.m[0][1] = (-m[0][1] * c[5] + m[0][2] * c[4] - m[0][3] * c[3]) * inv;
  r.m[0][2] = (m[3][1] * s[5] - m[3][2] * s[4] + m[3][3] * s[3]) * inv;
  r.m[0][3] = (-m[2][1] * s[5] + m[2][2] * s[4] - m[2][3] * s[3]) * inv;
  r.m[1][0] = (-m[1][0] * c[5] + m[1][2] * c[2] - m[1][3] * c[1]) * inv;
  r.m[1][1] = (m[0][0] * c[5] - m[0][2] * c[2] + m[0][3] * c[1]) * inv;
  r.m[1][2] = (-m[3][0] * s[5] + m[3][2] * s[2] - m[3][3] * s[1]) * inv;
  r.m[1][3] = (m[2][0] * s[5] - m[2][2] * s[2] + m[2][3] * s[1]) * inv;
  r.m[2][0] = (m[1][0] * c[4] - m[1][1] * c[2] + m[1][3] * c[0]) * inv;
  r.m[2][1] = (-m[0][0] * c[4] + m[0][1] * c[2] - m[0][3] * c[0]) * inv;
  r.m[2][2] = (m[3][0] * s[4] - m[3][1] * s[2] + m[3][3] * s[0]) * inv;
  r.m[2][3] = (-m[2][0] * s[4] + m[2][1] * s[2] - m[2][3] * s[0]) * inv;
  r.m[3][0] = (-m[1][0] * c[3] + m[1][1] * c[1] - m[1][2] * c[0]) * inv;
  r.m[3][1] = (m[0][0] * c[3] - m[0][1] * c[1] + m[0][2] * c[0]) * inv;
  r.m[3][2] = (-m[3][0] * s[3] + m[3][1] * s[1] - m[3][2] * s[0]) * inv;
  r.m[3][3] = (m[2][0] * s[3] - m[2][1] * s[1] + m[2][2] * s[0]) * inv;
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up) {
  D3DXVECTOR3 z, x, y;
  // The view axis runs from eye to at. If the two coincide, or up is parallel to that axis,
  // normalising gives a zero vector and the matrix loses its axes.
  D3DXVec3Subtract(&z, at, eye);
  D3DXVec3Normalize(&z, &z);
  D3DXVec3Cross(&x, up, &z);
  D3DXVec3Normalize(&x, &x);
  // Needs no normalising, since z and x are already unit length and perpendicular.
  D3DXVec3Cross(&y, &z, &x);
  D3DXMATRIX r;
  // The axes go into columns, which is the inverse of the camera's rotation.
  r.m[0][0] = x.x;
  r.m[1][0] = x.y;
  r.m[2][0] = x.z;
  r.m[0][1] = y.x;
  r.m[1][1] = y.y;
  r.m[2][1] = y.z;
  r.m[0][2] = z.x;
  r.m[1][2] = z.y;
  r.m[2][2] = z.z;
  // Moves the eye to the origin along the new axes. With the eye at (0, 0, -5) looking at the
  // origin, this row ends in 5: the origin lies 5 in front.
  r.m[3][0] = -D3DXVec3Dot(&x, eye);
  r.m[3][1] = -D3DXVec3Dot(&y, eye);
  r.m[3][2] = -D3DXVec3Dot(&z, eye);
  r.m[3][3] = 1.0f;
  *out = r;
  return out;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t,
                                       float zn, float zf) {
  D3DXMatrixIdentity(out);
  // Maps l..r and b..t to -1..1 and zn..zf to 0..1, so each pair must differ. With l = 0 and r =
  // 800 the factor is 0.0025 and the offset -1, so x = 800 lands on 1.
  out->m[0][0] = 2.0f / (r - l);
  out->m[1][1] = 2.0f / (t - b);
  out->m[2][2] = 1.0f / (zf - zn);
  out->m[3][0] = (l + r) / (l - r);
  out->m[3][1] = (t + b) / (b - t);
  out->m[3][2] = zn / (zn - zf);
  return out;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, float l, float r, float b, float t,
                                       float zn, float zf) {
  D3DXMatrixOrthoOffCenterLH(out, l, r, b, t, zn, zf);
  // Only the depth factor changes sign, because visible points have negative z here: z = -zn still
  // gives 0 and z = -zf gives 1.
  out->m[2][2] = 1.0f / (zn - zf);
  return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn,
                                       float zf) {
  // Starts from zero rather than identity, because m[3][3] must be 0: together with m[2][3] = 1 it
  // makes w equal to the view depth.
  const float ys = 1.0f / std::tan(fovy / 2.0f);
  *out = D3DXMATRIX{};
  out->m[0][0] = ys / aspect;
  out->m[1][1] = ys;
  // With zn = 1 and zf = 101 the factors are 1.01 and -1.01: depth 1 gives 0, and depth 101 gives
  // 101, which is 1 after division by w.
  out->m[2][2] = zf / (zf - zn);
  out->m[2][3] = 1.0f;
  out->m[3][2] = (zf * zn) / (zn - zf);
  return out;
}

D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  const auto& a = m->m;
  const D3DXVECTOR4 r{
      v->x * a[0][0] + v->y * a[1][0] + v->z * a[2][0] + v->w * a[3][0],
      v->x * a[0][1] + v->y * a[1][1] + v->z * a[2][1] + v->w * a[3][1],
      v->x * a[0][2] + v->y * a[1][2] + v->z * a[2][2] + v->w * a[3][2],
      v->x * a[0][3] + v->y * a[1][3] + v->z * a[2][3] + v->w * a[3][3],
  };
  *out = r;
  return out;
}

D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  const D3DXVECTOR4 in{v->x, v->y, v->z, 1.0f};
  return D3DXVec4Transform(out, &in, m);
}

// Divides by w, so it also suits projection matrices; with an affine matrix w is 1 and nothing
// changes. A point whose w is 0 yields infinities or NaN.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  D3DXVec3Transform(&r, v, m);
  *out = {r.x / r.w, r.y / r.w, r.z / r.w};
  return out;
}

// Uses the upper 3x3 part only, so translation has no effect. The result is not renormalised, and
// a scaling matrix changes its length.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  const auto& a = m->m;
  const D3DXVECTOR3 r{
      v->x * a[0][0] + v->y * a[1][0] + v->z * a[2][0],
      v->x * a[0][1] + v->y * a[1][1] + v->z * a[2][1],
      v->x * a[0][2] + v->y * a[1][2] + v->z * a[2][2],
  };
  *out = r;
  return out;
}

float D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(D3DXVec3Dot(v, v)); }
float D3DXVec2Length(const D3DXVECTOR2* v) { return std::sqrt(D3DXVec2Dot(v, v)); }

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
  const float len = D3DXVec3Length(v);
  // A zero vector stays zero instead of becoming NaN. Otherwise (3, 0, 4) has length 5 and gives
  // (0.6, 0, 0.8). Both results are computed before out is written, so normalising in place works,
  // as D3DXMatrixLookAtLH does.
  if (len == 0.0f) {
    *out = {};
  } else {
    *out = {v->x / len, v->y / len, v->z / len};
  }
  return out;
}

D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v) {
  const float len = D3DXVec2Length(v);
  if (len == 0.0f) {
    *out = {};
  } else {
    *out = {v->x / len, v->y / len};
  }
  return out;
}

// Operand order matters: X cross Y gives +Z, Y cross X gives -Z. The local r lets out be one of
// the operands.
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  const D3DXVECTOR3 r{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z,
                      a->x * b->y - a->y * b->x};
  *out = r;
  return out;
}

}  // namespace vistrello
