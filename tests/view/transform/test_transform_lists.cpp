// Transform lists, procedural classes and linear motion: lists built by
// concatenation map element by element in order (forward and back),
// procedural classes map through their user functions or their matrix, and
// a motion follows the scene time.
#include <cstring>
#include <string>

#include "ki/clock.h"
#include "support/diagnostics_support.h"
#include "transform_test_support.h"

namespace {

using velum_test::Matrix;
using velum_test::MatrixOf;

// Covers transforms that are more than one fixed matrix: procedural ones that call user functions,
// motions that depend on the clock, and lists formed when either is concatenated. The functions
// below are installed in a class through Fn, and a transform made from that class passes its user
// pointer to them. Matrices and motions are fetched by KiTransformUpdate, so mapping shows a new
// time or matrix only after an update. The tests destroy the transforms before their class, and a
// Slide must outlive the transforms that point to it.
class TransformListTest : public velum_test::TransformFixture {};

// A procedural point function: (x, y, z) -> (x + 10, 2y, z), and its inverse.
KtStatus ShiftPoint(KtDouble *out, const KtDouble *p, void *) noexcept {
  // Each axis is treated differently, so a skipped element or a wrong order in a list changes the
  // result. Every output depends on its own coordinate alone, so out and p may be the same array.
  out[0] = p[0] + 10, out[1] = 2 * p[1], out[2] = p[2];
  return 0;
}
KtStatus UnshiftPoint(KtDouble *out, const KtDouble *p, void *) noexcept {
  out[0] = p[0] - 10, out[1] = p[1] / 2, out[2] = p[2];
  return 0;
}

// A procedural class with a matrix: a translation by (user x, 0, 0).
struct Slide {
  double by;
  // The matrices live in the user object because SlideMatrix returns pointers to them, not copies.
  Matrix forward{}, inverse{};
  // Counters filled by the call-backs; destroyed tells when the shared record really goes.
  int updates = 0, destroyed = 0;
};
KtStatus SlideMatrix(void *user, double **forward, double **inverse) noexcept {
  auto *s = static_cast<Slide *>(user);
  s->forward = velum_test::Identity(), s->inverse = velum_test::Identity();
  // The inverse is written directly as the opposite offset, so no numerical inversion is needed.
  s->forward[12] = s->by, s->inverse[12] = -s->by;
  // Either pointer may be null, for a caller that wants only one of the two matrices.
  if (forward) *forward = s->forward.data();
  if (inverse) *inverse = s->inverse.data();
  return 0;
}
// The comma operator counts the call first and then returns 1, which reports a change and leads
// the update to fetch the matrix; SlideDestroy returns 0 in the same way.
KtStatus SlideChanged(void *user) noexcept { return ++static_cast<Slide *>(user)->updates, 1; }
KtStatus SlideDestroy(void *user) noexcept { return ++static_cast<Slide *>(user)->destroyed, 0; }

// Call-backs of different signatures are stored as one general pointer type, so each must be
// installed under the id whose signature it has.
template <class F>
KtFunc Fn(F f) { return reinterpret_cast<KtFunc>(f); }

TEST_F(TransformListTest, ListsMapInOrderForwardAndBack) {
  KtTransformClass *c = KiTransformClassCreate();
  ASSERT_EQ(KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_POINT, Fn(ShiftPoint)), 0u);
  ASSERT_EQ(KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_INVERSE_POINT, Fn(UnshiftPoint)), 0u);
  KtTransform proc = KiTransformCreateProcedural(c, nullptr);
  KtTransform t = KiTransformCreate(), scale = KiTransformCreate();
  ASSERT_EQ(KiTransformScale(t, 3, 3, 3), 0u);
  // A user function has no matrix to multiply into, so t turns from a single matrix into a list
  // here.
  ASSERT_EQ(KiTransformConcatenate(t, proc), 0u);
  EXPECT_EQ(KiTransformGetType(t) & 3u, 3u) << "a list";
  ASSERT_EQ(KiTransformScale(scale, 1, 1, 5), 0u);
  ASSERT_EQ(KiTransformConcatenate(t, scale), 0u);
  // (1, 1, 1): scaled by 3, shifted, z by 5.
  const KtDouble p[3] = {1, 1, 1};
  KtDouble q[3], back[3];
  ASSERT_EQ(KiTransformDoublePoint(q, p, t), 0u);
  // x: 1 * 3 + 10 = 13; y: 1 * 3 * 2 = 6; z: 1 * 3 * 5 = 15. Shifting before scaling would give x
  // = (1 + 10) * 3 = 33.
  EXPECT_EQ(q[0], 13); EXPECT_EQ(q[1], 6); EXPECT_EQ(q[2], 15);
  // The inverse has to run the elements from last to first: x goes 13 - 10 = 3, then 3 / 3 = 1,
  // and z goes 15 / 5 = 3, then 1.
  ASSERT_EQ(KiTransformInverseDoublePoint(back, q, t), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(back[i], p[i]);
  const KtFloat fp[3] = {1, 1, 1};
  KtFloat fq[3];
  ASSERT_EQ(KiTransformPoint(fq, fp, t), 0u);
  EXPECT_EQ(fq[0], 13.0f);
  // The class has point functions only. One element without a vector form makes the whole list
  // refuse vectors.
  EXPECT_EQ(KiTransformDoubleVector(q, p, t), KI_STATUS_ERROR_BAD_ARGUMENT) << "the point-only element refuses";
  EXPECT_EQ(KiTransformInverseVector(fq, fp, t), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiTransformInvert(t), KI_STATUS_FAIL);
  ASSERT_EQ(KiTransformDoublePoint(q, p, t), 0u) << "still usable";
  // A list onto a list appends copies; the second is unchanged.
  KtTransform u = KiTransformCopy(t);
  ASSERT_EQ(KiTransformConcatenate(u, t), 0u);
  ASSERT_EQ(KiTransformDoublePoint(q, p, u), 0u);
  // The first pass takes x from 1 to 13, the second scales it to 39 and shifts it to 49.
  EXPECT_EQ(q[0], 3 * 13 + 10);
  ASSERT_EQ(KiTransformDoublePoint(q, p, t), 0u);
  EXPECT_EQ(q[0], 13);
  for (KtTransform x : {proc, t, scale, u}) EXPECT_EQ(KiTransformDestroy(x), 0u);
  EXPECT_EQ(KiTransformClassDestroy(c), 0u);
}

TEST_F(TransformListTest, ListNormalsChainTheirElements) {
  // A linear list (motion elements) maps normals as the product matrix does.
  const KtDouble v[3] = {0, 0, 0};
  // With zero velocity the motion stays the identity at any time, but it still turns t into a
  // list, so the list path can be compared with the plain matrix.
  KtTransform motion = KiTransformCreateLinearMotion(v), t = KiTransformCreate();
  ASSERT_EQ(KiTransformScale(t, 1, 2, 4), 0u);
  ASSERT_EQ(KiTransformConcatenate(t, motion), 0u);
  KtTransform plain = KiTransformCreate();
  ASSERT_EQ(KiTransformScale(plain, 1, 2, 4), 0u);
  // Under a scale of (1, 2, 4) a normal follows the inverse scale, (1, 1/2, 1/4), before any
  // change of length. Mapping it like a vector would give a clearly different direction.
  const KtDouble p[3] = {1, 2, 3}, n[3] = {1, 1, 1};
  // The nines would show if a call reported success without writing its result.
  KtDouble a[3] = {9, 9, 9}, b[3];
  ASSERT_EQ(KiTransformDoubleNormal(a, p, n, t), 0u);
  ASSERT_EQ(KiTransformDoubleNormal(b, p, n, plain), 0u);
  // The list works element by element and may round differently from the single matrix, so a small
  // difference is allowed.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-12);
  ASSERT_EQ(KiTransformInverseDoubleNormal(a, p, n, t), 0u);
  ASSERT_EQ(KiTransformInverseDoubleNormal(b, p, n, plain), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-12);
  const KtFloat fp[3] = {1, 2, 3}, fn[3] = {1, 1, 1};
  KtFloat fa[3] = {9, 9, 9}, fb[3];
  ASSERT_EQ(KiTransformInverseNormal(fa, fp, fn, t), 0u);
  ASSERT_EQ(KiTransformInverseNormal(fb, fp, fn, plain), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(fa[i], fb[i], 1e-6);
  ASSERT_EQ(KiTransformNormal(fa, fp, fn, t), 0u);
  ASSERT_EQ(KiTransformNormal(fb, fp, fn, plain), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(fa[i], fb[i], 1e-6);
  // The list's matrix is the product, its bounds those of the product.
  Matrix product = MatrixOf(plain);
  EXPECT_EQ(MatrixOf(t), product);
  for (KtTransform x : {motion, t, plain}) EXPECT_EQ(KiTransformDestroy(x), 0u);
}

TEST_F(TransformListTest, LinearMotionFollowsTheSceneTime) {
  const KtDouble v[3] = {1, 0, 0};
  KtTransform motion = KiTransformCreateLinearMotion(v);
  ASSERT_NE(motion, nullptr);
  const KtDouble origin[3] = {0, 0, 0};
  KtDouble q[3];
  ASSERT_EQ(KiTransformDoublePoint(q, origin, motion), 0u);
  EXPECT_EQ(q[0], 0) << "the identity before the first update";
  // Setting the time does not move the transform by itself; the update below reads the clock.
  ASSERT_EQ(KiTimeSet(2), 0u);
  const KtNat32 first = KiTransformUpdate(motion);
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(KiTransformUpdate(motion), first) << "same time, same version";
  ASSERT_EQ(KiTransformDoublePoint(q, origin, motion), 0u);
  // Velocity 1 times time 2.
  EXPECT_EQ(q[0], 2);
  // A translation by (1, 0, 0) then the motion: (3, 0, 0) maps back to the origin.
  KtTransform list = KiTransformCreate();
  const KtDouble x[3] = {1, 0, 0};
  ASSERT_EQ(KiTransformTranslate(list, x), 0u);
  ASSERT_EQ(KiTransformConcatenate(list, motion), 0u);
  const KtDouble three[3] = {3, 0, 0};
  // Backwards through the list: 3 - 2 = 1 for the motion, then 1 - 1 = 0 for the translation.
  ASSERT_EQ(KiTransformInverseDoublePoint(q, three, list), 0u);
  EXPECT_EQ(q[0], 0); EXPECT_EQ(q[1], 0); EXPECT_EQ(q[2], 0);
  ASSERT_EQ(KiTransformDoublePoint(q, origin, list), 0u);
  EXPECT_EQ(q[0], 3) << "the order is kept";
  // The list's version is the largest of its elements'.
  ASSERT_EQ(KiTimeSet(5), 0u);
  // Only the list is updated, yet its motion element advances to the new time and the version goes
  // from 2 to 3.
  EXPECT_EQ(KiTransformUpdate(list), first + 1) << "the list's copy shares the motion's record";
  ASSERT_EQ(KiTransformDoublePoint(q, origin, list), 0u);
  // The fixed offset of 1 plus the motion's 1 * 5.
  EXPECT_EQ(q[0], 6);
  for (KtTransform t : {motion, list}) EXPECT_EQ(KiTransformDestroy(t), 0u);
}

TEST_F(TransformListTest, ProceduralFormsAndRewiring) {
  KtTransformClass *c = KiTransformClassCreate();
  Slide slide{4};
  KtTransform t = KiTransformCreateProcedural(c, &slide);
  const KtDouble p[3] = {1, 2, 3};
  KtDouble q[3];
  EXPECT_EQ(KiTransformDoublePoint(q, p, t), KI_STATUS_ERROR_BAD_ARGUMENT) << "no functions: refusing";
  EXPECT_EQ(KiTransformClassSetCallBack(c, 2, Fn(ShiftPoint)), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiTransformClassSetCallBack(c, 14, Fn(ShiftPoint)), KI_STATUS_ERROR_BAD_ARGUMENT);
  // Point only: the user form; vectors refused.
  ASSERT_EQ(KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_POINT, Fn(ShiftPoint)), 0u);
  // The transform was created before the function was set, so a change to the class reaches
  // transforms that already exist.
  ASSERT_EQ(KiTransformDoublePoint(q, p, t), 0u);
  EXPECT_EQ(q[0], 11);
  EXPECT_EQ(KiTransformDoubleVector(q, p, t), KI_STATUS_ERROR_BAD_ARGUMENT);
  // A matrix function after the point: the point keeps the user's, the vector takes the matrix.
  ASSERT_EQ(KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_GET_MATRIX, Fn(SlideMatrix)), 0u);
  ASSERT_EQ(KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_UPDATE, Fn(SlideChanged)), 0u);
  ASSERT_EQ(KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_DESTROY, Fn(SlideDestroy)), 0u);
  ASSERT_EQ(KiTransformDoubleVector(q, p, t), 0u);
  EXPECT_EQ(q[0], 1) << "through the identity before the first update";
  // The update calls SlideChanged, which reports a change, and the matrix with the offset of 4 is
  // then fetched.
  EXPECT_EQ(KiTransformUpdate(t), 2u);
  ASSERT_EQ(KiTransformDoublePoint(q, p, t), 0u);
  // The user function gives 1 + 10 = 11, where the matrix would give 1 + 4 = 5. The specific
  // function takes precedence over the matrix.
  EXPECT_EQ(q[0], 11) << "the user's point";
  // A null function removes the entry, and the point form falls back to the matrix.
  ASSERT_EQ(KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_POINT, nullptr), 0u);
  ASSERT_EQ(KiTransformDoublePoint(q, p, t), 0u);
  EXPECT_EQ(q[0], 5) << "cleared: the matrix";
  // Every form through the matrix.
  const KtFloat box[6] = {0, 1, 0, 1, 0, 1};
  KtFloat out[6];
  ASSERT_EQ(KiTransformBounds(out, box, t), 0u);
  // The x range [0, 1] moves by 4.
  EXPECT_EQ(out[0], 4); EXPECT_EQ(out[1], 5);
  const KtFloat plane[4] = {1, 0, 0, 0};
  ASSERT_EQ(KiTransformPlaneEquation(out, plane, t), 0u);
  // The plane x = 0 moves to x = 4, which is 1 * x - 4 = 0.
  EXPECT_EQ(out[3], -4);
  EXPECT_EQ(MatrixOf(t)[12], 4);
  // Copies share the record without a copy function.
  KtTransform copy = KiTransformCopy(t);
  velum_test::DiagnosticRecorder recorder;
  ASSERT_EQ(KiTransformDebug(copy), 0u);
  const auto dump = recorder.With(896);
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0].Text(0), "d-gu-----");
  EXPECT_EQ(dump[0].cells[1].value.ptr, &slide);
  EXPECT_EQ(dump[0].cells[3].value.i32, 2) << "shared by two";
  EXPECT_EQ(KiTransformDestroy(t), 0u);
  // The copy still uses the record, so the user's destroy function must not have run yet.
  EXPECT_EQ(slide.destroyed, 0);
  ASSERT_EQ(KiTransformDoublePoint(q, p, copy), 0u);
  EXPECT_EQ(q[0], 5);
  EXPECT_EQ(KiTransformDestroy(copy), 0u);
  // The last user is gone, and the destroy function has run exactly once.
  EXPECT_EQ(slide.destroyed, 1);
  // Names are cut to 31 characters.
  const std::string forty(40, 'n');
  // A name that is too long is accepted and not refused; the test checks the status only.
  ASSERT_EQ(KiTransformClassSetName(c, forty.c_str()), 0u);
  EXPECT_EQ(KiTransformClassSetName(c, ""), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiTransformClassSetName(nullptr, "x"), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiTransformClassDestroy(c), 0u);
  EXPECT_EQ(KiTransformClassDestroy(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiTransformCreateProcedural(nullptr, nullptr), nullptr);
}

TEST_F(TransformListTest, ProceduralDebugStringAndFailingUpdate) {
  KtTransformClass *c = KiTransformClassCreate();
  ASSERT_EQ(KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_DESTROY, Fn(SlideDestroy)), 0u);
  ASSERT_EQ(KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_UPDATE, Fn(SlideChanged)), 0u);
  ASSERT_EQ(KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_POINT, Fn(ShiftPoint)), 0u);
  Slide slide{1};
  // Here the class has its functions before the transform is made, the reverse of the order in the
  // test above.
  KtTransform t = KiTransformCreateProcedural(c, &slide);
  {
    // The block ends the recorder before the failing update, so only this dump is recorded.
    velum_test::DiagnosticRecorder recorder;
    KiTransformDebug(t);
    ASSERT_EQ(recorder.With(896).size(), 1u);
    EXPECT_EQ(recorder.With(896)[0].Text(0), "d--u-p---");
    EXPECT_EQ(recorder.With(366).at(0).Text(0), "P#----#----");
  }
  // A matrix function that fails during an update: version 0 and the failure flag.
  ASSERT_EQ(KiTransformClassSetCallBack(c, KI_TRANSFORM_CB_GET_MATRIX,
                                        Fn(+[](void *, double **, double **) noexcept -> KtStatus { return 2; })),
            0u);
  // SlideChanged reports a change, so the update asks for the matrix, gets status 2 and answers 0
  // in place of a version.
  EXPECT_EQ(KiTransformUpdate(t), 0u);
  EXPECT_EQ(KiTransformGetType(t) & 0x8000u, 0x8000u);
  EXPECT_EQ(KiTransformDestroy(t), 0u);
  // The failed update does not prevent the user's destroy function from running, and it runs once.
  EXPECT_EQ(slide.destroyed, 1);
  EXPECT_EQ(KiTransformClassDestroy(c), 0u);
}

}  // namespace
