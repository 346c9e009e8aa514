// velum_fuzz_model_seeds DIR: writes the seeds of the primitive target into
// DIR/prim/, made by the real geometry model: a mesh with normals,
// texture coordinates and a material; a grid with edges, coverts and a
// bridged seam; a procedural primitive of the target's test class; a
// reference list of a group and two instances sharing two meshes; a proxy
// and a mesh written through proxies; a surface primitive. Each in the binary and XML archive
// forms and as legacy stream objects in both number orders; the archived
// mesh also embedded as a legacy object, alone and beside its elements;
// the surface's bounds stored as floats by reference (for the repairs
// target too). The stored forms no other seed reaches (a trimmed bilinear
// patch under a facet refinement, triangle strips, a procedural-geometry
// record, a tree, a radiosity refinement) also go to the whole-archive and
// object-stream targets, the radiosity refinement only to the primitive
// target, whose engine has the real radiosity module.
// Every seed starts with the byte the target reads its form and write mode
// from. Run it by hand when a format changes and commit what it writes to
// tests/fuzz/corpus.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "fuzz_model.h"
#include "geometry/model/mesh_fixture.h"
#include "ki/control.h"
#include "ki/shading_material.h"
#include "ki/poly.h"
#include "ki/stream.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/analytic.h"
#include "ki/patches.h"
#include "ki/pipe.h"
#include "ki/surfaces.h"
#include "ki/faceter.h"
#include "ki/geomops.h"
#include "ki/radiosity.h"
#include "seed_files.h"
#include "support/stream_image.h"
#include "system/kit/cells.h"

namespace {

std::filesystem::path g_root;

constexpr KtNat32 kPrimRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;
constexpr KtNat32 kListRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_REFERENCE_LIST;

enum Form : KtNat32 { kBinary = 0, kXml = 1, kStreamNetwork = 2, kStreamMachine = 3 };

bool SetMode(KtNat32 mode) {
  KtData cell{};
  cell.type = KI_TYPE_BITFIELD;
  cell.value.n32 = mode;
  return KiControlSet(KI_CONTROL_GEOMETRY_WRITE_MODE, &cell) == 0;
}

bool Save(const std::string &name, KtNat32 form, KtNat32 mode, const std::string &bytes) {
  std::string seed(1, static_cast<char>(form | mode << 2));
  seed += bytes;
  return velum_fuzz::SaveSeed(g_root, "prim", name, seed.data(), seed.size());
}

// The object as the element of tag in both archive forms, written and
// stored under the write mode given.
bool Archives(const std::string &name, KtNat32 tag, void *object, KtNat32 mode) {
  bool ok = SetMode(mode);
  for (KtNat32 form : {kBinary, kXml}) {
    const std::optional<std::string> bytes = velum_fuzz::ArchiveBytes(tag, object, form);
    ok = ok && bytes && Save(name + (form == kXml ? ".xml" : ".kva"), form, mode, *bytes);
  }
  return SetMode(KI_GEOMETRY_WRITE_ELEMENTS) && ok;
}

// The objects that write puts into a legacy memory stream, in both orders.
bool Streams(const std::string &name, const std::function<bool(_KtStream *)> &write) {
  bool ok = true;
  for (KtNat32 form : {kStreamNetwork, kStreamMachine}) {
    _KtStream *stream = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | (form == kStreamNetwork ? KI_STREAM_NETWORK_ORDER : 0));
    if (!stream) return false;
    ok = ok && write(stream);
    const auto *start = static_cast<const char *>(KvStreamMemoryStart(stream));
    ok = ok && Save(name + (form == kStreamNetwork ? ".net" : ".le"), form, 0, std::string(start, KvStreamLength(stream)));
    KiStreamClose(stream, KI_TRUE);
  }
  return ok;
}

// A write answering a status without a failure bit (a record with no
// stream form of its own) still stored the primitive.
bool Primitive(const std::string &name, KtPrim p) {
  return p && Archives(name, KI_TAG_GEOMETRY_PRIMITIVE, p, KI_GEOMETRY_WRITE_ELEMENTS) &&
         Streams(name, [&](_KtStream *w) { return !KI_FAILED(KiDataObjectWrite(kPrimRef, &p, w)); });
}

// A triangle and a quad sharing a side, with normals, texture coordinates and a material.
KtPrim Mesh(float lift) {
  const KtFloat world[5][3] = {{0, 0, lift}, {2, 0, 0}, {0, 3, 0}, {2.5f, 1, -1}, {1, 4, 0.125f}};
  const KtFloat normal[5][3] = {{0, 0, 1}, {0, 0.6f, 0.8f}, {1, 0, 0}, {0, 1, 0}, {0.8f, 0, 0.6f}};
  const KtFloat uv[5][2] = {{0, 0}, {1, 0}, {0, 1}, {0.25f, 0.75f}, {1, 1}};
  const KtNat32 corners[2] = {3, 4}, indices[7] = {0, 1, 2, 1, 3, 4, 2},
                ids[3] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL, KI_PROP_VERT_TEXTURE};
  const KtData values[3] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, const_cast<KtFloat *>(&world[0][0])),
                            kv_cell_pointer(KI_TYPE_GENERIC_PTR, const_cast<KtFloat *>(&normal[0][0])),
                            kv_cell_pointer(KI_TYPE_GENERIC_PTR, const_cast<KtFloat *>(&uv[0][0]))};
  KtPrim mesh = KiPrimitiveCreateMesh(2, nullptr, corners, indices, 3, ids, values);
  KtMaterial material = KiMaterialCreate();
  const KtFloat red[3] = {0.8f, 0.1f, 0.05f};
  const bool ok = mesh && material && KiMaterialSetColour(material, red) == 0 && KiPrimitiveSetMaterial(mesh, material) == 0;
  if (material) KiMaterialDestroy(material);  // the primitive holds its own use
  if (!ok && mesh) KiPrimitiveDestroy(mesh);
  return ok ? mesh : nullptr;
}

bool Meshes() {
  KtPrim mesh = Mesh(0);
  bool ok = Primitive("mesh", mesh);
  for (KtNat32 mode : {KI_GEOMETRY_WRITE_EMBEDDED, KI_GEOMETRY_WRITE_EMBEDDED | KI_GEOMETRY_WRITE_ELEMENTS})
    ok = ok && Archives("mesh_mode" + std::to_string(mode), KI_TAG_GEOMETRY_PRIMITIVE, mesh, mode);
  if (mesh) KiPrimitiveDestroy(mesh);
  // Edges with their polygons and next edges, a covert pair across the seam.
  velum_test::GridMesh grid = velum_test::MakeGrid(velum_test::GridContents());
  ok = ok && grid.prim && KiPrimitiveSetFlags(grid.prim, KiPrimitiveGetFlags(grid.prim) | KI_PRIM_FLAG_EDGES) == 0;
  if (ok) {
    velum_test::SetLinks(grid.prim, grid.verts[2], 1029, grid.verts[6]);
    velum_test::SetLinks(grid.prim, grid.verts[6], 1029, grid.verts[2]);
  }
  ok = ok && Primitive("grid_edges", grid.prim);
  if (grid.prim) KiPrimitiveDestroy(grid.prim);
  return ok;
}

bool Procedural() {
  KtPrim p = KiPrimitiveCreateProcedural(velum_fuzz::NumberClass(), new KtNat32(4242));
  const bool ok = Primitive("procedural", p);
  if (p) KiPrimitiveDestroy(p);
  return ok;
}

// A group and two instances over the same two meshes, as one list.
bool ReferenceList() {
  KtPrim a = Mesh(0), b = Mesh(1);
  KtPrim both[] = {a, b}, reversed[] = {b, a};
  KtPrimRef members = KiPrimitiveListCreate(2, both), back = KiPrimitiveListCreate(2, reversed);
  KtPrim composites[] = {KiPrimitiveCreateGroup(members), KiPrimitiveCreateInstance(members),
                         KiPrimitiveCreateInstance(back)};
  KtPrimRef scene = KiPrimitiveListCreate(3, composites);
  bool ok = a && b && scene;
  for (KtNat32 mode : {KI_GEOMETRY_WRITE_ELEMENTS, KI_GEOMETRY_WRITE_EMBEDDED})
    ok = ok && Archives("list_mode" + std::to_string(mode), KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE, scene, mode);
  ok = ok && Streams("list", [&](_KtStream *w) { return KiDataObjectWrite(kListRef, &scene, w) == 0; });
  // The group and an instance as two top-level objects: the second refers back to what the first wrote.
  ok = ok && Streams("group_then_instance", [&](_KtStream *w) {
         return KiDataObjectWrite(kPrimRef, &composites[0], w) == 0 && KiDataObjectWrite(kPrimRef, &composites[1], w) == 0;
       });
  for (KtPrimRef l : {scene, members, back})
    if (l) KiPrimitiveReferenceDestroy(l, 0);
  for (KtPrim p : composites)
    if (p) KiPrimitiveDestroy(p);
  for (KtPrim p : both)
    if (p) KiPrimitiveDestroy(p);
  return ok;
}

// A proxy written as it is, and a mesh and a procedural written through proxies (deferred).
bool Proxies() {
  KtPrim proxy = KvPrimitiveCreateProxy(Mesh(0));
  bool ok = Primitive("proxy", proxy);
  if (proxy) KiPrimitiveDestroy(proxy);
  KtPrim mesh = Mesh(0), procedural = KiPrimitiveCreateProcedural(velum_fuzz::NumberClass(), new KtNat32(7));
  ok = ok && Archives("mesh_deferred", KI_TAG_GEOMETRY_PRIMITIVE, mesh, KI_GEOMETRY_WRITE_DEFERRED) &&
       Archives("procedural_deferred_embedded", KI_TAG_GEOMETRY_PRIMITIVE, procedural,
                KI_GEOMETRY_WRITE_DEFERRED | KI_GEOMETRY_WRITE_EMBEDDED);
  for (KtPrim p : {mesh, procedural})
    if (p) KiPrimitiveDestroy(p);
  return ok;
}

// A surface primitive of the target's surface class with discontinuities in u and v.
bool Surfaces() {
  const KtDouble shape[3] = {1.5, -2.0, 0.25};
  KtPrim p = KiPrimitiveCreateSurface(velum_fuzz::SurfaceClass(), velum_fuzz::SurfaceCell(3, shape));
  if (!p) return false;
  const KtDouble box[4] = {0, 1, 0, 2};
  KtData cell = kv_cell_pointer(KI_TYPE_DOUBLE_PTR, const_cast<KtDouble *>(box));
  bool ok = KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_UV_BOUND, &cell) == 0 &&
            KiPrimitiveSetSurfaceFlags(p, KI_SURF_FLAG_REVERSED | 0x3000u, ~0u) == 0;
  for (KtNat32 ids : {0u, 1u}) {
    const KtNat32 count_id = ids ? KI_PROP_PRIM_SURF_NUM_V_DISC : KI_PROP_PRIM_SURF_NUM_U_DISC;
    const KtNat32 array_id = ids ? KI_PROP_PRIM_SURF_V_DISC : KI_PROP_PRIM_SURF_U_DISC;
    KtNat32 n = 2 - ids;
    auto *values = static_cast<KtDouble *>(KiAllocate(2 * sizeof(KtDouble)));
    values[0] = 0.5, values[1] = 0.75;
    KtData count = kv_cell_pointer(KI_TYPE_NAT32_PTR, &n), array = kv_cell_pointer(KI_TYPE_DOUBLE_PTR, &values);
    ok = ok && KiPrimitiveSetProperty(p, count_id, &count) == 0 && KiPrimitiveSetProperty(p, array_id, &array) == 0;
  }
  ok = ok && Primitive("surface", p);
  KiPrimitiveDestroy(p);
  return ok;
}

// The surface primitive in network order with its bounds (six floats, read
// as one array of plain values) stored as an array of three floats by
// reference, each its reference word and body in the six floats' bytes:
// the reader refuses it before making an element. For the primitive
// target and, behind its order and repair bytes, the repairs target.
bool BoundsByReference() {
  const KtDouble shape[3] = {1.5, -2.0, 0.25};
  KtPrim p = KiPrimitiveCreateSurface(velum_fuzz::SurfaceClass(), velum_fuzz::SurfaceCell(3, shape));
  if (!p) return false;
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  const bool written = w && KiDataObjectWrite(kPrimRef, &p, w) == 0;
  KiPrimitiveDestroy(p);
  if (!written) {
    if (w) KiStreamClose(w, KI_TRUE);
    return false;
  }
  velum_test::StreamImage im = velum_test::StreamImage::Of(w);
  const size_t length = KvStreamLength(w);
  KiStreamClose(w, KI_TRUE);
  im.stored.resize(length);  // without the permutation's bytes
  size_t found = 0;
  for (size_t at = im.body; at + 40 <= im.stored.size(); at += 4) {
    if (im.Word(at) != KI_DATA_OBJECT_ARRAY || im.Word(at + 4) != 32 || im.Word(at + 8) != KI_DATA_OBJECT_FLOAT ||
        im.Word(at + 12) != 6)
      continue;
    const KtNat32 values[3] = {im.Word(at + 16), im.Word(at + 20), im.Word(at + 24)};
    im.SetWord(at + 8, KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_FLOAT);
    im.SetWord(at + 12, 3);
    for (int i = 0; i < 3; ++i) {
      im.SetWord(at + 16 + 8 * i, KI_DATA_OBJECT_REF_UNSHARED);
      im.SetWord(at + 20 + 8 * i, values[i]);
    }
    im.FixChecksum(at, at + 40);
    ++found;
  }
  if (found != 1) return false;
  const std::string bytes(im.stored.begin(), im.stored.end());
  const std::string repairs = std::string("\x01\x00", 2) + bytes;
  return Save("surface_bounds_by_reference.net", kStreamNetwork, 0, bytes) &&
         velum_fuzz::SaveSeed(g_root, "session_repairs", "surface_bounds_by_reference.net", repairs.data(), repairs.size());
}

// Analytic primitives: a flipped torus (its record's w reversed) and a
// cone beyond its apex, through the implicit-geometry module's elements.
bool Analytic() {
  const KtDouble centre[3] = {1, -2, 0.5}, axis[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3}, top[3] = {1, -2, 2.5};
  const std::pair<const char *, KtPrim> made[] = {{"analytic_torus", KiPrimitiveCreateTorus(centre, axis, -0.5, 3)},
                                                  {"analytic_cone", KiPrimitiveCreateCone(centre, top, 2, 1)}};
  bool ok = true;
  for (const auto &[name, p] : made) {
    ok = ok && p && Primitive(name, p);
    if (p) KiPrimitiveDestroy(p);
  }
  return ok;
}

// The forms the other seeds leave out: the remaining analytic classes (a
// sectioned cylinder among them), open lines alone and in a set, and a
// pipe over a line.
bool OtherForms() {
  const KtDouble base[3] = {0.5, -1, 2}, top[3] = {0.5, -1, 4}, axis[3] = {0, 0.6, 0.8}, on[3] = {1.5, -1, 3};
  KtPrim cylinder = KiPrimitiveCreateCylinder(base, top, 0.75);
  if (cylinder && KI_FAILED(KiPrimitiveSectionCylinder(cylinder, on, 120))) return false;
  const KtFloat points[4][3] = {{0, 0, 0}, {1, 0.5f, 0}, {2, 0, 1}, {3, 1, 1}};
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD}, corners[2] = {2, 3}, indices[5] = {0, 1, 1, 2, 3};
  const KtData values[1] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, const_cast<KtFloat *>(&points[0][0]))};
  KtPrim line = KiPrimitiveCreatePolyLine(4, 1, ids, values);
  const std::pair<const char *, KtPrim> made[] = {
      {"analytic_sphere", KiPrimitiveCreateSphere(base, 1.25)},
      {"analytic_cylinder_section", cylinder},
      {"analytic_disk", KiPrimitiveCreateDisk(base, axis, 0.25, 1)},
      {"analytic_paraboloid", KiPrimitiveCreateParaboloid(base, top, 1, 0.5)},
      {"analytic_helix", KiPrimitiveCreateHelix(base, axis, 0.1, 1, 2.5)},
      {"poly_line", line},
      {"poly_line_set", KiPrimitiveCreatePolyLineSet(2, corners, indices, 1, ids, values)},
      {"pipe", line ? KiPrimitiveCreatePipeFromMesh(line) : nullptr}};
  bool ok = true;
  for (const auto &[name, p] : made) ok = ok && p && Primitive(name, p);
  for (auto at = std::rbegin(made); at != std::rend(made); ++at)  // the pipe before its line
    if (at->second) KiPrimitiveDestroy(at->second);
  return ok;
}

// Surface curves of the target's class in their stream form, in both
// orders: one plain, one closed and linear with three discontinuities.
bool SurfaceCurves() {
  const KtDouble discs[3] = {0.25, 0.5, 0.75};
  KtSurfaceCurve *plain = KvSurfCurveCreate(velum_fuzz::CurveClass(), new velum_fuzz::CurveLine{{0, 0, 1, 0.5}},
                                            nullptr, 0, 1, 0, 0, 0, nullptr);
  KtSurfaceCurve *cut = KvSurfCurveCreate(velum_fuzz::CurveClass(), new velum_fuzz::CurveLine{{1, 1, -1, 2}}, nullptr,
                                          0, 1, 1, 1, 3, discs);
  bool ok = plain && cut;
  for (KtNat32 order : {0u, KtNat32(KI_STREAM_NETWORK_ORDER)}) {
    _KtStream *stream = ok ? KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | order) : nullptr;
    ok = stream && KvSurfCurveWrite(plain, stream) == 0 && KvSurfCurveWrite(cut, stream) == 0;
    if (stream) {
      std::string seed(1, static_cast<char>(order ? 1 : 0));
      seed += std::string(static_cast<const char *>(KvStreamMemoryStart(stream)), KvStreamLength(stream));
      ok = ok && velum_fuzz::SaveSeed(g_root, "surf_curve", order ? "two_curves.net" : "two_curves.le", seed.data(),
                                      seed.size());
      KiStreamClose(stream, KI_TRUE);
    }
  }
  if (plain) KvSurfCurveDestroy(plain);
  if (cut) KvSurfCurveDestroy(cut);
  return ok;
}

// A stored object in the object stream (first byte: bit, bit | 1 for network order) and in both archive forms.
bool Seeds(void *c, KtStatus (*write)(void *, void *), KtNat32 tag, int bit, const std::string &name) {
  bool ok = c != nullptr;
  for (KtNat32 order : {0u, KtNat32(KI_STREAM_NETWORK_ORDER)}) {
    _KtStream *stream = ok ? KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | order) : nullptr;
    ok = stream && write(c, stream) == 0;
    if (stream) {
      std::string seed(1, static_cast<char>(order ? bit | 1 : bit));
      seed += std::string(static_cast<const char *>(KvStreamMemoryStart(stream)), KvStreamLength(stream));
      ok = ok && velum_fuzz::SaveSeed(g_root, "patch", name + (order ? ".net" : ".le"), seed.data(), seed.size());
      KiStreamClose(stream, KI_TRUE);
    }
  }
  for (KtNat32 form : {KI_KVA_FORM_BINARY, KI_KVA_FORM_TEXT}) {
    KcDataSource *source = ok ? KvKVACreateDataSourceMemory(form) : nullptr;
    _KtKVAObject record{tag, c};
    ok = source && KvKVAWrite(source, &record, 0) == 0;
    if (source) {
      void *data = nullptr;
      const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &data);
      std::string seed(1, static_cast<char>(form == KI_KVA_FORM_TEXT ? 6 : 2));
      seed += std::string(static_cast<const char *>(data), length);
      ok = ok && velum_fuzz::SaveSeed(g_root, "patch", name + (form == KI_KVA_FORM_TEXT ? ".xml" : ".kva"),
                                      seed.data(), seed.size());
      KvKVADestroyDataSource(source);
    }
  }
  return ok;
}

// A rational B-spline patch (quadratic over a double knot by linear).
bool Patches() {
  const KtDouble uk[7] = {0, 0, 0, 0.5, 1, 1, 1}, vk[4] = {-1, -1, 3, 3};
  auto copy = [](const KtDouble *v, size_t n) {
    auto *c = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
    if (c) std::memcpy(c, v, n * sizeof(KtDouble));
    return c;
  };
  KtDouble points[32];
  for (int n = 0; n < 8; ++n) {
    const int i = n % 4, j = n / 4;
    const double w = i == 2 ? 0.5 : 1.0;
    const KtDouble q[4] = {w * i, w * (j - 0.5 * i), w * (i * j + 0.25), w};
    std::memcpy(points + 4 * n, q, sizeof q);
  }
  KtBSplinePatch *p =
      KvBSplinePatchCreate(KI_PATCH_RATIONAL, 4, 3, copy(uk, 7), 2, 2, copy(vk, 4), copy(points, 32));
  const bool ok = Seeds(p, KvBSplinePatchFuncs()->write, KI_KVA_TAG_BSPLINE_PATCH, 0, "bspline");
  if (p) KvBSplinePatchDestroy(p);
  return ok;
}

// A bicubic patch under a caller's u basis and the Hermite v basis.
bool BiCubicPatches() {
  KtDouble points[48];
  for (int n = 0; n < 16; ++n) {
    const KtDouble q[3] = {0.5 * (n % 4), 0.25 * (n / 4), 0.3 * (n * 7 % 5)};
    std::memcpy(points + 3 * n, q, sizeof q);
  }
  auto *mesh = static_cast<KtDouble *>(KiAllocate(sizeof points));
  if (mesh) std::memcpy(mesh, points, sizeof points);
  const KtDouble *hermite = nullptr, *cr = nullptr;
  KvGetCubicBasis(3, &hermite);
  KvGetCubicBasis(2, &cr);
  KtDouble mine[16];
  std::memcpy(mine, cr, sizeof mine);
  KtBiCubicPatch *p = mesh ? KvBiCubicPatchCreate(0, mine, hermite, mesh) : nullptr;
  const bool ok = Seeds(p, KvBiCubicPatchFuncs()->write, KI_KVA_TAG_BICUBIC_PATCH, 8, "bicubic");
  if (p) KvBiCubicPatchDestroy(p);
  return ok;
}

// A piece-wise line with a corner.
bool PieceWiseLines() {
  const KtDouble t[4] = {0, 1, 2.5, 3}, uv[8] = {0, 0, 1, 0, 1, 1, 0.5, 1};
  KtPieceWiseLine2d *c = KvPieceWiseLine2dCreate(4, t, uv);
  const bool ok = Seeds(c, KvPieceWiseLine2dFuncs()->write, KI_KVA_TAG_PIECEWISE_LINE2D, 16, "line");
  if (c) KvPieceWiseLine2dDestroy(c);
  return ok;
}

// The rational quadratic circle of nine points over double knots.
bool BSplineCurves() {
  const KtDouble w = 0.70710678118654752440;
  const KtDouble knots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
  const KtDouble points[27] = {1, 0, 1, w, w, w, 0, 1, 1, -w, w, w, -1, 0, 1, -w, -w, w, 0, -1, 1, w, -w, w, 1, 0, 1};
  KtBSplineCurve2d *c = KvBSplineCurve2dCreate(1, 9, 3, knots, points);
  const bool ok = Seeds(c, KvBSplineCurve2dFuncs()->write, KI_KVA_TAG_BSPLINE_CURVE2D, 32, "bspline2d");
  if (c) KvBSplineCurve2dDestroy(c);
  return ok;
}

// A closed bicubic mesh under a caller's basis, and an open bilinear one.
bool PatchMeshes() {
  KtDouble points[3 * 7 * 5];
  for (int n = 0; n < 35; ++n) {
    const KtDouble q[3] = {0.5 * (n % 7), 0.25 * (n / 7), 0.3 * (n * 3 % 5)};
    std::memcpy(points + 3 * n, q, sizeof q);
  }
  const KtDouble *cr = nullptr;
  KvGetCubicBasis(2, &cr);
  KtDouble mine[16];
  std::memcpy(mine, cr, sizeof mine);
  mine[3] = 0.75;
  KtPrim bicubic = KiPrimitiveCreateBiCubicMesh(0, 7, 1, 1, 5, 1, 0, points);
  KtPrim bilinear = KiPrimitiveCreateBiLinearMesh(0, 7, 0, 5, 0, points);
  bool ok = bicubic && bilinear && KiPrimitiveSetBases(bicubic, mine, cr) == 0;
  const char *names[2] = {"bicubic_mesh", "bilinear_mesh"};
  KtPrim prims[2] = {bicubic, bilinear};
  for (int k = 0; k < 2 && ok; ++k) {
    KtData cell{};
    ok = KiPrimitiveGetProperty(prims[k], KI_PROP_PRIM_SURF_DATA, &cell) == 0 && cell.value.ptr;
    ok = ok && Seeds(*static_cast<void *const *>(cell.value.ptr), KvPatchMeshFuncs()->write, KI_KVA_TAG_PATCH_MESH,
                     64, names[k]);
  }
  for (KtPrim p : prims)
    if (p) KiPrimitiveDestroy(p);
  return ok;
}

// A primitive for the whole-archive and object-stream targets as well: the
// binary and XML archives holding it as their element and a network-order
// stream of it, with no form byte, beside its four primitive-target seeds.
bool EveryReader(const std::string &name, KtPrim p, bool archives = true) {
  bool ok = Primitive(name, p);
  for (KtNat32 form : {kBinary, kXml}) {
    if (!archives) break;
    const std::optional<std::string> bytes = velum_fuzz::ArchiveBytes(KI_TAG_GEOMETRY_PRIMITIVE, p, form);
    ok = ok && bytes &&
         velum_fuzz::SaveSeed(g_root, form == kXml ? "xml" : "binary", name + (form == kXml ? ".xml" : ".kva"),
                              bytes->data(), bytes->size());
  }
  _KtStream *stream = ok ? KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER) : nullptr;
  ok = stream && !KI_FAILED(KiDataObjectWrite(kPrimRef, &p, stream)) &&
       velum_fuzz::SaveSeed(g_root, "stream", name + ".net", KvStreamMemoryStart(stream), KvStreamLength(stream));
  if (stream) KiStreamClose(stream, KI_TRUE);
  return ok;
}

// The stored forms no other seed holds: a bilinear patch trimmed by one
// loop (its face, loop, edges and vertices, their surface curves over
// piece-wise lines) under a facet refinement of its own, and a mesh
// covered by triangle strips.
bool TrimmedPatchAndStrips() {
  const KtDouble corners[12] = {0, 0, 0, 2, 0, 0.5, 0, 3, 0.25, 2, 3, 1};
  KtPrim patch = KiPrimitiveCreateBiLinearPatch(0, corners);
  const KtInt32 loop[1] = {4};
  const KtDouble uv[8] = {0.25, 0.25, 0.75, 0.25, 0.75, 0.75, 0.25, 0.75};
  KtFacetRefinement *r = KiFacetRefinementCreate();
  KtData flatness = kv_cell_double(0.125), level = kv_cell_nat32(3);
  bool ok = patch && r && KiPrimitiveLinearTrimming(patch, 1, loop, uv) == 0 &&
            KiFacetRefinementSetCriterion(r, 0, &flatness) == 0 && KiFacetRefinementSetCriterion(r, 8, &level) == 0 &&
            KiPrimitiveSetFacetRefinement(patch, r) == 0;
  if (r) KiFacetRefinementDestroy(r);  // the patch holds its own use
  ok = ok && EveryReader("bilinear_trimmed_refined", patch);
  if (patch) KiPrimitiveDestroy(patch);
  KtPrim mesh = Mesh(0);
  ok = ok && mesh && KiPrimitiveTriMesh(mesh) == 0 && EveryReader("mesh_strips", mesh);
  if (mesh) KiPrimitiveDestroy(mesh);
  return ok;
}

// A primitive of the procedural-geometry class, whose record has no data
// of its own in either form.
bool ProceduralGeometry() {
  KtProceduralClass *c = KvProceduralClassFind("Procedural Geometry Class");
  KtPrim p = c ? KiPrimitiveCreateProcedural(c, nullptr) : nullptr;
  const bool ok = p && EveryReader("procedural_geometry", p);
  if (p) KiPrimitiveDestroy(p);
  return ok;
}

// A mesh holding a radiosity refinement of its own (property 300), for the
// primitive target, whose engine has the real radiosity module.
bool RadiosityRefinement() {
  KtPrim mesh = Mesh(0);
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  bool ok = mesh && r && KiPrimitiveSetRadiosityRefinement(mesh, r) == 0;
  if (r) KiRadiosityRefinementDestroy(r);  // the primitive holds its own
  ok = ok && Primitive("mesh_radiosity_refinement", mesh);
  if (mesh) KiPrimitiveDestroy(mesh);
  return ok;
}

// A tree primitive of a built-in type, its "Tree" element written from the
// element's attribute and child tables (the tree maker would need the type's
// picture): read back, it is stored in every form.
constexpr char kTreeArchive[] = R"(<?xml version='1.0'?>

<!DOCTYPE KVARoot SYSTEM "kva8_0r.dtd">

<Prim
   prim_flags="131087"
   props="261 267 295 296 325 514 769 770 771 776 1025 1026 ">
   <PrimProps>
      <Null
         tag="131073">
      </Null>
      <KtFloatArray>
<![CDATA[
-1.000000 -1.000000 0.000000 1.000000 1.000000 4.000000 
]]>
      </KtFloatArray>
      <ProcClass
         name="KV:PROCEDURAL_SIMPLE_TREE">
         <Tree
            scale="2.000000"
            theta="30.000000"
            position="1.000000 -2.000000 0.500000"
            type="birch">
            <KtBounds>
<![CDATA[
-1.000000 -1.000000 0.000000 1.000000 1.000000 4.000000 
]]>
            </KtBounds>
         </Tree>
      </ProcClass>
      <NoProp>
      </NoProp>
      <KtNat32>
<![CDATA[
3
]]>
      </KtNat32>
   </PrimProps>
</Prim>
)";

bool Tree() {
  KcDataSource *source = velum_fuzz::ArchiveInput(reinterpret_cast<const uint8_t *>(kTreeArchive),
                                                  sizeof kTreeArchive - 1, KI_KVA_FORM_TEXT);
  _KtKVAObject record{};
  if (source) KvKVARead(source, &record);
  if (source) KvKVADataSourceRelease(source);
  auto *p = record.tag == KI_TAG_GEOMETRY_PRIMITIVE ? static_cast<KtPrim>(record.object) : nullptr;
  const bool ok = p && EveryReader("tree_stored", p);
  if (record.object) KiKVAObjectDestroy(&record);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  velum_fuzz::ModelUp();
  const bool ok = Meshes() && Procedural() && ReferenceList() && Proxies() && Surfaces() && BoundsByReference() && Analytic() && OtherForms() && SurfaceCurves() &&
                  Patches() && BiCubicPatches() && PieceWiseLines() && BSplineCurves() && PatchMeshes() &&
                  TrimmedPatchAndStrips() && ProceduralGeometry() &&
                  RadiosityRefinement() && Tree();
  velum_fuzz::EngineDown();
  if (!ok) std::fprintf(stderr, "velum_fuzz_model_seeds: a seed could not be made\n");
  return ok ? 0 : 1;
}
