// Curves: arc lengths of surface curves against closed forms, the inverse,
// the piece walk's flags, the surface curve's operations and stream form,
// and the pieces of a surface cut at a derivative jump with the curves on
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <tuple>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "ki/stream.h"
#include "surfaces_fixture.h"

namespace velum_test {
namespace {

constexpr double kPi = std::numbers::pi;

// uv(t) = (a0 + a2 t, a1 + a3 t), or (exp t, 0) when a4 is 1.
struct Line {
  // The first four entries give a straight line in uv. a[4] is a switch compared exactly with 1,
  // and once it is on, the other four are ignored.
  double a[5];
};
// Fills the point and the derivative together. In exponential mode one value serves both, since
// exp is its own derivative. At t = 0 it gives uv = (1, 0) with speed 1, and at t = 1 it gives (e,
// 0) with speed e.
KtStatus line_uv_deriv(void *data, KtDouble t, KtDouble uv[2], KtDouble duv[2]) {
  const double *a = static_cast<Line *>(data)->a;
  if (a[4] == 1) {
    uv[0] = duv[0] = std::exp(t);
    uv[1] = duv[1] = 0;
  } else {
    uv[0] = a[0] + a[2] * t, uv[1] = a[1] + a[3] * t;
    duv[0] = a[2], duv[1] = a[3];
  }
  return 0;
}
// Goes through line_uv_deriv and drops the derivative, so the two callbacks cannot disagree about
// the position.
KtStatus line_uv_point(void *data, KtDouble t, KtDouble uv[2]) {
  KtDouble duv[2];
  return line_uv_deriv(data, t, uv, duv);
}
// Frees the Line that Curve() or line_read allocated with new. The tests hand that pointer to the
// curve and do not delete it themselves.
KtStatus line_destroy(void *data) {
  delete static_cast<Line *>(data);
  return 0;
}
// Writes the five values in array order, which line_read relies on. The statuses are OR-ed, so one
// failed write still shows in the result after later ones succeed.
KtStatus line_write(void *data, void *stream) {
  KtStatus s = 0;
  for (double &x : static_cast<Line *>(data)->a) s |= KiSurfaceWriteObject(5, &x, stream);
  return s;
}
// Mirrors line_write value for value: a change of count or order in one must be made in the other.
// The new Line goes to the caller and is later released through line_destroy.
void *line_read(void *stream) {
  auto *l = new Line{};
  for (double &x : l->a) KiSurfaceReadObject(5, &x, stream);
  return l;
}
KtStatus failing_uv_point(void *, KtDouble, KtDouble *) { return KI_STATUS_ERROR_INVALID; }
KtStatus failing_uv_deriv(void *, KtDouble, KtDouble *, KtDouble *) { return KI_STATUS_ERROR_INVALID; }

// p(u, v) = (u, v, |u - 0.5|): the u derivative jumps at u = 0.5.
KtStatus kink_derivs1(void *, const KtDouble uv[2], KtDouble p[3], KtDouble du[3], KtDouble dv[3]) {
  p[0] = uv[0], p[1] = uv[1], p[2] = std::fabs(uv[0] - 0.5);
  // The comparison is strict, so u = 0.5 itself counts as the right side and gives 1. A piece that
  // ends at 0.5 from the left therefore cannot get its -1 by evaluating at the cut.
  du[0] = 1, du[1] = 0, du[2] = uv[0] < 0.5 ? -1 : 1;
  dv[0] = 0, dv[1] = 1, dv[2] = 0;
  return 0;
}
KtStatus kink_point(void *d, const KtDouble uv[2], KtDouble p[3]) {
  KtDouble du[3], dv[3];
  return kink_derivs1(d, uv, p, du, dv);
}

// Casts a callback to the generic pointer type the slot setters take. The compiler no longer
// checks the signature after this, so each function must match the slot it is registered for.
template <class F>
KtFunc fn(F *f) {
  return reinterpret_cast<KtFunc>(f);
}

// Fixture that owns what the tests build. The helpers put each curve, surface and primitive in a
// list, and TearDown releases the lists, so a test that stops early at an ASSERT leaks none of
// them.
class CurveTest : public SurfacesTest {
 protected:
  void SetUp() override {
    SurfacesTest::SetUp();
    line = KiSurfaceCurveClassCreate();
    ASSERT_NE(line, nullptr);
    // The name is more than a label: the lookup finds the class by it, and the stream form stores
    // it in place of the class.
    ASSERT_EQ(KiSurfaceCurveClassSetName(line, "test:line"), 0u);
    ASSERT_EQ(KiSurfaceCurveClassSetCallBack(line, KI_SURF_CURVE_SLOT_UV_POINT, fn(line_uv_point)), 0u);
    ASSERT_EQ(KiSurfaceCurveClassSetCallBack(line, KI_SURF_CURVE_SLOT_UV_DERIV, fn(line_uv_deriv)), 0u);
    ASSERT_EQ(KiSurfaceCurveClassSetCallBack(line, KI_SURF_CURVE_SLOT_DESTROY, fn(line_destroy)), 0u);
    ASSERT_EQ(KiSurfaceCurveClassSetCallBack(line, KI_SURF_CURVE_SLOT_WRITE, fn(line_write)), 0u);
    ASSERT_EQ(KiSurfaceCurveClassSetCallBack(line, KI_SURF_CURVE_SLOT_READ, fn(line_read)), 0u);
  }
  void TearDown() override {
    // Order matters here. Curves go before the surfaces they lie on, and before the line class,
    // whose destroy callback frees their data. The base fixture is torn down last, once nothing
    // needs the engine.
    for (KtSurfaceCurve *c : curves) KvSurfCurveDestroy(c);
    for (KtSurface *s : surfaces) s->ops->destroy(s);
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    for (KtSurfaceClass *c : own_classes) KiSurfaceClassDestroy(c);
    KiSurfaceCurveClassDestroy(line);
    SurfacesTest::TearDown();
  }
  // Builds a primitive with its uv bound, then an evaluation instance from it. The bound is set
  // before the update, which is given the primitive. The local array b exists because the property
  // cell takes a non-const pointer.
  KtSurface *Surface(KtSurfaceClass *c, void *data, const double (&box)[4]) {
    KtPrim p = KiPrimitiveCreateSurface(c, data);
    double b[4] = {box[0], box[1], box[2], box[3]};
    KtData cell{};
    cell.type = KI_TYPE_DOUBLE_PTR;
    cell.value.ptr = b;
    KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_UV_BOUND, &cell);
    prims.push_back(p);
    KtSurface *s = KvEvalSurfaceInstCreate();
    // Success is 1 here, unlike the status calls in this file, where it is 0.
    EXPECT_EQ(KvEvalSurfaceInstUpdate(s, c, p, data), 1u);
    surfaces.push_back(s);
    return s;
  }
  KtSurface *Shape(ShapeKind k, std::initializer_list<double> a, const double (&box)[4]) {
    return Surface(classes.Full(k), NewShape(k, a), box);
  }
  // Makes a curve of the line class with its own heap copy of l, so one Line value can serve
  // several curves, as in the closed form test.
  KtSurfaceCurve *Curve(KtSurface *s, Line l, double t0, double t1, std::vector<double> discs = {}) {
    KtSurfaceCurve *c = KvSurfCurveCreate(line, new Line(l), s, t0, t1, 0, 0, KtNat32(discs.size()), discs.data());
    EXPECT_NE(c, nullptr);
    curves.push_back(c);
    return c;
  }
  // Views a surface curve as its leading curve header. The two views have different curve_class
  // fields: through KtCurve it is the table of operations, while c->curve_class is the surface
  // curve class, such as line.
  static KtCurve *AsCurve(KtSurfaceCurve *c) { return reinterpret_cast<KtCurve *>(c); }
  // Calls through the class table, so it measures whichever arc length function the class holds.
  // The result is negative when t1 lies before t0.
  static double Length(KtSurfaceCurve *c, double t0, double t1) {
    return AsCurve(c)->curve_class->arc_length(AsCurve(c), t0, t1, 1e-12);
  }
  // Maps (u, v) to (u, v, 0) with unit axes, so lengths and speeds in uv are the same in space.
  KtSurface *Plane() { return Shape(ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {-10, 10, -10, 10}); }

  KtSurfaceCurveClass *line = nullptr;
  std::vector<KtSurfaceCurve *> curves;
  std::vector<KtSurface *> surfaces;
  std::vector<KtPrim> prims;
  std::vector<KtSurfaceClass *> own_classes;
};

TEST_F(CurveTest, ArcLengthsMatchTheirClosedForms) {
  KtSurface *sphere = Shape(ShapeKind::kRing, {0, 0, 0, 0, 1}, {0, 2 * kPi, -kPi / 2, kPi / 2});
  KtSurface *cylinder = Shape(ShapeKind::kCylinder, {2}, {0, 8 * kPi, -10, 10});
  KtSurface *plane = Plane();
  struct Case {
    KtSurface *s;
    Line l;
    // The speeds behind the lengths: the helix moves 2 * 1 around and 0.5 along per unit of t, so
    // its speed is sqrt(4 + 0.25) over a range of 4 pi. A tolerance of 0 makes EXPECT_NEAR demand
    // equality.
    double t0, t1, length, within;
  } cases[] = {
      {sphere, {{0, 0, 1, 0, 0}}, 0, kPi / 2, kPi / 2, 1e-10},                         // a quarter of the equator
      {cylinder, {{0, -3, 1, 0.5, 0}}, 0, 4 * kPi, 4 * kPi * std::sqrt(4.25), 1e-10},  // two turns of a helix
      {plane, {{0, 0, 0, 0, 1}}, 0, 1, std::numbers::e - 1, 1e-9},                      // speed e^t
      {plane, {{0, 0, 1, 0, 0}}, 0, 1, 1, 0},                                             // a unit segment, exactly
  };
  for (const Case &c : cases) {
    KtSurfaceCurve *curve = Curve(c.s, c.l, c.t0, c.t1);
    EXPECT_NEAR(Length(curve, c.t0, c.t1), c.length, c.within);
    EXPECT_NEAR(Length(curve, c.t1, c.t0), -c.length, c.within);  // signed
    // Called directly, past the class table, to check that the version without piece handling
    // agrees on a curve with no discontinuities.
    EXPECT_NEAR(simple_arc_length(AsCurve(curve), c.t0, c.t1, 1e-12), c.length, c.within);
    // Cut in pieces, the sum is the same; next to a cut the end speeds are
    // probed 1% inside the piece, which only a varying speed feels.
    KtSurfaceCurve *cut = Curve(c.s, c.l, c.t0, c.t1, {c.t0 + 0.3 * (c.t1 - c.t0), c.t0 + 0.6 * (c.t1 - c.t0)});
    // The extra 1e-12 is for the unit segment, whose own tolerance is 0: three pieces of about
    // 0.3, 0.3 and 0.4 are summed and may round.
    EXPECT_NEAR(Length(cut, c.t0, c.t1), c.length, c.l.a[4] == 1 ? 1e-4 : c.within + 1e-12);
  }
}

TEST_F(CurveTest, TheInverseFindsTheParameterOfALength) {
  KtSurface *plane = Plane();
  KtSurfaceCurve *exp_curve = Curve(plane, {{0, 0, 0, 0, 1}}, 0, 1);
  KtDouble t = 0, s = 0.7;
  // Both t and s are read and written: t goes in as the start and comes out as the parameter
  // reached, s goes in as the length to travel and comes out as what is left.
  EXPECT_EQ(AsCurve(exp_curve)->curve_class->arc_length_parameter(AsCurve(exp_curve), &t, &s, 1e-12), 0u);
  EXPECT_NEAR(t, std::log(1.7), 1e-9);  // e^t - 1 = 0.7
  EXPECT_EQ(s, 0.0);

  // The segment (t, 0, 0) on [0, 1], plain and with a discontinuity at 0.5.
  struct Case {
    double t, s, t_out, s_out;
    // Reading the table: 1 means the walk stopped at the start of the interval, 2 at its finish,
    // and 4 is added when length is left over. From 0.2 going back by 1, only 0.2 is available, so
    // t is 0, s is -0.8 and the code is 1 + 4 = 5.
    KtNat32 code;
  } cases[] = {
      {0, 0.25, 0.25, 0, 0}, {0, 1, 1, 0, 2}, {0, 1.5, 1, 0.5, 6}, {0.5, -0.25, 0.25, 0, 0},
      {0.5, -0.5, 0, 0, 1},  {0, 0.75, 0.75, 0, 0}, {0.2, -1, 0, -0.8, 5}, {0.3, 0, 0.3, 0, 0},
  };
  for (bool cut : {false, true}) {
    KtSurfaceCurve *segment = Curve(plane, {{0, 0, 1, 0, 0}}, 0, 1, cut ? std::vector<double>{0.5} : std::vector<double>{});
    for (const Case &c : cases) {
      // Both inverses run on both curves and must give the same answers. The row from 0 by 0.75
      // crosses the cut at 0.5, and the row from 0.5 starts on it.
      for (auto inverse : {simple_arc_length_parameter, disc_arc_length_parameter}) {
        KtDouble ti = c.t, si = c.s;
        EXPECT_EQ(inverse(AsCurve(segment), &ti, &si, 1e-12), c.code) << c.t << " " << c.s << " cut " << cut;
        EXPECT_NEAR(ti, c.t_out, 1e-9) << c.t << " " << c.s;
        EXPECT_NEAR(si, c.s_out, 1e-9) << c.t << " " << c.s;
      }
    }
  }
  // A curve that stands still has no length to travel: nothing divides by its speed.
  KtSurfaceCurve *still = Curve(plane, {{0.3, 0.3, 0, 0, 0}}, 0, 1);
  t = 0, s = 0.4;
  // The same code as an overshoot: the finish is reached with the whole 0.4 still to go.
  EXPECT_EQ(AsCurve(still)->curve_class->arc_length_parameter(AsCurve(still), &t, &s, 1e-12), 6u);
  EXPECT_EQ(t, 1.0);
  EXPECT_EQ(s, 0.4);
}

// A curve record of its own class: discontinuities only.
struct Pieces {
  // Must stay the first member, because pieces_discs casts the curve pointer it is given back to
  // Pieces.
  KtCurve header;
  std::vector<double> discs;
};
// Lends the vector's own storage, so the pointer is good only while the Pieces object lives and
// its list is unchanged.
KtNat32 pieces_discs(KtCurve *c, const KtDouble **values) {
  auto *p = reinterpret_cast<Pieces *>(c);
  *values = p->discs.data();
  return KtNat32(p->discs.size());
}
using Call = std::tuple<KtNat32, double, double>;
// Logs each call. The failure at 99 calls ends a walk that would otherwise run on; the longest
// expected walk has four.
KtStatus record(void *, void *data, KtNat32 flags, KtDouble a, KtDouble b) {
  auto *calls = static_cast<std::vector<Call> *>(data);
  calls->emplace_back(flags, a, b);
  return calls->size() == 99 ? KI_STATUS_FAIL : 0;
}
// Logs before it fails, so the test can count how many pieces were visited.
KtStatus stop_at_once(void *, void *data, KtNat32 flags, KtDouble a, KtDouble b) {
  static_cast<std::vector<Call> *>(data)->emplace_back(flags, a, b);
  return KI_STATUS_FAIL;
}

// The flags, as the table shows them: 0x1 first piece, 0x2 last piece, 0x4 starts at a
// discontinuity, 0x8 ends at one. Start and end follow the direction of travel. Walking 0 to 1
// over a cut at 0.5 gives 0x1 + 0x8 = 0x9, then 0x2 + 0x4 = 0x6; a middle piece between two cuts
// has 0xC.
TEST(CurveApply, PiecesCarryTheirFlags) {
  KtCurveClass k{};
  // The only slot filled; the others stay null, so the walk has to manage with the discontinuities
  // alone.
  k.discs = pieces_discs;
  struct Case {
    std::vector<double> discs;
    double a, b;
    std::vector<Call> calls;
  } cases[] = {
      {{}, 0, 1, {{0x3, 0, 1}}},
      {{0.5}, 0, 1, {{0x9, 0, 0.5}, {0x6, 0.5, 1}}},
      {{0.5}, 0.5, 1, {{0x7, 0.5, 1}}},  // no piece of length 0 at the start
      {{0.5}, 0, 0.5, {{0xB, 0, 0.5}}},
      {{0.5}, 0.6, 1, {{0x3, 0.6, 1}}},
      {{0.5}, 0, 0.4, {{0x3, 0, 0.4}}},
      {{0.25, 0.5, 0.75}, 0, 1, {{0x9, 0, 0.25}, {0xC, 0.25, 0.5}, {0xC, 0.5, 0.75}, {0x6, 0.75, 1}}},
      {{0.25, 0.75}, 0.25, 0.75, {{0xF, 0.25, 0.75}}},
      {{0.25, 0.5, 0.75}, 0.25, 0.75, {{0xD, 0.25, 0.5}, {0xE, 0.5, 0.75}}},
      {{0.5}, 1, 0, {{0x9, 1, 0.5}, {0x6, 0.5, 0}}},  // backwards
      {{0.25, 0.75}, 0.75, 0.1, {{0xD, 0.75, 0.25}, {0x6, 0.25, 0.1}}},
      {{0.25, 0.75}, 0.8, 0.75, {{0xB, 0.8, 0.75}}},
  };
  for (const Case &c : cases) {
    Pieces p{{nullptr}, c.discs};
    p.header.curve_class = &k;
    std::vector<Call> calls;
    EXPECT_EQ(KiCurveApply(&p, &calls, c.a, c.b, record), 0u);
    EXPECT_EQ(calls, c.calls) << c.a << " to " << c.b << " over " << c.discs.size();
  }
  // A status with bit 0x2 ends the walk and is the result.
  Pieces p{{&k}, {0.25, 0.5}};
  std::vector<Call> calls;
  EXPECT_EQ(KiCurveApply(&p, &calls, 0, 1, stop_at_once), KI_STATUS_FAIL);
  // Two cuts would make three pieces; the walk must not go on to the second.
  EXPECT_EQ(calls.size(), 1u);
}

KtDouble fixed_length(KtCurve *, KtDouble, KtDouble, KtDouble) { return 42; }
KtNat32 fixed_inverse(KtCurve *, KtDouble *, KtDouble *, KtDouble) { return 8; }

TEST(CurveInitialise, DefaultsFillOnlyEmptySlots) {
  KtCurveClass plain{}, own{};
  own.arc_length = fixed_length;
  own.arc_length_parameter = fixed_inverse;
  KtCurve a{}, b{};
  // The defaults are written into the class, not the curve, so they hold for every curve that
  // shares the class.
  KiCurveInitialise(&a, &plain);
  KiCurveInitialise(&b, &own);
  EXPECT_EQ(a.curve_class, &plain);
  EXPECT_STREQ(plain.name(&a), "undefined_curve");
  EXPECT_EQ(plain.type(&a), KI_CURVE_TYPE_UNDEFINED);
  // The first curve had no discontinuities; the pair still serves curves that have.
  EXPECT_EQ(plain.arc_length, disc_arc_length);
  EXPECT_EQ(plain.arc_length_parameter, disc_arc_length_parameter);
  EXPECT_EQ(own.arc_length, fixed_length);
  EXPECT_EQ(own.arc_length_parameter, fixed_inverse);
  // Slots are filled one by one: a class that brings its own arc length pair still gets the
  // default name.
  EXPECT_STREQ(own.name(&b), "undefined_curve");
}

TEST_F(CurveTest, SurfaceCurvesAnswerTheirOperations) {
  KtSurface *plane = Plane();
  // Created without a surface, to be attached below. The arguments 5 and 1 are both taken as plain
  // yes or no, which is why the flags come out as 0x3 and closed answers 1, not 5.
  KtSurfaceCurve *c = KvSurfCurveCreate(line, new Line{{1, 2, 3, 4, 0}}, nullptr, 0, 1, 5, 1, 0, nullptr);
  ASSERT_NE(c, nullptr);
  curves.push_back(c);
  KtCurve *k = AsCurve(c);
  EXPECT_EQ(c->flags, 0x3);
  EXPECT_EQ(k->curve_class->order(k), 2u);
  EXPECT_EQ(k->curve_class->closed(k), 1u);
  EXPECT_STREQ(k->curve_class->name(k), "test:line");
  EXPECT_EQ(k->curve_class->type(k), KI_CURVE_TYPE_SURFACE);
  // Not yet on a surface: the space operations fail instead of answering 0.
  KtDouble p[3], d[3];
  EXPECT_EQ(k->curve_class->point(k, 0.5, p), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(k->curve_class->deriv(k, 0.5, d), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(k->curve_class->evaluate(k, 0.5, p, d), KI_STATUS_ERROR_BAD_ARGUMENT);
  KvSurfCurveUpdate(c, plane);
  EXPECT_EQ(k->curve_class->get_surface(k), plane);
  ASSERT_EQ(k->curve_class->evaluate(k, 0.5, p, d), 0u);
  // uv(0.5) = (1 + 3 * 0.5, 2 + 4 * 0.5) = (2.5, 4), and the plane adds z = 0. The derivative is
  // the line's own slope, (3, 4).
  EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{2.5, 4, 0}));
  EXPECT_EQ(std::vector<double>(d, d + 3), (std::vector<double>{3, 4, 0}));
  // A class whose evaluation fails: its status comes through.
  KtSurfaceCurveClass *bad = KiSurfaceCurveClassCreate();
  ASSERT_EQ(KiSurfaceCurveClassSetCallBack(bad, KI_SURF_CURVE_SLOT_UV_POINT, fn(failing_uv_point)), 0u);
  ASSERT_EQ(KiSurfaceCurveClassSetCallBack(bad, KI_SURF_CURVE_SLOT_UV_DERIV, fn(failing_uv_deriv)), 0u);
  // Null data is fine here because the failing callbacks ignore it and this class has no destroy
  // callback.
  KtSurfaceCurve *f = KvSurfCurveCreate(bad, nullptr, plane, 0, 1, 0, 0, 0, nullptr);
  KtCurve *fk = AsCurve(f);
  // The class was given no name, so the curve answers with the general one.
  EXPECT_STREQ(fk->curve_class->name(fk), "surface-curve");
  EXPECT_EQ(fk->curve_class->point(fk, 0.5, p), KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(fk->curve_class->deriv(fk, 0.5, d), KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(fk->curve_class->evaluate(fk, 0.5, p, d), KI_STATUS_ERROR_INVALID);
  // Neither object is in the fixture's lists, so both are released by hand, the curve before its
  // class.
  KvSurfCurveDestroy(f);
  KiSurfaceCurveClassDestroy(bad);
  // Bad arguments to the class calls.
  EXPECT_EQ(KiSurfaceCurveClassSetName(line, ""), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiSurfaceCurveClassSetCallBack(line, 7, fn(line_write)), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiSurfaceCurveClassSetCallBack(nullptr, 0, fn(line_write)), KI_STATUS_ERROR_BAD_ARGUMENT);
  // The refused calls above have left the name in place. The lookup compares whole names, so a
  // prefix finds nothing.
  EXPECT_EQ(KvEvalSurfCurveLookup("test:line"), line);
  EXPECT_EQ(KvEvalSurfCurveLookup("test:lin"), nullptr);
}

// Adds what streaming needs to CurveTest: the object and stream modules, and helpers that turn a
// body of writes into bytes and bytes into a readable stream.
class CurveStreamTest : public CurveTest {
 protected:
  void InstallModules() override {
    // This list replaces the base fixture's, as the override does not call it, so the geometry and
    // surface modules must be named again.
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_OBJECT,
                                    KI_MODULE_IOMGR}),
              0u);
  }
  void SetUp() override {
    CurveTest::SetUp();
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  }
  // Runs body on a growing memory stream and returns what it wrote. The bytes are copied out
  // before the close, while the stream's memory is still there, and with an explicit length
  // because binary values contain zero bytes.
  template <class Body>
  static std::string Written(Body body) {
    _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    body(out);
    std::string bytes(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
    KiStreamClose(out, KI_TRUE);
    return bytes;
  }
  // Runs body on a stream over a fresh copy of bytes, so the same string can be read several
  // times. The copy comes from the engine's allocator and is handed over with the stream; it is
  // not freed here.
  template <class Body>
  static void Read(const std::string &bytes, Body body) {
    auto *copy = static_cast<char *>(KiAllocate(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    _KtStream *in = KiStreamOpenMemory(copy, KtNat32(bytes.size()), KI_STREAM_READ);
    body(in);
    KiStreamClose(in, KI_TRUE);
  }
};

// The stream form read back value by value through the object stream's
// own readers, then whole; crafted forms give no curve.
TEST_F(CurveStreamTest, TheStreamFormIsNameIntervalWordDiscontinuitiesAndData) {
  // The discontinuities come from a temporary vector that is gone after this statement, yet the
  // write below has to produce them.
  KtSurfaceCurve *c = KvSurfCurveCreate(line, new Line{{1, 2, 3, 4, 0}}, nullptr, 0.5, 2.5, 1, 1, 3,
                                        std::vector<double>{1, 1.5, 2}.data());
  curves.push_back(c);
  const std::string bytes = Written([&](_KtStream *out) { EXPECT_EQ(KvSurfCurveWrite(c, out), 0u); });
  Read(bytes, [](_KtStream *in) {
    char *name = nullptr;
    ASSERT_EQ(KiSurfaceReadObject(6, &name, in), 0u);
    EXPECT_STREQ(name, "test:line");
    // Reading a string allocates it, and the caller must give it back to the engine's allocator.
    KiDeallocate(name);
    // Two interval ends, three discontinuities and the five values of Line. The word sits between
    // the second and third of these, so the reads below cannot be one loop.
    std::vector<double> d(2 + 3 + 5);
    KtNat32 word = 0;
    EXPECT_EQ(KiSurfaceReadObject(5, &d[0], in) | KiSurfaceReadObject(5, &d[1], in), 0u);
    EXPECT_EQ(KiSurfaceReadObject(2, &word, in), 0u);
    // The low half is the count of discontinuities, 3, and the flags 0x3 sit above it from bit 16.
    EXPECT_EQ(word, 0x30003u);
    for (size_t i = 2; i < d.size(); ++i) EXPECT_EQ(KiSurfaceReadObject(5, &d[i], in), 0u);
    EXPECT_EQ(d, (std::vector<double>{0.5, 2.5, 1, 1.5, 2, 1, 2, 3, 4, 0}));
  });
  Read(bytes, [&](_KtStream *in) {
    KtSurfaceCurve *back = KvSurfCurveRead(in);
    ASSERT_NE(back, nullptr);
    curves.push_back(back);
    EXPECT_EQ(back->curve_class, line);
    // The surface is not part of the stream form: a curve read back must be attached with
    // KvSurfCurveUpdate before its space operations work.
    EXPECT_EQ(back->surface, nullptr);
    EXPECT_EQ(back->flags, 0x3);
    EXPECT_EQ(std::vector<double>(back->discs, back->discs + back->count), (std::vector<double>{1, 1.5, 2}));
    EXPECT_EQ(std::vector<double>(static_cast<Line *>(back->data)->a, static_cast<Line *>(back->data)->a + 5),
              (std::vector<double>{1, 2, 3, 4, 0}));
  });
  // Crafted: a value that is not finite, a count past what follows, flags
  // that mean nothing, an unknown class.
  struct Crafted {
    const char *name;
    KtNat32 word;
    std::vector<double> discs;
  } crafted[] = {
      {"test:line", 2, {1, NAN}}, {"test:line", 4, {1}}, {"test:line", 0x100000, {}}, {"test:none", 0, {}}};
  for (const Crafted &k : crafted) {
    const std::string b = Written([&](_KtStream *out) {
      char *name = const_cast<char *>(k.name);
      double start = 0, finish = 1;
      KtNat32 word = k.word;
      KiSurfaceWriteObject(6, &name, out);
      KiSurfaceWriteObject(5, &start, out);
      KiSurfaceWriteObject(5, &finish, out);
      KiSurfaceWriteObject(2, &word, out);
      for (double x : k.discs) KiSurfaceWriteObject(5, &x, out);
    });
    Read(b, [&](_KtStream *in) { EXPECT_EQ(KvSurfCurveRead(in), nullptr) << k.name << " " << k.word; });
  }
  // A class that cannot write refuses.
  KtSurfaceCurveClass *mute = KiSurfaceCurveClassCreate();
  KiSurfaceCurveClassSetName(mute, "test:mute");
  KtSurfaceCurve *m = KvSurfCurveCreate(mute, nullptr, nullptr, 0, 1, 0, 0, 0, nullptr);
  // No write callback was set on this class, so the curve's data could not be saved and the write
  // must report it.
  Written([&](_KtStream *out) { EXPECT_EQ(KvSurfCurveWrite(m, out), KI_STATUS_ERROR_BAD_ARGUMENT); });
  KvSurfCurveDestroy(m);
  KiSurfaceCurveClassDestroy(mute);
}

// The kink's two pieces take their u derivative from their own side of the
// cut and their position from the exact parameter.
TEST_F(CurveTest, PiecesOfACutSurfaceTakeTheirOwnSideOfTheJump) {
  KtSurfaceClass *kink = KiSurfaceClassCreate();
  // Listed at once, so that a failing ASSERT below still leaves the class to TearDown.
  own_classes.push_back(kink);
  ASSERT_EQ(KiSurfaceClassSetName(kink, "test:kink"), 0u);
  ASSERT_EQ(KiSurfaceClassSetCallBack(kink, KI_SURF_SLOT_DERIVS1, fn(kink_derivs1)), 0u);
  ASSERT_EQ(KiSurfaceClassSetCallBack(kink, KI_SURF_SLOT_POINT, fn(kink_point)), 0u);
  const double full[4] = {0, 1, 0, 1};
  KtSurface *s = Surface(kink, nullptr, {0, 1, 0, 1});
  // Set by hand to see who inherits it: only the left piece contains u = 0, so the right one must
  // come out without it.
  s->flags |= KI_SURF_FLAG_UMIN_POLE;
  KtSurface *left = KvDiscSurfaceCreate(s, full, 0, 0.5, 0, 1, 1, 0);
  KtSurface *right = KvDiscSurfaceCreate(s, full, 0.5, 1, 0, 1, 1, 0);
  ASSERT_TRUE(left && right);
  surfaces.push_back(left);
  surfaces.push_back(right);
  // The mask limits the comparison to the bits under test. The left piece has its cut at the high
  // end of u, the right piece at the low end.
  EXPECT_EQ(left->flags & 0xF003Fu, KtNat32(kKvDiscUHi | KI_SURF_FLAG_UMIN_POLE));  // keeps the pole at u min
  EXPECT_EQ(right->flags & 0xF003Fu, KtNat32(kKvDiscULo));
  EXPECT_STREQ(left->ops->name(left), "disc-surface");
  KtDouble lo = 0, hi = 0;
  EXPECT_EQ(right->ops->u_range(right, &lo, &hi), 1u);
  EXPECT_EQ(lo, 0.5);
  const KtDouble cut[2] = {0.5, 0.25};
  for (auto [piece, side] : {std::pair{left, -1.0}, std::pair{right, 1.0}}) {
    KtDouble p[3], du[3], dv[3];
    ASSERT_EQ(piece->ops->derivs1(piece, cut, p, du, dv), 0u);
    // The surface itself answers 1 at u = 0.5, so the left piece can only reach -1 by looking from
    // below the cut. The position is compared exactly, so it must not come from that shifted
    // parameter: its z would no longer be 0.
    EXPECT_EQ(du[2], side);
    EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{0.5, 0.25, 0}));
  }
  // Inside a piece it is the surface itself.
  const KtDouble in[2] = {0.75, 0.5};
  KtDouble p[3], du[3], dv[3];
  ASSERT_EQ(right->ops->derivs1(right, in, p, du, dv), 0u);
  EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{0.75, 0.5, 0.25}));

  // A curve leaving the cut at t = 0, seen on each piece.
  for (auto [piece, dir] : {std::pair{left, -1.0}, std::pair{right, 1.0}}) {
    // uv(t) = (0.5 + dir * t, t), so u runs from 0.5 to 0 on the left piece and to 1 on the right,
    // staying inside each. The curve lies on the whole surface; the wrapper made next places it on
    // the piece.
    KtSurfaceCurve *under = Curve(s, {{0.5, 0, dir, 1, 0}}, 0, 0.5);
    KtCurve *d = KvDiscSurfCurveCreate(piece, AsCurve(under));
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->curve_class->name(d), "discont-surf-curve");
    EXPECT_EQ(d->curve_class->get_surface(d), piece);
    EXPECT_EQ(d->curve_class->closed(d), 0u);
    KtDouble q[3], t[3];
    ASSERT_EQ(d->curve_class->evaluate(d, 0, q, t), 0u);
    // The chain rule gives dir * du + dv. On the left this is -1 * (1, 0, -1) + (0, 1, 0) = (-1,
    // 1, 1); with the right side's slope the last value would be -1. The speed is sqrt(3) on both
    // pieces.
    EXPECT_EQ(std::vector<double>(t, t + 3), (std::vector<double>{dir, 1, 1}));  // |u - 0.5| grows either way
    EXPECT_NEAR(d->curve_class->arc_length(d, 0, 0.5, 1e-12), 0.5 * std::sqrt(3.0), 1e-10);
    // The wrapper has its own destroy call and so stays out of the curves list. It goes first; the
    // curve under it is left to TearDown.
    EXPECT_EQ(KvDiscSurfCurveDestroy(d), 0u);
  }
}

}  // namespace
}  // namespace velum_test
