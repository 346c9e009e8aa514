// The polygons module's functions as bytecode calls them, through the
// stand-in machine: when the names are registered, a mesh and a polygon
// made from guest arrays against the same ones made natively, the builder
// with keys as plain words, and every count, index and array that reaches
// past the guest memory it came in stopped with a fault before the
// creator reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "poly_fixture.h"
#include "support/late_machine.h"
#include "support/shape_binding_names.h"

namespace velum_test {
namespace {

// The names the module binds, written down here from its interface.
const std::vector<std::string> kNames = {
    "KiEntryPolygons",          "KiPolygonalAddNewVertex",     "KiPolygonalAddVertexData",
    "KiPolygonalAddVertexRef",  "KiPolygonalBeginAddVertices", "KiPolygonalBeginEdges",
    "KiPolygonalBeginLoop",     "KiPolygonalBeginPolygon",     "KiPolygonalEndAddVertices",
    "KiPolygonalEndEdges",      "KiPolygonalEndLoop",          "KiPolygonalEndPolygon",
    "KiPolygonalSetCovert",     "KiPolygonalSetEdgeFlag",      "KiPolygonalSetProperties",
    "KiPrimitiveBeginPolygonal", "KiPrimitiveCreateMesh",      "KiPrimitiveCreatePolyLine",
    "KiPrimitiveCreatePolyLineSet", "KiPrimitiveCreatePolygon", "KiPrimitiveEndPolygonal",
};

using PolyRegistration = WithLateMachine<PolyTest>;

TEST_F(PolyRegistration, TheListIsTheInterfaceAndIsRegisteredOnceTheMachineIsThere) {
  std::vector<std::string> listed = BoundNames(PolygonsBindingNames()), written = kNames;
  std::sort(listed.begin(), listed.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(listed, written);
  ExpectRegistrationLife(kNames);
}

class PolyBindings : public WithLateMachine<PolyTest> {
 protected:
  void SetUp() override {
    WithLateMachine<PolyTest>::SetUp();
    ExpectRegisteredOnce(kNames);
  }
  FakeGuest &guest = FakeMachine::guest;

  // Guest memory of exactly the values, a region of its own with nothing
  // mapped after it.
  template <class T>
  KvGuestAddress Array(const std::vector<T> &values) {
    held_.emplace_back(values.size() * sizeof(T));
    std::memcpy(held_.back().data(), values.data(), held_.back().size());
    return guest.export_region(held_.back().data(), held_.back().size(), KV_GUEST_READ_WRITE);
  }
  // One guest cell pointing at `array` as bytecode lays it out.
  KvGuestAddress PointerCell(KvGuestAddress array, KtNat32 type = KI_TYPE_FLOAT_PTR) {
    _data cell = kv_guest_cell(type);
    cell.value.address = array;
    return guest.Allocate(sizeof cell, &cell, 4);
  }
  std::list<std::vector<unsigned char>> held_;  // the exported regions' bytes, kept in place
  KtPrim Made(const VmResult &r) {
    EXPECT_EQ(r.flag, KV_VM_RESULT_VALUE);
    return r.value.address ? guest.ObjectOf<std::remove_pointer_t<KtPrim>>(r.value.address) : nullptr;
  }
  // Calls the mesh creator with guest copies of the arrays; the cell's
  // array is `points`, or the guest address given.
  VmResult Mesh(const std::vector<KtNat32> &sizes, const std::vector<KtNat32> &indices, KvGuestAddress points,
                const std::vector<KtNat32> *loops = nullptr, KtNat32 id = KI_PROP_VERT_WORLD) {
    const KtNat32 polygons = KtNat32(loops ? loops->size() : sizes.size());
    return FakeMachine::Call("KiPrimitiveCreateMesh",
                             {GuestNat(polygons), GuestAddress(loops ? Array(*loops) : 0), GuestAddress(Array(sizes)),
                              GuestAddress(Array(indices)), GuestNat(1), GuestAddress(Array(std::vector<KtNat32>{id})),
                              GuestAddress(PointerCell(points))});
  }
  KvGuestAddress Points(const std::vector<Point> &points) { return Array(points); }

  // Polygon by polygon, the corner positions.
  static std::vector<std::vector<Point>> Shape(KtPrim p) {
    std::vector<std::vector<Point>> out;
    for (KtPoly q : Polygons(p)) {
      out.emplace_back();
      for (KtVert v : Corners(p, q)) out.back().push_back(World(p, v));
    }
    return out;
  }
  // No primitive, and one access fault naming the function.
  void ExpectStopped(const VmResult &r, const char *function, KvGuestFault why = KV_GUEST_FAULT_ACCESS) {
    EXPECT_EQ(r.value.address, 0u) << function;
    ASSERT_EQ(guest.faults.size(), 1u) << function;
    EXPECT_EQ(guest.faults[0].first, why);
    EXPECT_EQ(guest.faults[0].second, function);
    guest.faults.clear();
  }
};

TEST_F(PolyBindings, AMeshFromGuestArraysIsTheNativeMesh) {
  const std::vector<Point> cube = CubePoints();
  const std::vector<KtNat32> sizes(6, 4);
  KtPrim native = velum_test::Mesh(cube, sizes, kCubeFaces);
  KtPrim guest_made = Made(Mesh(sizes, kCubeFaces, Points(cube)));
  ASSERT_NE(native, nullptr);
  ASSERT_NE(guest_made, nullptr);
  EXPECT_TRUE(guest.faults.empty());
  EXPECT_EQ(Shape(guest_made), Shape(native));
  EXPECT_EQ(Vertices(guest_made).size(), 8u);
  EXPECT_EQ(Count(guest_made, KI_PROP_PRIM_NPOLYS), Count(native, KI_PROP_PRIM_NPOLYS));

  // A square with a square hole: two loops for the one polygon.
  const std::vector<Point> ring = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}};
  const std::vector<KtNat32> loops = {2}, corners = {4, 4}, order = {0, 1, 2, 3, 4, 5, 6, 7};
  KtPrim holed_native = velum_test::Mesh(ring, corners, order, &loops);
  KtPrim holed = Made(Mesh(corners, order, Points(ring), &loops));
  ASSERT_NE(holed, nullptr);
  EXPECT_EQ(Shape(holed), Shape(holed_native));
  for (KtPrim p : {native, guest_made, holed_native, holed}) KiPrimitiveDestroy(p);
}

TEST_F(PolyBindings, WhatReachesPastTheGuestArraysIsStoppedUnread) {
  const std::vector<Point> cube = CubePoints();
  const std::vector<KtNat32> sizes(6, 4);
  std::vector<KtNat32> past = kCubeFaces;
  past[5] = 8;  // one vertex past the eight the array holds
  ExpectStopped(Mesh(sizes, past, Points(cube)), "KiPrimitiveCreateMesh");
  past[5] = 0xFFFFFFFFu;  // and one that would wrap a 32-bit vertex count
  ExpectStopped(Mesh(sizes, past, Points(cube)), "KiPrimitiveCreateMesh");

  std::vector<KtNat32> longer = sizes;
  longer[5] = 5;  // the last face claims one index more than there are
  ExpectStopped(Mesh(longer, kCubeFaces, Points(cube)), "KiPrimitiveCreateMesh");

  // Loops of the one polygon claim a third corner count that is not there.
  const std::vector<KtNat32> loops = {3};
  ExpectStopped(Mesh({4, 4}, {0, 1, 2, 3, 4, 5, 6, 7}, Points(cube), &loops), "KiPrimitiveCreateMesh");

  // Seven points for the eight the indices name.
  ExpectStopped(Mesh(sizes, kCubeFaces, Points({cube.begin(), cube.end() - 1})), "KiPrimitiveCreateMesh");

  // Property values that hold host pointers are not the program's to give.
  ExpectStopped(Mesh(sizes, kCubeFaces, Points(cube), nullptr, KI_PROP_VERT_NEXT), "KiPrimitiveCreateMesh",
                KV_GUEST_FAULT_REFUSED);

  // The same for a polygon and a line set: a count past the corners.
  const KtNat32 world = KI_PROP_VERT_WORLD;
  const KvGuestAddress ids = Array(std::vector<KtNat32>{world});
  ExpectStopped(FakeMachine::Call("KiPrimitiveCreatePolygon", {GuestNat(9), GuestNat(1), GuestAddress(ids),
                                                               GuestAddress(PointerCell(Points(cube)))}),
                "KiPrimitiveCreatePolygon");
  ExpectStopped(FakeMachine::Call("KiPrimitiveCreatePolyLineSet",
                                  {GuestNat(1), GuestAddress(Array(std::vector<KtNat32>{3})),
                                   GuestAddress(Array(std::vector<KtNat32>{0, 1})), GuestNat(1), GuestAddress(ids),
                                   GuestAddress(PointerCell(Points(cube)))}),
                "KiPrimitiveCreatePolyLineSet");
}

TEST_F(PolyBindings, ThePolygonalBuilderTakesKeysAsWords) {
  const std::vector<Point> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  ASSERT_EQ(FakeMachine::Call("KiPrimitiveBeginPolygonal", {GuestNat(1)}).value.n32, 0u);
  for (KtNat32 k = 0; k < 4; ++k)
    ASSERT_EQ(FakeMachine::Call("KiPolygonalAddNewVertex",
                                {GuestNat(k + 1), GuestAddress(Array(std::vector<Point>{square[k]})), GuestAddress(0)})
                  .value.n32,
              0u);
  KtPrim built = Made(FakeMachine::Call("KiPrimitiveEndPolygonal", {}));
  ASSERT_NE(built, nullptr);
  ASSERT_EQ(Polygons(built).size(), 1u);
  KtPrim native = Polygon(square);
  EXPECT_EQ(Shape(built), Shape(native));
  EXPECT_TRUE(guest.faults.empty());

  // A normal of one float: stopped, nothing added.
  ASSERT_EQ(FakeMachine::Call("KiPrimitiveBeginPolygonal", {GuestNat(1)}).value.n32, 0u);
  FakeMachine::Call("KiPolygonalAddNewVertex", {GuestNat(1), GuestAddress(Array(std::vector<Point>{square[0]})),
                                                GuestAddress(Array(std::vector<KtFloat>{1}))});
  ASSERT_EQ(guest.faults.size(), 1u);
  EXPECT_EQ(guest.faults[0].second, "KiPolygonalAddNewVertex");
  FakeMachine::Call("KiPrimitiveEndPolygonal", {});
  for (KtPrim p : {built, native}) KiPrimitiveDestroy(p);
}

}  // namespace
}  // namespace velum_test
