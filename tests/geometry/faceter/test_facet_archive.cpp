// Facets and generators are never saved: an archive carries the geometry
// model's empty "NoProp" element for each, and a surface read back has
// none until they are built again.
#include <gtest/gtest.h>

#include <string>

#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/module.h"
#include "support/engine_fixture.h"
#include "support/kva_memory.h"

namespace {

class FacetArchive : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_FACETER,
                                                KI_MODULE_OBJECT, KI_MODULE_KVAIO, KI_MODULE_CRYPTO, KI_MODULE_IOMGR}),
              0u);
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  }
};

size_t Count(const std::string &text, const std::string &word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

void *Held(KtPrim p, KtNat32 id) {
  KtData c{};
  EXPECT_EQ(KiPrimitiveGetProperty(p, id, &c), 0u);
  return c.value.ptr ? *static_cast<void **>(c.value.ptr) : nullptr;
}

TEST_F(FacetArchive, FacetsAndGeneratorsTravelAsNoProp) {
  KtPrim bare = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_NE(bare, nullptr);
  const KtNat32 ids[] = {KI_PROP_PRIM_FACETS, KI_PROP_PRIM_GENERATORS};
  KtPrim holding = KiPrimitiveCopy(bare, KiContentsUnion(KiPrimitiveGetContents(bare), 2, ids));
  ASSERT_NE(holding, nullptr);
  // Facets held by the surface: any primitive stands in for a built one.
  KtPrim facets = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &facets;
  ASSERT_EQ(KiPrimitiveSetProperty(holding, KI_PROP_PRIM_FACETS, &cell), 0u);
  ASSERT_EQ(Held(holding, KI_PROP_PRIM_FACETS), facets);

  const std::string without = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, bare, true);
  const std::string with = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, holding, true);
  ASSERT_FALSE(with.empty());
  EXPECT_EQ(Count(with, "<NoProp"), Count(without, "<NoProp") + 2) << with;

  _KtKVAObject back{};
  const std::string binary = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, holding, false);
  ASSERT_FALSE(KI_FAILED(velum_test::KvaRead(binary, false, &back)));
  ASSERT_EQ(back.tag, KI_TAG_GEOMETRY_PRIMITIVE);
  auto *read = static_cast<KtPrim>(back.object);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Held(read, KI_PROP_PRIM_FACETS), nullptr);
  EXPECT_EQ(Held(read, KI_PROP_PRIM_GENERATORS), nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(read), 0u);

  // A copy of the surface builds its own facets: it holds none.
  KtPrim copy = KiPrimitiveCopy(holding, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Held(copy, KI_PROP_PRIM_FACETS), nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
  // Without a face the facets stay where they are (the surface's destroy leaves them).
  EXPECT_EQ(KvDestroyFacetsProperty(holding), 0u);
  EXPECT_EQ(Held(holding, KI_PROP_PRIM_FACETS), facets);
  for (KtPrim p : {holding, bare, facets}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

}  // namespace
