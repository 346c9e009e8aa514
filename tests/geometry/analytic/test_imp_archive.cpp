// The analytic records through the tagged archive: every class element and
// its "ImplicitSurf" child in both forms (the XML checked by xmllint
// against the archive's own schema), a primitive through the surfaces'
// element, a class record shared by a copy (a cone's, and a bilinear
// patch's beside it) read back with a use for each holder, and crafted
// elements refused whole.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ki/analytic.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/patches.h"
#include "ki/surfaces_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_xml.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/kva_memory.h"
#include "support/shell_support.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "velum_xml_parser.h"

namespace {

class ImpArchiveTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES,
                                                KI_MODULE_IMPLICIT, KI_MODULE_PATCH, KI_MODULE_OBJECT, KI_MODULE_KVAIO,
                                                KI_MODULE_CRYPTO, KI_MODULE_IOMGR}),
              0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  }
  static std::string Lint(const std::string &xml) {
    velum_test::ScratchFolder folder;
    EXPECT_EQ(KvKVADTDExport(folder.path().c_str()), 0u);
    EXPECT_EQ(KvKVAXMLSchemaExport(folder.path().c_str()), 0u);
    std::ofstream(folder / "archive.xml", std::ios::binary) << xml;
    return velum_test::Shell("cd '" + folder.path() + "' && xmllint --noout --nonet --loaddtd --schema '" +
                             KvKVAXMLSchemaGetFileName() + "' archive.xml");
  }
};

constexpr KtDouble kTilt[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
constexpr KtDouble kPlace[3] = {1, -2, 0.5};

struct Made {
  KtNat32 tag;
  KtImpSurf *record;
  int params;
};

std::vector<Made> EveryClass() {
  return {{KI_KVA_TAG_IMP_CONE, KvConeCreate(kPlace, kTilt, 0.5), 2},
          {KI_KVA_TAG_IMP_CYLINDER, KvCylinderCreate(kPlace, kTilt, 1.5), 1},
          {KI_KVA_TAG_IMP_DISK, KvDiskCreate(kPlace, kTilt, 0.5, 2), 2},
          {KI_KVA_TAG_IMP_HELIX, KvHelixCreate(kPlace, kTilt, 0.5, 2, 0.75), 3},
          {KI_KVA_TAG_IMP_PARABOLOID, KvParaboloidCreate(kPlace, kTilt, 2), 1},
          {KI_KVA_TAG_IMP_SPHERE, KvSphereCreate(kPlace, kTilt, 2), 1},
          {KI_KVA_TAG_IMP_TORUS, KvTorusCreate(kPlace, kTilt, -0.5, 3), 2}};
}

KtStatus Drop(KtNat32 tag, KtImpSurf *r) {
  switch (tag) {
    case KI_KVA_TAG_IMP_CONE: return KvConeDestroy(r);
    case KI_KVA_TAG_IMP_CYLINDER: return KvCylinderDestroy(r);
    case KI_KVA_TAG_IMP_DISK: return KvDiskDestroy(r);
    case KI_KVA_TAG_IMP_HELIX: return KvHelixDestroy(r);
    case KI_KVA_TAG_IMP_PARABOLOID: return KvParaboloidDestroy(r);
    case KI_KVA_TAG_IMP_SPHERE: return KvSphereDestroy(r);
    default: return KvTorusDestroy(r);
  }
}

// Origin, axes, type, flags and parameters come back; w is u × v (so the
// flipped torus's w is reversed) and the count is 1.
TEST_F(ImpArchiveTest, EveryClassTravelsThroughBothForms) {
  for (const Made &m : EveryClass()) {
    ASSERT_NE(m.record, nullptr);
    m.record->flags |= KI_IMP_SURF_REVERSED;
    m.record->reference_count = 3;  // not written
    for (bool xml : {false, true}) {
      SCOPED_TRACE(std::to_string(m.tag) + (xml ? " xml" : " binary"));
      const std::string bytes = velum_test::KvaWrite(m.tag, m.record, xml);
      if (xml) {
        EXPECT_EQ(Lint(bytes), "") << bytes;
        EXPECT_NE(bytes.find("ImplicitSurf"), std::string::npos);
      }
      _KtKVAObject back{};
      ASSERT_EQ(velum_test::KvaRead(bytes, xml, &back), 0u);
      ASSERT_EQ(back.tag, m.tag);
      auto *r = static_cast<KtImpSurf *>(back.object);
      ASSERT_NE(r, nullptr);
      const KtDouble tol = 0;  // both forms give every double back
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r->origin[i], m.record->origin[i], tol);
        EXPECT_NEAR(r->u_axis[i], m.record->u_axis[i], tol);
        EXPECT_NEAR(r->v_axis[i], m.record->v_axis[i], tol);
      }
      EXPECT_EQ(r->type, m.record->type);
      EXPECT_EQ(r->flags, m.record->flags);
      EXPECT_EQ(r->reference_count, 1u);
      const KtDouble *u = r->u_axis, *v = r->v_axis;
      const KtDouble w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      EXPECT_EQ(std::memcmp(r->w_axis, w, sizeof w), 0);
      const bool flipped = m.record->flags & KI_IMP_SURF_FLIPPED_AXIS;
      EXPECT_NEAR(r->w_axis[0], flipped ? -m.record->w_axis[0] : m.record->w_axis[0], 2e-6);
      const auto *got = reinterpret_cast<const KtDouble *>(r + 1);  // the parameters follow
      const auto *want = reinterpret_cast<const KtDouble *>(m.record + 1);
      for (int i = 0; i < m.params; ++i) EXPECT_NEAR(got[i], want[i], tol) << "parameter " << i;
      Drop(m.tag, r);
    }
    m.record->reference_count = 1;
    Drop(m.tag, m.record);
  }
}

// A torus primitive through the surfaces' element keeps class and record.
TEST_F(ImpArchiveTest, APrimitiveTravelsWithItsRecord) {
  KtPrim p = KiPrimitiveCreateTorus(kPlace, kTilt, 1, 3);
  ASSERT_NE(p, nullptr);
  for (bool xml : {false, true}) {
    const std::string bytes = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, p, xml);
    _KtKVAObject back{};
    ASSERT_FALSE(KI_FAILED(velum_test::KvaRead(bytes, xml, &back)));
    ASSERT_EQ(back.tag, KI_TAG_GEOMETRY_PRIMITIVE);
    auto q = static_cast<KtPrim>(back.object);
    KtData minor{}, major{};
    EXPECT_EQ(KiPrimitiveQueryImplicitSurface(q, KI_IMP_QUERY_MINOR, &minor), 0u);
    EXPECT_EQ(KiPrimitiveQueryImplicitSurface(q, KI_IMP_QUERY_MAJOR, &major), 0u);
    EXPECT_EQ(minor.value.f64, 1.0);
    EXPECT_EQ(major.value.f64, 3.0);
    const KtDouble uv[2] = {0.3, 0.7};
    KtDouble a[3], b[3];
    ASSERT_EQ(KiPrimitiveSurfacePoint(p, uv, a), 0u);
    ASSERT_EQ(KiPrimitiveSurfacePoint(q, uv, b), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], xml ? 1e-5 : 0);
    KiPrimitiveDestroy(q);
  }
  KiPrimitiveDestroy(p);
}

// The members of a group, in list order.
std::vector<KtPrim> Members(KtPrim group) {
  std::vector<KtPrim> out;
  KtData cell{};
  if (KiPrimitiveGetProperty(group, KI_PROP_PRIM_PREFS, &cell) != 0 || !cell.value.ptr) return out;
  const KtPrimRef list = *static_cast<KtPrimRef *>(cell.value.ptr);
  for (KtPrimRef n = list ? list->next : nullptr; n; n = n->next) {
    if (n->primitive) out.push_back(n->primitive);
    if (n == list) break;
  }
  return out;
}

void *RecordOf(KtPrim p) {
  KtData cell{};
  return KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_DATA, &cell) == 0 && cell.value.ptr
             ? *static_cast<void **>(cell.value.ptr)
             : nullptr;
}

// A surface and its copy share one counted class record (a cone's
// analytic record, a bilinear patch's), so the archive names it by
// reference the second time: read back, the two share it again with a
// use each, and destroying both releases it once (the sanitizers see a
// second release).
TEST_F(ImpArchiveTest, ACopySharingItsClassRecordReadsBackWithAUseOfItsOwn) {
  const KtDouble base[3] = {1, -2, 0.5}, top[3] = {1, -2, 2.5};
  const KtDouble corners[12] = {0, 0, 0, 2, 0, 0.5, 0, 3, 0.25, 2, 3, 1};
  const struct {
    const char *name;
    KtPrim made;
    const char *element;
    KtNat32 (*uses)(void *record);
  } cases[] = {
      {"cone", KiPrimitiveCreateCone(base, top, 2, 1), "ConeSurf",
       [](void *r) { return KtNat32(static_cast<KtImpSurf *>(r)->reference_count); }},
      {"bilinear patch", KiPrimitiveCreateBiLinearPatch(0, corners), "BiLinearPatch",
       [](void *r) { return KtNat32(static_cast<KtPatch *>(r)->use); }},
      {"bilinear mesh", KiPrimitiveCreateBiLinearMesh(0, 2, 0, 2, 0, corners), "PatchMesh",
       [](void *r) { return KtNat32(static_cast<KtPatch *>(r)->use); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.made, nullptr);
    const KtPrim both[2] = {c.made, KiPrimitiveCopy(c.made, nullptr)};
    ASSERT_NE(both[1], nullptr);
    ASSERT_EQ(RecordOf(both[0]), RecordOf(both[1]));
    KtPrim group = KiPrimitiveCreateGroup(KiPrimitiveListCreate(2, both));
    ASSERT_NE(group, nullptr);
    for (bool xml : {false, true}) {
      SCOPED_TRACE(xml ? "xml" : "binary");
      const std::string bytes = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, group, xml);
      if (xml) {  // the second place names the record by reference
        const std::regex named(std::string("<") + c.element + R"re( _ref="\d+"\s*/?>\s*(</)re" + c.element +
                               R"re(>\s*)?</SurfClass>)re");
        ASSERT_TRUE(std::regex_search(bytes, named)) << bytes;
      }
      _KtKVAObject back{};
      ASSERT_FALSE(KI_FAILED(velum_test::KvaRead(bytes, xml, &back)));
      ASSERT_EQ(back.tag, KI_TAG_GEOMETRY_PRIMITIVE);
      auto read = static_cast<KtPrim>(back.object);
      const std::vector<KtPrim> members = Members(read);
      ASSERT_EQ(members.size(), 2u);
      void *shared = RecordOf(members[0]);
      ASSERT_NE(shared, nullptr);
      EXPECT_EQ(RecordOf(members[1]), shared);
      EXPECT_EQ(c.uses(shared), 2u);
      KiPrimitiveDestroy(members[0]);
      EXPECT_EQ(c.uses(shared), 1u);
      KiPrimitiveDestroy(members[1]);
      KiPrimitiveDestroy(read);
    }
    KiPrimitiveDestroy(group);
    for (KtPrim p : both) KiPrimitiveDestroy(p);
  }
}

// A trimmed patch: its face's element holds the primitive again in full,
// which names the patch record first, the primitive by reference after
// it. The face keeps that copy and destroys it with itself, so the copy's
// use of the counted record goes back then: the read and its destroy keep
// no heap block (the record's points once stayed with a use no holder had).
TEST_F(ImpArchiveTest, ATrimmedPatchReadBackGivesItsRecordBackWithItsFace) {
  const KtDouble corners[12] = {0, 0, 0, 2, 0, 0.5, 0, 3, 0.25, 2, 3, 1};
  const KtInt32 loop[1] = {4};
  const KtDouble uv[8] = {0.25, 0.25, 0.75, 0.25, 0.75, 0.75, 0.25, 0.75};
  KtPrim patch = KiPrimitiveCreateBiLinearPatch(0, corners);
  ASSERT_NE(patch, nullptr);
  ASSERT_EQ(KiPrimitiveLinearTrimming(patch, 1, loop, uv), 0u);
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "xml" : "binary");
    const std::string bytes = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, patch, xml);
    if (xml) {  // the copy inside the face defines the record, the primitive names it
      ASSERT_TRUE(std::regex_search(bytes, std::regex(R"(<BiLinearPatch _ref="\d+">[\s\S]*<BiLinearPatch _ref="\d+"\s*/>)")))
          << bytes;
    }
    int64_t live = 0;
    for (int round = 0; round < 2; ++round) {  // the first fills the lists' pages
      _KtKVAObject back{};
      ASSERT_FALSE(KI_FAILED(velum_test::KvaRead(bytes, xml, &back)));
      ASSERT_EQ(back.tag, KI_TAG_GEOMETRY_PRIMITIVE);
      ASSERT_NE(RecordOf(static_cast<KtPrim>(back.object)), nullptr);
      EXPECT_EQ(KiPrimitiveDestroy(static_cast<KtPrim>(back.object)), 0u);
      if (round) {
        EXPECT_EQ(kv_mm_heap_blocks_live(), live);
      }
      live = kv_mm_heap_blocks_live();
    }
  }
  KiPrimitiveDestroy(patch);
}

// "ImplicitSurf" fills its class element's record: inside any other
// element (a primitive's, whose read state is no record) it is refused
// and writes nothing there.
TEST_F(ImpArchiveTest, TheFrameElementOutsideAClassElementIsRefused) {
  const std::string frame =
      R"(<ImplicitSurf origin="1 -2 4.5" u_axis="1 0 0" v_axis="0 1 0" type="3" flags="1"></ImplicitSurf>)";
  for (const std::string parent : {"Prim props=\"\"", "SurfClass name=\"kv:cone\""}) {
    SCOPED_TRACE(parent);
    const std::string xml = "<" + parent + ">" + frame + "</" + parent.substr(0, parent.find(' ')) + ">";
    _KtKVAObject back{};
    EXPECT_TRUE(velum_test::KvaRead(xml, true, &back) & KI_STATUS_FAIL);
    EXPECT_EQ(back.object, nullptr);
  }
}

// Crafted XML: every change below is refused with status 2 and hands back
// nothing (the sanitizers see any record left behind).
TEST_F(ImpArchiveTest, CraftedElementsAreRefusedWhole) {
  KtImpSurf *r = KvCylinderCreate(kPlace, kTilt, 1.5);
  ASSERT_NE(r, nullptr);
  const std::string xml = velum_test::KvaWrite(KI_KVA_TAG_IMP_CYLINDER, r, true);
  KvCylinderDestroy(r);
  struct Craft {
    const char *what;
    std::regex from;
    std::string to;
  };
  const Craft crafts[] = {
      {"no flags", std::regex(R"( flags="[^"]*")"), ""},
      {"no radius", std::regex(R"( radius="[^"]*")"), ""},
      {"NaN radius", std::regex(R"(radius="[^"]*")"), R"(radius="nan")"},
      {"negative radius", std::regex(R"(radius="[^"]*")"), R"(radius="-1")"},
      {"type 7", std::regex(R"(type="[^"]*")"), R"(type="7")"},
      {"type 0x105", std::regex(R"(type="[^"]*")"), R"(type="261")"},
      {"long u axis", std::regex(R"(u_axis="[^ "]*)"), R"(u_axis="3)"},
      {"no child", std::regex(R"(<ImplicitSurf[\s\S]*</ImplicitSurf>)"), ""},
  };
  for (const Craft &c : crafts) {
    SCOPED_TRACE(c.what);
    const std::string bad = std::regex_replace(xml, c.from, c.to, std::regex_constants::format_first_only);
    ASSERT_NE(bad, xml) << xml;
    _KtKVAObject back{};
    const KtStatus status = velum_test::KvaRead(bad, true, &back);
    EXPECT_TRUE(status & KI_STATUS_FAIL) << std::hex << status;
    EXPECT_EQ(back.object, nullptr);
  }
}

}  // namespace
