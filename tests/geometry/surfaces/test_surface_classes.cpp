// Surface classes and evaluated surfaces: names, slots and their refusals,
// the newest-first lookup, the instance's flags, and the operations an
// instance forwards, including a class with only a derivs1 call-back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "geometry/surfaces/surfaces_private.h"
#include "surfaces_fixture.h"

namespace velum_test {
namespace {

// Builds surface classes slot by slot, binds them to a primitive and shape data in an evaluated
// surface, and calls the result through its operation table. Names, tags and call-backs belong to
// the class, while the handedness, periods and ranges an instance reports come from the primitive
// it was updated with. Lookup by name searches a list shared with the fixture's classes, so the
// tests destroy the classes they create. An instance goes first, then its primitive, then the
// class, because each refers to the next.
class SurfaceClassTest : public SurfacesTest {};

// Only its address matters: it is stored in slots and compared. Its plain signature converts to
// KtFunc without a cast, unlike the typed call-backs.
void Nothing() {}

TEST_F(SurfaceClassTest, NamesAndSlotsKeepTheirRules) {
  KtSurfaceClass *c = KiSurfaceClassCreate();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name, "");
  EXPECT_EQ(c->tag, -1);
  // A name that is too long is cut, not refused: of 40 characters the first 31 are kept and the
  // status is still 0.
  const std::string forty(40, 'n');
  EXPECT_EQ(KiSurfaceClassSetName(c, forty.c_str()), 0u);
  EXPECT_EQ(std::string(c->name), forty.substr(0, 31));
  for (const char *bad : {static_cast<const char *>(nullptr), ""})
    EXPECT_EQ(KiSurfaceClassSetName(c, bad), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiSurfaceClassSetName(nullptr, "x"), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(std::string(c->name), forty.substr(0, 31)) << "unchanged by a refusal";
  const KtFunc f = &Nothing;
  // Slots 0 and 10 are the ends of the accepted range and 11 is the first refused one; a null
  // function or a null class is refused even with a valid slot.
  struct Case {
    KtSurfaceClass *c;
    KtNat32 slot;
    KtFunc f;
    KtStatus status;
  } cases[] = {{c, 10, f, 0}, {c, 0, f, 0}, {c, 11, f, KI_STATUS_ERROR_BAD_ARGUMENT},
               {c, 3, nullptr, KI_STATUS_ERROR_BAD_ARGUMENT}, {nullptr, 3, f, KI_STATUS_ERROR_BAD_ARGUMENT}};
  for (const Case &k : cases) EXPECT_EQ(KiSurfaceClassSetCallBack(k.c, k.slot, k.f), k.status) << k.slot;
  // Slot 10 is debug and slot 0 is destroy. The typed members are cast back to KtFunc because
  // pointers to different function types do not compare directly.
  EXPECT_EQ(reinterpret_cast<KtFunc>(c->calls.debug), f);
  EXPECT_EQ(reinterpret_cast<KtFunc>(c->calls.destroy), f);
  EXPECT_EQ(c->calls.derivs1, nullptr);
  EXPECT_EQ(KvSurfaceClassSetKVATag(c, 0xE0100), 0u);
  EXPECT_EQ(c->tag, 0xE0100);
  EXPECT_EQ(KvSurfaceClassSetKVATag(nullptr, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiSurfaceClassDestroy(c), 0u);
}

TEST_F(SurfaceClassTest, LookupFindsTheNewestOfAName) {
  // Declarators are initialised from left to right, so older really is created before newer, and
  // other comes last; the lookups below depend on that order.
  KtSurfaceClass *older = KiSurfaceClassCreate(), *newer = KiSurfaceClassCreate(), *other = KiSurfaceClassCreate();
  KiSurfaceClassSetName(older, "twin");
  KiSurfaceClassSetName(newer, "twin");
  KiSurfaceClassSetName(other, "Twin");
  EXPECT_EQ(KvEvalSurfaceLookup("twin"), newer);
  EXPECT_EQ(KvEvalSurfaceLookup("Twin"), other) << "names compare exactly";
  EXPECT_EQ(KvEvalSurfaceLookup(""), nullptr);
  EXPECT_EQ(KvEvalSurfaceLookup(nullptr), nullptr);
  // Removal is tried away from the head first: taking out newer, which was created between the
  // other two, must uncover older again.
  KiSurfaceClassDestroy(newer);
  EXPECT_EQ(KvEvalSurfaceLookup("twin"), older);
  KiSurfaceClassDestroy(other);  // the head
  KiSurfaceClassDestroy(older);
  EXPECT_EQ(KvEvalSurfaceLookup("twin"), nullptr);
  EXPECT_EQ(KvEvalSurfaceLookup("test:ring"), classes.NoNormal(ShapeKind::kRing)) << "the list survives";
}

// Hands out the point and first derivatives of the same closed form the expectations use, which
// allows a tolerance of 1e-15. The parameters must match the derivs1 slot exactly, since the
// reinterpret_cast at registration hides a mismatch from the compiler.
KtStatus OnlyDerivs(void *data, const KtDouble uv[2], KtDouble p[3], KtDouble du[3], KtDouble dv[3]) {
  ShapeJet j;
  ShapeEvaluate(*static_cast<ShapeData *>(data), uv[0], uv[1], j);
  std::memcpy(p, j.p, sizeof j.p), std::memcpy(du, j.du, sizeof j.du), std::memcpy(dv, j.dv, sizeof j.dv);
  return 0;
}

// A class with only derivs1 is accepted; its point and normal operations
// work from the derivatives instead of calling empty slots.
TEST_F(SurfaceClassTest, InstancesCarryTheFlagsAndForwardTheOperations) {
  KtSurfaceClass *c = KiSurfaceClassCreate();
  ASSERT_EQ(KiSurfaceClassSetCallBack(c, KI_SURF_SLOT_DERIVS1, reinterpret_cast<KtFunc>(&OnlyDerivs)), 0u);
  ShapeData *cyl = NewShape(ShapeKind::kCylinder, {2});
  // The order is u min, u max, v min, v max, so the v range read back below is -1 to 1.
  const double box[4] = {0, 6, -1, 1};
  KtPrim p = NewShapePrimitive(c, cyl, box, KI_SURF_FLAG_LEFT_HANDED | KI_SURF_FLAG_SHARE_VMIN);
  KtData cell{};
  double period = 1.0;
  cell.type = KI_TYPE_DOUBLE_PTR;
  cell.value.ptr = &period;
  ASSERT_EQ(KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_U_PERIOD, &cell), 0u);
  KtSurface *s = KvEvalSurfaceInstCreate();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags, 0u);
  EXPECT_STREQ(s->ops->name(s), "evaluated_surface");
  EXPECT_EQ(s->ops->type(s), KI_SURFACE_TYPE_EVALUATED);
  s->flags = KI_SURFACE_UP_TO_DATE | 0x10000u;  // kept across updates
  // Update answers 1 for success and 0 for a refusal, the reverse of the KtStatus calls, where 0
  // means success.
  EXPECT_EQ(KvEvalSurfaceInstUpdate(s, nullptr, p, cyl), 0u);
  EXPECT_EQ(KvEvalSurfaceInstUpdate(s, c, nullptr, cyl), 0u);
  // The class is taken from the argument: this one is accepted although p was created with c.
  EXPECT_EQ(KvEvalSurfaceInstUpdate(s, classes.Full(ShapeKind::kPoint), p, cyl), 1u);
  KtSurfaceClass *empty = KiSurfaceClassCreate();
  EXPECT_EQ(KvEvalSurfaceInstUpdate(s, empty, p, cyl), 0u) << "neither point nor derivs1";
  ASSERT_EQ(KvEvalSurfaceInstUpdate(s, c, p, cyl), 1u);
  // Left-handed comes from the primitive, periodic from the u period of 1.0 and HAS_DERIVS1 from
  // the filled slot. SHARE_VMIN is set on the primitive too but is not carried over.
  EXPECT_EQ(s->flags, KI_SURF_FLAG_LEFT_HANDED | KI_SURFACE_U_PERIODIC | KI_SURFACE_UP_TO_DATE | 0x10000u |
                          KI_SURFACE_HAS_DERIVS1);
  EXPECT_EQ(s->ops->u_period(s), 1.0);
  EXPECT_EQ(s->ops->v_period(s), 0.0);
  double lo = 0, hi = 0;
  EXPECT_EQ(s->ops->v_range(s, &lo, &hi), 1u);
  EXPECT_EQ(lo, -1.0);
  EXPECT_EQ(hi, 1.0);
  const double uv[2] = {0.4, 0.2};
  ShapeJet j;
  ShapeEvaluate(*cyl, uv[0], uv[1], j);
  double pt[3], n[3];
  ASSERT_EQ(s->ops->point(s, uv, pt), 0u);
  EXPECT_LT(Distance(pt, j.p), 1e-15);
  ASSERT_EQ(s->ops->normal(s, uv, n), 0u);
  EXPECT_LT(Distance(n, j.n), 1e-15) << "du x dv, turned outward for the left-handed parametrisation";
  double duu[3], duv[3], dvv[3], du[3], dv[3];
  // Second derivatives have no fallback: with that slot empty the operation refuses and does not
  // estimate them from derivs1.
  EXPECT_EQ(s->ops->derivs2(s, uv, pt, du, dv, duu, duv, dvv), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(s->ops->copy(s), nullptr);
  EXPECT_EQ(KvSurfaceDebug(s), 0u);
  const KtDouble *discs = nullptr;
  EXPECT_EQ(s->ops->u_discs(s, &discs), 0u);
  EXPECT_EQ(KvEvalSurfaceInstWrite(s, nullptr), 0u);
  EXPECT_EQ(KvEvalSurfaceInstRead(nullptr), nullptr);
  EXPECT_EQ(s->ops->destroy(s), 0u);
  KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_DATA, &(cell = KtData{KI_TYPE_GENERIC_PTR, 0, {}}));
  delete cyl;  // the class has no destroy slot: the data stay the test's
  KtData null_data{KI_TYPE_GENERIC_PTR, 0, {}};
  void *none = nullptr;
  null_data.value.ptr = &none;
  KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_DATA, &null_data);
  KiPrimitiveDestroy(p);
  KiSurfaceClassDestroy(empty);
  KiSurfaceClassDestroy(c);
}

TEST_F(SurfaceClassTest, SurfaceObjectsNeedTheObjectModule) {
  KtNat32 word = 5;
  EXPECT_EQ(KiSurfaceWriteObject(2, &word, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiSurfaceReadObject(2, &word, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiSurfaceSetCallBackJournalFile(nullptr), 0u);
}

// An operation table with empty name and type slots gets the defaults.
TEST_F(SurfaceClassTest, AnOwnSurfaceKindGetsTheDefaultNameAndType) {
  // Zero-initialised, so all slots start null and the name and type calls below work only because
  // KvSurfaceCreate supplies them. The surface itself is a local whose storage stays with the
  // caller.
  KtSurfaceOps ops{};
  _KtSurface s{};
  KvSurfaceCreate(&s, &ops, 0x12u);
  EXPECT_STREQ(s.ops->name(&s), "undefined_surface");
  EXPECT_EQ(s.ops->type(&s), KI_SURFACE_TYPE_UNDEFINED);
  EXPECT_EQ(s.flags, 0x12u);
}

}  // namespace
}  // namespace velum_test
