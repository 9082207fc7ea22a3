/*
 * Pins down the matrix and vector functions against values that can be worked out by hand. Vectors
 * are rows multiplied from the left, so in a product the left matrix acts first and a translation
 * sits in the fourth row. Results that the expected expression reproduces bit for bit are compared
 * with EXPECT_EQ, those that carry rounding with ExpectNear. Several tests pass the same object as
 * input and output, because callers may do so.
 */
#include "platform/gfx/math/d3dx_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vistrello {
namespace {

// Takes the values row by row, as a matrix is written on paper. The list must hold 16 of them,
// since the loop never looks at its end.
D3DXMATRIX Rows(std::initializer_list<float> v) {
  D3DXMATRIX m;
  auto it = v.begin();
  for (auto& row : m.m) {
    for (float& x : row) x = *it++;
  }
  return m;
}

// The tolerance is absolute, so callers with larger numbers pass a wider one. A failure names the
// element, for instance m32 for row 3, column 2, counted from 0.
void ExpectNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tol = 1e-6f) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tol) << "m" << i << j;
  }
}

void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tol = 1e-6f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  return *D3DXMatrixIdentity(&m);
}

TEST(D3dxMatrix, RotationsTurnUnitAxesByQuarterTurn) {
  // Left-handed, row vectors: +90 degrees about z takes x to y, about x takes y to z,
  // about y takes z to x.
  struct Case {
    // Each rotation is tried on both axes it moves: the second case catches a matrix in which only
    // one of the two sine terms has the right sign.
    D3DXMATRIX* (*rotate)(D3DXMATRIX*, float);
    D3DXVECTOR3 in, expected;
  } cases[] = {
      {D3DXMatrixRotationZ, {1, 0, 0}, {0, 1, 0}}, {D3DXMatrixRotationZ, {0, 1, 0}, {-1, 0, 0}},
      {D3DXMatrixRotationX, {0, 1, 0}, {0, 0, 1}}, {D3DXMatrixRotationX, {0, 0, 1}, {0, -1, 0}},
      {D3DXMatrixRotationY, {0, 0, 1}, {1, 0, 0}}, {D3DXMatrixRotationY, {1, 0, 0}, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    D3DXMATRIX m;
    c.rotate(&m, D3DX_PI / 2);
    D3DXVECTOR3 out;
    // The transform returns its output pointer, which lets the result be used in the same
    // expression.
    ExpectNear(*D3DXVec3TransformCoord(&out, &c.in, &m), c.expected);
  }
}

TEST(D3dxMatrix, RotationZMatchesDocumentedComponents) {
  const float a = 0.7f;
  D3DXMATRIX m;
  D3DXMatrixRotationZ(&m, a);
  const D3DXMATRIX expected = Rows(
      {std::cos(a), std::sin(a), 0, 0, -std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  EXPECT_EQ(m, expected);
  // The images of the x and y axes as 4-component vectors: (cos, sin, 0, 0), (-sin, cos, 0, 0).
  D3DXVECTOR4 ax{1, 0, 0, 0}, ay{0, 1, 0, 0};
  // Input and output are the same vector, so all four components must be worked out before the
  // first is stored.
  D3DXVec4Transform(&ax, &ax, &m);
  D3DXVec4Transform(&ay, &ay, &m);
  EXPECT_EQ(ax, (D3DXVECTOR4{std::cos(a), std::sin(a), 0, 0}));
  EXPECT_EQ(ay, (D3DXVECTOR4{-std::sin(a), std::cos(a), 0, 0}));
}

TEST(D3dxMatrix, MultiplyAppliesLeftOperandFirstAndAllowsAliasing) {
  D3DXMATRIX s, t, st;
  D3DXMatrixScaling(&s, 2, 3, 4);
  D3DXMatrixTranslation(&t, 10, 20, 30);
  // Scaling comes first: (1, 1, 1) becomes (2, 3, 4) and then (12, 23, 34). The other order would
  // scale the translation too and give (22, 63, 124).
  D3DXMatrixMultiply(&st, &s, &t);
  EXPECT_EQ(st, Rows({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 20, 30, 1}));
  const D3DXVECTOR3 p{1, 1, 1};
  D3DXVECTOR3 out;
  EXPECT_EQ(*D3DXVec3TransformCoord(&out, &p, &st), (D3DXVECTOR3{12, 23, 34}));

  const D3DXMATRIX a = Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  const D3DXMATRIX b = Rows({2, 0, 1, 0, 0, 1, 0, 3, 1, 0, 2, 0, 0, 4, 0, 1});
  D3DXMATRIX ab;
  D3DXMatrixMultiply(&ab, &a, &b);
  // The first row as an example: (1, 2, 3, 4) times the columns of b gives 2 + 3 = 5, 2 + 16 = 18,
  // 1 + 6 = 7 and 6 + 4 = 10.
  EXPECT_EQ(ab, Rows({5, 18, 7, 10, 17, 38, 19, 26, 29, 58, 31, 42, 41, 78, 43, 58}));
  // The output may be the left or the right operand; writing elements in place would spoil values
  // that later elements still need.
  D3DXMATRIX x = a;
  D3DXMatrixMultiply(&x, &x, &b);
  EXPECT_EQ(x, ab);
  x = b;
  D3DXMatrixMultiply(&x, &a, &x);
  EXPECT_EQ(x, ab);
  EXPECT_EQ(a * b, ab);
}

TEST(D3dxMatrix, TransposeAndIdentity) {
  const D3DXMATRIX a = Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  D3DXMATRIX t = a;
  D3DXMatrixTranspose(&t, &t);
  EXPECT_EQ(t, Rows({1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}));
  const D3DXMATRIX id = Identity();
  EXPECT_TRUE(D3DXMatrixIsIdentity(&id));
  EXPECT_FALSE(D3DXMatrixIsIdentity(&a));
  EXPECT_EQ(a * id, a);
}

TEST(D3dxMatrix, InverseTimesMatrixIsIdentity) {
  D3DXMATRIX r, s, t, m;
  D3DXMatrixRotationY(&r, 0.3f);
  D3DXMatrixScaling(&s, 2, -0.5f, 3);
  D3DXMatrixTranslation(&t, 5, -7, 11);
  // A rotation and a translation have determinant 1, so that of m comes from the scaling alone: 2
  // * -0.5 * 3 = -3. The negative factor also covers a mirrored matrix.
  m = r * s * t;
  // Its last column is not (0, 0, 0, 1), so an inverse that only handles rotation, scaling and
  // translation would fail here.
  const D3DXMATRIX general = Rows({2, 1, 0, 3, 1, 3, 1, 0, 0, 1, 4, 1, 1, 0, 2, 5});
  for (const D3DXMATRIX& a : {m, general}) {
    D3DXMATRIX inv;
    float det = 0;
    ASSERT_NE(D3DXMatrixInverse(&inv, &det, &a), nullptr);
    EXPECT_FLOAT_EQ(det, D3DXMatrixDeterminant(&a));
    ExpectNear(a * inv, Identity(), 2e-6f);
    ExpectNear(inv * a, Identity(), 2e-6f);
  }
  float det = 0;
  D3DXMATRIX g;
  D3DXMatrixInverse(&g, &det, &general);
  // Along the first row: 2 * 49 - 1 * 19 + 0 - 3 * 13 = 40.
  EXPECT_FLOAT_EQ(det, 40.0f);  // worked out by hand (cofactor expansion)
  EXPECT_FLOAT_EQ(D3DXMatrixDeterminant(&m), -3.0f);
  // Aliasing: invert in place.
  D3DXMATRIX a = general;
  // The determinant pointer is optional and may be null.
  D3DXMatrixInverse(&a, nullptr, &a);
  EXPECT_EQ(a, g);
}

TEST(D3dxMatrix, InverseOfSingularReturnsNullAndKeepsOutput) {
  // The second row is twice the first, so the determinant is exactly 0.
  const D3DXMATRIX singular = Rows({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 3, 1, 4, 1});
  // The sevens and the starting det of 1 make any write visible: a failed inverse must still
  // report the determinant but leave the output matrix alone.
  D3DXMATRIX out = Rows({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7});
  const D3DXMATRIX before = out;
  float det = 1;
  EXPECT_EQ(D3DXMatrixInverse(&out, &det, &singular), nullptr);
  EXPECT_EQ(det, 0.0f);
  EXPECT_EQ(out, before);
}

TEST(D3dxMatrix, PoolCameraInverse) {
  // Camera turned -90 degrees about x and lifted to y = 120; its view matrix is the inverse.
  D3DXMATRIX rot, lift, camera, view;
  D3DXMatrixRotationX(&rot, -D3DX_PI / 2);
  D3DXMatrixTranslation(&lift, 0, 120, 0);
  // Turn first, then lift, so the camera stays at (0, 120, 0); the other order would turn the lift
  // as well and put it at (0, 0, -120).
  camera = rot * lift;
  ASSERT_NE(D3DXMatrixInverse(&view, nullptr, &camera), nullptr);
  // Turning -90 degrees about x points the camera's forward axis (+z) along world +y: the
  // camera position maps to the origin, a point 100 above it lands 100 in front.
  const D3DXVECTOR3 eye{0, 120, 0}, above{0, 220, 0};
  D3DXVECTOR3 out;
  ExpectNear(*D3DXVec3TransformCoord(&out, &eye, &view), {0, 0, 0}, 1e-5f);
  ExpectNear(*D3DXVec3TransformCoord(&out, &above, &view), {0, 0, 100}, 1e-4f);
}

TEST(D3dxMatrix, OrthoOffCenterBothHands) {
  D3DXMATRIX lh, rh;
  // Bottom is 600 and top is 0, so y grows downwards as on a screen, which makes the y scale
  // negative.
  D3DXMatrixOrthoOffCenterLH(&lh, 0, 800, 600, 0, 0, 1);
  EXPECT_EQ(lh, Rows({2.0f / 800, 0, 0, 0, 0, -2.0f / 600, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1}));
  D3DXMatrixOrthoOffCenterRH(&rh, -20, 20, -15, 15, -1, 2000);
  EXPECT_EQ(rh, Rows({2.0f / 40, 0, 0, 0, 0, 2.0f / 30, 0, 0, 0, 0, 1.0f / -2001.0f, 0, 0, 0,
                      -1.0f / -2001.0f, 1}));
  // Pixel corners map to clip corners; depth 0..1 from near to far (RH: far is -z).
  const D3DXVECTOR3 corner{800, 600, 0.5f};
  D3DXVECTOR3 out;
  ExpectNear(*D3DXVec3TransformCoord(&out, &corner, &lh), {1, -1, 0.5f});
  // Depth is (z - 1) / -2001 for near -1 and far 2000: z = 1 gives 0 and z = -2000 gives 1.
  const D3DXVECTOR3 nearP{20, 15, 1}, farP{-20, -15, -2000};
  ExpectNear(*D3DXVec3TransformCoord(&out, &nearP, &rh), {1, 1, 0});
  ExpectNear(*D3DXVec3TransformCoord(&out, &farP, &rh), {-1, -1, 1}, 1e-6f);
}

TEST(D3dxMatrix, PerspectiveFovLH) {
  D3DXMATRIX p;
  D3DXMatrixPerspectiveFovLH(&p, D3DX_PI / 2, 2.0f, 1.0f, 101.0f);
  const float ys = 1.0f / std::tan(D3DX_PI / 4);
  EXPECT_EQ(
      p, Rows({ys / 2, 0, 0, 0, 0, ys, 0, 0, 0, 0, 101.0f / 100.0f, 1, 0, 0, -101.0f / 100.0f, 0}));
  // With a 90 degree field of view and aspect 2, the edge point has w = z = 5, x = 10 / 2 / 5 = 1,
  // y = 5 / 5 = 1 and depth (5 * 1.01 - 1.01) / 5 = 0.808.
  const D3DXVECTOR3 nearP{0, 0, 1}, farP{0, 0, 101}, edge{10, 5, 5};
  D3DXVECTOR3 out;
  ExpectNear(*D3DXVec3TransformCoord(&out, &nearP, &p), {0, 0, 0});
  ExpectNear(*D3DXVec3TransformCoord(&out, &farP, &p), {0, 0, 1});
  ExpectNear(*D3DXVec3TransformCoord(&out, &edge, &p), {1, 1, 0.808f});
}

TEST(D3dxMatrix, LookAtLH) {
  const D3DXVECTOR3 eye{0, 0, -10}, at{0, 0, 0}, up{0, 1, 0};
  D3DXMATRIX v;
  D3DXMatrixLookAtLH(&v, &eye, &at, &up);
  // The eye at z = -10 turns into a translation of +10, so the origin lies 10 in front of the
  // camera.
  EXPECT_EQ(v, Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1}));
  // Looking down -x from +x: the camera's right (up x forward) is world +z.
  const D3DXVECTOR3 eye2{5, 0, 0}, p{5, 0, 3}, ahead{0, 0, 0};
  D3DXMatrixLookAtLH(&v, &eye2, &ahead, &up);
  D3DXVECTOR3 out;
  ExpectNear(*D3DXVec3TransformCoord(&out, &p, &v), {3, 0, 0});
  ExpectNear(*D3DXVec3TransformCoord(&out, &ahead, &v), {0, 0, 5});
}

TEST(D3dxVector, TransformKinds) {
  // The last column makes w = z + 2, which is 6 for v, and so tells the three kinds apart:
  // Transform keeps w, TransformCoord divides by it, and TransformNormal ignores both the
  // translation and w.
  const D3DXMATRIX m = Rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 4, 5, 6, 2});
  const D3DXVECTOR3 v{1, 2, 4};
  D3DXVECTOR4 v4;
  EXPECT_EQ(*D3DXVec3Transform(&v4, &v, &m), (D3DXVECTOR4{5, 7, 10, 6}));
  D3DXVECTOR3 c;
  EXPECT_EQ(*D3DXVec3TransformCoord(&c, &v, &m), (D3DXVECTOR3{5.0f / 6, 7.0f / 6, 10.0f / 6}));
  EXPECT_EQ(*D3DXVec3TransformNormal(&c, &v, &m), (D3DXVECTOR3{1, 2, 4}));
}

TEST(D3dxVector, NormalizeDotCrossLength) {
  D3DXVECTOR3 v{3, 0, 4}, out;
  EXPECT_EQ(D3DXVec3Length(&v), 5.0f);
  EXPECT_EQ(*D3DXVec3Normalize(&out, &v), (D3DXVECTOR3{0.6f, 0, 0.8f}));
  const D3DXVECTOR3 zero{};
  // A zero vector has no direction; it must come back as zero instead of being divided by its
  // length.
  EXPECT_EQ(*D3DXVec3Normalize(&out, &zero), zero);
  D3DXVec3Normalize(&v, &v);  // aliasing
  EXPECT_EQ(v, (D3DXVECTOR3{0.6f, 0, 0.8f}));
  const D3DXVECTOR3 x{1, 0, 0}, y{0, 1, 0};
  EXPECT_EQ(*D3DXVec3Cross(&out, &x, &y), (D3DXVECTOR3{0, 0, 1}));
  const D3DXVECTOR3 a{1, 2, 3}, b{-4, 5, 0.5f};
  EXPECT_EQ(D3DXVec3Dot(&a, &b), 7.5f);
  D3DXVECTOR3 ab = a;
  // Writing x too early would spoil y and z, which both need the old a.x. The right result is
  // (-14, -12.5, 13).
  D3DXVec3Cross(&ab, &ab, &b);
  EXPECT_EQ(ab, (D3DXVECTOR3{2 * 0.5f - 3 * 5, 3 * -4 - 1 * 0.5f, 1 * 5 - 2 * -4}));
  EXPECT_EQ(a + b, (D3DXVECTOR3{-3, 7, 3.5f}));
  EXPECT_EQ(a - b, (D3DXVECTOR3{5, -3, 2.5f}));
  EXPECT_EQ(2.0f * a, (D3DXVECTOR3{2, 4, 6}));
  const D3DXVECTOR2 p{3, 4};
  D3DXVECTOR2 q;
  EXPECT_EQ(D3DXVec2Length(&p), 5.0f);
  EXPECT_EQ(*D3DXVec2Normalize(&q, &p), (D3DXVECTOR2{0.6f, 0.8f}));
  EXPECT_EQ(p - q * 5, (D3DXVECTOR2{0, 0}));
}

}  // namespace
}  // namespace vistrello
