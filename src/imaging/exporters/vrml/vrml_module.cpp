/*
** The VRML writer (module 67, "kivrml", internal prefix kv_vr_): writes
** the polygons and meshes of the current scene as a VRML 1.0 file (per
** vertex colours from the engine's own shading, a camera from the current
** view, optional normals and image textures) or a VRML 2.0 file (the
** geometry, with normals and texture coordinates in the 2.0 forms, and the
** caller's hooks for the rest). Numbers are formatted in the C locale, so
** "point fix" has nothing left to fix. Corners are numbered by a hash map
** keyed by the vertex itself, so the lookup is linear in the mesh and no
** set of positions can make it divide by zero or miss a vertex. A texture
** name goes out quoted as VRML 1.0 reads it (a `"` escaped, a backslash as
** itself); a name with a control character or a last backslash is refused.
** One run at a time on the caller's thread; the record is process-wide
** and unlocked.
*/
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "imaging/exporters/text/export_text.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_material.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_ids.h"
#include "ki/shading_vertex.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "ki/vrml.h"
#include "ki/vrml_ids.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"



namespace {

using KvVrColourFilter = void (*)(const KtFloat *, KtFloat *);
using KvVrHeaderHook = void (*)(FILE *);
using KvVrShapeHook = void (*)(FILE *, KtPrim);

// The module's one record. Controls and callback slots fill it, and the writing code reads it
// through vars(). A run goes from kv_vr_exec to the file head, then primitive by primitive to the
// node writers, which build strings and pass them to out(). The record owns line_buffer and
// texture_prefix, which vr_entry_terminate frees; the stream and the hooks stay the caller's.
struct KtVRMLOutputVars {
  FILE *output = nullptr;
  char *line_buffer = nullptr;
  KtNat32 line_buffer_size = 1024;
  KvVrColourFilter colour_filter = nullptr;
  KvVrHeaderHook header_hook = nullptr;
  KvVrShapeHook shape_hook = nullptr;
  // Points at a word outside the record, fetched by vr_entry_update. It may be null, so both
  // places that use it test it first.
  KtNat32 *status_word = nullptr;
  KtBoolean normals = KI_FALSE;
  KtBoolean camera = KI_TRUE;
  KtBoolean textures = KI_FALSE;
  KtBoolean unknown_ordering = KI_FALSE;
  KtBoolean point_fix = KI_FALSE;
  // Text is written for 1 and 2; with another value a run writes nothing.
  KtEnum version = 1;
  char *texture_prefix = nullptr;
  char decimal = '.';
  KtBoolean stubs_bound = KI_FALSE;
};

KtVRMLOutputVars *kv_vr_global_vars = nullptr;
constexpr KtNat32 kBuildTime = KI_VRML_BUILD_TIME;

void *record() noexcept { return kv_vr_global_vars; }

// The copy is made before the old prefix is freed. A failed allocation therefore keeps the old
// prefix, and a caller may pass back the very pointer that get_prefix answered. Null and empty
// text both store null, which means no prefix.
KtStatus set_prefix(void *r, const KtData *cell) noexcept {
  auto *v = static_cast<KtVRMLOutputVars *>(r);
  const char *text = cell->value.str;
  char *copy = nullptr;
  if (text && *text) {
    const size_t n = std::strlen(text) + 1;
    copy = static_cast<char *>(KiAllocate(n));
    if (!copy) return KI_STATUS_VRML_NO_MEMORY;
    std::memcpy(copy, text, n);
  }
  KiDeallocate(v->texture_prefix);
  v->texture_prefix = copy;
  return KI_STATUS_OK;
}
// Answers the record's own pointer, not a copy, so it goes stale at the next set_prefix or at
// terminate.
KtStatus get_prefix(const void *r, KtData *cell) noexcept {
  *cell = kv_cell_pointer(KI_TYPE_STRING, static_cast<const KtVRMLOutputVars *>(r)->texture_prefix);
  return KI_STATUS_OK;
}
// A size of zero gets the same answer as a failed allocation. In both cases the old buffer and its
// size stay, so the two fields keep matching each other.
KtStatus set_buffer_size(void *r, const KtData *cell) noexcept {
  auto *v = static_cast<KtVRMLOutputVars *>(r);
  char *b = cell->value.n32 ? static_cast<char *>(KiAllocate(cell->value.n32)) : nullptr;
  if (!b) return KI_STATUS_VRML_NO_MEMORY;
  KiDeallocate(v->line_buffer);
  v->line_buffer = b;
  v->line_buffer_size = cell->value.n32;
  return KI_STATUS_OK;
}

const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_VRML_FILE, KI_TYPE_GENERIC_PTR, KtVRMLOutputVars, output),
    KV_CONTROL_FIELD(KI_CONTROL_VRML_NORMALS, KI_TYPE_BOOLEAN, KtVRMLOutputVars, normals),
    KV_CONTROL_FIELD(KI_CONTROL_VRML_CAMERA, KI_TYPE_BOOLEAN, KtVRMLOutputVars, camera),
    KV_CONTROL_FIELD(KI_CONTROL_VRML_POINT_FIX, KI_TYPE_BOOLEAN, KtVRMLOutputVars, point_fix),
    KV_CONTROL_FIELD(KI_CONTROL_VRML_TEXTURES, KI_TYPE_BOOLEAN, KtVRMLOutputVars, textures),
    kv_control_document(KV_CONTROL_RULES(KI_CONTROL_VRML_TEXTURE_PREFIX, KI_TYPE_STRING, get_prefix, set_prefix)),
    KV_CONTROL_FIELD(KI_CONTROL_VRML_UNKNOWN_ORDERING, KI_TYPE_BOOLEAN, KtVRMLOutputVars, unknown_ordering),
    KV_CONTROL_RULE_SET(KI_CONTROL_VRML_BUFFER_SIZE, KI_TYPE_NAT32, KtVRMLOutputVars, line_buffer_size, set_buffer_size),
    KV_CONTROL_FIELD(KI_CONTROL_VRML_VERSION, KI_TYPE_ENUM, KtVRMLOutputVars, version),
};
const KvControlTable kControlTable = {.rows = kControls, .record = record, .unknown = KI_STATUS_VRML_UNKNOWN_CONTROL,
                                      .read_only = KI_STATUS_VRML_UNKNOWN_CONTROL};
KtStatus vr_entry_control_set(KtNat32 id, KtData *cell) noexcept { return kv_control_set_answer(kControlTable, id, cell); }
KtStatus vr_entry_control_get(KtNat32 id, KtData *cell) noexcept { return kv_control_get_answer(kControlTable, id, cell); }

const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALLBACK_VRML_COLOUR, KtVRMLOutputVars, colour_filter),
    KV_SLOT(KI_CALLBACK_VRML_HEADER, KtVRMLOutputVars, header_hook),
    KV_SLOT(KI_CALLBACK_VRML_SHAPE, KtVRMLOutputVars, shape_hook),
};
const KvCallBackTable kCallBacks = {.slots = kSlots, .record = record};
KtStatus vr_entry_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer_strict(kCallBacks, mode, id, cell);
}

namespace vm {
// Bytecode sees the entry's values only: no function it answers reaches a guest.
KtStatus KiEntryVRMLOutput(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(::KiEntryVRMLOutput, query, answer);
}
}  // namespace vm
const KvFunctionRow kFunctions[] = {
    KV_BYTECODE_ONLY(KiEntryVRMLOutput, vm::KiEntryVRMLOutput, kCall),
};

// ---- text ----

KtVRMLOutputVars &vars() noexcept { return *kv_vr_global_vars; }
KtStatus out(const std::string &t) noexcept { return kv_ex_output(vars().output, t.c_str()); }

// Values four to a line, each followed by ", ".
struct Values {
  std::string text;
  int on_line = 0;
  void add(const std::string &value) {
    // Tabs open a line when its first value arrives, so no empty line is started after a full one.
    // Five values give one line of four and one line of one.
    if (!on_line) text += "\t\t\t\t";
    text += value + ", ";
    if (++on_line == 4) text += "\n", on_line = 0;
  }
  std::string finish() {
    // A full last line already has its line end from add, so one is added here just for a
    // part-filled line.
    if (on_line) text += "\n";
    // Moves the text out, so finish is called once, after the last add.
    return std::move(text);
  }
};
std::string triple(const KtFloat *f) {
  std::string s;
  // Five significant digits: 0.1234567 goes out as 0.12346 and 1234567 as 1.2346e+06.
  kv_ex_append(s, "%.5g %.5g %.5g", double(f[0]), double(f[1]), double(f[2]));
  return s;
}
std::string single(KtFloat f) {
  std::string s;
  kv_ex_append(s, "%.5g", double(f));
  return s;
}

// ---- the scene walk ----

void *load_pointer(const unsigned char *field) noexcept {
  void *p;
  std::memcpy(&p, field, sizeof p);
  return p;
}

// A primitive's vertex and polygon lists seen through byte offsets, since the layout depends on
// the primitive's contents. A negative offset means the property is absent, and a null vfirst or
// pfirst means there is no list; the writers test these before they add an offset to an address.
struct Shape {
  KtPrim prim;
  KtContents contents;
  KtInt32 world, next, normal, texture, poly_next, poly_vrefs;
  unsigned char *vfirst, *pfirst;
  // Walks a ring or a null-ended list alike, stopping at null or back at the first vertex. Without
  // a next offset just the first vertex is visited. The visiting order is also the numbering used
  // by the index lists, so each node writer has to go through this walk.
  template <class F> void each_vertex(F f) const {
    for (unsigned char *v = vfirst; v;) {
      f(v);
      v = next < 0 ? nullptr : static_cast<unsigned char *>(load_pointer(v + next));
      if (v == vfirst) break;
    }
  }
  template <class F> void each_poly(F f) const {
    for (unsigned char *p = pfirst; p;) {
      f(p);
      p = poly_next < 0 ? nullptr : static_cast<unsigned char *>(load_pointer(p + poly_next));
      if (p == pfirst) break;
    }
  }
  template <class F> void each_corner(unsigned char *poly, F f) const {
    if (poly_vrefs < 0) return;
    // The polygon holds a reference whose next is the first corner. With a ring A, B, C held at C,
    // the walk gives A, B, C; starting at the held one would give C, A, B.
    auto held = static_cast<KtVref>(load_pointer(poly + poly_vrefs));
    KtVref first = held ? held->next : nullptr;
    for (KtVref r = first; r; r = r->next) {
      f(r->vertex);
      if (r->next == first) break;
    }
  }
};

// KiPrimitiveGetProperty answers the address of the field, so the pointer inside it takes one more
// load. The offset test comes first, so a property that the primitive does not carry gives null
// without being asked for.
void *prim_pointer(KtPrim prim, KtNat32 id) noexcept {
  if (KiContentsFindOffset(KiPrimitiveGetContents(prim), id) < 0) return nullptr;
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(prim, id, &cell)) || !cell.value.ptr) return nullptr;
  return load_pointer(static_cast<const unsigned char *>(cell.value.ptr));
}

Shape shape_of(KtPrim p) noexcept {
  KtContents c = KiPrimitiveGetContents(p);
  return Shape{p, c, KiContentsFindOffset(c, KI_PROP_VERT_WORLD), KiContentsFindOffset(c, KI_PROP_VERT_NEXT),
               KiContentsFindOffset(c, KI_PROP_VERT_NORMAL), KiContentsFindOffset(c, KI_PROP_VERT_TEXTURE),
               KiContentsFindOffset(c, KI_PROP_POLY_NEXT), KiContentsFindOffset(c, KI_PROP_POLY_VREFS),
               static_cast<unsigned char *>(prim_pointer(p, KI_PROP_PRIM_VERTS)),
               static_cast<unsigned char *>(prim_pointer(p, KI_PROP_PRIM_POLYS))};
}

// Writes the point list that coordIndex refers to. Version 1 makes it a node of its own ahead of
// the face set, while version 2 makes it the coord field inside the geometry. Statuses are joined
// with |, so a failure in either part leaves a non-zero answer.
KtStatus vr_mesh_output_coordinate_node(const Shape &s) {
  const bool v2 = vars().version == 2;
  KtStatus status = out(v2 ? "\t\tcoord Coordinate {\n\t\t\tpoint [\n" : "\t\tCoordinate3 {\n\t\t\tpoint [\n");
  if (!s.vfirst || s.world < 0) return status | KI_STATUS_VRML_NO_VERTICES;
  Values values;
  s.each_vertex([&](unsigned char *v) { values.add(triple(reinterpret_cast<const KtFloat *>(v + s.world))); });
  return status | out(values.finish() + "\t\t\t]\n\t\t}\n\n");
}

// Writes one normal per vertex in the order of the points, so normalIndex can reuse the coordinate
// indices. Vertices without normals are answered as a failure before any text goes out.
KtStatus vr_mesh_output_normal_node(const Shape &s) {
  if (!s.vfirst || s.normal < 0) return KI_STATUS_VRML_NO_VERTICES;
  const bool v2 = vars().version == 2;
  Values values;
  s.each_vertex([&](unsigned char *v) { values.add(triple(reinterpret_cast<const KtFloat *>(v + s.normal))); });
  return out(std::string(v2 ? "\t\tnormal Normal {\n" : "\t\tNormal {\n") + "\t\t\tvector [\n" + values.finish() +
             "\t\t\t]\n\t\t}\n\n");
}

// The image of a "wrapped image" colour shader with its texture coordinates.
KtStatus vr_mesh_output_texture_node(const Shape &s, bool &coordinates) {
  // Becomes true only once the coordinate list is to be written. The callers use it to choose the
  // emissive colour and to decide whether a texture index list is needed, so it must not be set
  // merely because an image was found.
  coordinates = false;
  KtMaterial m = KiPrimitiveGetMaterial(s.prim);
  KtShader colour = m ? KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR) : nullptr;
  const char *name = nullptr;
  // Any other colour shader is no error: nothing is written, and a version 1 mesh then gets its
  // shaded vertex colours.
  if (!colour || KI_FAILED(KiShaderEnquire(colour, nullptr, &name, nullptr, nullptr)) || !name ||
      std::strcmp(name, "wrapped image"))
    return KI_STATUS_OK;
  KtData file{};
  if (KI_FAILED(KiShaderGetArg(colour, "file name", &file)) || file.type != KI_TYPE_STRING || !file.value.str)
    return KI_STATUS_OK;
  const bool v2 = vars().version == 2;
  std::string path = vars().texture_prefix ? vars().texture_prefix : "";
  // Prefix and name are joined with nothing between them: "maps/" and "oak.jpg" give
  // "maps/oak.jpg", so a folder prefix must carry its own slash.
  path += file.value.str;
  std::string t = v2 ? "" : "\t\tTexture2 {\n\t\t\tfilename ";
  // The image is named here for version 1 alone; for version 2 the text stays empty and just the
  // coordinates follow.
  if (!v2) {
    if (KtStatus e = kv_ex_append_quoted(t, path.c_str(), KI_MODULE_VRML, KI_VRML_MSG_BAD_TEXT,
                                         KvExQuoting::kQuoteOnly))
      return e;
    t += "\n\t\t}\n\n";
  }
  KtStatus status = out(t);
  if (!s.vfirst) return status | KI_STATUS_VRML_NO_VERTICES;
  // An image without texture coordinates counts as success, but coordinates stays false.
  if (s.texture < 0) return status;
  Values values;
  s.each_vertex([&](unsigned char *v) {
    KtFloat st[2];
    std::memcpy(st, v + s.texture, sizeof st);
    // The second coordinate is turned upside down: 0.25 goes out as 0.75.
    values.add(single(st[0]) + " " + single(1 - st[1]));
  });
  coordinates = true;
  return status | out(std::string(v2 ? "\t\ttexCoord TextureCoordinate {\n" : "\t\tTextureCoordinate2 {\n") +
                      "\t\t\tpoint [\n" + values.finish() + "\t\t\t]\n\t\t}\n\n");
}

// Lets the engine shade each vertex and writes the result as emissive colours, one per vertex in
// list order. The material and texture space are reset and the polygon set up before the first
// KiVertexShade. The first polygon stands for the whole primitive; kv_vr_poly_output has already
// turned away shapes without one.
KtStatus vertex_colours(const Shape &s) {
  KtMaterial m = KiPrimitiveGetMaterial(s.prim);
  if (m) KiMaterialReset(m);
  if (KtShader ts = KiPrimitiveGetTextureSpace(s.prim)) KiShaderReset(ts);
  KtStatus status = out("\t\t\temissiveColor [\n");
  if (!s.vfirst) return status | KI_STATUS_VRML_NO_VERTICES;
  KiShadingInitialisePolygon(s.prim, reinterpret_cast<KtPoly>(s.pfirst));
  Values values;
  s.each_vertex([&](unsigned char *v) {
    KiVertexShade(s.prim, reinterpret_cast<KtVert>(v));
    KtFloat c[3] = {0, 0, 0};
    if (KtShaderGlobals *g = KiShaderGetGlobals()) std::memcpy(c, g->Co, sizeof c);
    if (vars().colour_filter) {
      // The output starts as a copy of the input, so a filter that writes nothing, or just some
      // channels, leaves the others unchanged.
      KtFloat filtered[3] = {c[0], c[1], c[2]};
      vars().colour_filter(c, filtered);
      std::memcpy(c, filtered, sizeof c);
    }
    // Clamping comes after the filter, so its results are held to 0 to 1 as well: 1.7 becomes 1
    // and -0.2 becomes 0.
    for (KtFloat &x : c) x = x < 0 ? 0 : x > 1 ? 1 : x;
    values.add(triple(c));
  });
  return status | out(values.finish() + "\t\t\t]\n");
}

// The index lines: each polygon's corners and -1 on one line, the first
// line after three tabs, every later one after four.
std::string vr_mesh_put_indicies(const std::vector<KtInt32> &indices) {
  // For 0 1 2 -1 2 1 3 -1 the lines are "0,1,2,-1," and "2,1,3,-1,".
  std::string lines = "\t\t\t";
  for (KtInt32 i : indices) {
    if (i >= 0) {
      kv_ex_append(lines, "%d,", i);
    } else {
      lines += "-1,\n\t\t\t\t";
    }
  }
  // Drops the four tabs added after the last -1. This relies on a non-empty list ending in -1,
  // which the face set writer ensures by closing each polygon with one.
  if (!indices.empty()) lines.resize(lines.size() - 4);  // the restart after the last line
  return lines;
}

// Turns the polygons' vertex pointers into numbers and writes the index lists. Points, colours,
// normals and texture coordinates each have one entry per vertex in the same order, so a single
// set of index lines serves all of them.
KtStatus vr_mesh_output_faceset_node(const Shape &s, bool coordinates) {
  const bool v1 = vars().version == 1;
  std::unordered_map<const void *, KtInt32> index;
  KtInt32 n = 0;
  // Counts in the same walk that wrote the points, so the number of a vertex is its position in
  // that list, from 0.
  s.each_vertex([&](unsigned char *v) { index.emplace(v, n++); });
  std::vector<KtInt32> indices;
  s.each_poly([&](unsigned char *p) {
    s.each_corner(p, [&](KtVert v) {
      auto at = index.find(v);
      // A corner whose vertex is not in the primitive's list is written as index 0, which keeps
      // the polygon's corner count.
      indices.push_back(at == index.end() ? 0 : at->second);
    });
    indices.push_back(-1);
  });
  const std::string lines = vr_mesh_put_indicies(indices);
  std::string t = v1 ? "\t\tIndexedFaceSet {\n" : "";
  t += "\t\t\tcoordIndex [\n" + lines + "\t\t\t]\n\n";
  if (v1) t += "\t\t\tmaterialIndex [\n" + lines + "\t\t\t]\n\n";
  // Reached only after the normal node was written, since both callers stop when that step fails.
  if (vars().normals) t += "\t\t\tnormalIndex [\n" + lines + "\t\t\t]\n\n";
  if (coordinates) t += (v1 ? "\t\t\ttextureCoordIndex [\n" : "\t\t\ttexCoordIndex [\n") + lines + "\t\t\t]\n\n";
  if (v1) t += "\t\t}\n\n";
  return out(t);
}

// Writes one primitive as a version 1 Separator. In VRML 1.0 a node affects those after it in its
// separator, so coordinates, texture, material and normals must all come before the face set.
KtStatus kv_vr_mesh_output(const Shape &s) {
  KtStatus status = out("\tSeparator {\n\t\trenderCulling ON\n");
  bool coordinates = false;
  // Ends at the first failing step and hands back its status; the closing brace after it is
  // written in either case.
  auto steps = [&]() -> KtStatus {
    if (KtStatus e = vr_mesh_output_coordinate_node(s)) return e;
    if (vars().textures)
      if (KtStatus e = vr_mesh_output_texture_node(s, coordinates)) return e;
    if (KtStatus e = out("\t\tMaterial {\n\t\t\tambientColor [ 0 0 0 ]\n\t\t\tdiffuseColor [ 0 0 0 ]\n"
                         "\t\t\tspecularColor [ 0 0 0 ]\n"))
      return e;
    // The other colours are black, so the viewer's lights add nothing and the emissive colour
    // alone shows. It is white under a texture, leaving the image unchanged, and otherwise the
    // engine's shaded colours.
    if (coordinates) {
      if (KtStatus e = out("\t\t\temissiveColor [ 1 1 1 ]\n")) return e;
    } else if (KtStatus e = vertex_colours(s)) {
      return e;
    }
    if (KtStatus e = out("\t\t\tshininess [ 0 ]\n\t\t}\n\n")) return e;
    if (vars().normals)
      if (KtStatus e = vr_mesh_output_normal_node(s)) return e;
    return vr_mesh_output_faceset_node(s, coordinates);
  };
  status |= steps();
  return status | out("\t}\n");
}

KtStatus shape_v2(const Shape &s) {
  KtStatus status = out("  Shape { \n");
  // Called between the opening of Shape and its geometry, so what the hook writes to the stream
  // lands among the Shape's fields. It gets the stream as stored, which is null when output goes
  // to the driver.
  if (vars().shape_hook) vars().shape_hook(vars().output, s.prim);
  bool coordinates = false;
  auto steps = [&]() -> KtStatus {
    if (KtStatus e = out("    geometry IndexedFaceSet { \n")) return e;
    if (KtStatus e = vr_mesh_output_coordinate_node(s)) return e;
    if (vars().textures)
      if (KtStatus e = vr_mesh_output_texture_node(s, coordinates)) return e;
    if (vars().normals)
      if (KtStatus e = vr_mesh_output_normal_node(s)) return e;
    return vr_mesh_output_faceset_node(s, coordinates);
  };
  status |= steps();
  return status | out("    } \n  } \n");
}

// A polygon or mesh primitive as a shape of the file's version.
KtStatus kv_vr_poly_output(const Shape &s) {
  // A shape without polygons is skipped as a success; the writers below may rely on a non-null
  // pfirst.
  if (!s.pfirst) return KI_STATUS_OK;
  return vars().version == 1 ? kv_vr_mesh_output(s) : shape_v2(s);
}

KtStatus kv_vr_prim_output(KtPrim p) {
  // Once bit 0x40 is set in the status word, the remaining primitives are passed over one by one
  // with an OK answer, so the run still reaches its closing text.
  if (!p || (vars().status_word && (*vars().status_word & 0x40u))) return KI_STATUS_OK;
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
  if (kind != KI_PRIM_KIND_POLYGON && kind != KI_PRIM_KIND_MESH) return KI_STATUS_OK;
  return kv_vr_poly_output(shape_of(p));
}

// ---- the camera ----

struct Quat { float x, y, z, w; };
// The Hamilton product: used as a rotation, mul(a, b) turns by b first and then by a. Swapping the
// arguments changes the result.
Quat mul(Quat a, Quat b) noexcept {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Expects a vector of non-zero length, since it divides by that length.
void normalise(float v[3]) noexcept {
  const float sum = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  const float r = float(1.0 / std::sqrt(double(sum)));
  for (int i = 0; i < 3; ++i) v[i] = v[i] * r;
}
// The quaternion for a turn about unit axis a by the angle whose cosine is c. The clamp matters
// because rounding can push a dot product just past 1, where acos gives NaN. With c = 0 the angle
// is 90 degrees and w is about 0.7071.
Quat rotation(const float a[3], float c) noexcept {
  const float angle = float(std::acos(double(c < -1 ? -1 : c > 1 ? 1 : c)));
  const float h = 0.5f * angle;
  const float s = std::sin(h);
  return {a[0] * s, a[1] * s, a[2] * s, std::cos(h)};
}

// A VRML 1.0 camera looks along -z with +y up until its orientation turns it. That turn is built
// in two parts: q1 takes -z to the view direction, then a second rotation takes the turned +y to
// the wanted up. The points must differ, and up must not lie along the view direction.
KtStatus camera_node(const KtPoint from, const KtPoint to, const KtVector up, KtEnum projection, KtDouble dimension) {
  float F[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  normalise(F);
  float U[3] = {up[0], up[1], up[2]};
  normalise(U);
  const float fu = F[0] * U[0] + F[1] * U[1] + F[2] * U[2];
  // Removes the part of up that lies along the view direction, leaving a vector square to it.
  float U2[3] = {U[0] - fu * F[0], U[1] - fu * F[1], U[2] - fu * F[2]};
  normalise(U2);
  Quat q1;
  if (F[0] * F[0] + F[1] * F[1] >= 1e-6f) {
    // This is the cross product of -z and F, and the cosine between the two is -F[2]. Looking
    // along +x, F = (1, 0, 0) gives the axis (0, -1, 0) and a quarter turn.
    float axis[3] = {F[1], -F[0], 0};
    normalise(axis);
    q1 = rotation(axis, -F[2]);
  } else {
    // Here F lies almost along z and the cross product would have no usable length. Looking
    // towards +z takes a half turn about y, and towards -z no turn.
    q1 = F[2] > 0 ? Quat{0, 1, 0, 0} : Quat{0, 0, 0, 1};
  }
  // Rotates +y by q1, as q1 times the vector times the conjugate of q1, to see where the first
  // turn leaves the up direction.
  const Quat u1q = mul(mul(q1, Quat{0, 1, 0, 0}), Quat{-q1.x, -q1.y, -q1.z, q1.w});
  const float U1[3] = {u1q.x, u1q.y, u1q.z};
  float C[3] = {U1[1] * U2[2] - U1[2] * U2[1], U1[2] * U2[0] - U1[0] * U2[2], U1[0] * U2[1] - U1[1] * U2[0]};
  if (C[0] * C[0] + C[1] * C[1] + C[2] * C[2] < 1e-6f) {
    C[0] = 0, C[1] = -U2[2], C[2] = U2[1];
    if (C[0] * C[0] + C[1] * C[1] + C[2] * C[2] < 1e-6f) C[0] = U2[2], C[1] = 0, C[2] = -U2[0];
  }
  normalise(C);
  // q1 is the right-hand factor because it is applied first.
  const Quat q = mul(rotation(C, U1[0] * U2[0] + U1[1] * U2[1] + U1[2] * U2[2]), q1);
  // w is the cosine of half the angle, so t is the half angle and 2t is what gets written. For (0,
  // 0.7071, 0, 0.7071) that gives the axis 0 1 0 and the angle 1.5708.
  const float t = std::acos(q.w);
  const float s = std::sin(t);
  float axis[3] = {1, 0, 0};
  // With a sine near zero the axis cannot be divided out, so the preset x axis stays.
  if (!(s > -1e-6f && s < 1e-6f)) {
    const float r = 1.0f / s;
    axis[0] = q.x * r, axis[1] = q.y * r, axis[2] = q.z * r;
  }
  const bool parallel = projection == 1;
  std::string text = parallel ? "\tOrthographicCamera {\n" : "\tPerspectiveCamera {\n";
  text += "\t\tposition " + triple(from) + "\n";
  text += "\t\torientation " + triple(axis) + "  " + single(2.0f * t) + "\n";
  // A parallel view's dimension is the visible height, not an angle.
  if (parallel) text += "\t\theight " + single(float(dimension)) + "\n";
  else text += "\t\theightAngle " + single(float(dimension * 0.017453292519943295)) + "\n";
  return out(text + "\t}\n");
}

// Leaves the outer Separator or the children list open for the shapes; kv_vr_exec writes the
// matching close.
KtStatus kv_vr_head_output() {
  KtVRMLOutputVars &v = vars();
  if (v.version == 2) {
    KtStatus s = out("#VRML V2.0 utf8\n#Written via Kavrin VRML output module\n\n");
    // Runs after the "#VRML" line, which must be the first in the file, and before the Transform,
    // so the hook's nodes stand at the top level.
    if (v.header_hook) v.header_hook(v.output);
    return s | out("Transform { children [\n\n");
  }
  KtStatus status = out("#VRML V1.0 ascii\n#Written via Kavrin VRML output module\n\nSeparator {\n"
                        "\tMaterialBinding {\n\t\tvalue PER_VERTEX_INDEXED\n\t}\n\n");
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  KtDouble dimension = 0;
  // A view that cannot be given as a pinhole is no error: the file simply has no camera.
  if (v.camera && KiViewGetPinhole(nullptr, from, to, up, &projection, &dimension) == KI_STATUS_OK)
    status |= camera_node(from, to, up, projection, dimension);
  status |= out("\tShapeHints {\n");
  status |= out(v.unknown_ordering ? "\t\tvertexOrdering UNKNOWN_ORDERING\n" : "\t\tvertexOrdering COUNTERCLOCKWISE\n");
  return status | out("\t\tfaceType CONVEX\n\t\tshapeType SOLID\n\t}\n\n");
}

KtStatus kv_vr_exec(KtNat32 id) noexcept {
  KtVRMLOutputVars *v = kv_vr_global_vars;
  if (!v) return KI_STATUS_MODULE_NOT_INITIALISED;
  // Cleared before the walk, so a stop bit left from an earlier run does not suppress this one.
  if (v->status_word) *v->status_word = 0;
  if (id != KI_EXECUTE_VRML_OUTPUT) return KI_STATUS_VRML_UNKNOWN_EXECUTE;
  KtPrimRef list = KiPrimitiveListGet();
  // An empty scene writes nothing at all, not even the file head.
  if (!list) return KI_STATUS_OK;
  KtPrimRef expanded = KiPrimitiveReferenceExpand(list, v->normals ? 10u : 2u);
  KiShadingInitialiseImage(KI_SHADING_METHOD_PREVIEW);
  KiShadingInitialiseLights();
  const bool known = v->version == 1 || v->version == 2;
  KtStatus status = KI_STATUS_OK;
  // The strings and containers below can throw, and this function is noexcept. Catching here also
  // lets the shading teardown and the release of the expanded list run after a failure.
  try {
    if (known) {
      kv_vr_head_output();
      for (KtPrimRef r = expanded; r;) {
        status = kv_vr_prim_output(r->primitive);
        // The first failing primitive ends the walk, and its status becomes the answer.
        if (status) break;
        r = r->next;
        // The list may be a ring or end in null; the loop ends in both cases.
        if (r == expanded) break;
      }
    }
  } catch (...) {
    status = KI_STATUS_NO_MEMORY;
  }
  KiShadingTerminateLights();
  KiShadingTerminateImage();
  if (expanded) KiPrimitiveReferenceContract(expanded);
  // Closes what kv_vr_head_output opened, also after a failed primitive.
  if (known) out(v->version == 1 ? "}\n\n" : "]}\n\n");
  return status;
}

KtStatus vr_entry_execute(KtNat32 id) noexcept { return kv_vr_exec(id); }

// Binds the entry by name when the bytecode machine is there; tried again
// at every update until it succeeds.
KtStatus kv_vr_register_vm_stubs(KtVRMLOutputVars *v) noexcept {
  return kv_functions_register_once(v->stubs_bound, kFunctions);
}

// Also called at the end of initialisation. If the status word's address cannot be had, the
// earlier pointer is kept and registration is still tried.
KtStatus vr_entry_update() noexcept {
  KtVRMLOutputVars *v = kv_vr_global_vars;
  if (!v) return KI_STATUS_OK;
  KtData d{};
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &d) == KI_STATUS_OK) v->status_word = static_cast<KtNat32 *>(d.value.ptr);
  return kv_vr_register_vm_stubs(v);
}

KtStatus vr_entry_terminate() noexcept {
  KtVRMLOutputVars *v = kv_vr_global_vars;
  if (!v) return KI_STATUS_OK;
  KiDeallocate(v->line_buffer);
  KiDeallocate(v->texture_prefix);
  // The record was built with placement new in KiAllocate memory, so it is destroyed by hand
  // before the block is freed.
  v->~KtVRMLOutputVars();
  KiDeallocate(v);
  // With the pointer null, a second terminate does nothing and kv_vr_exec answers that the module
  // is not initialised.
  kv_vr_global_vars = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_vr_vars_init() noexcept {
  // Initialising again keeps the existing record and its settings.
  if (kv_vr_global_vars) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KtVRMLOutputVars));
  if (!block) return KI_STATUS_VRML_NO_MEMORY;
  // The global is set before the buffer is allocated, so vr_entry_terminate can undo everything if
  // that fails.
  kv_vr_global_vars = new (block) KtVRMLOutputVars{};
  char probe[16] = {};
  std::snprintf(probe, sizeof probe, "%5f", 1.5);  // the process locale's decimal character
  // Picks out the character that is neither space nor digit: "1,500000" gives a comma.
  for (const char *c = probe; *c; ++c)
    if (*c != ' ' && (*c < '0' || *c > '9')) kv_vr_global_vars->decimal = *c;
  kv_vr_global_vars->line_buffer = static_cast<char *>(KiAllocate(kv_vr_global_vars->line_buffer_size));
  if (!kv_vr_global_vars->line_buffer) {
    vr_entry_terminate();
    return KI_STATUS_VRML_NO_MEMORY;
  }
  return vr_entry_update();
}

KtStatus vr_entry_init() noexcept { return kv_vr_vars_init(); }

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_VRML, .name = "kivrml", .banner = "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4",
    .version = KV_SS_VERSION_8_3_8_1, .build_time = kBuildTime,
    .control_set = vr_entry_control_set, .control_get = vr_entry_control_get,
    .initialise = vr_entry_init, .execute = vr_entry_execute, .terminate = vr_entry_terminate,
    .update = vr_entry_update, .call_back = vr_entry_call_back,
};

}  // namespace

// The one function here with external linkage; the rest is reached through the descriptor it
// answers from.
KtStatus KiEntryVRMLOutput(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}
