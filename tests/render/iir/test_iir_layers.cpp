// Deep-image layers and the light-group map: layer keys that stay apart
// for every id, plane masks from vertex properties, find-or-create of
// primary and linked layers with their shared states, and the map from
// light-group ids to slots with its bound by the object's slots.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/iir.h"
#include "ki/incremental_ids.h"
#include "ki/poly.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_light_sources.h"
#include "ki/shading.h"
#include "ki/shader_globals.h"
#include "ki/shading_material.h"
#include "ki/standard_renderer_ids.h"
#include "ki/control.h"
#include "ki/shading_reflectance.h"
#include "ki/transform.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "render/iir/deep/sample.h"
#include "render/iir/iir_private.h"
#include "ki/geometry_ids.h"
#include "ki/view.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

// The fixture keeps one deep-image object for the test and records the primitives and materials it
// makes. Layer states point at primitives, so the object has to go first at teardown and the
// recorded handles after it. Derived fixtures reuse Triangle and Primary and hook in extra modules
// or setup by calling these overrides first.
class IIRLayers : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_SHADERDB, KI_MODULE_GEOMETRY, KI_MODULE_POLYGONS, KI_MODULE_SCREEN_BUFFER,
                                                KI_MODULE_TRANSFORM, KI_MODULE_SHADING}),
              0u);
    ASSERT_EQ(KiInstallModule(KiEntryIIR), 0u);
  }
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    object_ = KiIIRObjectCreate();
    ASSERT_NE(object_, nullptr);
  }
  // The object goes first because its layer states keep primitive pointers. The base TearDown
  // comes last, since the destroy calls above it still need the installed modules.
  void TearDown() override {
    KiIIRObjectDestroy(object_);
    for (KtPrim p : prims_) KiPrimitiveDestroy(p);
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
    velum_test::EngineTest::TearDown();
  }

 public:  // for the tables of changes below
  // A triangle with the given vertex properties (world position always).
  KtPrim Triangle(std::vector<KtNat32> extra = {}, KtNat32 material_id = 0) {
    // The tables are static so that the pointers put into the cells stay valid after the function
    // returns.
    static const KtFloat at[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    static const KtFloat up[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    static const KtFloat st[6] = {0, 0, 1, 0, 0, 1};
    std::vector<KtNat32> ids = {KI_PROP_VERT_WORLD};
    std::vector<KtData> cells = {kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(at))};
    // Texture coordinates have a table of two floats per corner. Any other extra property reads
    // the normals table, which holds three floats per corner, so a property needing more than
    // three floats per corner would run past its nine entries.
    for (KtNat32 id : extra) {
      ids.push_back(id);
      cells.push_back(kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(id == KI_PROP_VERT_TEXTURE ? st : up)));
    }
    const KtNat32 corners = 3, indices[3] = {0, 1, 2};
    KtPrim p = KiPrimitiveCreateMesh(1, nullptr, &corners, indices, KtNat32(ids.size()), ids.data(), cells.data());
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    prims_.push_back(p);
    // Material id 0 means the triangle gets no material at all. Otherwise each call makes a new
    // material object, so two triangles with the same id share only the id and not the handle.
    if (material_id) {
      KtMaterial m = KiMaterialCreate();
      EXPECT_EQ(KiMaterialSetId(m, material_id), 0u);
      EXPECT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
      materials_.push_back(m);
    }
    return p;
  }
  // Finds or creates the primary layer for the primitive's key. A failure is recorded without
  // ending the test and may give null, so callers that dereference the result check it first.
  KtIIRLayer *Primary(KtPrim p) {
    KtIIRLayer *layer = nullptr;
    EXPECT_EQ(kv_ir_layer_get_primary_layer(kv_ir_vars(), object_, p, &layer), 0u);
    return layer;
  }
  KtIIRObject *object_ = nullptr;
  std::vector<KtPrim> prims_;
  std::vector<KtMaterial> materials_;
};

TEST_F(IIRLayers, KeysOfLargeIdsStayApartAndKeepTheMaterialId) {
  // Packed into 32 bits as material + texture space << 13 + contents << 22,
  // material 8193 and material 1 of the next texture space would collide.
  KtPrim low = Triangle({}, 1), high = Triangle({}, 8193), huge = Triangle({}, 0xFFFFFFF0u);
  KtPrim other_contents = Triangle({KI_PROP_VERT_NORMAL}, 1);
  std::uint64_t k[4];
  ASSERT_EQ(kv_ir_di_get_layer_tag(object_, low, &k[0]), 0u);
  ASSERT_EQ(kv_ir_di_get_layer_tag(object_, high, &k[1]), 0u);
  ASSERT_EQ(kv_ir_di_get_layer_tag(object_, huge, &k[2]), 0u);
  ASSERT_EQ(kv_ir_di_get_layer_tag(object_, other_contents, &k[3]), 0u);
  // All six pairs are compared. A key that kept only 32 bits could pass for some of them and still
  // merge two materials.
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(k[i], k[j]) << i << " " << j;
  EXPECT_EQ(kv_ir_tag_material_id(k[0]), 1u);
  // 8193 is 0x2001, whose low 13 bits are also 1, so the whole id has to come back and not just
  // its low part.
  EXPECT_EQ(kv_ir_tag_material_id(k[1]), 8193u);
  EXPECT_EQ(kv_ir_tag_material_id(k[2]), 0xFFFFFFF0u);
  EXPECT_EQ(k[0] & 0x1FFFu, 1u);  // the low 13 bits: what a small material id compares by
  // The same triple is the same key, and no layer of a primitive is "no tag".
  std::uint64_t again = 0;
  // This triangle has a new material object that also carries id 1, so an equal key shows that the
  // key is built from the id and not from the material's address.
  ASSERT_EQ(kv_ir_di_get_layer_tag(object_, Triangle({}, 1), &again), 0u);
  EXPECT_EQ(again, k[0]);
  for (std::uint64_t key : k) EXPECT_NE(key, KV_IR_NO_TAG);
  // Layers of the two colliding primitives get states of their own.
  KtIIRLayer *a = Primary(low), *b = Primary(high);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a->state, b->state);
}

// The expected masks are written as the constant part, 0x20000 | 0x4 | 0x8010 = 0x28014, plus the
// bits each property adds. Normals add 0x8 and texture coordinates 0x60, so a triangle with both
// gives 0x2807C.
TEST_F(IIRLayers, PlaneMaskFollowsTheVertexProperties) {
  struct Row {
    std::vector<KtNat32> properties;
    KtNat32 mask;
  };
  const Row rows[] = {
      {{}, 0x20000u | 0x4u | 0x8010u},
      {{KI_PROP_VERT_NORMAL}, 0x20000u | 0x4u | 0x8010u | 0x8u},
      {{KI_PROP_VERT_TEXTURE}, 0x20000u | 0x4u | 0x8010u | 0x60u},
      {{KI_PROP_VERT_NORMAL, KI_PROP_VERT_TEXTURE}, 0x20000u | 0x4u | 0x8010u | 0x8u | 0x60u},
  };
  for (const Row &r : rows) EXPECT_EQ(kv_ir_di_layer_plane_mask(Triangle(r.properties)), r.mask);
  KtPrim moved = Triangle({KI_PROP_VERT_NORMAL});
  KtTransform t = KiTransformCreate();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiPrimitiveSetTransform(moved, t), 0u);
  // Setting a transform adds 0x2 to what the same triangle with normals gives without one.
  EXPECT_EQ(kv_ir_di_layer_plane_mask(moved), 0x20000u | 0x4u | 0x8010u | 0x8u | 0x2u);
  KtPrim two_sided = Triangle();
  ASSERT_EQ(KiPrimitiveSetFlags(two_sided, KiPrimitiveGetFlags(two_sided) | KI_PRIM_FLAG_SIDEDNESS), 0u);
  // Only the two sidedness bits are compared here; the rest of the mask is covered by the rows
  // above.
  EXPECT_EQ(kv_ir_di_layer_plane_mask(two_sided) & 0xC0000u, 0xC0000u);
  // A null primitive is valid input and leaves only the 0x20000 bit, the same mask the layer
  // without a primitive has in the next test.
  EXPECT_EQ(kv_ir_di_layer_plane_mask(nullptr), 0x20000u);
}

TEST_F(IIRLayers, PrimaryAndLinkedLayersAreFoundAgainAndShareStatesByKey) {
  KtPrim p = Triangle({}, 7), twin = Triangle({}, 7), mirror = Triangle({}, 9);
  KtIIRLayer *layer = Primary(p);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(Primary(p), layer);
  EXPECT_EQ(Primary(twin), layer);  // same material, texture space and contents
  EXPECT_EQ(layer->parent, nullptr);
  EXPECT_EQ(layer->link_index, KV_IR_LINK_PRIMARY);
  EXPECT_EQ(layer->flags, KV_IR_LAYER_UNCHECKED);
  EXPECT_EQ(layer->action, 1u);
  EXPECT_NE(layer->reflectance_region, nullptr);
  // Looking up the twin did not replace the primitive: the state stays with the one it was first
  // made for.
  EXPECT_EQ(layer->state->primitive, p);

  KtIIRLayer *seen = nullptr, *again = nullptr;
  // The linked layer is asked for twice with the same parent, link index and primitive. The second
  // call has to find the first layer rather than make another.
  ASSERT_EQ(kv_ir_layer_get_layer_by_prim(kv_ir_vars(), object_, layer, 2, mirror, &seen), 0u);
  ASSERT_EQ(kv_ir_layer_get_layer_by_prim(kv_ir_vars(), object_, layer, 2, mirror, &again), 0u);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen, again);
  EXPECT_EQ(seen->parent, layer);
  EXPECT_EQ(seen->link_index, 2);
  KtIIRLayer *through_other = nullptr;
  ASSERT_EQ(kv_ir_layer_get_layer_by_prim(kv_ir_vars(), object_, layer, 1, mirror, &through_other), 0u);
  EXPECT_NE(through_other, seen);                // another kind of ray, another set
  EXPECT_EQ(through_other->state, seen->state);  // one state per key
  // The count is one for each layer using the state: the one at link index 2 and the one at link
  // index 1. The repeated lookup of the first did not raise it.
  EXPECT_EQ(seen->state->use_count, 2u);
  // Link index 4 is refused, and the out pointer is cleared as well. It still held the layer from
  // the lookup above, so a stale value would show.
  EXPECT_EQ(kv_ir_layer_get_layer_by_prim(kv_ir_vars(), object_, layer, 4, mirror, &again), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(again, nullptr);

  // A layer without a primitive: the colour plane only, no reflectance, an empty state.
  KtIIRLayer *empty = kv_ir_di_layer_create(object_, nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->plane_mask, 0x20000u);
  EXPECT_EQ(empty->reflectance_region, nullptr);
  EXPECT_EQ(empty->tag, KV_IR_NO_TAG);
  EXPECT_EQ(empty->state->flags & KV_IR_STATE_EMPTY_LAYER, KV_IR_STATE_EMPTY_LAYER);
  // This layer was created directly and not through the primary lookup, so the test destroys it
  // itself before it takes the byte count.
  EXPECT_EQ(kv_ir_layer_destroy(object_, empty, 1), 0u);

  // Destroying the primaries takes the linked layers and their states along.
  const std::uint64_t before = object_->bytes_in_use;
  EXPECT_EQ(kv_ir_di_destroy_layers(object_), 0u);
  EXPECT_LT(object_->bytes_in_use, before);
  EXPECT_EQ(object_->state_ring, nullptr);
  // The exact total makes this a leak check: after the layers go, only the object and its one
  // empty layer set are still counted. Any layer, region or state missed by the destroy, or not
  // subtracted, would change the sum.
  EXPECT_EQ(object_->bytes_in_use, sizeof(KtIIRObject) + sizeof(KtIIRLayerSet));
}

TEST_F(IIRLayers, LayerCreationUnderEveryAllocationFailureLeavesNothingBehind) {
  KtPrim p = Triangle({KI_PROP_VERT_NORMAL}, 3), q = Triangle({}, 4);
  // Each run makes allocations fail inside Armed, and the two lookups share one status. If the
  // first fails, the second is skipped and the linked pointer stays null, which is why success and
  // a non-null linked layer must agree.
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtIIRLayer *layer = nullptr, *linked = nullptr;
    run.Armed([&] {
      KtStatus s = kv_ir_layer_get_primary_layer(kv_ir_vars(), object_, p, &layer);
      if (s == 0) s = kv_ir_layer_get_layer_by_prim(kv_ir_vars(), object_, layer, 0, q, &linked);
      EXPECT_EQ(s == 0, linked != nullptr);
      return s;
    });
    // The layers are destroyed after every run, successful or not. If one were left, the next run
    // would find it instead of allocating, and some failure points would never be reached.
    EXPECT_EQ(kv_ir_di_destroy_layers(object_), 0u);
    EXPECT_EQ(object_->state_ring, nullptr);
  });
}

// ---- the light-group map ----

class IIRLightGroups : public IIRLayers {
 protected:
  // The module's current list is cleared before the references are destroyed, so it never points
  // at freed entries.
  void TearDown() override {
    KiLightGroupListSet(nullptr);
    if (list_) KiLightGroupReferenceDestroy(list_, 1);
    IIRLayers::TearDown();
  }
  // Replaces the current groups and rebuilds the map, but does not destroy the old map first.
  // Calling it twice therefore tests a rebuild over existing entries; a test that wants a new map
  // calls kv_ir_di_light_group_map_destroy in between.
  void Groups(std::vector<KtNat32> ids) {
    KiLightGroupListSet(nullptr);
    if (list_) KiLightGroupReferenceDestroy(list_, 1);
    list_ = nullptr;
    for (KtNat32 id : ids) {
      KtLightGroup *g = KiLightGroupCreate();
      ASSERT_NE(g, nullptr);
      ASSERT_EQ(KiLightGroupSetId(g, id), 0u);
      // Appending keeps the order of the ids, and new entries take slots in that order: {5, 6, 7}
      // gets slots 1, 2 and 3.
      list_ = KiLightGroupReferenceAppend(list_, KiLightGroupReferenceCreate(g));
    }
    ASSERT_EQ(KiLightGroupListSet(list_), 0u);
    ASSERT_EQ(kv_ir_di_light_group_init(kv_ir_vars()), 0u);
  }
  // Returns 99 for an id that is not in the map. Zero could not serve for that, because slot 0 is
  // a real slot.
  KtNat32 Slot(KtNat32 id, KtNat32 *found = nullptr) {
    KtNat32 slot = 99;
    const KtNat32 f = kv_ir_di_light_group_map_external(kv_ir_vars(), id, &slot);
    if (found) *found = f;
    return f ? slot : 99;
  }
  const KvIrLightGroupMap &Map() { return kv_ir_vars()->groups; }
  KtLightGroupRef list_ = nullptr;
};

// Mode 0 is a table indexed by id minus base, so for base 5 id 7 is at index 2. Mode 1 is the
// sorted table used when the ids lie too far apart.
TEST_F(IIRLightGroups, CloseIdsAreIndexedDirectlyAndSparseOnesSorted) {
  Groups({5, 6, 7});
  EXPECT_EQ(Map().mode, 0u);
  EXPECT_EQ(Map().base, 5u);
  EXPECT_EQ(Map().table_size, 3u);
  EXPECT_EQ(Slot(5), 1u);
  EXPECT_EQ(Slot(6), 2u);
  EXPECT_EQ(Slot(7), 3u);
  // Starts at 1 so that the zero below has to be written by the lookup.
  KtNat32 found = 1;
  Slot(4, &found);
  EXPECT_EQ(found, 0u);  // below the base: not in the table
  Slot(8, &found);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(Slot(1), 0u);  // id 1 is slot 0 always

  kv_ir_di_light_group_map_destroy(kv_ir_vars());
  Groups({5000, 1});
  EXPECT_EQ(Map().mode, 1u);
  // Id 1 takes up a table entry here but still maps to slot 0, so 5000 gets slot 1 although two
  // groups are in the list.
  EXPECT_EQ(Map().table_size, 2u);
  EXPECT_EQ(Slot(5000), 1u);
  EXPECT_EQ(Slot(1), 0u);
  Slot(4999, &found);
  EXPECT_EQ(found, 0u);
  // 1023 gaps still index directly; 1024 sort.
  kv_ir_di_light_group_map_destroy(kv_ir_vars());
  // Between 10 and 1034 there are 1023 unused ids, the largest gap that is still indexed directly.
  // Moving the upper id to 1035 makes it 1024 and switches to sorting.
  Groups({10, 1034});
  EXPECT_EQ(Map().mode, 0u);
  kv_ir_di_light_group_map_destroy(kv_ir_vars());
  Groups({10, 1035});
  EXPECT_EQ(Map().mode, 1u);
}

TEST_F(IIRLightGroups, AGroupKeepsItsSlotWhenTheMapIsRebuilt) {
  Groups({20, 21, 22});
  // With the first list, 22 is the third group and has slot 3. In the second list it comes first,
  // so a map that numbered the groups afresh would give it slot 1.
  const KtNat32 s22 = Slot(22);
  Groups({22, 30});  // 20 and 21 went, 30 came
  EXPECT_EQ(Slot(22), s22);
  EXPECT_EQ(Slot(30), 4u);  // a new entry at the next position
  KtNat32 found = 1;
  Slot(20, &found);
  EXPECT_EQ(found, 0u);  // gone from the table though its entry stays
  EXPECT_EQ(Map().stale, Map().count - Map().matched);
}

TEST_F(IIRLightGroups, ASlotPastTheObjectsTablesIsRefused) {
  Groups({2, 3, 4});
  // Two slots means that only slots 0 and 1 are valid for this object. Id 2 maps to slot 1 and
  // fits; id 4 maps to slot 3 and must be refused, although the map itself knows it.
  ASSERT_EQ(kv_ir_di_slots_resize(object_, 2), 0u);  // tables made before groups 3 and 4 came
  KtNat32 slot = 99;
  EXPECT_TRUE(kv_ir_di_light_group_slot(kv_ir_vars(), object_, 2, &slot));
  EXPECT_EQ(slot, 1u);
  EXPECT_FALSE(kv_ir_di_light_group_slot(kv_ir_vars(), object_, 4, &slot));
  EXPECT_TRUE(kv_ir_di_light_group_slot(kv_ir_vars(), object_, 77, &slot));  // unknown: slot 0
  EXPECT_EQ(slot, 0u);
  const std::uint64_t before = object_->bytes_in_use;
  ASSERT_EQ(kv_ir_di_slots_resize(object_, 4), 0u);
  // Growing from two slots to four adds two slots of two KtNat32 words each, and the object's byte
  // count has to follow exactly.
  EXPECT_EQ(object_->bytes_in_use, before + 2 * 2 * sizeof(KtNat32));
  EXPECT_TRUE(kv_ir_di_light_group_slot(kv_ir_vars(), object_, 4, &slot));
  EXPECT_EQ(slot, 3u);
}

TEST_F(IIRLightGroups, ManyGroupsGrowTheEntriesAndStayFound) {
  std::vector<KtNat32> ids;
  // The ids run 100, 103, 106 and so on up to 4597, so group i is at slot i + 1 while the ids are
  // far too spread out for direct indexing.
  for (KtNat32 i = 0; i < 1500; ++i) ids.push_back(100 + 3 * i);
  Groups(ids);
  EXPECT_EQ(Map().mode, 1u);  // 3000 gaps
  for (KtNat32 i = 0; i < 1500; i += 97) EXPECT_EQ(Slot(100 + 3 * i), i + 1) << i;
  // Groups makes new group objects with the same ids, so keeping the slots here depends on
  // matching by id and not by handle.
  Groups(ids);  // rebuilt through the old table
  for (KtNat32 i = 0; i < 1500; i += 97) EXPECT_EQ(Slot(100 + 3 * i), i + 1) << i;
}

}  // namespace

namespace {

// ---- the deep-image buffer and the stored reflectance ----

// What the test writes at a pixel: every word of the sample and two kinds.
KvIrSample SampleAt(KtInt32 x, KtInt32 y) {
  // Fills 34 words with values that differ within a pixel, and that differ for a given word
  // between pixels. Word 0 at (3, 4) is 4030 and word 5 is 4035. The largest x used is 34, giving
  // at most 373 above the row's thousand, so rows cannot be confused.
  KvIrSample s{};
  auto *w = reinterpret_cast<KtFloat *>(&s);
  for (int i = 0; i < 34; ++i) w[i] = KtFloat(1000 * y + 10 * x + i);
  // These two fields are integers, so the float pattern written over them is replaced by 0 or 1
  // from the parity of x and y.
  s.reverse = KtNat32(x & 1), s.inside_solid = KtNat32(y & 1);
  return s;
}
// The factors are powers of two, so the values and their small multiples are exact floats and can
// be compared with EXPECT_EQ. Light(4, 1, 5) is 1 + 1 + 0.625 = 2.625.
KtFloat Light(KtInt32 x, KtInt32 y, KtNat32 kind) { return 0.25f * KtFloat(x) + KtFloat(y) + 0.125f * KtFloat(kind); }

// Adds a 64 by 8 screen buffer and one primitive with normals, texture coordinates and material
// 12. Record and Cache write pixels in a cache session, and ExpectPixel reads them back in a
// regeneration session, so one access must end before the next begins.
class IIRDeep : public IIRLayers {
 protected:
  void SetUp() override {
    IIRLayers::SetUp();
    prim_ = Triangle({KI_PROP_VERT_NORMAL, KI_PROP_VERT_TEXTURE}, 12);
    buffer_ = KiScreenBufferCreate();
    ASSERT_NE(buffer_, nullptr);
    KtData w = kv_cell_nat32(64), h = kv_cell_nat32(8);
    ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w), 0u);
    ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h), 0u);
    object_->screen_buffer = buffer_;  // the object's from now on
  }
  KtIIRModuleState *V() { return kv_ir_vars(); }
  // One pixel of a cache render: its sample and the kinds' light.
  KtStatus Record(KtInt32 x, KtInt32 y, std::vector<KtNat32> kinds = {0, 5}) {
    KtIIRLayer *layer = Primary(prim_);
    if (!layer) return KI_STATUS_FAIL;
    KvIrSample *s = nullptr;
    // The status may carry bits that are not failures while a sample is still given, so the null
    // sample decides whether to stop. The bits are kept and combined with those of the stores.
    const KtStatus st = kv_ir_di_new_layer_sample(V(), layer, x, y, &s);
    if (!s) return st | KI_STATUS_FAIL;
    *s = SampleAt(x, y);
    // The store works on the module's current layer and pixel context, so both are set before any
    // light is stored. The push opens a new context; without it, kinds already stored for the
    // previous pixel would be ignored.
    V()->deep.layer = layer;
    kv_ir_di_push_context(V(), KV_IR_LINK_PRIMARY);
    KtStatus status = st;
    for (KtNat32 k : kinds) {
      // The three channels are 1, 2 and 3 times the same value, so swapped or repeated channels
      // show up.
      const KtFloat c[3] = {Light(x, y, k), 2 * Light(x, y, k), 3 * Light(x, y, k)};
      status |= kv_ir_di_store_reflectance(V(), k, 0, c);
    }
    return status;
  }
  // The pixels of the cache: 25 on row 0 (three runs), a gap on row 1, a short run on row 2.
  std::vector<std::pair<KtInt32, KtInt32>> Pixels() {
    std::vector<std::pair<KtInt32, KtInt32>> p;
    for (KtInt32 x = 0; x < 25; ++x) p.push_back({x, 0});
    for (KtInt32 x : {3, 4, 5, 9}) p.push_back({x, 1});
    for (KtInt32 x = 30; x < 35; ++x) p.push_back({x, 2});
    return p;
  }
  // The asserts return only from this helper, not from the calling test. The tests look at the
  // layer afterwards for that reason.
  void Cache() {
    ASSERT_EQ(kv_ir_di_access_begin(object_, KV_IR_RAY_MODE_CACHE), 0u);
    for (auto [x, y] : Pixels()) ASSERT_EQ(Record(x, y), 0u) << x << "," << y;
    ASSERT_EQ(kv_ir_di_access_end(object_, KV_IR_RAY_MODE_CACHE), 0u);
  }
  // Reads a pixel back in a regeneration: whether its sample and light are what was written.
  void ExpectPixel(KtIIRLayer *layer, KtInt32 x, KtInt32 y, const std::vector<KtNat32> &kinds = {0, 5}) {
    KvIrSample *s = nullptr;
    // Neither 0 nor 1, so the check below shows that the call wrote its answer.
    KtNat32 is_new = 9;
    ASSERT_EQ(kv_ir_di_get_layer_sample(V(), layer, x, y, &s, &is_new), 0u);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(is_new, 0u) << x << "," << y;
    // The words the layer's planes carry come back; the others are not kept.
    const KvIrSample want = SampleAt(x, y);
    const auto *got = reinterpret_cast<const unsigned char *>(s), *w = reinterpret_cast<const unsigned char *>(&want);
    KtNat32 carried = 0;
    for (const KvIrPlane &p : kKvIrPlanes) {
      if (!(p.mask & layer->plane_mask)) continue;
      for (KtNat32 i = 0; i < p.words; ++i) ++carried;
      // A byte-wide plane keeps only one byte of its word. Its fields hold 0 or 1, so comparing
      // the first byte is enough on a little-endian machine; the other three bytes are not
      // promised.
      const KtNat32 bytes = p.type == KI_TYPE_NAT8 ? 1 : 4;
      for (KtNat32 i = 0; i < p.words; ++i)
        EXPECT_EQ(std::memcmp(got + 4 * (p.first + i), w + 4 * (p.first + i), bytes), 0)
            << "plane " << p.name << " at " << x << "," << y;
      for (KtNat32 i = 0; i < p.words2; ++i)
        EXPECT_EQ(std::memcmp(got + 4 * (p.first2 + i), w + 4 * (p.first2 + i), 4), 0)
            << "plane " << p.name << " at " << x << "," << y;
    }
    // Guards against a mask that matches no plane, which would let the loop pass without comparing
    // anything. The sum requires at least 20 words from the first blocks of the carried planes.
    EXPECT_GE(carried, 3u + 2 + 8 + 3 + 3 + 1);
    V()->deep.layer = layer;
    // A kind can be retrieved once per context, so each call pushes a new one. The last context
    // stays current on return, and some tests go on using it.
    kv_ir_di_push_context(V(), KV_IR_LINK_PRIMARY);
    for (KtNat32 k : kinds) {
      // Light values are never negative in these tests, so -1 cannot be mistaken for a value that
      // was read.
      KtFloat c[3] = {-1, -1, -1};
      KtNat32 found = 0;
      ASSERT_EQ(kv_ir_di_retrieve_reflectance(V(), k, 0, c, &found), 0u);
      EXPECT_EQ(found, 1u) << "kind " << k << " at " << x << "," << y;
      EXPECT_EQ(c[0], Light(x, y, k));
      EXPECT_EQ(c[2], 3 * Light(x, y, k));
    }
  }
  KtPrim prim_ = nullptr;
  KtScreenBuffer buffer_ = nullptr;
};

TEST_F(IIRDeep, ACachedLayerReadsBackEverySampleAndItsLightInRunsOfTen) {
  Cache();
  KtIIRLayer *layer = Primary(prim_);
  ASSERT_NE(layer, nullptr);
  // Every written pixel is in the layer's region and in the empty layer's.
  for (auto [x, y] : Pixels()) {
    EXPECT_TRUE(KiScreenBufferRegionContainsPixel(layer->sample_region, x, y)) << x << "," << y;
    EXPECT_TRUE(KiScreenBufferRegionContainsPixel(object_->empty_layer->sample_region, x, y)) << x << "," << y;
  }
  EXPECT_FALSE(KiScreenBufferRegionContainsPixel(layer->sample_region, 6, 1));
  EXPECT_FALSE(KiScreenBufferRegionContainsPixel(object_->empty_layer->sample_region, 25, 0));
  EXPECT_EQ(layer->plane_ids[16], 0u);  // one-sided: no inside-solid plane
  EXPECT_NE(layer->plane_ids[8], 0u);

  ASSERT_EQ(kv_ir_di_access_begin(object_, KV_IR_RAY_MODE_REGENERATION), 0u);
  // A span of 25 is read ten pixels at a time, from the pixel asked for.
  ExpectPixel(layer, 5, 0);
  ASSERT_NE(layer->sample_buffer, nullptr);
  // Both ends of the run are inclusive: 5 to 14 is ten pixels. The run starts at the pixel asked
  // for and not at a multiple of ten.
  EXPECT_EQ(layer->sample_buffer->x0, 5);
  EXPECT_EQ(layer->sample_buffer->x1, 14);
  // Starting again at x = 0 goes back before the run just loaded, so reading must also work when
  // the pixel asked for lies to the left of the buffer.
  for (auto [x, y] : Pixels()) ExpectPixel(layer, x, y);
  // A pixel the layer never held is new.
  KvIrSample *s = nullptr;
  KtNat32 is_new = 0;
  // Pixel 6 on row 1 lies in the gap between 5 and 9, inside the row's extent but in no span of
  // the region.
  ASSERT_EQ(kv_ir_di_get_layer_sample(V(), layer, 6, 1, &s, &is_new), 0u);
  EXPECT_EQ(is_new, 1u);
  ASSERT_EQ(kv_ir_di_access_end(object_, KV_IR_RAY_MODE_REGENERATION), 0u);
  EXPECT_EQ(V()->deep.used_buffers, nullptr);  // every run buffer goes at access end
  // Everything the cache counted goes with its session: tables, slots, layers, states.
  kv_ir_object_clear_session(object_);
  buffer_ = nullptr;
  EXPECT_EQ(object_->bytes_in_use, sizeof(KtIIRObject) + sizeof(KtIIRLayerSet));
}

TEST_F(IIRDeep, AKindFirstMetAfterTheLayoutIsFixedLivesInTheExtension) {
  ASSERT_EQ(kv_ir_di_access_begin(object_, KV_IR_RAY_MODE_CACHE), 0u);
  ASSERT_EQ(Record(0, 0), 0u);
  ASSERT_EQ(Record(1, 0), 0u);  // the layout is fixed: kinds 0 and 5
  ASSERT_EQ(Record(2, 0, {0, 5, 2}), 0u);
  ASSERT_EQ(Record(3, 0, {0, 5, 2}), 0u);
  ASSERT_EQ(kv_ir_di_access_end(object_, KV_IR_RAY_MODE_CACHE), 0u);
  KtIIRLayer *layer = Primary(prim_);
  ASSERT_NE(layer->extension, nullptr);
  EXPECT_EQ(layer->layout.count, 2u);
  // The table of slot 0 marks extension kinds with one bit per kind number, so kind 2 sets the
  // value 4. The layout count stays 2 for kinds 0 and 5.
  EXPECT_EQ(layer->table[0].in_extension, 1u << 2);

  ASSERT_EQ(kv_ir_di_access_begin(object_, KV_IR_RAY_MODE_REGENERATION), 0u);
  ExpectPixel(layer, 2, 0, {0, 5, 2});
  ExpectPixel(layer, 3, 0, {0, 5, 2});
  ExpectPixel(layer, 0, 0, {0, 5});
  KtFloat c[3];
  KtNat32 found = 1;
  // A new context rules out the once-per-context limit as the reason for the answer below: only
  // the missing value at this pixel can give zero.
  kv_ir_di_push_context(V(), KV_IR_LINK_PRIMARY);
  ASSERT_EQ(kv_ir_di_retrieve_reflectance(V(), 2, 0, c, &found), 0u);
  EXPECT_EQ(found, 0u);  // pixel 0 never had kind 2
  ASSERT_EQ(kv_ir_di_access_end(object_, KV_IR_RAY_MODE_REGENERATION), 0u);
}

TEST_F(IIRDeep, OnlyTheFirstStoreAndRetrievalOfAKindCountInAPixelContext) {
  ASSERT_EQ(kv_ir_di_access_begin(object_, KV_IR_RAY_MODE_CACHE), 0u);
  ASSERT_EQ(Record(0, 0, {0}), 0u);
  const KtFloat other[3] = {9, 9, 9};
  // The second store still returns success. That it was dropped shows later, when ExpectPixel
  // reads the first value, Light(0, 0, 0) = 0, and not 9.
  ASSERT_EQ(kv_ir_di_store_reflectance(V(), 0, 0, other), 0u);  // same pixel context: ignored
  ASSERT_EQ(Record(1, 0, {0}), 0u);
  ASSERT_EQ(kv_ir_di_access_end(object_, KV_IR_RAY_MODE_CACHE), 0u);
  ASSERT_EQ(kv_ir_di_access_begin(object_, KV_IR_RAY_MODE_REGENERATION), 0u);
  KtIIRLayer *layer = Primary(prim_);
  ExpectPixel(layer, 0, 0, {0});
  KtFloat c[3];
  KtNat32 found = 1;
  // No context is pushed after ExpectPixel, which has already retrieved kind 0 in this one.
  ASSERT_EQ(kv_ir_di_retrieve_reflectance(V(), 0, 0, c, &found), 0u);
  EXPECT_EQ(found, 0u);  // asked twice in one context
  ASSERT_EQ(kv_ir_di_access_end(object_, KV_IR_RAY_MODE_REGENERATION), 0u);
}

// Memory-limit answers, each asked when a scan line ends over the limit.
KtNat32 g_answer = 0;
KtNat32 g_asked = 0;
// Counts the question and gives the row's answer. Only answer 1 raises the limit, to 2^30. For 2
// and 3 the limit stays exceeded, yet one question is still expected, because caching has stopped
// by the next scan line.
KtStatus AnswerLimit(void *, KtNat32 *limit, KtNat32 *state) noexcept {
  ++g_asked;
  *state = g_answer;
  if (g_answer <= 1) *limit = 1u << 30;  // raised: no second ask
  return 0;
}

// Answer 1 goes on and keeps the layers. Answers 2 and 3 both drop them and put 0x40 in the
// returned status, but only 2 also sets 0x40 in the module's status cell, which is the interrupted
// column.
TEST_F(IIRDeep, AtTheMemoryLimitTheAnswerDecidesWhetherCachingGoesOn) {
  struct Row {
    KtNat32 answer;
    bool layers_kept;
    bool interrupted;
  };
  for (const Row r : {Row{1, true, false}, Row{2, false, true}, Row{3, false, false}}) {
    SCOPED_TRACE(r.answer);
    g_answer = r.answer, g_asked = 0;
    V()->memory_limit = AnswerLimit;
    // One byte is less than the object already uses, so the first scan line to end is over the
    // limit.
    object_->memory_limit = 1;
    KtNat32 cell = 0;
    KtNat32 *saved_cell = V()->status_cell;
    // The module writes to a local cell for this row so that the interrupt bit can be read. The
    // saved pointer has to go back before the local goes out of scope.
    V()->status_cell = &cell;
    ASSERT_EQ(kv_ir_di_access_begin(object_, KV_IR_RAY_MODE_CACHE), 0u);
    KtStatus status = 0;
    // The loop does not stop at the answer: recording after caching has been given up must still
    // hand out samples and not fail.
    for (auto [x, y] : Pixels()) status |= Record(x, y);
    EXPECT_EQ(g_asked, 1u);
    EXPECT_FALSE(KI_FAILED(status));
    EXPECT_EQ((status & 0x40u) != 0, r.answer >= 2);
    EXPECT_EQ((cell & 0x40u) != 0, r.interrupted);
    EXPECT_EQ(object_->memory_state, r.answer);
    EXPECT_EQ(kv_ir_di_access_end(object_, KV_IR_RAY_MODE_CACHE) & KI_STATUS_FAIL, 0u);
    EXPECT_EQ(object_->primary_set->first != nullptr, r.layers_kept);
    if (r.answer == 1) {
      EXPECT_EQ(object_->memory_limit, 1u << 30);  // the changed limit is the object's
    }
    V()->status_cell = saved_cell;
    object_->memory_limit = 0;
  }
}

}  // namespace

namespace {

// ---- the light-source plug ----

class IIRPlug : public IIRDeep {
 protected:
  // The list is taken off the module before its references are destroyed, and both happen while
  // the shading module is still installed.
  void TearDown() override {
    KiLightGroupListSet(nullptr);
    if (groups_) KiLightGroupReferenceDestroy(groups_, 1);
    IIRDeep::TearDown();
  }
  void OneGroup() {
    KtLightGroup *g = KiLightGroupCreate();
    ASSERT_NE(g, nullptr);
    groups_ = KiLightGroupReferenceCreate(g);
    ASSERT_EQ(KiLightGroupListSet(groups_), 0u);
  }
  KtLightGroupRef groups_ = nullptr;
};

// For either setting exactly one of the group and point slots is filled, and the source and the
// collector must agree on which. The second row also shows that nothing of the first is left over.
TEST_F(IIRPlug, OneExecuteSlotIsActiveByTheObjectsLightGroupSetting) {
  KtLightSource *s = V()->plug_source;
  KtLightCollector *c = V()->plug_collector;
  ASSERT_NE(s, nullptr);
  ASSERT_NE(c, nullptr);
  OneGroup();
  struct Row {
    KtNat32 use_groups;
    bool group_slot;
  };
  for (const Row r : {Row{1, true}, Row{0, false}}) {
    object_->light_groups = r.use_groups;
    // Image begin switches the light-source context to 1. The earlier value is kept so that image
    // end can be checked to restore it.
    const KtNat32 context = KvLightSourceContextGet();
    ASSERT_EQ(kv_ir_plug_image_begin(object_), 0u);
    EXPECT_EQ(KvLightSourceContextGet(), 1u);
    EXPECT_TRUE(KvLightSourceIsRegistered(s));
    EXPECT_EQ(s->group != nullptr, r.group_slot);
    EXPECT_EQ(s->point != nullptr, !r.group_slot);
    EXPECT_EQ(c->call_backs[KI_LIGHT_SOURCE_CB_GROUP] != nullptr, r.group_slot);
    EXPECT_EQ(c->call_backs[KI_LIGHT_SOURCE_CB_POINT] != nullptr, !r.group_slot);
    ASSERT_EQ(kv_ir_plug_image_end(), 0u);
    EXPECT_EQ(KvLightSourceContextGet(), context);
    EXPECT_FALSE(KvLightSourceIsRegistered(s));
    EXPECT_EQ(s->point, nullptr);
    EXPECT_EQ(s->group, nullptr);
  }
}

// A stored value covers every component with or without light groups, so the
// oracle does not light the point a second time; outside a regeneration the
// source gives nothing.
TEST_F(IIRPlug, TheSourceHandsBackStoredLightOnlyInARegeneration) {
  // Without light groups image begin fills the point slot, which is the function this test calls
  // directly.
  object_->light_groups = 0;
  Cache();
  KtIIRLayer *layer = Primary(prim_);
  ASSERT_EQ(kv_ir_plug_image_begin(object_), 0u);
  KtLightSource *s = V()->plug_source;
  ASSERT_NE(s->point, nullptr);
  const auto point = reinterpret_cast<KtLightSourcePointFunc>(s->point);
  KtReflectanceClass cls{};
  cls.id = 5;
  KtContribution c{};
  // The value 7 is a marker: if the source gives nothing, it has to leave the colour as it was.
  c.colour[0] = c.colour[1] = c.colour[2] = 7;
  V()->ray_mode = KV_IR_RAY_MODE_CACHE;
  EXPECT_EQ(point(s, nullptr, &cls, &c), 0u);
  EXPECT_EQ(c.covered, 0u);
  EXPECT_EQ(c.colour[0], 7.0f);

  ASSERT_EQ(kv_ir_di_access_begin(object_, KV_IR_RAY_MODE_REGENERATION), 0u);
  KvIrSample *sample = nullptr;
  KtNat32 is_new = 0;
  ASSERT_EQ(kv_ir_di_get_layer_sample(V(), layer, 4, 1, &sample, &is_new), 0u);
  V()->deep.layer = layer;
  // The source takes its light from the current layer, sample and context, so all three are set up
  // for pixel (4, 1) before it is called.
  kv_ir_di_push_context(V(), KV_IR_LINK_PRIMARY);
  EXPECT_EQ(point(s, nullptr, &cls, &c), 0u);
  EXPECT_EQ(c.covered, 0x47FFu);
  EXPECT_EQ(c.colour[0], Light(4, 1, 5));
  EXPECT_EQ(c.colour[1], 2 * Light(4, 1, 5));
  // A kind the layer does not hold: the lights answer.
  cls.id = 3;
  // The contribution is cleared because the previous call set its covered bits. Kind 3 was never
  // cached, since Cache stores only 0 and 5, so covered has to stay 0.
  c = KtContribution{};
  EXPECT_EQ(point(s, nullptr, &cls, &c), 0u);
  EXPECT_EQ(c.covered, 0u);
  ASSERT_EQ(kv_ir_di_access_end(object_, KV_IR_RAY_MODE_REGENERATION), 0u);
  ASSERT_EQ(kv_ir_plug_image_end(), 0u);
}

// The collector stores what the oracle hands it, per light group.
TEST_F(IIRPlug, TheCollectorStoresEachGroupsLight) {
  OneGroup();
  ASSERT_EQ(kv_ir_di_access_begin(object_, KV_IR_RAY_MODE_CACHE), 0u);
  // The plug is opened inside the cache access and closed before the access ends, so every store
  // it makes falls within the session.
  ASSERT_EQ(kv_ir_plug_image_begin(object_), 0u);
  KtLightCollector *c = V()->plug_collector;
  const auto group = reinterpret_cast<KtLightCollectorGroupFunc>(c->call_backs[KI_LIGHT_SOURCE_CB_GROUP]);
  ASSERT_NE(group, nullptr);
  KtReflectanceClass cls{};
  cls.id = 1;
  KtLightGroup *g = groups_->group;
  for (KtInt32 x = 0; x < 3; ++x) {
    KvIrSample *sample = nullptr;
    KtIIRLayer *layer = Primary(prim_);
    ASSERT_EQ(kv_ir_di_new_layer_sample(V(), layer, x, 0, &sample), 0u);
    V()->deep.layer = layer;
    kv_ir_di_push_context(V(), KV_IR_LINK_PRIMARY);
    KtContribution in{};
    // The value is x + 1 rather than x, so that pixel 0 stores something that differs from an
    // empty colour.
    in.colour[0] = KtFloat(x + 1);
    ASSERT_EQ(group(c, nullptr, g, &cls, &in), 0u);
  }
  ASSERT_EQ(kv_ir_plug_image_end(), 0u);
  ASSERT_EQ(kv_ir_di_access_end(object_, KV_IR_RAY_MODE_CACHE), 0u);
  ASSERT_EQ(kv_ir_di_access_begin(object_, KV_IR_RAY_MODE_REGENERATION), 0u);
  // The layer is looked up again by its key after the cache access has ended; the pointer from the
  // writing loop is not carried over.
  KtIIRLayer *layer = Primary(prim_);
  for (KtInt32 x = 0; x < 3; ++x) {
    KvIrSample *sample = nullptr;
    KtNat32 is_new = 0, found = 0;
    ASSERT_EQ(kv_ir_di_get_layer_sample(V(), layer, x, 0, &sample, &is_new), 0u);
    V()->deep.layer = layer;
    kv_ir_di_push_context(V(), KV_IR_LINK_PRIMARY);
    KtFloat colour[3] = {0, 0, 0};
    ASSERT_EQ(kv_ir_di_retrieve_reflectance(V(), 1, KiLightGroupGetId(g), colour, &found), 0u);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(colour[0], KtFloat(x + 1));
    // The assignment resets found and yields it as an lvalue, so its address can be passed in the
    // same expression. Without the reset, the 1 from the previous retrieval could hide a call that
    // wrote nothing.
    ASSERT_EQ(kv_ir_di_retrieve_reflectance(V(), 1, 0, colour, &(found = 0)), 0u);
    EXPECT_EQ(found, 0u);  // the default slot holds nothing of this group's
  }
  ASSERT_EQ(kv_ir_di_access_end(object_, KV_IR_RAY_MODE_REGENERATION), 0u);
}

}  // namespace

namespace {

// ---- the regeneration state stack and the globals ----

class IIRState : public IIRDeep {
 protected:
  // The standard renderer is needed for the ray-depth control that the state code changes, and it
  // is installed after the base fixture's modules.
  void InstallModules() override {
    IIRLayers::InstallModules();
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_STANDARD_RENDERER, KI_MODULE_RAY_CORE}), 0u);
  }
  static KtNat32 Depth() {
    KtData d{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, &d), 0u);
    return d.value.n32;
  }
};

// A hall of mirrors deeper than the depth found at image begin: the pushes
// past 2 x (depth + 1) frames are refused, and every pop gives back the
// state of its push.
TEST_F(IIRState, ThePushPastTheStackIsRefusedAndPopsRestoreEachRay) {
  // The control's depth is 7 and the object's bounces are 3. The depth in force becomes the
  // smaller, 3, so max_depth_plus_1 is 4, but the stack is sized from the depth found: 2 x (7 + 1)
  // = 16 frames.
  KtData seven = kv_cell_nat32(7);
  ASSERT_EQ(KiControlSet(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, &seven), 0u);
  object_->bounces = 3;
  ASSERT_EQ(kv_ir_state_image_begin(object_, KV_IR_RAY_MODE_REGENERATION), 0u);
  EXPECT_EQ(Depth(), 3u);  // capped by the object's bounces while the image renders
  KtIIRModuleState *v = V();
  EXPECT_EQ(v->regen.max_depth_plus_1, 4u);
  EXPECT_EQ(v->regen.capacity, 16u);
  // Sixteen layers fill the stack and the seventeenth is for the refused push. The vector is never
  // resized, so the addresses stored in the frames stay valid.
  std::vector<KtIIRLayer> layers(17);
  for (KtNat32 i = 0; i < 16; ++i) {
    v->deep.layer = &layers[i];
    v->regen.link_index = KtInt32(i % 4);
    // A push makes the current layer the parent and clears the current one, so the next ray starts
    // without a layer.
    ASSERT_EQ(kv_ir_state_push(v), 0u) << i;
    EXPECT_EQ(v->regen.parent, &layers[i]);
    EXPECT_EQ(v->deep.layer, nullptr);
  }
  v->deep.layer = &layers[16];
  EXPECT_EQ(kv_ir_state_push(v), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(v->regen.depth, 16u);
  EXPECT_EQ(v->deep.layer, &layers[16]);  // the refused push changed nothing
  // The test and decrement in one expression make i run from 15 to 0 without wrapping, as an
  // unsigned count down to zero otherwise would. The pops come in the reverse order of the pushes.
  for (KtNat32 i = 16; i-- > 0;) {
    ASSERT_EQ(kv_ir_state_pop(v), 0u);
    EXPECT_EQ(v->deep.layer, &layers[i]);
    EXPECT_EQ(v->regen.link_index, KtInt32(i % 4));
  }
  // All sixteen frames are gone, so another pop is refused rather than reading below the stack.
  EXPECT_EQ(kv_ir_state_pop(v), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(kv_ir_state_image_end(), 0u);
  EXPECT_EQ(Depth(), 7u);
}

TEST_F(IIRState, ASampleGoesIntoTheGlobalsAndBackWithoutTheirPointingIntoIt) {
  KtIIRLayer *layer = Primary(Triangle({KI_PROP_VERT_NORMAL, KI_PROP_VERT_PARAMETRIC}, 2));
  ASSERT_NE(layer, nullptr);
  // Of the two bits in 0xA0 only 0x80 may be set: the primitive has parametric values, while 0x20
  // belongs to the texture-coordinate bits and would pick other derivatives.
  ASSERT_EQ(layer->plane_mask & 0xA0u, 0x80u);  // u, v: the parametric derivatives travel
  KvIrSample s = SampleAt(3, 4);
  ASSERT_EQ(kv_ir_sample_set_globals(V(), layer, &s), 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  // Tells whether a pointer lies anywhere within the sample, from its first byte up to but not
  // including one past its end.
  const auto inside = [&](const KtFloat *p) {
    return p >= reinterpret_cast<const KtFloat *>(&s) && p < reinterpret_cast<const KtFloat *>(&s + 1);
  };
  for (const KtFloat *p : {g->P, g->Pw, g->N, g->dPdu, g->dPdv}) EXPECT_FALSE(inside(p));
  EXPECT_EQ(g->dPdu[1], s.dPds[1]);
  EXPECT_EQ(g->u, s.st[0]);
  EXPECT_EQ(g->N[2], s.N[2]);
  EXPECT_EQ(g->P[0], s.Pw[0]);  // no transform: P is the world position
  EXPECT_EQ(g->s, s.P[0]);
  EXPECT_EQ(g->t, -s.P[1]);
  std::memset(&s, 0, sizeof s);  // the sample's buffer recycled: the globals keep their values
  EXPECT_EQ(g->dPdu[1], SampleAt(3, 4).dPds[1]);
  // The sample has been zeroed by now, so whatever comes back was held by the globals and not read
  // from the old buffer.
  KvIrSample back{};
  ASSERT_EQ(kv_ir_sample_get_globals(V(), layer, &back), 0u);
  EXPECT_EQ(back.dPdt[2], SampleAt(3, 4).dPdt[2]);
  EXPECT_EQ(back.modI, SampleAt(3, 4).modI);
  EXPECT_EQ(std::memcmp(back.Ng, SampleAt(3, 4).Ng, sizeof back.Ng), 0);
}

}  // namespace

namespace {

// ---- whether a cache can be used ----

class IIRPreConditions : public IIRLayers {
 public:  // the table's changes reach the scene
  void InstallModules() override {
    IIRLayers::InstallModules();
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_VIEW}), 0u);
  }
  // The list and the view are taken off their modules before being destroyed. The primitives are
  // also recorded in prims_, and the base TearDown destroys them afterwards, so only the
  // references go here.
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    KiViewSet(nullptr);
    if (view_) KiViewDestroy(view_);
    IIRLayers::TearDown();
  }
  // Builds the state a cache would have seen: one primitive, an evaluated view and the two
  // geometry controls copied into the object. The snapshot comes last because it is what later
  // changes are compared with; anything set after it would count as a change.
  void Scene() {
    list_ = KiPrimitiveReferenceCreate(Triangle({}, 3));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    view_ = KiViewCreate();
    ASSERT_NE(view_, nullptr);
    ASSERT_EQ(KiViewSetResolution(view_, 32, 24, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
    ASSERT_EQ(KiViewEvaluate(view_), 0u);
    KtData d{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_CONTRACT_GEOMETRY, &d), 0u);
    object_->contract_geometry = d.value.n32;
    ASSERT_EQ(KiControlGet(KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE, &d), 0u);
    object_->geometry_groups = d.value.n32;
    ASSERT_EQ(kv_ir_sman_cache_snapshot(object_), 0u);
  }
  // Flips a boolean control, so a second call puts it back. It is static so that the table's
  // lambdas can call it without capturing the test.
  static void Toggle(KtNat32 id) {
    KtData d{};
    ASSERT_EQ(KiControlGet(id, &d), 0u);
    KtData flipped = kv_cell_word(KI_TYPE_BOOLEAN, d.value.n32 ? 0 : 1);
    ASSERT_EQ(KiControlSet(id, &flipped), 0u);
  }
  // Lets one test build several scenes. The pointers are set to null so that TearDown does not
  // destroy them a second time.
  void TearDownScene() {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    list_ = nullptr;
    KiViewSet(nullptr);
    if (view_) KiViewDestroy(view_);
    view_ = nullptr;
  }
  KtPrimRef list_ = nullptr;
  KtView view_ = nullptr;
};

TEST_F(IIRPreConditions, EachChangeThatForbidsRegenerationIsNamed) {
  struct Row {
    const char *what;
    std::function<void(IIRPreConditions &)> change;
    KtStatus status;
    const char *reason;  // diagnostic 1174's string, null for none
  };
  const Row rows[] = {
      {"nothing", [](IIRPreConditions &) {}, 0, nullptr},
      {"grouping", [](IIRPreConditions &) { Toggle(KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE); }, 0x20000002u,
       "KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE"},
      {"contract", [](IIRPreConditions &) { Toggle(KI_CONTROL_CONTRACT_GEOMETRY); }, 0x20000002u,
       "KI_CONTROL_CONTRACT_GEOMETRY"},
      {"primitives",
       [](IIRPreConditions &t) {
         // The new head goes back into the fixture's list_, so that the scene's teardown releases
         // both references.
         t.list_ = KiPrimitiveReferenceAppend(t.list_, KiPrimitiveReferenceCreate(t.Triangle({}, 4)));
         ASSERT_EQ(KiPrimitiveListSet(t.list_), 0u);
       },
       0x20000002u, "Primitive list"},
      {"view",
       [](IIRPreConditions &t) { ASSERT_EQ(KiViewSetResolution(t.view_, 40, 24, 1.0), 0u); },
       0x28000002u, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    TearDownScene();
    Scene();
    // Starts recording after the scene is built, so only diagnostics from the change and the check
    // are seen.
    velum_test::DiagnosticRecorder recorder;
    r.change(*this);
    EXPECT_EQ(KvIIRCheckBasicPreConditions(object_), r.status);
    const auto seen = recorder.With(1174);
    // A size mismatch has to end the test here, because the first element is read next.
    ASSERT_EQ(seen.size(), r.reason ? 1u : 0u);
    if (r.reason) {
      EXPECT_EQ(seen[0].module, 114u);
      EXPECT_EQ(seen[0].Text(0), r.reason);
    }
    // The skip flag passes over the geometry but not the view.
    if (r.status == 0x20000002u) {
      // The changed control or list is still in place, so a result of 0 can come only from the
      // skip flag. The flag is cleared again before the next row.
      KtData skip = kv_cell_word(KI_TYPE_BITFIELD, KI_INCREMENTAL_SKIP_GEOMETRY_CHECK), none = kv_cell_word(KI_TYPE_BITFIELD, 0);
      ASSERT_EQ(KiControlSet(KI_CONTROL_INCREMENTAL_REGENERATE, &skip), 0u);
      EXPECT_EQ(KvIIRCheckBasicPreConditions(object_), 0u);
      ASSERT_EQ(KiControlSet(KI_CONTROL_INCREMENTAL_REGENERATE, &none), 0u);
    }
    // Controls outlive the row's scene, so a flipped one is put back and every row starts from the
    // same settings.
    if (std::string(r.what) == "grouping") Toggle(KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE);
    if (std::string(r.what) == "contract") Toggle(KI_CONTROL_CONTRACT_GEOMETRY);
  }
  EXPECT_EQ(KvIIRCheckBasicPreConditions(nullptr), KI_STATUS_UNKNOWN_ID);  // no current object
  KtIIRObject *fresh = KiIIRObjectCreate();
  // An object with no snapshot gives the same status as a changed view.
  EXPECT_EQ(KvIIRCheckBasicPreConditions(fresh), 0x28000002u);  // nothing cached
  KiIIRObjectDestroy(fresh);
}

}  // namespace

namespace {

// ---- the background layer ----

TEST_F(IIRDeep, TheBackgroundLayerHoldsExactlyThePixelsNoLayerCovers) {
  struct Row {
    const char *what;
    std::vector<std::array<KtInt32, 3>> covered;  // row, x0, x1
  };
  // Spans are inclusive, so 0 to 63 covers a full row of the 64 pixel wide buffer, and eight such
  // rows cover all of it.
  std::vector<std::array<KtInt32, 3>> all;
  for (KtInt32 y = 0; y < 8; ++y) all.push_back({y, 0, 63});
  const Row rows[] = {
      {"nothing covered", {}},
      {"everything covered", all},
      {"gaps", {{1, 2, 3}, {1, 6, 7}, {2, 0, 63}, {5, 10, 63}, {7, 0, 0}}},
  };
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB), 0u);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(kv_ir_di_destroy_layers(object_), 0u);
    // The empty layer is not in the primary set, so the call above does not touch it. A new one is
    // made for each row so that the covered spans of the previous row are gone.
    kv_ir_layer_destroy(object_, object_->empty_layer, 1);
    object_->empty_layer = kv_ir_di_layer_create(object_, nullptr, 0);
    ASSERT_NE(object_->empty_layer, nullptr);
    for (const auto &s : r.covered)
      ASSERT_EQ(KiScreenBufferRegionAddSpan(object_->empty_layer->sample_region, s[0], s[1], s[2], 0), 0u);
    ASSERT_EQ(kv_ir_cache_background_layer(object_), 0u);
    KtIIRLayer *background = object_->primary_set->first;
    // With no pixel left over, no layer is made at all, rather than one with an empty region.
    if (r.covered == all) {
      EXPECT_EQ(background, nullptr);
      continue;
    }
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->primitive, nullptr);
    EXPECT_EQ(background->next, nullptr);
    for (KtInt32 y = 0; y < 8; ++y)
      for (KtInt32 x = 0; x < 64; ++x)
        EXPECT_NE(KiScreenBufferRegionContainsPixel(background->sample_region, x, y),
                  KiScreenBufferRegionContainsPixel(object_->empty_layer->sample_region, x, y))
            << x << "," << y;
  }
  // The buffer belongs to the object, which goes at teardown, so it must not remain the current
  // one.
  KiScreenBufferSet(nullptr);
}

}  // namespace

namespace {

// A cache of the deep buffer under every allocation failure: a failure
// status, and nothing left behind once the object goes.
TEST_F(IIRDeep, ACacheUnderEveryAllocationFailureAnswersItAndLeavesNothing) {
  KtPrim p = prim_;
  // Each run has an object and a screen buffer of its own, made outside Armed so that only the
  // caching itself meets the failures. The buffer goes with the object, so destroying the object
  // is the whole cleanup.
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtIIRObject *o = KiIIRObjectCreate();
    ASSERT_NE(o, nullptr);
    KtScreenBuffer b = KiScreenBufferCreate();
    ASSERT_NE(b, nullptr);
    KtData w = kv_cell_nat32(64), h = kv_cell_nat32(8);
    ASSERT_EQ(KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w), 0u);
    ASSERT_EQ(KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h), 0u);
    o->screen_buffer = b;
    run.Armed([&] {
      KtStatus status = kv_ir_di_access_begin(o, KV_IR_RAY_MODE_CACHE);
      // Twelve pixels per row is more than one run of ten, so a run is completed and a new one
      // started within a row. Two rows also include the end of a scan line.
      for (KtInt32 y = 0; y < 2 && !KI_FAILED(status); ++y)
        for (KtInt32 x = 0; x < 12 && !KI_FAILED(status); ++x) {
          KtIIRLayer *layer = nullptr;
          status |= kv_ir_layer_get_primary_layer(V(), o, p, &layer);
          KvIrSample *s = nullptr;
          if (layer) status |= kv_ir_di_new_layer_sample(V(), layer, x, y, &s);
          if (KI_FAILED(status)) break;
          *s = SampleAt(x, y);
          V()->deep.layer = layer;
          kv_ir_di_push_context(V(), KV_IR_LINK_PRIMARY);
          const KtFloat c[3] = {1, 2, 3};
          status |= kv_ir_di_store_reflectance(V(), 0, 0, c);
        }
      // The access is ended even after a failure, so what it opened is released before the object
      // is destroyed. The statuses are combined so that neither hides the other.
      return status | kv_ir_di_access_end(o, KV_IR_RAY_MODE_CACHE);
    });
    EXPECT_EQ(KiIIRObjectDestroy(o), 0u);
  });
  // Makes sure the sweep really reached the allocations of a cache; a render that stopped early
  // for another reason would have few failure points.
  EXPECT_GT(points, 10u);  // layers, regions, run buffers, planes, tables, the map
}

}  // namespace

namespace {

// ---- the order of a regeneration ----

KtNat32 g_priority_calls = 0;
// Gives every layer priority 0 and counts the calls, so a test can tell a layer that was asked
// about from one taken without asking.
KtStatus NoPriority(void *, KtDouble, KtDouble, KtNat32, KtNat32 *p) noexcept {
  ++g_priority_calls;
  *p = 0;
  return 0;
}

class IIROrder : public IIRDeep {
 protected:
  // A primary layer of its own material (or none) over x0..x1 of row y.
  KtIIRLayer *LayerOver(KtMaterial m, KtInt32 y, KtInt32 x0, KtInt32 x1, KtNat32 id) {
    // The id must differ for each layer of a test. Two triangles with the same id would have the
    // same key, and this would return the same layer twice.
    KtIIRLayer *l = Primary(Triangle({}, id));
    EXPECT_NE(l, nullptr);
    if (!l) return nullptr;
    // Sets the material on the state directly, so it can be null or shared while the layer's key
    // still comes from the id.
    l->state->material = m;
    EXPECT_EQ(KiScreenBufferRegionAddSpan(l->sample_region, y, x0, x1, 0), 0u);
    return l;
  }
  std::vector<KtIIRLayer *> Order(_gref **list, _gref **not_done, KtNat32 *rows) {
    // The rectangle is x from 0 to 63 and y from 0 to 7, both inclusive, which is the whole
    // buffer.
    const KtNat32 rect[4] = {0, 63, 0, 7};
    EXPECT_EQ(kv_ir_regen_order(V(), rect, list, not_done, rows), 0u);
    return Layers(*list);
  }
  static std::vector<KtIIRLayer *> Layers(_gref *list) {
    std::vector<KtIIRLayer *> v;
    // The list is circular and its handle is the last node, so the first item is at next and the
    // walk ends once the handle itself has been taken. A null handle gives an empty vector.
    for (_gref *n = list ? list->next : nullptr; n; n = n->next) {
      v.push_back(static_cast<KtIIRLayer *>(n->item));
      if (n == list) break;
    }
    return v;
  }
};

TEST_F(IIROrder, TheEditedMaterialComesFirstThenNoMaterialThenTheLargerShare) {
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB), 0u);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  KtMaterial edited = KiMaterialCreate(), m2 = KiMaterialCreate(), m3 = KiMaterialCreate();
  materials_.insert(materials_.end(), {edited, m2, m3});
  // The areas are 20 pixels for small, 40 for large, 3 for none and 5 for chosen. Ordering by size
  // alone would put the last two at the end, so their place in front comes from the edited
  // material and the missing one.
  KtIIRLayer *small = LayerOver(m3, 4, 0, 19, 13), *large = LayerOver(m2, 2, 0, 39, 12);
  KtIIRLayer *none = LayerOver(nullptr, 1, 0, 2, 11), *chosen = LayerOver(edited, 0, 0, 4, 10);
  KtData e{};
  e.type = KI_TYPE_POINTER, e.value.ptr = edited;
  ASSERT_EQ(KiControlSet(KI_CONTROL_INCREMENTAL_LAYERS, &e), 0u);
  ASSERT_EQ(KiIIRObjectSet(object_), 0u);
  _gref *list = kv_ir_di_get_primary_layers(), *not_done = nullptr;
  ASSERT_NE(list, nullptr);
  object_->primary_list = nullptr;  // the test's to order and give back
  KtNat32 rows = 0;
  EXPECT_EQ(Order(&list, &not_done, &rows), (std::vector<KtIIRLayer *>{chosen, none, large, small}));
  // The four layers each cover a different row, so four rows are counted.
  EXPECT_EQ(rows, 4u);
  EXPECT_EQ(not_done, nullptr);
  kv_ir_layer_list_destroy(list);

  // Answered 0 everywhere: nothing is re-shaded and every layer is left.
  V()->priority = NoPriority;
  list = kv_ir_di_get_primary_layers();
  object_->primary_list = nullptr;
  g_priority_calls = 0;
  EXPECT_TRUE(Order(&list, &not_done, &rows).empty());
  // One call for each of the four layers. As all of them answer 0, they move to the second list,
  // and that is the one destroyed below.
  EXPECT_EQ(g_priority_calls, 4u);
  EXPECT_EQ(Layers(not_done).size(), 4u);
  kv_ir_layer_list_destroy(not_done);
  not_done = nullptr;
  // One layer alone is taken as it is.
  list = kv_ir_layer_list_create(small);
  // The callback that answers 0 is still installed, so the layer is kept only because a list of
  // one is not asked about.
  g_priority_calls = 0;
  EXPECT_EQ(Order(&list, &not_done, &rows), (std::vector<KtIIRLayer *>{small}));
  EXPECT_EQ(g_priority_calls, 0u);
  EXPECT_EQ(rows, 1u);
  kv_ir_layer_list_destroy(list);
  KtData none_cell{};
  none_cell.type = KI_TYPE_POINTER;
  // The control holds a pointer to a material that the fixture destroys at teardown, so it is
  // cleared first.
  KiControlSet(KI_CONTROL_INCREMENTAL_LAYERS, &none_cell);
  KiScreenBufferSet(nullptr);
}

}  // namespace

namespace {

TEST_F(IIRLayers, AFindByPixelMovesTheLayerHoldingItToTheHead) {
  KtIIRLayer *a = Primary(Triangle({}, 21)), *b = Primary(Triangle({}, 22)), *c = Primary(Triangle({}, 23));
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(KiScreenBufferRegionAddSpan(a->sample_region, 0, 0, 9, 0), 0u);
  ASSERT_EQ(KiScreenBufferRegionAddSpan(b->sample_region, 1, 0, 9, 0), 0u);
  ASSERT_EQ(KiScreenBufferRegionAddSpan(c->sample_region, 1, 5, 5, 0), 0u);  // under b's span too
  KtIIRLayerSet *set = object_->primary_set;
  // The order is c, b, a at the start. Each successful find below changes it, so the finds cannot
  // be reordered without changing the expected results.
  ASSERT_EQ(set->first, c);  // newest first
  KtIIRLayer *found = nullptr;
  // The find takes x and then y, while the spans above were added as row and then x range. Pixel
  // (3, 0) is only in a, which moves from the tail to the head and leaves c and b in their order.
  ASSERT_EQ(kv_ir_lset_find_layer_by_xy(set, 3, 0, &found), 0u);
  EXPECT_EQ(found, a);
  EXPECT_EQ(set->first, a);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->next, b);
  // Both b and c hold pixel (5, 1). With the order a, c, b the walk meets c first, and c moves to
  // the head.
  ASSERT_EQ(kv_ir_lset_find_layer_by_xy(set, 5, 1, &found), 0u);
  EXPECT_EQ(found, c);  // the first in the list that holds it
  // On row 1, c holds only x = 5, so pixel 7 is found in b, which comes to the head from the tail.
  ASSERT_EQ(kv_ir_lset_find_layer_by_xy(set, 7, 1, &found), 0u);
  EXPECT_EQ(found, b);
  EXPECT_EQ(set->first, b);
  // A miss returns 2 and clears the out pointer, which still held b. The empty set below gives the
  // same answer.
  EXPECT_EQ(kv_ir_lset_find_layer_by_xy(set, 3, 2, &found), 2u);
  EXPECT_EQ(found, nullptr);
  KtIIRLayerSet empty{};
  EXPECT_EQ(kv_ir_lset_find_layer_by_xy(&empty, 0, 0, &found), 2u);
  // The tree by tag is untouched by the moves.
  ASSERT_EQ(kv_ir_lset_find_layer_by_id(set, a->tag, &found), 0u);
  EXPECT_EQ(found, a);
}

}  // namespace
