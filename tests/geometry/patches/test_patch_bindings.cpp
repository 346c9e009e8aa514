// The patch module's functions as bytecode calls them, through the
// stand-in machine: the names registered, a bicubic and a trimmed B-spline
// patch made from counted array cells against the same ones made natively,
// bases as handles, and arrays of another type or count refused with the
// call's status before anything is made or any trimming lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "geometry/patches/frame/patch_bindings.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/geometry.h"
#include "ki/surfaces.h"
#include "patches_fixture.h"
#include "support/late_machine.h"
#include "support/shape_binding_names.h"

namespace velum_test {
namespace bytecode_patches {

// The names the module binds, written down here from its interface.
const std::vector<std::string> kNames = {
    "KiGetStandardCubicBasis",
    "KiPrimitiveGetBases",
    "KiPrimitiveSetBases",
    "KiPrimitiveBSplineTrimming",
    "KiPrimitiveLinearTrimming",
    "KiPrimitiveCreateBSplinePatch",
    "KiPrimitiveCreateBezierPatch",
    "KiPrimitiveCreateBiCubicMesh",
    "KiPrimitiveCreateBiCubicPatch",
    "KiPrimitiveCreateBiLinearMesh",
    "KiPrimitiveCreateBiLinearPatch",
    "KiFaceEdgeCreateBSpline",
    "KiFaceEdgeCreateLinear",
    "KiEntryPatchGeometry",
};

using PatchRegistration = WithLateMachine<PatchesTest>;

TEST_F(PatchRegistration, TheListIsTheInterfaceAndIsRegisteredOnceTheMachineIsThere) {
  std::vector<std::string> listed = BoundNames(PatchesBindingNames()), written = kNames;
  // Both lists are sorted before they are compared, so the module may list its names in any order,
  // but a missing, extra or doubled name still fails.
  std::sort(listed.begin(), listed.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(listed, written);
  ExpectRegistrationLife(kNames);
}

// nu x nv points (x = i, y = j), z a wave, rows of u.
std::vector<double> Net(int nu, int nv) {
  // The inner loop runs over u, so point (i, j) starts at 3 * (j * nu + i). Net(4, 4) gives 16
  // points, 48 doubles, and its point (1, 2) starts at 27.
  std::vector<double> out;
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i)
      out.insert(out.end(), {double(i), double(j), std::sin(1.1 * i + 0.3) * std::cos(0.8 * j)});
  return out;
}

// Counts the edges of each trimming loop on the primitive's face. Each count goes in at the front,
// which reverses the list: the trimming below gives the larger loop first and expects {4, 3}, so
// the list holds the newest loop at its head. A failed query or an absent face gives an empty
// vector.
std::vector<int> LoopSizes(KtPrim p) {
  KtData cell{};
  std::vector<int> out;
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_FACE, &cell) != 0u || !cell.value.ptr) return out;
  // The property's value points at the slot holding the face pointer, hence the second
  // dereference. The slot may itself hold null, which the walk below takes as no loops.
  const KtPrimFace *face = *static_cast<KtPrimFace *const *>(cell.value.ptr);
  for (const KtFaceLoop *l = face ? face->loops : nullptr; l; l = l->next) {
    int n = 0;
    // The edges form a ring, so the walk ends when the next edge is the first one again. The bound
    // of 100 keeps a badly linked ring from hanging the test.
    for (const KtFaceEdge *e = l->first; e && n < 100; e = e->next == l->first ? nullptr : e->next) ++n;
    out.insert(out.begin(), n);
  }
  return out;
}

class PatchBindings : public WithLateMachine<PatchesTest> {
 protected:
  void SetUp() override {
    WithLateMachine<PatchesTest>::SetUp();
    ExpectRegisteredOnce(kNames);
  }
  void TearDown() override {
    // made_ holds primitives from bytecode calls and native ones alike. They are destroyed before
    // the base class takes down its own state.
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    WithLateMachine<PatchesTest>::TearDown();
  }
  FakeGuest &guest = FakeMachine::guest;

  // A counted array cell in guest memory over a region of exactly the
  // values (4 bytes off 8-alignment when `skew`, as a 32-bit program may
  // place doubles); `count` overrides the count the cell claims.
  template <class T>
  _data ArrayCell(const std::vector<T> &values, KtNat32 type, long count = -1, bool skew = false) {
    const size_t at = skew ? 4 : 0;
    // The spare byte keeps the buffer from being empty when there are no values, so there is an
    // address to export.
    held_.emplace_back(values.size() * sizeof(T) + at + 1);
    unsigned char *host = held_.back().data() + at;
    std::memcpy(host, values.data(), values.size() * sizeof(T));
    _data cell = kv_guest_cell(type);
    // The claimed count and the region's size are set apart from each other, so a test can make
    // them disagree: Doubles(net, 47) claims 47 values over a region that still holds 48.
    cell.value.words[KV_GUEST_ARRAY_COUNT_WORD] = count < 0 ? KtNat32(values.size()) : KtNat32(count);
    cell.value.words[KV_GUEST_ARRAY_DATA_WORD] =
        guest.export_region(host, values.size() * sizeof(T), KV_GUEST_READ_WRITE);
    // The cell is copied into guest memory and its address is the argument, so bytecode's callee
    // reads the count and data words through that address.
    return GuestAddress(guest.Allocate(sizeof cell, &cell, 4));
  }
  _data Doubles(const std::vector<double> &v, long count = -1) { return ArrayCell(v, KI_TYPE_DOUBLE_ARRAY, count); }
  _data Ints(const std::vector<KtInt32> &v, long count = -1) { return ArrayCell(v, KI_TYPE_INT32_ARRAY, count); }
  _data Prim(KtPrim p) { return GuestAddress(guest.HandleOf(p)); }

  // The primitive a creator's call answered, destroyed at the end.
  KtPrim Made(const VmResult &r) {
    // A refusal also returns a value, with address 0, and gives null here. Otherwise the handle is
    // turned back into the native pointer, so that the native interface can examine what bytecode
    // made.
    EXPECT_EQ(r.flag, KV_VM_RESULT_VALUE);
    KtPrim p = r.value.address ? guest.ObjectOf<std::remove_pointer_t<KtPrim>>(r.value.address) : nullptr;
    if (p) made_.push_back(p);
    return p;
  }
  KtPrim Keep(KtPrim p) {
    if (p) made_.push_back(p);
    return p;
  }
  static void ExpectSameSurface(KtPrim a, KtPrim b) {
    // The comparison is exact, with no tolerance: equal inputs through the same creator must give
    // the same bits. The v samples start at 0.25 because the B-spline patch below has its v domain
    // trimmed to 0.25..1.
    for (double u : {0.0, 0.3, 0.71, 1.0})
      for (double v : {0.25, 0.45, 1.0}) {
        const KtDouble uv[2] = {u, v};
        KtDouble pa[3] = {}, pb[3] = {};
        // A failed assertion returns from this helper only, and the calling test goes on.
        ASSERT_EQ(KiPrimitiveSurfacePoint(a, uv, pa), 0u);
        ASSERT_EQ(KiPrimitiveSurfacePoint(b, uv, pb), 0u);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(pa[k], pb[k]) << u << " " << v;
      }
  }

  std::list<std::vector<unsigned char>> held_;  // the exported regions' bytes, kept in place
  std::vector<KtPrim> made_;
};

const std::vector<double> kKnots = {0, 0, 0, 0.5, 1, 1, 1};  // 4 points of order 3

TEST_F(PatchBindings, ABicubicAndATrimmedBSplinePatchFromArrayCellsAreTheNativeOnes) {
  const std::vector<double> net = Net(4, 4);
  // The first argument 0 asks for plain points of three doubles, so 4 x 4 points need exactly 48
  // values. With 1 they are rational, four doubles each, and need 64.
  KtPrim bicubic = Made(FakeMachine::Call("KiPrimitiveCreateBiCubicPatch", {GuestInt(0), Doubles(net)}));
  ASSERT_NE(bicubic, nullptr);
  KtPrim reference = Keep(KiPrimitiveCreateBiCubicPatch(0, net.data()));
  ExpectSameSurface(bicubic, reference);
  // The same values placed 4 bytes off must give the same surface, so the binding has to cope with
  // doubles that are not on an 8-byte boundary.
  KtPrim skewed = Made(FakeMachine::Call("KiPrimitiveCreateBiCubicPatch",
                                         {GuestInt(0), ArrayCell(net, KI_TYPE_DOUBLE_ARRAY, -1, true)}));
  ASSERT_NE(skewed, nullptr);
  ExpectSameSurface(skewed, reference);

  KtPrim bspline = Made(
      FakeMachine::Call("KiPrimitiveCreateBSplinePatch",
                        {GuestInt(0), GuestInt(4), GuestInt(3), Doubles(kKnots), GuestDouble(0), GuestDouble(1),
                         GuestInt(4), GuestInt(3), Doubles(kKnots), GuestDouble(0.25), GuestDouble(1), Doubles(net)}));
  ASSERT_NE(bspline, nullptr);
  KtPrim native =
      Keep(KiPrimitiveCreateBSplinePatch(0, 4, 3, kKnots.data(), 0, 1, 4, 3, kKnots.data(), 0.25, 1, net.data()));
  ExpectSameSurface(bspline, native);

  // One loop of two straight quadratic edges, a triangle of three lines, then a square.
  const std::vector<double> k = {0, 0, 0, 1, 1, 1}, uv = {0, 0, 0.5, 0, 1, 0, 1, 0, 0.5, 0.5, 0, 0};
  // The knots of all edges lie end to end in one array. Each edge has 3 points of order 3 and so 6
  // knots, 12 for the two; the points take 2 x 3 x 2 = 12 doubles.
  std::vector<double> knots = k;
  knots.insert(knots.end(), k.begin(), k.end());
  const VmResult trimmed = FakeMachine::Call(
      "KiPrimitiveBSplineTrimming", {Prim(bspline), GuestInt(0), GuestInt(1), Ints({2}), Ints({3, 3}), Ints({3, 3}),
                                     Doubles(knots), Doubles({0, 0}), Doubles({1, 1}), Doubles(uv)});
  EXPECT_FALSE(KI_FAILED(trimmed.value.n32));
  EXPECT_EQ(LoopSizes(bspline), std::vector<int>{2});
  // Nine points: five for the square, then four for the triangle, each run ending on its first
  // point. A run of n points makes n - 1 edges, so the counts {5, 4} become loops of 4 and 3.
  const std::vector<double> lines = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 0.2, 0.2, 0.4, 0.2, 0.3, 0.4, 0.2, 0.2};
  EXPECT_FALSE(KI_FAILED(
      FakeMachine::Call("KiPrimitiveLinearTrimming", {Prim(bicubic), GuestInt(2), Ints({5, 4}), Doubles(lines)})
          .value.n32));
  EXPECT_EQ(LoopSizes(bicubic), (std::vector<int>{4, 3}));

  // Face edges made alone answer handles of their own kind.
  const VmResult edge =
      FakeMachine::Call("KiFaceEdgeCreateLinear", {GuestInt(3), GuestAddress(0), Doubles({0, 0, 1, 0, 1, 1})});
  KtFaceEdge *e = edge.value.address ? guest.ObjectOf<KtFaceEdge>(edge.value.address) : nullptr;
  ASSERT_NE(e, nullptr);
  // The parameter array was given as address 0, which is allowed: the points are then spread over
  // 0 to 1, so the curve finishes at 1.0.
  EXPECT_EQ(e->curve->finish, 1.0);
  // The edge is not in made_, so TearDown would not reach it. It is put in a loop and the loop is
  // destroyed.
  KtFaceLoop *loop = nullptr;
  ASSERT_EQ(KiFaceLoopAddFaceEdge(&loop, e), 0u);
  KiFaceLoopDestroy(loop);
  EXPECT_TRUE(guest.faults.empty());
}

TEST_F(PatchBindings, ArraysOfAnotherTypeOrCountAreRefusedWithTheCallsStatus) {
  // The sizes decide the cases below: net has 48 doubles, rnet 64, which is 16 rational points,
  // and net54 has 6 x 3 x 3 = 54.
  const std::vector<double> net = Net(4, 4), rnet(64, 1.0), net54 = Net(6, 3);
  // The count of 48 is the right one for a bicubic patch, so the element type alone is wrong.
  const std::vector<float> floats(48, 0.5f);
  const std::function<VmResult()> creators[] = {
      [&] {
        return FakeMachine::Call("KiPrimitiveCreateBiCubicPatch", {GuestInt(0), Doubles(net, 47)});
      },
      [&] {
        return FakeMachine::Call("KiPrimitiveCreateBiCubicPatch", {GuestInt(1), Doubles(net)});
      },  // 4 a point
      [&] {
        return FakeMachine::Call("KiPrimitiveCreateBiCubicPatch",
                                 {GuestInt(0), ArrayCell(floats, KI_TYPE_FLOAT_ARRAY)});
      },
      [&] {
        return FakeMachine::Call("KiPrimitiveCreateBiCubicPatch", {GuestInt(0), GuestAddress(0)});
      },
      [&] {
        // A count that is too large is refused as well: four corners take 12 doubles, and 48 are
        // given.
        return FakeMachine::Call("KiPrimitiveCreateBiLinearPatch", {GuestInt(0), Doubles(net)});
      },
      [&] {
        // A 6 x 4 mesh takes 72 doubles and gets 54.
        return FakeMachine::Call("KiPrimitiveCreateBiLinearMesh",
                                 {GuestInt(0), GuestInt(6), GuestInt(0), GuestInt(4), GuestInt(0), Doubles(net54)});
      },
      [&] {  // counts whose product wraps 32 bits
        // 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits. The cell claims 0 values, so a product
        // taken in 32 bits would match it and let the call through.
        return FakeMachine::Call("KiPrimitiveCreateBiCubicMesh",
                                 {GuestInt(0), GuestInt(0x10000), GuestInt(1), GuestInt(0), GuestInt(0x10000),
                                  GuestInt(1), GuestInt(0), Doubles(net, 0)});
      },
      [&] {
        // Sixteen rational points need 64 doubles, not 48.
        return FakeMachine::Call("KiPrimitiveCreateBezierPatch", {GuestInt(1), GuestInt(4), GuestInt(4), Doubles(net)});
      },
      [&] {  // one knot short in v
        return FakeMachine::Call(
            "KiPrimitiveCreateBSplinePatch",
            {GuestInt(0), GuestInt(4), GuestInt(3), Doubles(kKnots), GuestDouble(0), GuestDouble(1), GuestInt(4),
             GuestInt(3), Doubles(kKnots, 6), GuestDouble(0), GuestDouble(1), Doubles(net)});
      },
      [&] {
        // Four rational curve points take 4 x 3 = 12 doubles. The 8 given would fit the same curve
        // without weights.
        return FakeMachine::Call("KiFaceEdgeCreateBSpline",
                                 {GuestInt(1), GuestInt(4), GuestInt(3), Doubles(kKnots), GuestDouble(0),
                                  GuestDouble(1), Doubles(std::vector<double>(8))});
      },
      [&] {
        // The points are right, but three of them need three parameters and the array has two.
        return FakeMachine::Call("KiFaceEdgeCreateLinear", {GuestInt(3), Doubles({0, 1}), Doubles({0, 0, 1, 0, 1, 1})});
      },
  };
  for (size_t i = 0; i < std::size(creators); ++i) {
    const VmResult r = creators[i]();
    // A refusal comes back as an ordinary value, a null address, and not as another kind of
    // result.
    EXPECT_EQ(r.flag, KV_VM_RESULT_VALUE) << i;
    EXPECT_EQ(r.value.address, 0u) << i;
  }
  // The same arrays when right make what was asked.
  EXPECT_NE(Made(FakeMachine::Call("KiPrimitiveCreateBiCubicPatch", {GuestInt(1), Doubles(rnet)})), nullptr);
  EXPECT_NE(
      Made(FakeMachine::Call("KiPrimitiveCreateBezierPatch", {GuestInt(0), GuestInt(6), GuestInt(3), Doubles(net54)})),
      nullptr);

  // Trimming: a count the loops do not add up to keeps the trimming there was.
  KtPrim p = Keep(KiPrimitiveCreateBiCubicPatch(0, net.data()));
  const std::vector<double> square = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
  // This sets the loop of four edges that each refused call below must leave in place.
  ASSERT_EQ(
      FakeMachine::Call("KiPrimitiveLinearTrimming", {Prim(p), GuestInt(1), Ints({5}), Doubles(square)}).value.n32, 0u);
  const std::vector<double> k = {0, 0, 0, 1, 1, 1}, uv = {0, 0, 0.5, 0, 1, 0};
  const std::function<VmResult()> trimmings[] = {
      [&] {
        return FakeMachine::Call("KiPrimitiveLinearTrimming", {Prim(p), GuestInt(1), Ints({6}), Doubles(square)});
      },
      [&] {
        // Two loops are claimed, but the array of counts has one entry.
        return FakeMachine::Call("KiPrimitiveLinearTrimming", {Prim(p), GuestInt(2), Ints({5}), Doubles(square)});
      },
      [&] {
        // The value 5 is right; the array is refused for being unsigned.
        return FakeMachine::Call(
            "KiPrimitiveLinearTrimming",
            {Prim(p), GuestInt(1), ArrayCell(std::vector<KtNat32>{5}, KI_TYPE_NAT32_ARRAY), Doubles(square)});
      },
      [&] {  // two edges claimed, one given
        return FakeMachine::Call("KiPrimitiveBSplineTrimming",
                                 {Prim(p), GuestInt(0), GuestInt(1), Ints({2}), Ints({3}), Ints({3}), Doubles(k),
                                  Doubles({0}), Doubles({1}), Doubles(uv)});
      },
      [&] {  // rational points are three doubles
        return FakeMachine::Call("KiPrimitiveBSplineTrimming",
                                 {Prim(p), GuestInt(1), GuestInt(1), Ints({1}), Ints({3}), Ints({3}), Doubles(k),
                                  Doubles({0}), Doubles({1}), Doubles(uv)});
      },
      [&] {  // the knots of an order the edge does not have
        // Three points of order 4 need 7 knots, and k has 6.
        return FakeMachine::Call("KiPrimitiveBSplineTrimming",
                                 {Prim(p), GuestInt(0), GuestInt(1), Ints({1}), Ints({3}), Ints({4}), Doubles(k),
                                  Doubles({0}), Doubles({1}), Doubles(uv)});
      },
  };
  for (size_t i = 0; i < std::size(trimmings); ++i) {
    EXPECT_EQ(trimmings[i]().value.n32, KI_STATUS_ERROR_BAD_ARGUMENT) << i;
    // The native trimming call drops the old loops when it fails, so finding the square still
    // there shows that the refusal came before that call.
    EXPECT_EQ(LoopSizes(p), std::vector<int>{4}) << i;
  }
  EXPECT_TRUE(guest.faults.empty()) << "refusals are statuses, not faults";

  // A cell claiming more than its region maps never reaches the creator.
  _data past = Doubles(net);
  // 64 is just what 16 rational points need, so the count itself is acceptable. The region maps
  // only 48 doubles, 384 of the 512 bytes, and the access faults.
  guest.At<_data>(past.value.address)->value.words[KV_GUEST_ARRAY_COUNT_WORD] = 64;
  EXPECT_EQ(FakeMachine::Call("KiPrimitiveCreateBiCubicPatch", {GuestInt(1), past}).value.address, 0u);
  ASSERT_EQ(guest.faults.size(), 1u);
  EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_ACCESS);
}

TEST_F(PatchBindings, BasesAreHandlesAndOnlyStandardOnesAreSet) {
  KtPrim p = Made(FakeMachine::Call("KiPrimitiveCreateBiCubicPatch", {GuestInt(0), Doubles(Net(4, 4))}));
  ASSERT_NE(p, nullptr);
  const KvGuestAddress out = guest.Allocate(8);
  ASSERT_EQ(FakeMachine::Call("KiGetStandardCubicBasis", {GuestInt(2), GuestAddress(out)}).value.n32, 0u);
  const KvGuestAddress catmull = *guest.At<KtNat32>(out);
  const KtDouble *native = nullptr;
  ASSERT_EQ(KiGetStandardCubicBasis(2, &native), 0u);
  // The handle stands for the library's own table, the same pointer the native call gives, and not
  // for a copy.
  EXPECT_EQ(static_cast<const void *>(guest.ObjectOf<KvPtBasis>(catmull)), static_cast<const void *>(native));
  EXPECT_EQ(guest.map(catmull, 8, KV_GUEST_READ), nullptr) << "a handle maps no memory";
  EXPECT_EQ(FakeMachine::Call("KiGetStandardCubicBasis", {GuestInt(4), GuestAddress(out)}).value.n32,
            KI_STATUS_ERROR_BAD_ARGUMENT);
  // A refused index leaves the output slot as it was.
  EXPECT_EQ(*guest.At<KtNat32>(out), catmull);

  ASSERT_EQ(FakeMachine::Call("KiPrimitiveSetBases", {Prim(p), GuestAddress(catmull), GuestAddress(catmull)}).value.n32,
            0u);
  // Handles are 32-bit words, so the 8 bytes hold two: u at bases and v at bases + 4.
  const KvGuestAddress bases = guest.Allocate(8);
  ASSERT_EQ(FakeMachine::Call("KiPrimitiveGetBases", {Prim(p), GuestAddress(bases), GuestAddress(bases + 4)}).value.n32,
            0u);
  EXPECT_EQ(guest.At<KtNat32>(bases)[0], catmull);
  EXPECT_EQ(guest.At<KtNat32>(bases)[1], catmull);

  // A user basis set natively goes out as a handle but does not come back in: the
  // patch would keep whatever bytecode named.
  static const KtDouble user[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The primitive keeps the pointer it is given, as the reads below show. The array is static
  // because the primitive lives until TearDown, after this body's locals are gone.
  ASSERT_EQ(KiPrimitiveSetBases(p, user, native), 0u);
  ASSERT_EQ(FakeMachine::Call("KiPrimitiveGetBases", {Prim(p), GuestAddress(bases), GuestAddress(bases + 4)}).value.n32,
            0u);
  const KvGuestAddress user_handle = guest.At<KtNat32>(bases)[0];
  EXPECT_EQ(static_cast<const void *>(guest.ObjectOf<KvPtBasis>(user_handle)), static_cast<const void *>(user));
  EXPECT_EQ(
      FakeMachine::Call("KiPrimitiveSetBases", {Prim(p), GuestAddress(user_handle), GuestAddress(catmull)}).value.n32,
      KI_STATUS_ERROR_BAD_ARGUMENT);
  const KtDouble *u = nullptr, *v = nullptr;
  ASSERT_EQ(KiPrimitiveGetBases(p, &u, &v), 0u);
  EXPECT_EQ(u, user);
  EXPECT_TRUE(guest.faults.empty());

  // Sixteen doubles of the program's own are no basis: stopped, nothing set.
  const std::vector<double> mine(16, 0.25);
  const KvGuestAddress own = guest.Allocate(16 * sizeof(double), mine.data());
  // The address is ordinary guest memory and no handle, so the outcome is a handle fault and not a
  // status; that is why the result is not looked at.
  FakeMachine::Call("KiPrimitiveSetBases", {Prim(p), GuestAddress(own), GuestAddress(catmull)});
  ASSERT_EQ(guest.faults.size(), 1u);
  EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_HANDLE);
  ASSERT_EQ(KiPrimitiveGetBases(p, &u, &v), 0u);
  EXPECT_EQ(u, user);
}

}  // namespace bytecode_patches
}  // namespace velum_test
