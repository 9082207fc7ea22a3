// Matrix and vector helpers with the D3DX names, argument order and conventions:
// row vectors (v' = v * M), matrices stored row-major in D3DXMATRIX::m[row][col],
// left-handed helpers unless the name says RH. Every function takes an output
// pointer that may alias its inputs and returns it, so code that composes
// transforms reads exactly like the equivalent D3DX code.
//
// Formulas (all plain float arithmetic, evaluated in the order written):
//   RotationX(a):  [1 0 0 0; 0 c s 0; 0 -s c 0; 0 0 0 1]      c = cosf(a), s = sinf(a)
//   RotationY(a):  [c 0 -s 0; 0 1 0 0; s 0 c 0; 0 0 0 1]
//   RotationZ(a):  [c s 0 0; -s c 0 0; 0 0 1 0; 0 0 0 1]
//   Scaling:       diag(sx, sy, sz, 1);  Translation: identity with row 3 = (x, y, z, 1)
//   Multiply:      out[i][j] = a[i][0]*b[0][j] + a[i][1]*b[1][j] + a[i][2]*b[2][j] +
//   a[i][3]*b[3][j] LookAtLH:      z = norm(at - eye), x = norm(up x z), y = z x x;
//                  rows (x.x y.x z.x 0) (x.y y.y z.y 0) (x.z y.z z.z 0) (-x.eye -y.eye -z.eye 1)
//   OrthoOffCenterLH: m00 = 2/(r-l), m11 = 2/(t-b), m22 = 1/(zf-zn),
//                  m30 = (l+r)/(l-r), m31 = (t+b)/(b-t), m32 = zn/(zn-zf), m33 = 1
//   OrthoOffCenterRH: as LH but m22 = 1/(zn-zf)
//   PerspectiveFovLH: ys = 1/tanf(fovy/2), xs = ys/aspect; m00 = xs, m11 = ys,
//                  m22 = zf/(zf-zn), m23 = 1, m32 = -zn*zf/(zf-zn), m33 = 0
//   Inverse:       adjugate (cofactors from 2x2 sub-determinants) divided by the
//                  determinant; a zero determinant returns nullptr and leaves out alone.
//   Vec3TransformCoord: (x, y, z, 1) * M, then x, y, z divided by the resulting w.
//   Vec3Normalize: v / sqrtf(x*x + y*y + z*z); a zero-length vector gives (0, 0, 0).
#pragma once

#include "platform/d3dtypes.h"

namespace vistrello {

inline constexpr float D3DX_PI = 3.14159265358979323846f;

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
bool D3DXMatrixIsIdentity(const D3DXMATRIX* m);
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* out, float angle);
D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float sx, float sy, float sz);
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z);
float D3DXMatrixDeterminant(const D3DXMATRIX* m);
// Returns nullptr (and leaves *out unchanged) when m is singular. determinant may be null.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up);
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t,
                                       float zn, float zf);
D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* out, float l, float r, float b, float t,
                                       float zn, float zf);
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn,
                                       float zf);

D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m);
D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* out, const D3DXVECTOR2* v);
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b);

inline float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z;
}
inline float D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  return a->x * b->x + a->y * b->y;
}
float D3DXVec3Length(const D3DXVECTOR3* v);
float D3DXVec2Length(const D3DXVECTOR2* v);
inline float D3DXVec3LengthSq(const D3DXVECTOR3* v) { return D3DXVec3Dot(v, v); }

inline D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = {a->x + b->x, a->y + b->y, a->z + b->z};
  return out;
}
inline D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *out = {a->x - b->x, a->y - b->y, a->z - b->z};
  return out;
}
inline D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* out, const D3DXVECTOR3* v, float s) {
  *out = {v->x * s, v->y * s, v->z * s};
  return out;
}
// out = a + (b - a) * s
inline D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b,
                                 float s) {
  *out = {a->x + s * (b->x - a->x), a->y + s * (b->y - a->y), a->z + s * (b->z - a->z)};
  return out;
}
inline D3DXVECTOR2* D3DXVec2Add(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *out = {a->x + b->x, a->y + b->y};
  return out;
}
inline D3DXVECTOR2* D3DXVec2Subtract(D3DXVECTOR2* out, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *out = {a->x - b->x, a->y - b->y};
  return out;
}
inline D3DXVECTOR2* D3DXVec2Scale(D3DXVECTOR2* out, const D3DXVECTOR2* v, float s) {
  *out = {v->x * s, v->y * s};
  return out;
}

// Operators as the D3DX C++ helper classes define them (component-wise, scalar on either side).
inline D3DXVECTOR2 operator+(D3DXVECTOR2 a, D3DXVECTOR2 b) { return {a.x + b.x, a.y + b.y}; }
inline D3DXVECTOR2 operator-(D3DXVECTOR2 a, D3DXVECTOR2 b) { return {a.x - b.x, a.y - b.y}; }
inline D3DXVECTOR2 operator-(D3DXVECTOR2 a) { return {-a.x, -a.y}; }
inline D3DXVECTOR2 operator*(D3DXVECTOR2 a, float s) { return {a.x * s, a.y * s}; }
inline D3DXVECTOR2 operator*(float s, D3DXVECTOR2 a) { return {a.x * s, a.y * s}; }
inline D3DXVECTOR2 operator/(D3DXVECTOR2 a, float s) { return {a.x / s, a.y / s}; }
inline D3DXVECTOR2& operator+=(D3DXVECTOR2& a, D3DXVECTOR2 b) { return a = a + b; }
inline D3DXVECTOR2& operator-=(D3DXVECTOR2& a, D3DXVECTOR2 b) { return a = a - b; }
inline D3DXVECTOR2& operator*=(D3DXVECTOR2& a, float s) { return a = a * s; }

inline D3DXVECTOR3 operator+(D3DXVECTOR3 a, D3DXVECTOR3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline D3DXVECTOR3 operator-(D3DXVECTOR3 a, D3DXVECTOR3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline D3DXVECTOR3 operator-(D3DXVECTOR3 a) { return {-a.x, -a.y, -a.z}; }
inline D3DXVECTOR3 operator*(D3DXVECTOR3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline D3DXVECTOR3 operator*(float s, D3DXVECTOR3 a) { return {a.x * s, a.y * s, a.z * s}; }
inline D3DXVECTOR3 operator/(D3DXVECTOR3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline D3DXVECTOR3& operator+=(D3DXVECTOR3& a, D3DXVECTOR3 b) { return a = a + b; }
inline D3DXVECTOR3& operator-=(D3DXVECTOR3& a, D3DXVECTOR3 b) { return a = a - b; }
inline D3DXVECTOR3& operator*=(D3DXVECTOR3& a, float s) { return a = a * s; }

// M1 * M2 with the D3DX order (M1 applied first to a row vector).
inline D3DXMATRIX operator*(const D3DXMATRIX& a, const D3DXMATRIX& b) {
  D3DXMATRIX out;
  D3DXMatrixMultiply(&out, &a, &b);
  return out;
}

}  // namespace vistrello
