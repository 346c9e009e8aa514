// What the tests of shader rays, vertex shading and ray shading share: the
// shading fixture with transforms and views installed, the geometry model
// (whose standard vertex fields the default vertex shader reads), the
// fake ray-trace core reset, one-polygon primitives built from per-corner
// arrays, and a recorder of the shading events with their data.
#ifndef VELUM_TEST_KISHADER_RAYS_FIXTURE_H
#define VELUM_TEST_KISHADER_RAYS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "kishader/shading_fixture.h"
#include "ki/geometry_services.h"
#include "ki/shading_events.h"
#include "ki/shading_rays.h"
#include "ki/view.h"
#include "support/model_records.h"
#include "support/fakes/fake_ray_core.h"

namespace kishader_test {

// One shading event as a handler saw it, with a copy of what its data
// pointed at: the ray record of a ray's begin, the two screen coordinates
// of a sample's begin.
struct SeenEvent {
  KtNat32 event;
  void *data;
  KtShaderRay ray;
  KtDouble at[2];
};
inline std::vector<SeenEvent> g_events;

inline KtStatus RecordEvent(void *, KtNat32 event, void *data) {
  SeenEvent e{event, data, {}, {0, 0}};
  if (data && (event == 14 || event == 16 || event == 18 || event == 25)) e.ray = *static_cast<KtShaderRay *>(data);
  if (data && (event == 3 || event == 5)) std::memcpy(e.at, data, sizeof e.at);
  g_events.push_back(e);
  return 0;
}

// The events of the sequence, in order.
inline std::vector<KtNat32> EventsSeen() {
  std::vector<KtNat32> out;
  for (const SeenEvent &e : g_events) out.push_back(e.event);
  return out;
}

// A one-polygon primitive with a fresh tag: the corners' world points and, per further vertex property, its values for
// every corner in a row.
inline KtPrim MakePolygon(const std::vector<std::vector<float>> &world, std::map<KtNat32, std::vector<float>> fields = {},
                          KtNat32 flags = 0) {
  std::vector<float> points;
  for (const auto &p : world) points.insert(points.end(), p.begin(), p.end());
  fields[KI_PROP_VERT_WORLD] = points;
  std::vector<KtNat32> ids;
  std::vector<KtData> cells;
  for (auto &[id, values] : fields) {
    ids.push_back(id);
    cells.push_back(fake_session::Pointer(values.data()));
  }
  KtPrim p = KiPrimitiveCreatePolygon(KtNat32(world.size()), KtNat32(ids.size()), ids.data(), cells.data());
  EXPECT_NE(p, nullptr);
  KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | flags);
  KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t(KiPrimitiveTagGenerate())));
  return p;
}
// The first polygon of such a primitive.
inline KtPoly FirstPolygonOf(KtPrim p) {
  return reinterpret_cast<KtPoly>(velum_test::Ring(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT).at(0));
}

class RaysTest : public ShadingTest {
 protected:
  void InstallBeforeShading() override { ASSERT_EQ(velum_test::InstallViews(), 0u); }
  void InstallAfterShading() override { ASSERT_EQ(KiInstallModule(fake_ray_core::EntryRayCore), 0u); }
  void SetUp() override {
    fake_ray_core::Reset();
    ShadingTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    g_events.clear();
    recorder = KiEventHandlerCreate();
    for (KtNat32 e : {3u, 4u, 5u, 6u, 11u, 12u, 14u, 15u, 16u, 17u, 18u, 19u, 25u, 26u})
      KiEventHandlerCallBackSet(recorder, e, RecordEvent);
    ASSERT_EQ(KiEventHandlerRegister(recorder), 0u);
  }
  void TearDown() override {
    KiEventHandlerUnregister(recorder);
    KiEventHandlerDestroy(recorder);
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    fake_ray_core::Reset();
    ShadingTest::TearDown();
  }

  KtPrim Polygon(const std::vector<std::vector<float>> &world, std::map<KtNat32, std::vector<float>> fields = {},
                 KtNat32 flags = 0) {
    prims.push_back(MakePolygon(world, std::move(fields), flags));
    return prims.back();
  }
  static KtPoly FirstPolygon(KtPrim p) { return FirstPolygonOf(p); }
  static std::vector<KtVert> Vertices(KtPrim p) {
    std::vector<KtVert> out;
    for (unsigned char *v : velum_test::Ring(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT))
      out.push_back(reinterpret_cast<KtVert>(v));
    return out;
  }
  // A vertex field of a record of the primitive's layout.
  static KtFloat *Field(KtPrim p, void *vertex, KtNat32 id) {
    const KtInt32 at = KiContentsFindOffset(KiPrimitiveGetContents(p), id);
    return at < 0 ? nullptr : reinterpret_cast<KtFloat *>(static_cast<unsigned char *>(vertex) + at);
  }

  KtShaderGlobals *g = nullptr;
  KtEventHandler recorder = nullptr;
  std::vector<KtPrim> prims;
};

}  // namespace kishader_test

#endif
