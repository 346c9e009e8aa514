/*
** The script writer's geometry: primitive lists, groups and instances,
** polygon, poly-line and mesh primitives with their vertex blocks and
** transforms, the expansion of a scene, and the single-primitive and
** single-polygon writers of KiPrimitiveOutput and KiPolygonOutput.
** Records are read at the offsets their contents give (looked up once per
** contents); a ring is walked from its first entity until it closes or
** ends. Mesh corner numbers come from the writer's own side table keyed by
** the vertex, so they stay exact past 2^24; the float screen slot is still
** filled as the script's readers expect.
*/
#include <cstring>

#include "imaging/exporters/script/script_private.h"
#include "imaging/exporters/text/export_text.h"
#include "ki/control.h"
#include "ki/faceter_ids.h"
#include "ki/module.h"
#include "ki/transform.h"

namespace {

KtGeometryOutputVars &vars() noexcept { return *kv_ge_vars(); }

// Copied bytewise because the field lies at an offset computed at run time and need not be
// declared, or aligned, as a pointer.
void *load_pointer(const unsigned char *field) noexcept {
  void *p;
  std::memcpy(&p, field, sizeof p);
  return p;
}

// A pointer-valued primitive property; null when the contents lacks it.
void *prim_pointer(KtPrim prim, KtNat32 id) noexcept {
  // The layout is asked first, so a property the primitive does not carry is not requested. The
  // property call then yields the address of the field, and one more load gives the pointer held
  // there.
  if (KiContentsFindOffset(KiPrimitiveGetContents(prim), id) < 0) return nullptr;
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(prim, id, &cell)) || !cell.value.ptr) return nullptr;
  return load_pointer(static_cast<const unsigned char *>(cell.value.ptr));
}

// kv_ge_prim_offset: the seven offsets of the primitive's contents.
const KvGeOffsets &prim_offsets(KtPrim prim) noexcept {
  // The result refers to the one shared record, which is refilled when a primitive with other
  // contents comes along. A caller may hold it while it works on one primitive, but not across a
  // call for another. A negative offset means the layout lacks that property.
  KvGeOffsets &o = vars().offsets;
  KtContents c = KiPrimitiveGetContents(prim);
  if (c != o.contents) {
    o.contents = c;
    o.poly_vrefs = KiContentsFindOffset(c, KI_PROP_POLY_VREFS);
    o.poly_next = KiContentsFindOffset(c, KI_PROP_POLY_NEXT);
    o.world = KiContentsFindOffset(c, KI_PROP_VERT_WORLD);
    o.next = KiContentsFindOffset(c, KI_PROP_VERT_NEXT);
    o.screen = KiContentsFindOffset(c, KI_PROP_VERT_SCREEN);
    o.colour = KiContentsFindOffset(c, KI_PROP_VERT_COLOUR);
    o.normal = KiContentsFindOffset(c, KI_PROP_VERT_NORMAL);
  }
  return o;
}

// kv_ge_prim_chk_prop: adds the screen slot where the layout lacks it.
KtStatus prim_chk_prop(KtPrim prim) noexcept {
  // Changing the contents changes the layout, so callers run this before they take offsets or
  // record pointers from the primitive; those taken earlier would describe the old layout.
  KtContents c = KiPrimitiveGetContents(prim);
  if (KiContentsFindOffset(c, KI_PROP_VERT_SCREEN) >= 0) return KI_STATUS_OK;
  const KtNat32 id = KI_PROP_VERT_SCREEN;
  KtContents wider = KiContentsUnion(c, 1, &id);
  return wider ? KiPrimitiveSetContents(prim, wider) : KI_STATUS_FAIL;
}

// A layout without the link gives null, which ends the walk after one polygon.
unsigned char *next_poly(const KvGeOffsets &o, unsigned char *poly) noexcept {
  return o.poly_next < 0 ? nullptr : static_cast<unsigned char *>(load_pointer(poly + o.poly_next));
}
unsigned char *next_vert(const KvGeOffsets &o, unsigned char *vert) noexcept {
  return o.next < 0 ? nullptr : static_cast<unsigned char *>(load_pointer(vert + o.next));
}

// The first corner of a polygon: its ring is held by its last node.
KtVref first_corner(const KvGeOffsets &o, unsigned char *poly) noexcept {
  if (o.poly_vrefs < 0) return nullptr;
  auto held = static_cast<KtVref>(load_pointer(poly + o.poly_vrefs));
  return held ? held->next : nullptr;
}

// Counts until the ring comes back to its first corner or a link is null, so both closed and open
// chains end; a polygon without corners gives 0.
KtInt32 kv_ge_poly_vref_count(const KvGeOffsets &o, unsigned char *poly) noexcept {
  KtInt32 n = 0;
  KtVref first = first_corner(o, poly);
  for (KtVref r = first; r; r = r->next) {
    ++n;
    if (r->next == first) break;
  }
  return n;
}

// The buffer must hold the text and its terminator. Six significant digits take at most 12
// characters, as in -3.40282e+38, so the callers' 32 bytes are enough. A value of 1234567 is
// written as 1.23457e+06.
const char *float_str(KtFloat f, char *buffer) noexcept {  // kv_ge_float_to_str
  std::string s;
  kv_ex_append(s, "%.6g", double(f));
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return buffer;
}

// kv_ge_vert_prop_output with its value lists: the vertices in order.
template <class Next>
KtStatus vertex_block(const KvGeOffsets &o, unsigned char *first, Next next) {
  // The block is ordered by property, not by vertex: the positions of the vertices come first,
  // then the normals, then the colours, each in brackets of its own. The vertices are therefore
  // walked once for each property present, and `next` has to be able to start over after it has
  // returned null.
  struct Present { KtInt32 offset; const char *name; };
  Present present[3];
  int count = 0;
  if (o.world >= 0) present[count++] = {o.world, " KI_PROP_VERT_WORLD"};
  if (o.normal >= 0) present[count++] = {o.normal, " KI_PROP_VERT_NORMAL"};
  if (o.colour >= 0) present[count++] = {o.colour, " KI_PROP_VERT_COLOUR"};
  // Reported before anything of the block is written. A layout with positions and colours, by
  // contrast, opens with a count of 2 and those two names.
  if (!count) return KI_STATUS_GEOMETRY_OUTPUT_NO_VERTEX_DATA;
  std::string line;
  kv_ex_append(line, "   %d [", count);
  for (int i = 0; i < count; ++i) line += present[i].name;
  line += " ] \\\n";
  KtStatus status = kv_ge_out(line);
  if (status) return status;
  for (int i = 0; i < count; ++i) {
    if ((status = kv_ge_out("   [ \\\n"))) return status;
    for (unsigned char *v = first; v; v = next(v)) {
      KtFloat f[3];
      // Each of the three properties is read as three consecutive floats, copied out because the
      // offset is known only at run time.
      std::memcpy(f, v + present[i].offset, sizeof f);
      char a[32], b[32], c[32];
      line = "      ";
      line += float_str(f[0], a);
      line += "   ";
      line += float_str(f[1], b);
      line += "   ";
      line += float_str(f[2], c);
      line += " \\\n";
      if ((status = kv_ge_out(line))) return status;
    }
    if ((status = kv_ge_out("   ] \\\n"))) return status;
  }
  return KI_STATUS_OK;
}

// The vertex block of one polygon: its corners' vertices in ring order.
KtStatus polygon_vertex_block(const KvGeOffsets &o, unsigned char *poly) {
  KtVref first = first_corner(o, poly);
  KtVref at = first;
  // This step ignores its argument and keeps its place in `at`, since a vertex does not tell which
  // corner led to it. When the ring closes it returns null with `at` back on the first corner,
  // which is what lets vertex_block walk the ring again for the next property.
  auto next = [&](unsigned char *) -> unsigned char * {
    at = at->next;
    return at == first ? nullptr : reinterpret_cast<unsigned char *>(at->vertex);
  };
  return vertex_block(o, first ? reinterpret_cast<unsigned char *>(first->vertex) : nullptr, next);
}

KtStatus ge_prim_output_sidedness(KtPrim prim, const std::string &name) {
  // Without the flag nothing is written, and the script leaves the primitive at its default.
  if (!(KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_SIDEDNESS)) return KI_STATUS_OK;
  return kv_ge_out("\nKiPrimitiveSetSidedness " + name + " TRUE\n");
}

// One polygon written as a polygon or poly-line primitive named `name`.
KtStatus polygon_text(KtPrim prim, const KvGeOffsets &o, unsigned char *poly, const char *creator,
                      const std::string &name) {
  // The count is needed before the vertices because the creation line states it. A polygon without
  // corners writes nothing and is no error.
  const KtInt32 corners = kv_ge_poly_vref_count(o, poly);
  if (!corners) return KI_STATUS_OK;
  std::string line = "\n" + name;
  kv_ex_append(line, " = %s %d \\\n", creator, corners);
  KtStatus status = kv_ge_out(line);
  if (status) return status;
  if ((status = polygon_vertex_block(o, poly))) return status;
  return ge_prim_output_sidedness(prim, name);
}

KtStatus poly_output(KtPrim prim, const char *creator) {  // a polygon or poly-line primitive
  // The layout is settled first; the polygon pointer and the offsets taken afterwards then agree
  // with it. Just the first polygon is written, as these kinds are created from a single ring of
  // corners.
  KtStatus status = prim_chk_prop(prim);
  if (KI_FAILED(status)) return status;
  auto *poly = static_cast<unsigned char *>(prim_pointer(prim, KI_PROP_PRIM_POLYS));
  if (!poly) return KI_STATUS_OK;
  return polygon_text(prim, prim_offsets(prim), poly, creator, kv_ge_ptr_to_str(prim));
}

KtStatus kv_ge_poly_output(KtPrim prim) { return poly_output(prim, "KiPrimitiveCreatePolygon"); }
KtStatus kv_ge_pline_output(KtPrim prim) { return poly_output(prim, "KiPrimitiveCreatePolyLine"); }

// Appends a number of a list, breaking the line after every 16th.
struct Sixteen {
  // Holds the text not yet written. After the last item the caller writes what is left: of 20
  // items, 16 have gone out as one line and 4 are still here.
  std::string line = "   ";
  KtStatus item(const char *text, KtInt32 i, const char *restart = "   ") {
    line += text;
    // The caller counts items from 1, so the 16th, and not the first, completes a line. The next
    // line starts with `restart`, which lets continuation lines have an indentation of their own.
    if (i % 16) return KI_STATUS_OK;
    line += " \\\n";
    const KtStatus s = kv_ge_out(line);
    line = restart;
    return s;
  }
};

// The script's creation call wants the polygon count, then a loop count and a corner count per
// polygon, then the corner indices and last the vertices. The two rings are therefore walked
// several times, and the vertices are numbered before anything is written.
KtStatus kv_ge_mesh_output(KtPrim prim) {
  KtStatus status = prim_chk_prop(prim);
  if (KI_FAILED(status)) return status;
  const KvGeOffsets &o = prim_offsets(prim);
  KtGeometryOutputVars &v = vars();
  // kv_ge_prim_vert_count: number the vertex ring.
  auto *vfirst = static_cast<unsigned char *>(prim_pointer(prim, KI_PROP_PRIM_VERTS));
  // The table is keyed by address and describes one mesh; entries of an earlier mesh would give
  // wrong numbers if an address came up again.
  v.vertex_index.clear();
  KtNat32 n = 0;
  for (unsigned char *x = vfirst; x;) {
    // Numbers run from 0 in ring order. The vertex block at the end walks the same ring in the
    // same order, and that agreement is what makes the corner indices point at the right vertices.
    v.vertex_index.emplace(x, n);
    if (o.screen >= 0) {
      const KtFloat f = KtFloat(n);
      std::memcpy(x + o.screen, &f, sizeof f);
    }
    ++n;
    x = next_vert(o, x);
    if (x == vfirst) break;
  }
  if (!n) return KI_STATUS_OK;
  auto *pfirst = static_cast<unsigned char *>(prim_pointer(prim, KI_PROP_PRIM_POLYS));
  // Counted ahead because the creation line comes before the lists. A mesh without vertices or
  // without polygons writes nothing and returns OK.
  KtInt32 polys = 0;
  for (unsigned char *p = pfirst; p;) {
    ++polys;
    p = next_poly(o, p);
    if (p == pfirst) break;
  }
  if (!polys) return KI_STATUS_OK;
  const std::string name = kv_ge_ptr_to_str(prim);
  std::string line = "\n" + name;
  kv_ex_append(line, " = KiPrimitiveCreateMesh %d \\\n", polys);
  if ((status = kv_ge_out(line))) return status;
  // Calls f for the polygons in ring order with a number starting at 1, which is what the line
  // breaking expects, and stops at the first status other than 0. The final comparison catches a
  // ring whose length no longer matches the count already written.
  auto each_poly = [&](auto f) -> KtStatus {
    KtInt32 i = 0;
    for (unsigned char *p = pfirst; p;) {
      if (KtStatus s = f(p, ++i)) return s;
      p = next_poly(o, p);
      if (p == pfirst) break;
    }
    return i == polys ? KI_STATUS_OK : KI_STATUS_GEOMETRY_OUTPUT_NO_VERTEX_DATA;
  };
  // Loops: one per polygon.
  if ((status = kv_ge_out("   [ \\\n"))) return status;
  // A 1 for each polygon, as each is written with a single loop of corners.
  Sixteen loops;
  if ((status = each_poly([&](unsigned char *, KtInt32 i) { return loops.item(" 1", i); }))) return status;
  if ((status = kv_ge_out(loops.line + " \\\n   ] \\\n"))) return status;
  // Corner counts.
  if ((status = kv_ge_out("   [ \\\n"))) return status;
  Sixteen counts;
  status = each_poly([&](unsigned char *p, KtInt32 i) {
    std::string t;
    kv_ex_append(t, "  %d", kv_ge_poly_vref_count(o, p));
    return counts.item(t.c_str(), i);
  });
  if (status || (status = kv_ge_out(counts.line + " \\\n   ] \\\n"))) return status;
  // Corner indices, a line per polygon.
  if ((status = kv_ge_out("   [ \\\n"))) return status;
  status = each_poly([&](unsigned char *p, KtInt32) -> KtStatus {
    // Made anew for each polygon, so its indices begin on a line of their own. A triangle on the
    // first three vertices gives 0 1 2; one with more than 16 corners continues on lines indented
    // by six spaces.
    Sixteen corners;
    KtInt32 j = 0;
    KtVref first = first_corner(o, p);
    for (KtVref r = first; r; r = r->next) {
      auto at = v.vertex_index.find(r->vertex);
      std::string t;
      kv_ex_append(t, "  %u", at == v.vertex_index.end() ? 0u : at->second);
      if (KtStatus s = corners.item(t.c_str(), ++j, "      ")) return s;
      if (r->next == first) break;
    }
    return kv_ge_out(corners.line + " \\\n");
  });
  if (status || (status = kv_ge_out("   ] \\\n"))) return status;
  // Unlike the step used for a single polygon this one keeps no state: it returns null where the
  // ring closes, and the next pass simply starts from vfirst again.
  auto next = [&](unsigned char *x) {
    unsigned char *y = next_vert(o, x);
    return y == vfirst ? nullptr : y;
  };
  if ((status = vertex_block(o, vfirst, next))) return status;
  return ge_prim_output_sidedness(prim, name);
}

// Writes the list line of the ring from node: its counted items, four names a line.
KtStatus kv_ge_plist_output(KtPrimRef node, KtInt32 count) {
  // `count` comes from kv_ge_output_pref, which leaves out unsupported primitives. The same test
  // is applied to the names below, so the number announced and the names listed agree.
  std::string line = "\n";
  line += kv_ge_ptr_to_str(node);
  kv_ex_append(line, " = KiPrimitiveListCreate %d \\\n", count);
  KtStatus status = kv_ge_out(line);
  status |= kv_ge_out("   [ \\\n");
  line = "      ";
  KtInt32 k = 0;
  for (KtPrimRef r = node; r;) {
    if (!kv_ge_in(kGeUnsupported, r->primitive)) {
      line += ' ';
      line += kv_ge_ptr_to_str(r->primitive);
      // k counts the names written, not the references visited, so skipped primitives do not
      // shorten a line. After 4 names the line is sent and a new one begun.
      if (++k % 4 == 0) {
        line += " \\\n";
        if (KtStatus s = kv_ge_out(line)) return status | s;
        line = "      ";
      }
    }
    if (kv_ge_check_interrupt()) return status | KI_STATUS_GEOMETRY_OUTPUT_INTERRUPTED;
    r = r->next;
    if (r == node) break;
  }
  line += " \\\n   ] \\\n";
  return status | kv_ge_out(line);
}

// Writes the members ahead of the line that creates the group, because that line refers to their
// list by name. Members that are groups come back here through kv_ge_output_pref and
// kv_ge_output_prim, so nested groups appear innermost first.
KtStatus group_output(KtPrim prim, const char *word, const char *creator) {
  KtStatus status = KI_STATUS_OK;
  KtPrimRef members = kv_ge_member_list(prim, &status);
  if (KI_FAILED(status)) return status;
  const std::string name = kv_ge_ptr_to_str(prim);
  status |= kv_ge_out(std::string("# begin ") + word + " " + name + "\n");
  if (members) {
    status |= kv_ge_output_pref(members);
    status |= kv_ge_out("\n");
  }
  status |= kv_ge_out(name + " = " + creator + " " + kv_ge_ptr_to_str(members) + "\n");
  status |= kv_ge_out(std::string("# end ") + word + " " + name + "\n");
  return status;
}

KtStatus kv_ge_group_output(KtPrim prim) { return group_output(prim, "group", "KiPrimitiveCreateGroup"); }
KtStatus kv_ge_instance_output(KtPrim prim) { return group_output(prim, "instance", "KiPrimitiveCreateInstance"); }

// Defines the transform under a name of its own and then attaches it, so the primitive must
// already have been created in the script. The numbers have six decimals, four to a line: 0.5 is
// written as 0.500000.
KtStatus transform_output(KtPrim prim, KtTransform t) {
  KtMatrix m;
  KtStatus status = KiTransformGetMatrix(t, m);
  if (KI_FAILED(status)) return status;
  const std::string name = kv_ge_ptr_to_str(t);
  std::string text = "\n\n" + name + " = KiTransformDefine [ \\\n";
  for (int r = 0; r < 4; ++r)
    kv_ex_append(text, "   %lf %lf %lf %lf %s", m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 3],
                 r < 3 ? "\\\n" : "]\n");
  text += "KiPrimitiveSetTransform " + kv_ge_ptr_to_str(prim) + " " + name + "\n\n";
  return status | kv_ge_out(text);
}

// One primitive's expansion onto the expanded list; results flagged
// TEMPORARY are kept (flag cleared) on the temporary list, which the run
// destroys with them.
void ge_expand_prim(KtGeometryOutputVars &v, KtPrim p) noexcept {
  // A null result means there was nothing to expand, and the primitive itself goes on the list
  // through a new reference.
  KtPrimRef result = KiPrimitiveExpand(p, nullptr, 0x26u);
  if (!result) {
    v.expanded_list = KiPrimitiveReferenceAppend(v.expanded_list, KiPrimitiveReferenceCreate(p));
    return;
  }
  for (KtPrimRef e = result; e;) {
    const KtNat32 f = KiPrimitiveGetFlags(e->primitive);
    if (f & KI_PRIM_FLAG_TEMPORARY) {
      KiPrimitiveSetFlags(e->primitive, f & ~KI_PRIM_FLAG_TEMPORARY);
      v.temporary_list = KiPrimitiveReferenceAppend(v.temporary_list, KiPrimitiveReferenceCreate(e->primitive));
    }
    e = e->next;
    if (e == result) break;
  }
  // Appended once the walk is over, since the walk stops on returning to `result` and so counts on
  // the expansion still being a ring by itself.
  v.expanded_list = KiPrimitiveReferenceAppend(v.expanded_list, result);
}

}  // namespace

// Null can mean an empty group or a failed query; `status` tells them apart and may be null when
// the caller does not care.
KtPrimRef kv_ge_member_list(KtPrim primitive, KtStatus *status) noexcept {
  KtData cell{};
  const KtStatus s = KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_PREFS, &cell);
  if (status) *status = s;
  if (KI_FAILED(s) || !cell.value.ptr) return nullptr;
  return static_cast<KtPrimRef>(load_pointer(static_cast<const unsigned char *>(cell.value.ptr)));
}

KtStatus kv_ge_output_prim(KtPrim primitive) noexcept {
  if (!primitive) return KI_STATUS_OK;
  try {
    KtTransform transform = KiPrimitiveGetTransform(primitive);
    const KtNat32 flags = KiPrimitiveGetFlags(primitive);
    if (kv_ge_in(kGePrims, primitive)) return KI_STATUS_OK;
    // Recorded before it is written, so a primitive shared by several groups is defined once, and
    // a group that contains itself does not recurse without end.
    kv_ge_store(kGePrims, primitive);
    // Stays in place for kinds the switch does not handle, so they reach the same branch as a
    // writer that reports the primitive as unsupported.
    KtStatus status = KI_STATUS_GEOMETRY_OUTPUT_UNSUPPORTED;
    switch (KI_PRIM_KIND(flags)) {
      case KI_PRIM_KIND_POLYGON: status = kv_ge_poly_output(primitive); break;
      case KI_PRIM_KIND_MESH: status = kv_ge_mesh_output(primitive); break;
      case KI_PRIM_KIND_LINE: status = kv_ge_pline_output(primitive); break;
      case KI_PRIM_KIND_GROUP: status = kv_ge_group_output(primitive); break;
      case KI_PRIM_KIND_INSTANCE: status = kv_ge_instance_output(primitive); break;
      case KI_PRIM_KIND_SURFACE: status = kv_ge_surface_output(primitive, vars().output); break;
      default: break;
    }
    if (status & KI_STATUS_GEOMETRY_OUTPUT_UNSUPPORTED) {
      // An unsupported primitive does not fail the run: its status bit is dropped, a remark goes
      // into the script, and the record in the set keeps its name out of the lists that would
      // otherwise refer to it.
      status &= ~KI_STATUS_GEOMETRY_OUTPUT_UNSUPPORTED;
      status |= kv_ge_out("\n# " + kv_ge_ptr_to_str(primitive) + " - unsupported prim type\n");
      kv_ge_store(kGeUnsupported, primitive);
    } else if (!status && transform && (flags & KI_PRIM_FLAG_TRANSFORMED)) {
      // Comes after the creation lines, since it refers to the primitive by name, and is reached
      // only when they were written with no status at all.
      status = transform_output(primitive, transform);
    }
    return status;
  } catch (...) {
    // The function is noexcept while the strings and sets it uses may throw, so an exception has
    // to become a status here or it would terminate the program.
    return KI_STATUS_NO_MEMORY;
  }
}

KtStatus kv_ge_output_pref(KtPrimRef node) noexcept {
  if (!node) return KI_STATUS_OK;
  try {
    if (kv_ge_in(kGeLists, node)) return KI_STATUS_OK;
    kv_ge_store(kGeLists, node);
    // The members are written in a first walk and named in a second, since the list line needs
    // them defined and counted. For a list of A, A and an unsupported B, A is defined once but
    // counted and named twice, and the list is created with 2.
    KtInt32 count = 0;
    for (KtPrimRef r = node; r;) {
      const KtStatus s = kv_ge_output_prim(r->primitive);
      if (KI_FAILED(s)) return s;
      if (!kv_ge_in(kGeUnsupported, r->primitive)) ++count;
      if (kv_ge_check_interrupt()) return KI_STATUS_GEOMETRY_OUTPUT_INTERRUPTED;
      r = r->next;
      if (r == node) break;
    }
    // When nothing could be written no list is created, as it would have no members.
    return count ? kv_ge_plist_output(node, count) : KI_STATUS_OK;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

// Writes one primitive directly, without the sets that suppress repeats and without its transform.
// Kinds other than polygon, mesh and line are passed over with OK.
KtStatus kv_ge_prim_output(KtPrim primitive) noexcept {
  const KtStatus check = kv_ge_check_interrupt();
  if (check || kv_ge_interrupted()) return check;
  switch (KI_PRIM_KIND(KiPrimitiveGetFlags(primitive))) {
    case KI_PRIM_KIND_POLYGON: return kv_ge_poly_output(primitive);
    case KI_PRIM_KIND_MESH: return kv_ge_mesh_output(primitive);
    case KI_PRIM_KIND_LINE: return kv_ge_pline_output(primitive);
    default: return KI_STATUS_OK;
  }
}

KtStatus kv_ge_prim_poly_output(KtPrim primitive, KtPoly polygon) noexcept {
  const KvGeOffsets &o = prim_offsets(primitive);
  // The layout is not widened here, unlike in the writers of whole primitives; one without the
  // screen slot is refused.
  if (o.screen < 0) return KI_STATUS_GEOMETRY_OUTPUT_NO_SCREEN_SLOT;
  if (polygon) {
    auto *p = reinterpret_cast<unsigned char *>(polygon);
    // Named after the polygon's address and not the primitive's, because several polygons of one
    // primitive may be written and need distinct names.
    return polygon_text(primitive, o, p, "KiPrimitiveCreatePolygon", kv_ge_ptr_to_str(p));
  }
  auto *first = static_cast<unsigned char *>(prim_pointer(primitive, KI_PROP_PRIM_POLYS));
  KtStatus check = KI_STATUS_OK;
  for (unsigned char *p = first; p;) {
    const KtStatus s = polygon_text(primitive, o, p, "KiPrimitiveCreatePolygon", kv_ge_ptr_to_str(p));
    if (s) return s;
    // Asked after each polygon has been written completely, so an interrupt falls between two
    // definitions and not inside one.
    check = kv_ge_check_interrupt();
    if (check || kv_ge_interrupted()) break;
    p = next_poly(o, p);
    if (p == first) break;
  }
  return check;
}

KtStatus kv_ge_expand_pref(KtPrimRef list) noexcept {
  KtGeometryOutputVars &v = vars();
  v.expanded_list = v.temporary_list = nullptr;
  KtData kept{};
  // The setting is changed only when the module is present and the old value could be read,
  // because that value is needed to put it back.
  const bool faceter = KiModuleIsInitialised(KI_MODULE_FACETER, 0) == KI_STATUS_OK &&
                       KiControlGet(KI_CONTROL_FACET_SHARING, &kept) == KI_STATUS_OK;
  if (faceter) {
    KtData share{};
    share.type = KI_TYPE_BITFIELD;
    share.value.n32 = 0x3F0000u;
    KiControlSet(KI_CONTROL_FACET_SHARING, &share);
  }
  KtStatus status = KI_STATUS_OK;
  // A reference without a primitive ends the walk, as does a null link or the return to the first
  // reference.
  for (KtPrimRef r = list; r && r->primitive;) {
    KtPrim p = r->primitive;
    const KtNat32 flags = KiPrimitiveGetFlags(p);
    const KtNat32 kind = KI_PRIM_KIND(flags);
    // Untransformed polygons, meshes and lines can be written as they are, so they are listed
    // through a new reference and not expanded. The same kinds with a transform go through the
    // expansion.
    const bool plain = !(flags & KI_PRIM_FLAG_TRANSFORMED) &&
                       (kind == KI_PRIM_KIND_POLYGON || kind == KI_PRIM_KIND_MESH || kind == KI_PRIM_KIND_LINE);
    if (plain) v.expanded_list = KiPrimitiveReferenceAppend(v.expanded_list, KiPrimitiveReferenceCreate(p));
    else ge_expand_prim(v, p);
    if (kv_ge_check_interrupt() || kv_ge_interrupted()) {
      status = KI_STATUS_GEOMETRY_OUTPUT_INTERRUPTED;
      // Leaves the loop instead of returning, so that the sharing setting is restored after an
      // interrupt too. What was expanded until then stays on the lists.
      break;
    }
    r = r->next;
    if (r == list) break;
  }
  if (faceter) KiControlSet(KI_CONTROL_FACET_SHARING, &kept);
  return status;
}
