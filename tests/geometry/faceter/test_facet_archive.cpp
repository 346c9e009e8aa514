// Facets and generators are never saved: an archive carries the geometry
// model's empty "NoProp" element for each, and a surface read back has
// none until they are built again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/control.h"
#include "ki/faceter.h"
#include "ki/file.h"
#include "ki/io_manager.h"
#include "ki/kva_xml.h"
#include "ki/data_object.h"
#include "ki/object_io_types.h"
#include "ki/object_stream.h"
#include "ki/object_stream_ids.h"
#include "ki/stream.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/module.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/kva_memory.h"
#include "support/shell_support.h"
#include "velum_xml_parser.h"

namespace {

// Fixture for archives of primitives. Both tests write with KvaWrite and read with KvaRead, in
// which the boolean chooses the XML form (true) or the binary one (false). The second test also
// goes through the legacy object stream.
class FacetArchive : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_FACETER,
                                                KI_MODULE_OBJECT, KI_MODULE_KVAIO, KI_MODULE_CRYPTO, KI_MODULE_IOMGR}),
              0u);
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  }
  void SetUp() override {
    EngineTest::SetUp();
    // Comes after the base set-up, when the engine modules are in place. The shared-refinement
    // test reads an XML archive back, which needs a parser.
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
};

// Each search restarts one character past the last match, so overlapping matches count: "aa"
// occurs twice in "aaa".
size_t Count(const std::string &text, const std::string &word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The property call yields the address of the cell inside the primitive, hence the extra
// dereference to reach the stored pointer. Null means either no cell or an empty one, so a null
// result alone doesn't tell them apart. A failed lookup fails the test but doesn't stop it.
void *Held(KtPrim p, KtNat32 id) {
  KtData c{};
  EXPECT_EQ(KiPrimitiveGetProperty(p, id, &c), 0u);
  return c.value.ptr ? *static_cast<void **>(c.value.ptr) : nullptr;
}

TEST_F(FacetArchive, FacetsAndGeneratorsTravelAsNoProp) {
  KtPrim bare = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_NE(bare, nullptr);
  const KtNat32 ids[] = {KI_PROP_PRIM_FACETS, KI_PROP_PRIM_GENERATORS};
  // The copy has the contents of bare plus these two properties, so any difference between the two
  // archives comes from them.
  KtPrim holding = KiPrimitiveCopy(bare, KiContentsUnion(KiPrimitiveGetContents(bare), 2, ids));
  ASSERT_NE(holding, nullptr);
  // Facets held by the surface: any primitive stands in for a built one.
  KtPrim facets = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  // The cell carries the address of the variable holding the pointer, not the pointer itself. Held
  // follows the same convention when reading.
  cell.value.ptr = &facets;
  ASSERT_EQ(KiPrimitiveSetProperty(holding, KI_PROP_PRIM_FACETS, &cell), 0u);
  ASSERT_EQ(Held(holding, KI_PROP_PRIM_FACETS), facets);

  const std::string without = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, bare, true);
  const std::string with = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, holding, true);
  ASSERT_FALSE(with.empty());
  // The facets cell is filled and the generators cell is empty, yet each must add one element.
  // Comparing with bare cancels out the elements its own properties may give.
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
  // The facets primitive is destroyed on its own, after its holder. If the holder's destroy took
  // it along, the last call would act on a dead primitive.
  for (KtPrim p : {holding, bare, facets}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

// The members of a group, in ring order.
std::vector<KtPrim> Members(KtPrim group) {
  std::vector<KtPrim> out;
  KtData c{};
  if (KiPrimitiveGetProperty(group, KI_PROP_PRIM_PREFS, &c) != 0 || !c.value.ptr) return out;
  const KtPrimRef list = *static_cast<KtPrimRef *>(c.value.ptr);
  // The list pointer names the last node of the ring, so the walk starts at its successor and
  // stops after taking the node itself. With two members it visits list->next, then list. The
  // limit of 16 ends the walk on a ring that never returns to its start.
  for (KtPrimRef n = list ? list->next : nullptr; n && out.size() < 16; n = n->next) {
    out.push_back(n->primitive);
    if (n == list) break;
  }
  return out;
}

// The lowest n bytes of v, most significant first: Be(0x10441, 4) gives 00 01 04 41. n must not
// exceed 8, or the shift passes the width of v.
std::string Be(uint64_t v, int n) {
  std::string out(size_t(n), '\0');
  for (int i = 0; i < n; ++i) out[size_t(i)] = char((v >> (8 * (n - 1 - i))) & 0xFF);
  return out;
}
std::string BeDouble(double d) {
  uint64_t bits = 0;
  // Going through an integer makes the result independent of the host's byte order: 0.125 becomes
  // 3F C0 and six zero bytes.
  std::memcpy(&bits, &d, sizeof bits);
  return Be(bits, 8);
}

// Two surfaces of a group share one refinement: each archive form and the
// legacy stream store it once, the values in the order of the element's
// attributes and of the stream's fields, and read it back shared.
TEST_F(FacetArchive, ASharedRefinementIsStoredOnceByReference) {
  KtPrim a = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE), b = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_TRUE(a && b);
  KtFacetRefinement *r = KiFacetRefinementCreate();
  ASSERT_NE(r, nullptr);
  // The values are all different, so two swapped fields show up. Each is an exact binary fraction
  // with at most four decimals, so six printed decimals lose nothing and the comparisons can be
  // exact.
  const double values[10] = {0.125, 0.25, 0.375, 0.5, 12.5, 0.0625, 3.5, 0.75, 1.25, 0.875};
  // Relies on the ten criteria lying one after another from flatness on, in the order of the
  // values. A member inserted among them would shift the later ones.
  for (int i = 0; i < 10; ++i) (&r->flatness)[i] = values[i];
  r->flags = 0x10441;
  r->min_level = 3;
  r->max_level = 9;
  KtPrim both[] = {a, b};
  KtPrimRef members = KiPrimitiveListCreate(2, both);
  KtPrim group = KiPrimitiveCreateGroup(members);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(group, r), 0u);
  // One use for the creator and one for each of the two members. A record read back has no
  // creator's use, so check expects 2.
  ASSERT_EQ(r->uses, 3u);

  // Read back: both members hold one record with the values written.
  auto check = [&](KtPrim g, const char *form) {
    ASSERT_NE(g, nullptr) << form;
    const std::vector<KtPrim> m = Members(g);
    ASSERT_EQ(m.size(), 2u) << form;
    auto *ra = static_cast<KtFacetRefinement *>(Held(m[0], KI_PROP_PRIM_FACET_REFINEMENT));
    ASSERT_NE(ra, nullptr) << form;
    EXPECT_EQ(Held(m[1], KI_PROP_PRIM_FACET_REFINEMENT), ra) << form << ": one record, shared";
    EXPECT_NE(ra, r) << form;
    EXPECT_EQ(ra->uses, 2u) << form << ": one use a holder";
    for (int i = 0; i < 10; ++i) EXPECT_EQ((&ra->flatness)[i], values[i]) << form << " " << i;
    EXPECT_EQ(ra->flags, 0x10441u) << form;
    EXPECT_EQ(ra->min_level, 3u) << form;
    EXPECT_EQ(ra->max_level, 9u) << form;
    for (KtPrim p : m) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
    EXPECT_EQ(KiPrimitiveDestroy(g), 0u);
  };

  const std::string xml = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, group, true);
  // The closing tag has a slash after the bracket and isn't counted here. Two openings and one
  // closing mean one full element and one empty element.
  EXPECT_EQ(Count(xml, "<FacetRefinement"), 2u) << xml;
  EXPECT_EQ(Count(xml, "</FacetRefinement>"), 1u) << "the second a reference";
  for (const char *name : {"flatness", "sil_tol", "min_pixel_area", "surf_dev", "norm_dev", "min_facet_size",
                           "aspect_ratio", "uv_flatness", "arc_length", "bdy_factor", "flags", "min_level",
                           "max_level"})
    EXPECT_NE(xml.find(name), std::string::npos) << name;
  {
    velum_test::ScratchFolder folder;
    ASSERT_EQ(KvKVADTDExport(folder.path().c_str()), 0u);
    ASSERT_EQ(KvKVAXMLSchemaExport(folder.path().c_str()), 0u);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // xmllint opens it.
    std::ofstream(folder / "archive.xml", std::ios::binary) << xml;
    EXPECT_EQ(velum_test::Shell("cd '" + folder.path() + "' && xmllint --noout --nonet --loaddtd --schema '" +
                                KvKVAXMLSchemaGetFileName() + "' archive.xml"),
              "");
  }
  _KtKVAObject back{};
  ASSERT_FALSE(KI_FAILED(velum_test::KvaRead(xml, true, &back)));
  check(static_cast<KtPrim>(back.object), "XML");

  // A count of one shows that the reference element doesn't repeat the values. Flags are printed
  // in decimal: 0x10441 is 66625.
  for (const char *attribute : {"flatness=\"0.125000\"", "norm_dev=\"12.500000\"", "bdy_factor=\"0.875000\"",
                                  "flags=\"66625\"", "min_level=\"3\"", "max_level=\"9\""})
    EXPECT_EQ(Count(xml, attribute), 1u) << attribute;
  const std::string binary = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, group, false);
  // The object from the XML read was destroyed in check, so its pointer must not linger here.
  back = {};
  ASSERT_FALSE(KI_FAILED(velum_test::KvaRead(binary, false, &back)));
  check(static_cast<KtPrim>(back.object), "binary");

  // The legacy stream, network order: ten doubles, flatness again, the
  // flags, then max_level and min_level in one word.
  // Written once plain (an internal stream without the permutation) for the
  // bytes, once as a whole stream for the read.
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  _KtStream *plain = KvStreamCreateInternal(nullptr, 0, w);
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(KvStreamSetCryptoScheme(plain, KI_FALSE), 0u);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE, &group, plain), 0u);
  const auto *start = static_cast<const char *>(KvStreamMemoryStart(plain));
  // The start pointer refers to the stream's own memory, so the bytes are copied out before the
  // streams are closed.
  const std::string stream(start, start + KvStreamLength(plain));
  KvStreamCloseInternal(plain, KI_TRUE, w);
  KiStreamClose(w, KI_TRUE);
  w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE, &group, w), 0u);
  const auto *whole = static_cast<const char *>(KvStreamMemoryStart(w));
  std::string copy(whole, whole + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  // Each field is an atom: its data-object type (5 a double, 2 a word),
  // the value, then the stream's four-byte running check.
  std::vector<std::string> atoms;
  for (double v : values) atoms.push_back(Be(5, 4) + BeDouble(v));
  atoms.push_back(Be(5, 4) + BeDouble(values[0]));
  atoms.push_back(Be(2, 4) + Be(0x10441u, 4));
  // Nine in the upper half and three in the lower give 0x00090003.
  atoms.push_back(Be(2, 4) + Be((9u << 16) | 3u, 4));
  auto fields_at = [&](size_t at) {
    for (const std::string &a : atoms) {
      if (stream.compare(at, a.size(), a) != 0) return false;
      // The running check is stepped over, not compared. A double therefore takes 4 + 8 + 4 = 16
      // bytes and a word 4 + 4 + 4 = 12.
      at += a.size() + 4;
    }
    return true;
  };
  const size_t at = stream.find(atoms[0]);
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(fields_at(at)) << "the fields in the format's order";
  // Flatness occurs twice within one record, so the second value is the one searched for. Its atom
  // starts 16 bytes after at, and the search starts at 12 + 8 = 20, just past that start, so a
  // match would mean a second record.
  EXPECT_EQ(stream.find(atoms[1], at + atoms[0].size() + 8), std::string::npos) << "written once";
  // The stream reads from the string's buffer, so copy has to outlive it.
  _KtStream *in = KiStreamOpenMemory(copy.data(), KtNat32(copy.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  ASSERT_NE(in, nullptr);
  KtPrim g = nullptr;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE, &g, in), 0u);
  KiStreamClose(in, KI_FALSE);
  check(g, "stream");

  // Writing and reading in three forms has left the original's count as it was. The next line
  // gives up the creator's use, and the members go after it.
  EXPECT_EQ(r->uses, 3u);
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
  for (KtPrim p : {group, a, b}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  KiPrimitiveReferenceDestroy(members, 0);
}

}  // namespace
