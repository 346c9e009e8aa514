// Transform records and classes: the classification of defined and built
// transforms, the flags rule of concatenation, use counts, and the module's
// controls and call-back table.
#include <cmath>
#include <vector>

#include "ki/control.h"
#include "ki/module.h"
#include "support/diagnostics_support.h"
#include "transform_test_support.h"

namespace {

using velum_test::Diagonal;
using velum_test::Identity;
using velum_test::Matrix;
using velum_test::MatrixOf;
using velum_test::UseCount;

// Checks transform records by building them, with KiTransformDefine from a whole matrix or
// KiTransformCreate and the builder calls, and then reading back the type, the matrix and mapped
// points. The type depends on the path taken: a defined matrix is classified from its values,
// while builders combine flags, so equal matrices can carry different types. Each record made is
// given up with KiTransformDestroy, and a use held in a variable is given up by assigning null to
// it. The tolerance control is state outside the records and affects the definitions made after it
// is set.
class TransformClassTest : public velum_test::TransformFixture {};

TEST_F(TransformClassTest, DefineClassifiesTheMatrix) {
  struct Case {
    const char *what;
    Matrix m;
    KtNat32 type;  // 0 identity; ~0u refused (null)
  };
  Matrix translate = Identity(), perspective = Identity(), zero_row = Diagonal(1, 0, 1), rotation = Identity();
  translate[12] = 1, translate[13] = 2, translate[14] = 3;
  // Element 3 is the fourth column of the first row, so w becomes 1 + 0.1 x and depends on the
  // point.
  perspective[3] = 0.1;
  // Cosine and sine of 0.5 are rounded, so the rows have unit length only to within rounding; the
  // classification has to allow for that and still answer 0x21.
  const double c = std::cos(0.5), s = std::sin(0.5);
  rotation[0] = c, rotation[1] = s, rotation[4] = -s, rotation[5] = c;
  // A negative uniform scale shares its type with the mirror, not with the positive uniform scale,
  // and a w of 2 counts like a perspective term although it divides every point by the same
  // number.
  const std::vector<Case> cases = {
      {"identity", Identity(), 0},
      {"uniform scale", Diagonal(2, 2, 2), 0x21},
      {"non-uniform scale", Diagonal(2, 3, 4), 0x41},
      {"mirror", Diagonal(-1, 1, 1), 0x1041},
      {"negative uniform scale", Diagonal(-2, -2, -2), 0x1041},
      {"w of 2", Diagonal(1, 1, 1, 2), 0x81},
      {"perspective term", perspective, 0x81},
      {"translation", translate, 0x21},
      {"rotation", rotation, 0x21},
      {"zero row", zero_row, ~0u},
  };
  for (const Case &k : cases) {
    KtTransform t = KiTransformDefine(k.m.data());
    if (k.type == ~0u) {
      EXPECT_EQ(t, nullptr) << k.what;
      // A refused definition leaves no record, so there is nothing to inspect or destroy.
      continue;
    }
    ASSERT_NE(t, nullptr) << k.what;
    EXPECT_EQ(KiTransformGetType(t), k.type) << k.what;
    // The comparison is exact: the sixteen doubles come back as given, including the rounded ones
    // of the rotation.
    EXPECT_EQ(MatrixOf(t), k.m) << k.what;
    EXPECT_EQ(KiTransformDestroy(t), 0u);
  }
}

TEST_F(TransformClassTest, AnalysisInversesAndScales) {
  // diag(2, 2, 2): scale 2 (normals re-normalised), inverse diag(0.5 ...).
  KtTransform t = KiTransformDefine(Diagonal(2, 2, 2).data());
  const KtDouble p[3] = {1, 2, 4};
  KtDouble q[3];
  ASSERT_EQ(KiTransformInverseDoublePoint(q, p, t), 0u);
  EXPECT_EQ(q[0], 0.5); EXPECT_EQ(q[1], 1.0); EXPECT_EQ(q[2], 2.0);
  // w = 2 maps (x, y, z) to (x, y, z) / 2 and back.
  KtTransform w = KiTransformDefine(Diagonal(1, 1, 1, 2).data());
  // The homogeneous result is (1, 2, 4, 2); dividing by w gives (0.5, 1, 2).
  ASSERT_EQ(KiTransformDoublePoint(q, p, w), 0u);
  EXPECT_EQ(q[0], 0.5); EXPECT_EQ(q[2], 2.0);
  KtDouble back[3];
  ASSERT_EQ(KiTransformInverseDoublePoint(back, q, w), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(back[i], p[i]);
  // A translation's inverse is the negated bottom row.
  KtTransform u = KiTransformCreate();
  const KtDouble v[3] = {1, 2, 3};
  ASSERT_EQ(KiTransformTranslate(u, v), 0u);
  // The translation by v takes the origin to v, so its inverse must take v back to exactly zero.
  ASSERT_EQ(KiTransformInverseDoublePoint(q, v, u), 0u);
  for (double x : q) EXPECT_EQ(x, 0.0);
  // Inverting twice gives the same matrices exactly.
  Matrix general = Diagonal(2, 3, 5);
  // A shear term and an offset give the inverse entries off the diagonal, and thirds among them
  // that have to be rounded. Inverting such an inverse by arithmetic could miss the original in
  // the last bits, which the exact comparison below would catch.
  general[4] = 0.3, general[12] = 7;
  KtTransform g = KiTransformDefine(general.data());
  ASSERT_EQ(KiTransformInvert(g), 0u);
  EXPECT_NE(MatrixOf(g), general);
  ASSERT_EQ(KiTransformInvert(g), 0u);
  EXPECT_EQ(MatrixOf(g), general);
  for (KtTransform x : {t, w, u, g}) EXPECT_EQ(KiTransformDestroy(x), 0u);
}

TEST_F(TransformClassTest, BuildersFlagsAndRefusals) {
  const KtDouble o[3] = {0, 0, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0}, zero[3] = {0, 0, 0};
  // The rows r0, r1, r2 turn x into y and y into -x. With e0 and e1, flip makes a matrix of
  // determinant -1, while r2 in its place makes the identity.
  const KtDouble r0[3] = {0, 1, 0}, r1[3] = {-1, 0, 0}, r2[3] = {0, 0, 1}, flip[3] = {0, 0, -1};
  const KtDouble d0[3] = {2, 0, 0}, d1[3] = {0, 2, 0}, d2[3] = {0, 0, 2}, e0[3] = {1, 0, 0}, e1[3] = {0, 1, 0};
  struct Case {
    const char *what;
    // A plain function pointer, so the lambdas in the table may not capture anything.
    KtStatus (*build)(KtTransform);
    KtNat32 type;  // ~0u: refused
  };
  // Static locals can be named in a lambda without a capture; the arrays themselves could not be
  // passed to the builders that way.
  static const KtDouble *s_o = o, *s_z = z, *s_x = x, *s_zero = zero, *s_r0 = r0, *s_r1 = r1, *s_r2 = r2,
                        *s_flip = flip, *s_d0 = d0, *s_d1 = d1, *s_d2 = d2, *s_e0 = e0, *s_e1 = e1;
  // A scale of 1 + 1e-12 on one axis still counts as uniform. A zero translation leaves 0x21
  // although the matrix is unchanged, while identity rows are recognised and leave 0. Rows of
  // length 2 are refused, since a rotation matrix needs unit rows.
  const Case cases[] = {
      {"scale 2", [](KtTransform t) { return KiTransformScale(t, 2, 2, 2); }, 0x21},
      {"scale -2", [](KtTransform t) { return KiTransformScale(t, -2, -2, -2); }, 0x1041},
      {"scale 1 2 3", [](KtTransform t) { return KiTransformScale(t, 1, 2, 3); }, 0x41},
      {"scale -1 2 3", [](KtTransform t) { return KiTransformScale(t, -1, 2, 3); }, 0x1041},
      {"nearly uniform", [](KtTransform t) { return KiTransformScale(t, 1, 1, 1 + 1e-12); }, 0x21},
      {"zero scale", [](KtTransform t) { return KiTransformScale(t, 0, 1, 1); }, ~0u},
      {"zero translation", [](KtTransform t) { return KiTransformTranslate(t, s_zero); }, 0x21},
      {"rotate", [](KtTransform t) { return KiTransformRotateAxis(t, s_o, s_z, 30); }, 0x21},
      {"rotate zero axis", [](KtTransform t) { return KiTransformRotateAxis(t, s_o, s_zero, 30); }, ~0u},
      {"rows of 90 about z", [](KtTransform t) { return KiTransformRotateMatrix(t, s_r0, s_r1, s_r2); }, 0x21},
      {"rows of a reflection", [](KtTransform t) { return KiTransformRotateMatrix(t, s_e0, s_e1, s_flip); }, 0x1041},
      {"rows scaled by 2", [](KtTransform t) { return KiTransformRotateMatrix(t, s_d0, s_d1, s_d2); }, ~0u},
      {"identity rows", [](KtTransform t) { return KiTransformRotateMatrix(t, s_e0, s_e1, s_r2); }, 0},
      {"mirror", [](KtTransform t) { return KiTransformMirror(t, s_o, s_x); }, 0x1041},
      {"mirror zero normal", [](KtTransform t) { return KiTransformMirror(t, s_o, s_zero); }, ~0u},
      {"skew", [](KtTransform t) { return KiTransformSkew(t, s_x, s_z, 20); }, 0x41},
      {"skew zero direction", [](KtTransform t) { return KiTransformSkew(t, s_zero, s_z, 20); }, ~0u},
  };
  for (const Case &k : cases) {
    // Each case starts from a new identity, because the builders combine their flags with those
    // already there.
    KtTransform t = KiTransformCreate();
    const KtStatus s = k.build(t);
    if (k.type == ~0u) {
      EXPECT_EQ(s, KI_STATUS_ERROR_BAD_ARGUMENT) << k.what;
      // Type 0 is what the new transform had, so a refused builder has not touched the flags.
      EXPECT_EQ(KiTransformGetType(t), 0u) << k.what << ": unchanged";
    } else {
      EXPECT_EQ(s, 0u) << k.what;
      EXPECT_EQ(KiTransformGetType(t), k.type) << k.what;
    }
    EXPECT_EQ(KiTransformDestroy(t), 0u);
  }
  EXPECT_EQ(KiTransformScale(nullptr, 2, 2, 2), KI_STATUS_ERROR_BAD_ARGUMENT);
  // The rotation rows give the matrix as written.
  KtTransform t = KiTransformCreate();
  // The three vectors become the rows in the order given; swapping rows and columns would turn the
  // other way and put the -1 in element 1.
  ASSERT_EQ(KiTransformRotateMatrix(t, r0, r1, r2), 0u);
  const Matrix rows = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(MatrixOf(t), rows);
  EXPECT_EQ(KiTransformDestroy(t), 0u);
}

TEST_F(TransformClassTest, ConcatenationFlagsAndReanalysis) {
  const KtDouble o[3] = {0, 0, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  // Two reflections cancel; a similarity then a projective transform is projective.
  KtTransform a = KiTransformCreate();
  ASSERT_EQ(KiTransformMirror(a, o, x), 0u);
  ASSERT_EQ(KiTransformMirror(a, o, y), 0u);
  // The mirror flag is gone but the rest stays as the mirrors left it. The product diag(-1, -1, 1)
  // is a half turn, yet the answer is not the 0x21 of a rotation: the flags were combined and the
  // matrix was not examined again.
  EXPECT_EQ(KiTransformGetType(a), 0x41u);
  KtTransform p = KiTransformDefine(Diagonal(1, 1, 1, 2).data()), b = KiTransformCreate();
  ASSERT_EQ(KiTransformScale(b, 3, 3, 3), 0u);
  ASSERT_EQ(KiTransformConcatenate(b, p), 0u);
  // Only the bits under the mask are compared; the test leaves the others open.
  EXPECT_EQ(KiTransformGetType(b) & 0xFF0u, 0x80u);
  // A rotation and its inverse: the identity after re-analysis, linear without it.
  KtTransform r = KiTransformCreate(), q = KiTransformCreate(), back = KiTransformCreate();
  ASSERT_EQ(KiTransformRotateAxis(r, o, z, 90), 0u);
  ASSERT_EQ(KiTransformRotateAxis(back, o, z, -90), 0u);
  ASSERT_EQ(KiTransformConcatenate(r, back), 0u);
  EXPECT_EQ(KiTransformGetType(r), 0u);
  ASSERT_EQ(KiTransformRotateAxis(q, o, z, 90), 0u);
  ASSERT_EQ(KiTransformRotateAxis(q, o, z, -90), 0u);
  // The product of the two turns is the identity to within rounding, as with r above, but the
  // builder calls keep the type of a rotation. Only KiTransformConcatenate looked at the product
  // again.
  EXPECT_EQ(KiTransformGetType(q), 0x21u);
  // Identity onto anything changes nothing; linear onto identity copies flags.
  KtTransform i = KiTransformCreate(), c = KiTransformCreate();
  // Taken after b was joined with p, so the matrix that must survive is a projective one.
  const Matrix before = MatrixOf(b);
  ASSERT_EQ(KiTransformConcatenate(b, i), 0u);
  EXPECT_EQ(MatrixOf(b), before);
  ASSERT_EQ(KiTransformConcatenate(c, a), 0u);
  // The type carried over is the 0x41 that a got from its two mirrors.
  EXPECT_EQ(KiTransformGetType(c), KiTransformGetType(a));
  EXPECT_EQ(MatrixOf(c), MatrixOf(a));
  for (KtTransform t : {a, p, b, r, q, back, i, c}) EXPECT_EQ(KiTransformDestroy(t), 0u);
}

TEST_F(TransformClassTest, UseCountsAndTheCreatorsHold) {
  // The holder has to start as null, because KiTransformAssign gives up whatever use it finds
  // there.
  KtTransform t = KiTransformCreate(), held = nullptr;
  ASSERT_EQ(KiTransformScale(t, 2, 2, 2), 0u);
  EXPECT_EQ(UseCount(t), 1);
  ASSERT_EQ(KiTransformAssign(&held, t), 0u);
  ASSERT_EQ(KiTransformAssign(&held, t), 0u);  // already held: no second use
  // One use is the creator's and one belongs to held.
  EXPECT_EQ(UseCount(t), 2);
  // This gives up the creator's use only, 2 - 1 = 1. The calls on t that follow are valid because
  // held still keeps the record alive.
  EXPECT_EQ(KiTransformDestroy(t), 0u);
  EXPECT_EQ(KiTransformDestroy(t), KI_STATUS_ERROR_BAD_ARGUMENT) << "a second destroy is refused";
  EXPECT_EQ(UseCount(t), 1) << "and gives up no further use";
  EXPECT_EQ(KiTransformGetType(t), 0x21u) << "the release does not show in the type";
  KtTransform copy = KiTransformCopy(t);
  EXPECT_EQ(KiTransformDestroy(copy), 0u) << "a copy carries no release";
  ASSERT_EQ(KiTransformAssign(&held, nullptr), 0u);  // the last use: the record goes
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(KiTransformCopy(nullptr), nullptr);
  // Null is accepted by the update, which answers version 1, and by the inversion, which reports
  // success; changing the type or destroying needs a real transform.
  EXPECT_EQ(KiTransformUpdate(nullptr), 1u);
  EXPECT_EQ(KiTransformInvert(nullptr), 0u);
  EXPECT_EQ(KiTransformSetType(nullptr, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiTransformDestroy(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(TransformClassTest, DebugStrings) {
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(KiTransformDebug(nullptr), 0u);
  EXPECT_EQ(recorder.Seen().size(), 1u);
  EXPECT_EQ(recorder.With(386).size(), 1u);
  // Cleared so that the messages counted below come from the next dump alone.
  recorder.Seen().clear();
  KtTransform t = KiTransformCreate();
  ASSERT_EQ(KiTransformScale(t, 2, 2, 2), 0u);
  EXPECT_EQ(KiTransformDebug(t), 0u);
  ASSERT_EQ(recorder.With(366).size(), 1u);
  EXPECT_EQ(recorder.With(366)[0].Text(0), "L#R---#----");
  ASSERT_EQ(recorder.With(895).size(), 1u);
  EXPECT_EQ(recorder.With(895)[0].cells[0].value.f64, 2.0);
  const auto matrices = recorder.With(367);
  ASSERT_EQ(matrices.size(), 2u);
  EXPECT_EQ(matrices[0].Text(0), "Transformation matrix");
  EXPECT_EQ(matrices[1].Text(0), "Inverse transformation matrix");
  // The second matrix is the inverse of the scale by 2, hence 1 / 2.
  EXPECT_EQ(matrices[1].cells[1].value.f64, 0.5);
  recorder.Seen().clear();
  const KtDouble o[3] = {0, 0, 0}, x[3] = {1, 0, 0};
  ASSERT_EQ(KiTransformMirror(t, o, x), 0u);
  // Making and destroying a copy must leave t itself unreleased and still usable.
  ASSERT_EQ(KiTransformDestroy(KiTransformCopy(t)), 0u);
  KtTransform keep = nullptr;
  // This use keeps the record alive past the creator's destroy, so the released state can be
  // dumped. The string expected below therefore differs from the first one by the mirror and the
  // release.
  KiTransformAssign(&keep, t);
  KiTransformDestroy(t);
  KiTransformDebug(keep);
  EXPECT_EQ(recorder.With(366).at(0).Text(0), "L#-A--#R-D-");
  KiTransformAssign(&keep, nullptr);
}

TEST_F(TransformClassTest, ModuleEntryControlsAndCallBacks) {
  KtData cell{};
  ASSERT_EQ(KiEntryTransforms(4, &cell), 0u);
  EXPECT_EQ(cell.type, 2u);
  EXPECT_EQ(cell.value.n32, 15u);
  ASSERT_EQ(KiEntryTransforms(8, &cell), 0u);
  EXPECT_EQ(cell.type, 0u);
  ASSERT_EQ(KiEntryTransforms(13, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x08038301u);
  ASSERT_EQ(KiEntryTransforms(15, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x4F26DF39u);
  ASSERT_EQ(KiEntryTransforms(12, &cell), 0u);
  // The table function is handed out in the cell's generic function member and must be cast back
  // to its own signature before it is called.
  auto call_back = reinterpret_cast<KtCallBackFunc>(cell.value.func);
  ASSERT_NE(call_back, nullptr);
  KtData f{};
  // This id is valid for a get, as the list below shows, so it is the set that is refused here.
  EXPECT_EQ(call_back(KI_CALL_BACK_SET, KI_CALL_BACK_TRANSFORM_POINT, &f), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_PRIMITIVE_GET_TRANSFORM + 1, &f), KI_STATUS_ERROR_BAD_ARGUMENT);
  // Every offered id answers the function of its name.
  const std::pair<KtNat32, void *> offered[] = {
      {KI_CALL_BACK_TRANSFORM_POINT, reinterpret_cast<void *>(&KiTransformPoint)},
      {KI_CALL_BACK_TRANSFORM_GET_TYPE, reinterpret_cast<void *>(&KiTransformGetType)},
      {KI_CALL_BACK_TRANSFORM_NORMAL, reinterpret_cast<void *>(&KiTransformNormal)},
      {KI_CALL_BACK_TRANSFORM_INVERSE_NORMAL, reinterpret_cast<void *>(&KiTransformInverseNormal)},
      {KI_CALL_BACK_TRANSFORM_INVERSE_VECTOR, reinterpret_cast<void *>(&KiTransformInverseVector)},
      {KI_CALL_BACK_TRANSFORM_DEFINE, reinterpret_cast<void *>(&KiTransformDefine)},
  };
  // The lookup goes through the general call-back query, not the function fetched above, so it
  // also shows that the module's table is connected to it.
  for (const auto &[id, function] : offered) EXPECT_EQ(KiCallBackGet(id), function) << std::hex << id;

  // Tolerance: 1e-8 off the diagonal is a shear at 1e-10 and nothing at 1e-6.
  Matrix nearly = Identity();
  nearly[1] = 1e-8;
  KtTransform before = KiTransformDefine(nearly.data());
  // 1e-8 is a hundred times the default tolerance of 1e-10, so the entry counts.
  EXPECT_EQ(KiTransformGetType(before), 0x41u);
  KtData tol{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_XFORM_TOLERANCE, &tol), 0u);
  EXPECT_EQ(tol.type, 4u);
  EXPECT_EQ(tol.value.f64, 1e-10);
  // The cell from the get is reused, so it already has the type the set is given.
  tol.value.f64 = 1e-6;
  ASSERT_EQ(KiControlSet(KI_CONTROL_XFORM_TOLERANCE, &tol), 0u);
  // The same matrix is defined again after the change: 1e-8 now lies below 1e-6, and the result is
  // the identity type.
  KtTransform after = KiTransformDefine(nearly.data());
  EXPECT_EQ(KiTransformGetType(after), 0u);
  KtData group{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_XFORM_GROUP_TRANSFORM, &group), 0u);
  EXPECT_EQ(group.type, 6u);
  EXPECT_EQ(group.value.n32, 0u);
  for (KtTransform t : {before, after}) EXPECT_EQ(KiTransformDestroy(t), 0u);
}

}  // namespace
