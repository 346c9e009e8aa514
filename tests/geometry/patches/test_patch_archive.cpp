// Patches through the tagged archive, binary and XML: "BiCubicPatch" with
// its basis types and the values of caller-defined bases; "BSplinePatch" with
// its orders and knots under "u_basis"/"v_basis" and the "Patch" child with
// the header and points (xmllint validates the XML against the archive's
// exported schema); read back to the same surface; crafted elements (short,
// long, decreasing or missing knots, orders off their counts, a point count
// off nu*nv*stride, another kind's header) refused with nothing made; the
// trimming curves "BSplineCurve2D" and "PieceWiseLine2D" likewise; "PatchMesh"
// rebuilt over its own points, the form without the control-mesh size refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

#include "ki/kva_module.h"
#include "ki/kva_xml.h"
#include "ki/surfaces.h"
#include "patches_fixture.h"
#include "support/files_support.h"
#include "support/kva_memory.h"
#include "support/shell_support.h"
#include "velum_xml_parser.h"

namespace velum_test {
namespace {

// Starts the object, archive, crypto and I/O modules beside the patch modules, and adds the XML
// parser once the base set-up is done. Its helpers validate written XML and read B-spline patches
// back.
class PatchArchiveTest : public PatchesTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_PATCH,
                                    KI_MODULE_OBJECT, KI_MODULE_KVAIO, KI_MODULE_CRYPTO, KI_MODULE_IOMGR}),
              0u);
  }
  void SetUp() override {
    PatchesTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    // Run after the parser is installed; tested with KI_FAILED, so a nonzero status that is not a
    // failure passes.
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  }
  // Exports the DTD and the schema into a scratch folder, writes the XML beside them and runs
  // xmllint from there, so that the relative file names resolve. The option --nonet keeps it from
  // fetching anything over the network. Callers take an empty result as valid.
  static std::string Lint(const std::string &xml) {
    ScratchFolder folder;
    EXPECT_EQ(KvKVADTDExport(folder.path().c_str()), 0u);
    EXPECT_EQ(KvKVAXMLSchemaExport(folder.path().c_str()), 0u);
    std::ofstream(folder / "archive.xml", std::ios::binary) << xml;
    return Shell("cd '" + folder.path() + "' && xmllint --noout --nonet --loaddtd --schema '" +
                 KvKVAXMLSchemaGetFileName() + "' archive.xml");
  }
  static KtBSplinePatch *Read(const std::string &bytes, bool xml, KtStatus *status) {
    // Starts zeroed, so a read that makes nothing leaves a null object. The caller gets null both
    // for a failed read and for an object of another tag, and owns the patch otherwise.
    _KtKVAObject back{};
    *status = KvaRead(bytes, xml, &back);
    return back.tag == KI_KVA_TAG_BSPLINE_PATCH ? static_cast<KtBSplinePatch *>(back.object) : nullptr;
  }
};

// A rational quadratic x linear patch over a double interior u knot.
KtBSplinePatch *ArchivedSample() {
  std::vector<double> points;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) {
      // Points are stored multiplied by their weight. For i = 2, j = 1 the weight is 0.5 and the
      // stored values are (1, 0, 1.125, 0.5), which stand for the point (2, 0, 2.25). A reader
      // that dropped the weights would change the surface.
      const double w = i == 2 ? 0.5 : 1.0;
      points.insert(points.end(), {w * i, w * (j - 0.5 * i), w * (i * j + 0.25), w});
    }
  // Four points of order 3 need 4 + 3 = 7 knots in u, two points of order 2 need 4 in v. The v
  // range from -1 to 3 shows that the knots are not rescaled to 0..1.
  return MakePatch(4, 3, {0, 0, 0, 0.5, 1, 1, 1}, 2, 2, {-1, -1, 3, 3}, points, true);
}

TEST_F(PatchArchiveTest, BSplinePatchesComeBackWithTheirKnotsAndPoints) {
  PatchHolder original{ArchivedSample()};
  for (bool xml : {false, true}) {
    const std::string bytes = KvaWrite(KI_KVA_TAG_BSPLINE_PATCH, original.p, xml);
    ASSERT_FALSE(bytes.empty());
    if (xml) {
      for (const char *name : {"BSplinePatch", "u_order", "v_order", "u_basis", "v_basis", "<Patch", "points"})
        EXPECT_NE(bytes.find(name), std::string::npos) << name;
      EXPECT_EQ(Lint(bytes), "") << bytes;
    }
    KtStatus status = 0;
    // The holder destroys the patch read in each pass, while the original serves both formats.
    PatchHolder back{Read(bytes, xml, &status)};
    ASSERT_NE(back.p, nullptr) << std::hex << status;
    EXPECT_FALSE(KI_FAILED(status));
    EXPECT_EQ(back.p->u_order, 3u);
    EXPECT_EQ(back.p->v_order, 2u);
    EXPECT_EQ(back.p->patch.nu, 4u);
    EXPECT_EQ(back.p->patch.flags, KI_PATCH_RATIONAL);
    EXPECT_EQ(back.p->patch.use, 1u);
    EXPECT_EQ(std::vector<double>(back.p->u_knots, back.p->u_knots + 7), (std::vector<double>{0, 0, 0, 0.5, 1, 1, 1}));
    // The samples take in the inner knot 0.5 and both ends of v, where a shifted span or a lost
    // knot would show.
    for (double u : {0.0, 0.25, 0.5, 0.9})
      for (double v : {-1.0, 0.5, 3.0}) {
        const KtDouble uv[2] = {u, v};
        KtDouble a[3], b[3];
        ASSERT_EQ(KvBSplinePatchFuncs()->point(original.p, uv, a), 0u);
        ASSERT_EQ(KvBSplinePatchFuncs()->point(back.p, uv, b), 0u);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-12) << xml;
      }
  }
}

TEST_F(PatchArchiveTest, CraftedElementsAreRefusedWithNothingMade) {
  PatchHolder original{ArchivedSample()};
  // Written once; each case below edits a fresh copy, so one change at a time is what gets
  // refused.
  const std::string xml = KvaWrite(KI_KVA_TAG_BSPLINE_PATCH, original.p, true);
  // Edits of the written XML: (text to find, its replacement).
  auto edit = [&](const std::string &from, const std::string &to) {
    std::string bytes = xml;
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from << "\n" << xml;
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
    return bytes;
  };
  auto attribute = [&](const std::string &name) {
    // Takes the attribute as written, from its name to the closing quote. For nu="4" the search
    // for that quote starts name.size() + 2 = 4 characters in, just past the opening one, and the
    // result is 6 characters long.
    const size_t at = xml.find(name + "=\"");
    EXPECT_NE(at, std::string::npos) << name;
    const size_t end = xml.find('"', at + name.size() + 2);
    return xml.substr(at, end + 1 - at);
  };
  const std::string u_basis = attribute("u_basis"), points = attribute("points");
  // Each row breaks one rule tying the fields together. The sample needs nu + u_order = 7
  // nondecreasing u knots, orders from 1 up to the point counts, and 4 * 2 * 4 = 32 doubles;
  // without the rational flag the same grid would need 4 * 2 * 3 = 24.
  const std::string cases[][2] = {
      {u_basis, "u_basis=\"0 0 0 0.5 1 1\""},        // one short
      {u_basis, "u_basis=\"0 0 0 0.5 1 1 1 1\""},    // one long
      {u_basis, "u_basis=\"0 0 0 0.75 0.5 1 1\""},   // decreasing
      {u_basis, ""},                                 // missing
      {attribute("u_order"), "u_order=\"0\""},
      {attribute("v_order"), "v_order=\"3\""},       // past the two rows
      {attribute("nu"), "nu=\"65535\""},             // nu*nv far past the points
      {points, "points=\"1 2 3\""},
      {attribute("flags"), "flags=\"0\""},           // 3 doubles a point: the count is off
      {attribute("type"), "type=\"1\""},             // another kind's header
  };
  for (const auto &c : cases) {
    KtStatus status = 0;
    KtBSplinePatch *p = Read(edit(c[0], c[1]), true, &status);
    EXPECT_EQ(p, nullptr) << c[1];
    // Reached with a patch only when the expectation above has failed; it is then destroyed and
    // the remaining cases still run.
    if (p) KvBSplinePatchDestroy(p);
  }
}

TEST_F(PatchArchiveTest, BilinearPatchesComeBackAndForeignHeadersAreRefused) {
  const std::vector<double> points = {0, 0, 0, 2, 0, 1, 0, 2, -1, 2, 2, 4};
  // The patch takes over the engine copy of the points; the test frees nothing but the patch
  // itself.
  KtPatch *original = KvBiLinearPatchCreate(0, EngineCopy(points));
  ASSERT_NE(original, nullptr);
  for (bool xml : {false, true}) {
    const std::string bytes = KvaWrite(KI_KVA_TAG_BILINEAR_PATCH, original, xml);
    if (xml) {
      EXPECT_NE(bytes.find("<BiLinearPatch"), std::string::npos);
      EXPECT_EQ(Lint(bytes), "") << bytes;
    }
    _KtKVAObject back{};
    KvaRead(bytes, xml, &back);
    ASSERT_EQ(back.tag, KI_KVA_TAG_BILINEAR_PATCH);
    auto *p = static_cast<KtPatch *>(back.object);
    ASSERT_NE(p, nullptr);
    // The coordinates are whole numbers, so exact equality also holds after a trip through decimal
    // text.
    EXPECT_EQ(std::vector<double>(p->points, p->points + 12), points);
    KvBiLinearPatchDestroy(p);
    if (!xml) continue;
    // The first edit gives the header a different patch kind; the second claims a 3 x 2 grid,
    // while a bilinear patch has 2 x 2 points.
    for (const auto &edit : {std::pair{"type=\"1\"", "type=\"8\""}, std::pair{"nu=\"2\"", "nu=\"3\""}}) {
      std::string crafted = bytes;
      const size_t at = crafted.find(edit.first);
      ASSERT_NE(at, std::string::npos) << edit.first;
      crafted.replace(at, std::strlen(edit.first), edit.second);
      // Reset before each read, so the pointer left from the previous one cannot pass for a
      // result.
      back = _KtKVAObject{};
      KvaRead(crafted, true, &back);
      EXPECT_EQ(back.object, nullptr) << edit.second;
      if (back.object) KiKVAObjectDestroy(&back);
    }
  }
  KvBiLinearPatchDestroy(original);
}

TEST_F(PatchArchiveTest, BiCubicPatchesKeepTheirBasesByTypeOrByValue) {
  std::vector<double> points;
  // Sixteen points, row by row; the remainder makes the heights uneven, so swapped points would
  // show. For n = 3 the point is (1.5, 0, 0.3).
  for (int n = 0; n < 16; ++n) points.insert(points.end(), {0.5 * (n % 4), 0.25 * (n / 4), (n * 7 % 5) * 0.3});
  const KtDouble *cr = nullptr, *bs = nullptr;
  KvGetCubicBasis(2, &cr);
  KvGetCubicBasis(1, &bs);
  // The same sixteen numbers at another address. The archive must still write type 99 with the
  // values, so a standard basis is told by its address and not by its contents.
  const std::vector<double> mine(cr, cr + 16);  // equal to Catmull-Rom, yet the caller's
  KtBiCubicPatch *original = KvBiCubicPatchCreate(0, mine.data(), bs, EngineCopy(points));
  ASSERT_NE(original, nullptr);
  for (bool xml : {false, true}) {
    const std::string bytes = KvaWrite(KI_KVA_TAG_BICUBIC_PATCH, original, xml);
    if (xml) {
      for (const char *name : {"<BiCubicPatch", "u_basis_type=\"99\"", "v_basis_type=\"1\"", "u_basis=\"", "<Patch"})
        EXPECT_NE(bytes.find(name), std::string::npos) << name << "\n" << bytes;
      // A standard basis is written by its type alone, without its sixteen values.
      EXPECT_EQ(bytes.find("v_basis=\""), std::string::npos);
      EXPECT_EQ(Lint(bytes), "") << bytes;
    }
    _KtKVAObject back{};
    KvaRead(bytes, xml, &back);
    ASSERT_EQ(back.tag, KI_KVA_TAG_BICUBIC_PATCH);
    auto *p = static_cast<KtBiCubicPatch *>(back.object);
    ASSERT_NE(p, nullptr);
    // The custom basis has to live inside the patch, since nothing else keeps the values read; the
    // standard one points back at the engine's shared table.
    EXPECT_EQ(p->u_basis, p->owned);  // a copy of its own
    EXPECT_EQ(p->v_basis, bs);
    EXPECT_EQ(std::vector<double>(p->u_basis, p->u_basis + 16), mine);
    for (double u : {0.0, 0.3, 1.0}) {
      const KtDouble uv[2] = {u, 1 - u};
      KtDouble a[3], b[3];
      ASSERT_EQ(KvBiCubicPatchFuncs()->point(original, uv, a), 0u);
      ASSERT_EQ(KvBiCubicPatchFuncs()->point(p, uv, b), 0u);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-12) << xml;
    }
    KvBiCubicPatchDestroy(p);
    if (!xml) continue;
    auto attribute = [&](const std::string &name) {
      const size_t at = bytes.find(name + "=\"");
      const size_t end = bytes.find('"', at + name.size() + 2);
      // A missing attribute gives a text that does not occur in the XML, so the ASSERT_NE on the
      // search below stops the test and prints the name.
      return at == std::string::npos ? std::string("(missing ") + name + ")" : bytes.substr(at, end + 1 - at);
    };
    // A basis type and its values must agree: type 99 needs exactly sixteen values, and a type
    // must be present and known.
    const std::string cases[][2] = {
        {attribute("u_basis"), ""},                           // type 99 without its values
        {attribute("u_basis"), "u_basis=\"1 2 3\""},          // 3 values
        {attribute("v_basis_type"), "v_basis_type=\"7\""},    // no such basis
        {attribute("v_basis_type"), ""},                      // missing type
        {attribute("type"), "type=\"8\""},                    // another kind's header
        {attribute("nu"), "nu=\"3\""},                        // not 4 x 4
    };
    for (const auto &c : cases) {
      std::string crafted = bytes;
      const size_t at = crafted.find(c[0]);
      ASSERT_NE(at, std::string::npos) << c[0];
      crafted.replace(at, c[0].size(), c[1]);
      back = _KtKVAObject{};
      KvaRead(crafted, true, &back);
      EXPECT_EQ(back.object, nullptr) << c[1];
      if (back.object) KiKVAObjectDestroy(&back);
    }
  }
  KvBiCubicPatchDestroy(original);
}

// Reads bytes and gives the object of the tag wanted (null, destroyed, otherwise).
void *ReadTagged(const std::string &bytes, bool xml, KtNat32 tag) {
  _KtKVAObject back{};
  KvaRead(bytes, xml, &back);
  // Ownership passes to the caller only when the tag matches.
  if (back.tag == tag) return back.object;
  if (back.object) KiKVAObjectDestroy(&back);
  return nullptr;
}

std::string Edit(std::string bytes, const std::string &from, const std::string &to) {
  const size_t at = bytes.find(from);
  // An expectation rather than an assertion, because ASSERT macros need a function returning void.
  // When the text is absent the bytes come back unchanged.
  EXPECT_NE(at, std::string::npos) << from << "\n" << bytes;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

// An XML attribute of doubles as the archive writes them.
std::string Doubles(const std::string &name, const std::vector<double> &v) {
  std::string out = name + "=\"";
  char buf[64];
  for (double x : v) {
    // Six decimals and a space after each number, the last included: {0, 0.5} becomes "0.000000
    // 0.500000 " between the quotes. The searches and edits below depend on this exact spacing.
    std::snprintf(buf, sizeof buf, "%f ", x);
    out += buf;
  }
  return out + "\"";
}

TEST_F(PatchArchiveTest, TrimmingCurvesComeBackAndCraftedOnesAreRefused) {
  // A quadratic with a single span, that is the Bezier curve over (0, 0), (1, 1) and (2, 0), which
  // makes its values easy to check by hand.
  const KtDouble knots[6] = {0, 0, 0, 1, 1, 1}, pts[6] = {0, 0, 1, 1, 2, 0};
  KtBSplineCurve2d *curve = KvBSplineCurve2dCreate(0, 3, 3, knots, pts);
  const KtDouble t[3] = {0, 0.5, 2}, uv[6] = {0.25, 0, 1, 0.5, 1, 1};
  KtPieceWiseLine2d *line = KvPieceWiseLine2dCreate(3, t, uv);
  ASSERT_NE(curve, nullptr);
  ASSERT_NE(line, nullptr);
  for (bool xml : {false, true}) {
    const std::string c_bytes = KvaWrite(KI_KVA_TAG_BSPLINE_CURVE2D, curve, xml);
    const std::string l_bytes = KvaWrite(KI_KVA_TAG_PIECEWISE_LINE2D, line, xml);
    if (xml) {
      for (const std::string &name : std::vector<std::string>{
               "<BSplineCurve2D", "n=\"3\"", "order=\"3\"", "rational=", Doubles("knots", {0, 0, 0, 1, 1, 1}),
               Doubles("uv_control_points", {0, 0, 1, 1, 1, 1, 2, 0, 1})})  // three a point, weight 1
        EXPECT_NE(c_bytes.find(name), std::string::npos) << name << "\n" << c_bytes;
      for (const std::string &name : std::vector<std::string>{"<PieceWiseLine2D", "npoints=\"3\"",
                                                              Doubles("params", {0, 0.5, 2}), "uv_points=\""})
        EXPECT_NE(l_bytes.find(name), std::string::npos) << name << "\n" << l_bytes;
      EXPECT_EQ(Lint(c_bytes), "") << c_bytes;
      EXPECT_EQ(Lint(l_bytes), "") << l_bytes;
    }
    auto *c = static_cast<KtBSplineCurve2d *>(ReadTagged(c_bytes, xml, KI_KVA_TAG_BSPLINE_CURVE2D));
    ASSERT_NE(c, nullptr);
    // The XML holds a weight of 1 for each point, yet the curve must come back as non-rational.
    EXPECT_EQ(c->rational, 0);
    KtDouble p[2], d[2];
    // At 0.5 the basis is 1/4, 1/2, 1/4, so the second coordinate is 1/2 * 1 = 0.5. The derivative
    // is the last point minus the first, (2, 0).
    KvBSplineCurve2dFuncs()->deriv(c, 0.5, p, d);
    EXPECT_DOUBLE_EQ(p[1], 0.5);
    EXPECT_DOUBLE_EQ(d[0], 2);
    KvBSplineCurve2dDestroy(c);
    auto *l = static_cast<KtPieceWiseLine2d *>(ReadTagged(l_bytes, xml, KI_KVA_TAG_PIECEWISE_LINE2D));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(std::vector<double>(l->uv, l->uv + 6), std::vector<double>(uv, uv + 6));
    KvPieceWiseLine2dDestroy(l);
    if (!xml) continue;
    // Three points of order 3 need six nondecreasing knots; order 4 would exceed the number of
    // points.
    const std::string c_cases[][2] = {
        {Doubles("knots", {0, 0, 0, 1, 1, 1}), ""},                                    // missing
        {Doubles("knots", {0, 0, 0, 1, 1, 1}), Doubles("knots", {0, 0, 1, 0, 1, 1})},  // decreasing
        {Doubles("knots", {0, 0, 0, 1, 1, 1}), Doubles("knots", {0, 0, 0, 1, 1})},     // short
        {"order=\"3\"", "order=\"4\""}};                                               // past the points
    for (const auto &e : c_cases)
      EXPECT_EQ(ReadTagged(Edit(c_bytes, e[0], e[1]), true, KI_KVA_TAG_BSPLINE_CURVE2D), nullptr) << e[1];
    // Parameters must strictly increase, be present and match npoints in number.
    const std::string l_cases[][2] = {
        {Doubles("params", {0, 0.5, 2}), Doubles("params", {0, 2, 2})},  // equal: no segment
        {Doubles("params", {0, 0.5, 2}), ""},
        {"npoints=\"3\"", "npoints=\"4\""}};
    for (const auto &e : l_cases)
      EXPECT_EQ(ReadTagged(Edit(l_bytes, e[0], e[1]), true, KI_KVA_TAG_PIECEWISE_LINE2D), nullptr) << e[1];
  }
  KvBSplineCurve2dDestroy(curve);
  KvPieceWiseLine2dDestroy(line);
}

TEST_F(PatchArchiveTest, PatchMeshesComeBackOverTheirOwnPoints) {
  std::vector<double> g;
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 7; ++i) g.insert(g.end(), {0.5 * i, 0.4 * j, std::sin(i + 0.3 * j)});
  const KtDouble *cr = nullptr;
  KiGetStandardCubicBasis(2, &cr);
  std::vector<double> mine(cr, cr + 16);
  // One changed coefficient makes the basis differ from the standard table, so a reader that put
  // the standard one in its place would give other points.
  mine[5] -= 0.25;
  KtPrim prims[2] = {KiPrimitiveCreateBiCubicMesh(0, 7, 3, 0, 5, 1, 1, g.data()),
                     KiPrimitiveCreateBiLinearMesh(0, 7, 1, 5, 0, g.data())};
  ASSERT_NE(prims[0], nullptr);
  ASSERT_NE(prims[1], nullptr);
  // Only the bicubic mesh gets bases: a standard one in u and the changed one in v, so both ways
  // of storing a basis are used.
  ASSERT_EQ(KiPrimitiveSetBases(prims[0], cr, mine.data()), 0u);
  for (KtPrim p : prims) {
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_DATA, &cell), 0u);
    // The property cell points at the primitive's own mesh pointer. The mesh stays with the
    // primitive, so the test destroys the meshes it reads back but not this one.
    auto *m = *static_cast<KtPatchMesh *const *>(cell.value.ptr);
    for (bool xml : {false, true}) {
      const std::string bytes = KvaWrite(KI_KVA_TAG_PATCH_MESH, m, xml);
      ASSERT_FALSE(bytes.empty());
      if (xml) {
        EXPECT_EQ(Lint(bytes), "") << bytes;
      }
      auto *back = static_cast<KtPatchMesh *>(ReadTagged(bytes, xml, KI_KVA_TAG_PATCH_MESH));
      ASSERT_NE(back, nullptr) << xml;
      EXPECT_EQ(back->patch.nu, m->patch.nu);
      EXPECT_EQ(back->patch.nv, m->patch.nv);
      for (int k = 0; k < 1000; ++k) {
        // Ten values of u, from 0.05 to 0.95, against a hundred of v. For k = 237 the pair is
        // (0.75, 0.345); v climbs to 1.015, so the last few samples lie just past 1.
        const KtDouble uv[2] = {(k % 10 + 0.5) / 10, (k / 10 % 10 + 0.25) / 10 + 0.01 * (k / 100)};
        KtDouble a[3], b[3];
        ASSERT_EQ(KvPatchMeshFuncs()->point(m, uv, a), 0u);
        ASSERT_EQ(KvPatchMeshFuncs()->point(back, uv, b), 0u);
        // Compared exactly and not within a tolerance: both formats must restore the mesh so
        // closely that evaluation gives identical doubles.
        for (int c = 0; c < 3; ++c) ASSERT_EQ(a[c], b[c]) << k << (xml ? " XML" : " binary");
      }
      KvPatchMeshDestroy(back);
      if (!xml) continue;
      // The last two edits insert a character after the opening quote, so they work whatever value
      // the mesh wrote: a closed value of 1 would become 41, and a positive u_max turns negative.
      for (const auto &e : {std::pair<std::string, std::string>{"mesh_nu=\"7\"", ""},  // the old form
                            std::pair<std::string, std::string>{"mesh_nu=\"7\"", "mesh_nu=\"6\""},
                            std::pair<std::string, std::string>{"closed=\"", "closed=\"4"},
                            std::pair<std::string, std::string>{"u_max=\"", "u_max=\"-"}})
        EXPECT_EQ(ReadTagged(Edit(bytes, e.first, e.second), true, KI_KVA_TAG_PATCH_MESH), nullptr) << e.second;
    }
    // Destroyed only after both formats are done, because m is read through it until then.
    KiPrimitiveDestroy(p);
  }
}

}  // namespace
}  // namespace velum_test
