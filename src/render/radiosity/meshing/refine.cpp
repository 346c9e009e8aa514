/*
** Adaptive refinement: after a shot, an element across whose corners the
** received radiosity varies too much is bisected by longest-edge
** propagation, the new midpoints taking interpolated and freshly computed
** radiosity; the Delaunay variant swaps diagonals after each bisection.
** Bisection keeps the mesh conforming: a side is split for both elements
** that share it, so no corner ever lies inside another element's side.
** Works in vertex and in mesh-point mode on the records of the entity's
** mesh primitive through the offset cache. The propagation path and the
** Delaunay stack are module-state arrays that grow geometrically; a
** failed growth sets the out-of-memory flag and answers 0x40000006.
** Module thread only.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/radiosity_ids.h"
#include "ki/status.h"
#include "render/radiosity/meshing/meshing_private.h"

// Two work arrays in the module's mesh state drive this code: a path of elements and a stack of
// edges, each empty when its last index is -1. The refinement loop compares corner values and
// hands an uneven element to rivara, which follows longest sides to a terminal side, halves the
// element or pair there, and repeats until the starting element itself is halved. With a source,
// the new midpoint then takes radiosity from it; without one, touched edges go on the stack and
// are tested for flips, which may cut the path short. kv_rp_init_riva must have made the arrays,
// and the offset cache must match the entity's mesh primitive, before elements are touched.
KtStatus rp_process_DCedges(KtNat32 mp) noexcept;

namespace {

// refine passes over elements that carry this bit, rivara clears it on an element it is about to
// split, and refine clears it on the whole ring once its passes end normally.
constexpr KtNat32 kExcluded = 0x8;  // element flag: left out of this pass
// The answer of rp_insert_bridge when the new corner, the bridging edge or the second half cannot
// be made.
constexpr KtStatus kBridgeFailed = 6;
constexpr KtDouble kCoplanar = 0.9999984769132877;  // cos 0.1 degree

// These offsets hold for one primitive's record layout at a time. refine and kv_rp_enti_CDT load
// them through kv_ra_prim_get_offset; the smaller helpers just read them, so their callers must
// have cached the right primitive first.
KtRadiosityOffsets &offsets() noexcept { return kv_rp_state()->mesh.offsets; }

// The corner references and vertices of a triangle in ring order (the
// ring is held by its last corner).
struct Corners {
  KtVref ref[3];
  KtVert v[3];
};
// Gives corner 0 as the one after the ring's held corner, an order the side slots depend on: slot
// k joins corner k to corner k+1, and slot 2 closes back to corner 0. On false the output may be
// partly filled, so callers must not use it.
bool corners_of(KtPoly p, Corners &c) noexcept {
  KtVref *ring = kv_rp_field<KtVref>(p, offsets().poly_vrefs);
  if (!ring || !*ring) return false;
  KtVref r = (*ring)->next;
  for (int k = 0; k < 3; ++k, r = r->next) c.ref[k] = r, c.v[k] = r->vertex;
  return r == (*ring)->next;  // exactly three
}

KtRadiosityEdge **slots_of(KtPoly p) noexcept { return kv_rp_field<KtRadiosityEdge *>(p, offsets().poly_edges); }
const KtFloat *world(KtVert v) noexcept { return kv_rp_field<KtFloat>(v, offsets().vert_world); }
// Null means that p lies on a boundary, as the side then has no second element.
KtPoly across(const KtRadiosityEdge *e, KtPoly p) noexcept {
  return e->forward_element == p ? e->reverse_element : e->forward_element;
}
KtNat32 *flag_of(KtPoly p) noexcept { return kv_rp_field<KtNat32>(p, offsets().poly_flag); }

// Grows a work array to hold index `want`; false (and the memory flag) when it cannot.
template <class T>
bool room(T *&array, KtNat32 &len, KtInt32 want) noexcept {
  // One growth step is enough because callers ask for at most one index past the last used: with
  // length 10, index 9 fits and index 10 grows the array to 20. On failure the array pointer and
  // length keep their old values.
  if (want < static_cast<KtInt32>(len)) return true;
  const KtNat32 grown = len < 10 ? 10 : len * 2;
  void *p = grown > (1u << 26) ? nullptr : KiReallocate(array, sizeof(T) * grown);
  if (!p) {
    kv_rp_state()->mesh.kv_ra_gv_mem_out = 1;
    return false;
  }
  array = static_cast<T *>(p), len = grown;
  return true;
}

bool lspp_put(KtRadiosityMeshState &m, KtInt32 at, KtPoly p) noexcept {
  if (!room(m.lspp, m.lspp_len, at)) return false;
  // Storing at an index also makes it the end of the path, so writing at k drops whatever stood
  // after k. rivara relies on this when it rebuilds the path from its last remaining element.
  m.lspp[at] = p, m.lspp_last = at;
  return true;
}

KtFloat diffuse_of(const KtRadiosityEntity *e) noexcept {
  KtData cell{};
  // A primitive without the property counts as fully diffuse, factor 1.
  if (KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &cell) != KI_STATUS_OK || !cell.value.ptr)
    return 1.0f;
  return *static_cast<const KtFloat *>(cell.value.ptr);
}

KtRadiosityReceiver receiver_of(const KtRadiosityEntity *e) noexcept {
  KtRadiosityReceiver r{};
  // The shadow flag is read from the source primitive when the entity has one, while the receiver
  // itself is still the mesh primitive that holds the elements.
  const KtPrim owner = e->source_primitive ? e->source_primitive : e->mesh_primitive;
  r.receives_shadows = (KiPrimitiveGetFlags(owner) & KI_PRIM_FLAG_NO_SHADOW_RECEIVE) ? 0 : 1;
  r.primitive = e->mesh_primitive;
  return r;
}

// A vertex's mesh-point entry scaled for the face it just gained.
void rescale_entry(KtRadiosityMeshState &m, KtVert v) noexcept {
  const KtNat32 *i = kv_rp_field<KtNat32>(v, m.offsets.vert_vrad_index);
  const KtFloat *f = kv_rp_field<KtFloat>(v, m.offsets.vert_inverse_face_count);
  // Index 0 stands for no entry, so it is never scaled; an index beyond the accumulator's capacity
  // is passed over as well.
  if (!i || !*i || *i >= m.accumulator_capacity || !f) return;
  const KtFloat x = *f;
  KtFloat k;
  if (x > 0.4f) return;
  // With n faces after the gain, x is 1/n and the factor is (n-1)/n. The bands around 1/3, 1/4,
  // 1/5 and 1/6 absorb float rounding. Beyond six the count is recovered from x: for 1/7, 1/x +
  // 0.1 is about 7.1, cut to 7, so the factor is 6/7.
  if (x > 0.3f) k = 0.6666667f;
  else if (x >= 0.22f) k = 0.75f;
  else if (x > 0.18f) k = 0.8f;
  else if (x >= 0.15f) k = 0.8333333f;
  else k = static_cast<KtFloat>(static_cast<KtInt32>(1 / x + 0.1f) - 1) * x;
  for (int c = 0; c < 3; ++c) m.accumulator[*i][c] *= k;
}

// A linear search of the live part of the stack; with the last index at -1 the loop does not run
// and the answer is false.
bool on_stack(const KtRadiosityMeshState &m, const KtRadiosityEdge *e) noexcept {
  for (KtInt32 i = 0; i <= m.dce_last; ++i)
    if (m.dcedges[i] == e) return true;
  return false;
}

// Queues an edge with both elements for the Delaunay test; false on memory.
bool dce_push(KtRadiosityMeshState &m, KtRadiosityEdge *e) noexcept {
  // Null, boundary and already queued edges are skipped with true, so a caller may offer any side
  // without checking it first, and the same side offered by both halves of a pair is queued once.
  if (!e || !e->forward_element || !e->reverse_element || on_stack(m, e)) return true;
  if (!room(m.dcedges, m.dce_len, m.dce_last + 1)) return false;
  m.dcedges[++m.dce_last] = e;
  return true;
}

// The average of two vertices' float fields of n values, when both have it.
void mean_field(KtVert mid, KtVert a, KtVert b, const KtRadiosityOffset &o, int n) noexcept {
  KtFloat *x = kv_rp_field<KtFloat>(mid, o);
  const KtFloat *p = kv_rp_field<KtFloat>(a, o), *q = kv_rp_field<KtFloat>(b, o);
  if (x && p && q)
    for (int i = 0; i < n; ++i) x[i] = 0.5f * (p[i] + q[i]);
}

KtFloat length3(const KtFloat v[3]) noexcept { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The parametric change and derivatives of a midpoint (one per direction).
void parametric_frame(KtVert mid, KtVert a, KtVert b) noexcept {
  const KtRadiosityOffsets &o = offsets();
  KtFloat *ch = kv_rp_field<KtFloat>(mid, o.vert_parametric_change), *dv = kv_rp_field<KtFloat>(mid, o.vert_parametric_derivatives);
  const KtFloat *cha = kv_rp_field<KtFloat>(a, o.vert_parametric_change), *chb = kv_rp_field<KtFloat>(b, o.vert_parametric_change);
  const KtFloat *da = kv_rp_field<KtFloat>(a, o.vert_parametric_derivatives);
  const KtFloat *db = kv_rp_field<KtFloat>(b, o.vert_parametric_derivatives);
  const bool change = ch && cha && chb, derivs = dv && da && db;
  for (int d = 0; d < 2; ++d) {
    // The stored derivative is a direction and the change its length, so their product is averaged
    // and then taken apart again. Changes 2 and 4 along the same x axis give D = (3, 0, 0), stored
    // as change 3 and direction (1, 0, 0). Averaging directions alone would lose the weight of the
    // longer one.
    if (change && derivs) {
      KtFloat D[3];
      for (int i = 0; i < 3; ++i) D[i] = 0.5f * cha[d] * da[3 * d + i] + 0.5f * chb[d] * db[3 * d + i];
      const KtFloat l = length3(D);
      ch[d] = l;
      // A nearly zero derivative is stored undivided, as dividing by such a length would blow up
      // rounding noise or divide by zero.
      for (int i = 0; i < 3; ++i) dv[3 * d + i] = l > 1e-5f ? D[i] / l : D[i];
    } else if (derivs) {
      KtFloat D[3];
      for (int i = 0; i < 3; ++i) D[i] = 0.5f * (da[3 * d + i] + db[3 * d + i]);
      const KtFloat l = length3(D);
      for (int i = 0; i < 3; ++i) dv[3 * d + i] = l > 1e-5f ? D[i] / l : D[i];
    }
  }
  if (change && !derivs) ch[0] = 0.5f * (cha[0] + chb[0]);
}

// Splits side L at its middle: L now ends there and the new half H runs on.
KtStatus rp_split_rad_edge(KtRadiosityEntity *e, KtRadiosityEdge *L, KtRadiosityEdge **H) noexcept {
  const KtRadiosityOffsets &o = offsets();
  // The ends are read before L is shortened, since the interpolation below needs both original
  // vertices.
  const KtVert F = L->first_vertex, S = L->second_vertex;
  const KtFloat *f = world(F), *s = world(S);
  KtFloat mid[3], normal[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) mid[i] = 0.5f * f[i] + 0.5f * s[i];
  const KtFloat *nf = kv_rp_field<KtFloat>(F, o.vert_normal), *ns = kv_rp_field<KtFloat>(S, o.vert_normal);
  const bool smooth = (e->flags & KV_RP_ENT_SMOOTH) && nf && ns;
  if (smooth) {
    for (int i = 0; i < 3; ++i) normal[i] = nf[i] + ns[i];
    // The sum of two unit normals is longer or shorter than one, so it is scaled back to unit
    // length. Opposite normals cancel to zero and are left so rather than divided by zero.
    const KtFloat l = length3(normal);
    if (l > 0)
      for (KtFloat &x : normal) x /= l;
  }
  const KtVert M = kv_ra_create_vert(e, mid, smooth ? normal : nullptr);
  if (!M) return KI_STATUS_FATAL_NO_MEMORY;
  mean_field(M, F, S, o.vert_texcoords, 2);
  mean_field(M, F, S, o.vert_parametric, 2);
  parametric_frame(M, F, S);
  KtRadiosityEdge *h = kv_rp_create_edge(e, M, S, nullptr, 0);
  if (!h) return KI_STATUS_FATAL_NO_MEMORY;
  // L is changed only once its other half exists. It keeps its record and its place in both
  // elements' slots, which is how rp_insert_bridge later finds the split side; H starts out naming
  // the same two elements until each is bisected.
  L->second_vertex = M;
  h->forward_element = L->forward_element, h->reverse_element = L->reverse_element;
  *H = h;
  return KI_STATUS_OK;
}

}  // namespace

bool kv_rp_triangle_corners(KtPoly p, KtVref out[3]) noexcept {
  Corners c;
  if (!corners_of(p, c)) return false;
  for (int k = 0; k < 3; ++k) out[k] = c.ref[k];
  return true;
}

// Needed again whenever an element's corners change; bisection and the diagonal swap both call it
// in mesh-point mode. Without a centre field, or when the ring is not a triangle, nothing is
// written.
void kv_rp_element_centre(KtPoly p) noexcept {
  KtFloat *centre = kv_rp_field<KtFloat>(p, offsets().poly_centre);
  Corners c;
  if (!centre || !corners_of(p, c)) return;
  for (int i = 0; i < 3; ++i) centre[i] = (world(c.v[0])[i] + world(c.v[1])[i] + world(c.v[2])[i]) * 0.3333333333f;
}

// The field holds 1/n rather than n, so the count cannot simply be incremented; kv_rp_ifc_add
// turns 1/n into the value for one face more. A mesh without the field is left alone.
void kv_rp_vertex_gain_face(KtVert v) noexcept {
  if (KtFloat *f = kv_rp_field<KtFloat>(v, offsets().vert_inverse_face_count)) *f = kv_rp_ifc_add(*f);
}
void kv_rp_vertex_lose_face(KtVert v) noexcept {
  if (KtFloat *f = kv_rp_field<KtFloat>(v, offsets().vert_inverse_face_count)) *f = kv_rp_ifc_remove(*f);
}

// Direction does not matter in the match. Slot 3 repeats one of slots 0-2, the longest side, so a
// caller needs four slots only where that entry is to be searched too.
KtRadiosityEdge *kv_rp_side_of(KtPoly p, KtVert a, KtVert b, int slots) noexcept {
  KtRadiosityEdge **at = slots_of(p);
  for (int k = 0; at && k < slots; ++k)
    if (at[k] && ((at[k]->first_vertex == a && at[k]->second_vertex == b) ||
                  (at[k]->first_vertex == b && at[k]->second_vertex == a)))
      return at[k];
  return nullptr;
}

// Changes one of the side's two links and leaves the neighbour's alone. If neither link names
// `from`, the side stays as it was.
void kv_rp_move_side(KtRadiosityEdge *side, KtPoly from, KtPoly to) noexcept {
  if (!side) return;
  if (side->forward_element == from) side->forward_element = to;
  else if (side->reverse_element == from) side->reverse_element = to;
}

extern "C" KI_API KtStatus rp_vert_rad_interpolate(KtVert mid, KtVert a, KtVert b, KtFloat ifc, KtNat32 mesh_points) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !mid || !a || !b) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtRadiosityMeshState &m = s->mesh;
  const KtRadiosityOffsets &o = m.offsets;
  KtFloat *c = kv_rp_field<KtFloat>(mid, o.vert_colour);
  const KtFloat *ca = kv_rp_field<KtFloat>(a, o.vert_colour), *cb = kv_rp_field<KtFloat>(b, o.vert_colour);
  if (!c || !ca || !cb) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (mesh_points) {
    // In mesh-point mode the vertex colour is averaged as it stands, and the midpoint gets an
    // accumulator entry of its own that starts at zero, so what it receives later is not mixed
    // with its neighbours' entries.
    for (int i = 0; i < 3; ++i) c[i] = 0.5f * (ca[i] + cb[i]);
    KtNat32 *index = kv_rp_field<KtNat32>(mid, o.vert_vrad_index);
    const KtInt32 at = kv_rp_mp_new_index(&m);
    if (at < 0) return KI_STATUS_FATAL_NO_MEMORY;
    if (index) *index = static_cast<KtNat32>(at);
    m.accumulator[at][0] = m.accumulator[at][1] = m.accumulator[at][2] = 0;
    // The caller passes the count as it stands before any bridge is drawn: 1/2 when two elements
    // meet at the split side, 1 on a boundary. rp_insert_bridge then adds one face per bridge.
    if (KtFloat *f = kv_rp_field<KtFloat>(mid, o.vert_inverse_face_count)) *f = ifc;
  } else {
    KtFloat *d = kv_rp_field<KtFloat>(mid, o.vert_delta_rad);
    const KtFloat *da = kv_rp_field<KtFloat>(a, o.vert_delta_rad), *db = kv_rp_field<KtFloat>(b, o.vert_delta_rad);
    if (!d || !da || !db) return KI_STATUS_ERROR_BAD_ARGUMENT;
    // The latest change is taken out of both ends before averaging, because the midpoint's own
    // share is computed afresh afterwards. With colours 1.0 and 0.6 and a change of 0.2 in each,
    // the midpoint starts at (0.8 + 0.4) / 2 = 0.6 with a change of 0.
    for (int i = 0; i < 3; ++i) c[i] = 0.5f * ((ca[i] - da[i]) + (cb[i] - db[i])), d[i] = 0;
  }
  return KI_STATUS_OK;
}

// Sets what depends on an element's shape: the longest side in slot 3, its length and the area.
// Given an entity it also finds or makes the three sides; given null the caller must have filled
// slots 0-2 already, as bisection and swapping do. It has to run after every change of corners,
// because the propagation path trusts slot 3.
extern "C" KI_API KtStatus kv_rp_poly_geometry(KtPoly element, KtRadiosityEntity *entity) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !element) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtRadiosityOffsets &o = s->mesh.offsets;
  Corners c;
  KtRadiosityEdge **slots = slots_of(element);
  if (!slots || !corners_of(element, c)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (entity) {  // the sides looked up in the entity's ring, or made
    for (int k = 0; k < 3; ++k) {
      const KtVert a = c.v[k], b = c.v[(k + 1) % 3];
      KtNat32 match = 0;
      KtRadiosityEdge *e = kv_rp_side_edge(entity, a, b, &match, true);
      // A side found whose matching link is already taken would lose its present element if it
      // were used again, so a separate edge is made for this one. Its match is reset to 0, which
      // puts the element on the forward link.
      if (e && ((match == 1 && e->forward_element) || (match == 3 && e->reverse_element)))
        e = kv_rp_side_edge(entity, a, b, &match, false), match = 0;
      if (!e) return KI_STATUS_FATAL_NO_MEMORY;
      (match == 3 ? e->reverse_element : e->forward_element) = element;
      slots[k] = e;
    }
  }
  KtDouble longest = 0;
  slots[3] = slots[kv_rp_longest_edge(slots, &longest)];
  if (KtFloat *len = kv_rp_field<KtFloat>(element, o.poly_max_edge_len)) *len = static_cast<KtFloat>(longest);
  const KtFloat *p[3] = {world(c.v[0]), world(c.v[1]), world(c.v[2])};
  double a[3], b[3];
  // The subtraction is done in double so that small triangles far from the origin do not lose more
  // digits than their float coordinates already have.
  for (int i = 0; i < 3; ++i) a[i] = double(p[1][i]) - p[0][i], b[i] = double(p[2][i]) - p[0][i];
  const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double t = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // t is twice the area. Writing the test as a negation also rejects a NaN from bad coordinates,
  // which a plain `t <= 1e-15` would let through. The longest side has been stored by then, the
  // area has not.
  if (!(t > 1e-15)) return KI_STATUS_RADIOSITY_BAD_MESH;
  if (KtFloat *area = kv_rp_field<KtFloat>(element, o.poly_area)) *area = static_cast<KtFloat>(0.5 * t);
  return KI_STATUS_OK;
}

// Links the fresh element directly behind the given one in the ring of elements, so inserting
// after the last one keeps the ring closed. The primitive's own polygon count is raised only where
// it has that property.
extern "C" KI_API void kv_rp_insert_poly_after(KtPoly fresh, KtPoly element, KtPrim mesh) noexcept {
  const KtRadiosityOffsets &o = offsets();
  KtPoly *after = kv_rp_field<KtPoly>(element, o.poly_next), *next = kv_rp_field<KtPoly>(fresh, o.poly_next);
  if (!after || !next) return;
  *next = *after, *after = fresh;
  KtData cell{};
  if (o.prim_npolys.offset >= 0 && KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_NPOLYS, &cell) == KI_STATUS_OK && cell.value.ptr)
    ++*static_cast<KtNat32 *>(cell.value.ptr);
}

// Gives the second half the flag and the caller-defined properties of the element it was cut from.
// It reports a bad argument when a listed property has no offset in the primitive or cannot be
// enquired.
extern "C" KI_API KtStatus kv_rp_sort_poly_props(KtRadiosityEntity *entity, KtPoly fresh, KtPoly old) noexcept {
  if (!entity || !fresh || !old) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (const KtNat32 *f = flag_of(old)) *flag_of(fresh) = *f;
  const KtContents contents = KiPrimitiveGetContents(entity->mesh_primitive);
  for (KtNat16 i = 0; i < entity->extra_poly_prop_count; ++i) {
    const KtInt32 at = KiContentsFindOffset(contents, entity->extra_poly_props[i]);
    const char *name = nullptr;
    KtNat32 type = 0, count = 0;
    KtNat16 size = 0;
    if (at < 0 || KiPropertyEnquire(entity->extra_poly_props[i], &name, &type, &count, &size) != KI_STATUS_OK)
      return KI_STATUS_ERROR_BAD_ARGUMENT;
    // The bytes are copied as they are, so a property that holds a pointer will name the same data
    // in both elements.
    std::memcpy(reinterpret_cast<char *>(fresh) + at, reinterpret_cast<const char *>(old) + at, size);
  }
  return KI_STATUS_OK;
}

// Drops the element's references to its sides and patch without touching those records; the sides'
// own links back to the element are left as they were.
extern "C" KI_API void kv_ra_clear_poly(KtPoly element) noexcept {
  if (KtRadiosityEdge **slots = slots_of(element)) slots[0] = slots[1] = slots[2] = slots[3] = nullptr;
  if (KtRadiosityPatch **patch = kv_rp_field<KtRadiosityPatch *>(element, offsets().poly_patch)) *patch = nullptr;
}

// The sides must come in corner order, a-b, b-c, c-a, and be non-null. The new element is not yet
// in the primitive's ring of elements: the caller links it with kv_rp_insert_poly_after once it is
// complete. Null is returned on failure.
extern "C" KI_API KtPoly kv_rp_create_poly(KtRadiosityEntity *entity, KtRadiosityPatch *patch, KtVert a, KtVert b,
                                           KtVert c, KtRadiosityEdge *const sides[3]) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !entity->mesh_primitive) return nullptr;
  KtRadiosityMeshState &m = s->mesh;
  const KtRadiosityOffsets &o = m.offsets;
  KtPoly q = KiPolygonCreate(entity->mesh_primitive);
  if (!q) {
    m.kv_ra_gv_mem_out = 1;
    return nullptr;
  }
  KtVref ring = nullptr;
  for (KtVert v : {a, b, c}) {
    KtVref r = KiVertexReferenceCreate(v);
    if (!r) {
      m.kv_ra_gv_mem_out = 1;
      // The references made so far hang on one ring, so destroying that ring releases them
      // together before the polygon goes.
      if (ring) KiVertexReferenceDestroy(entity->mesh_primitive, ring, 0);
      KiPolygonDestroy(entity->mesh_primitive, q);
      return nullptr;
    }
    ring = ring ? KiVertexReferenceAppend(ring, r) : r;
    ++m.vref_count;
  }
  *kv_rp_field<KtVref>(q, o.poly_vrefs) = ring;
  KtRadiosityEdge **slots = slots_of(q);
  const KtVert at[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    slots[k] = sides[k];
    (sides[k]->first_vertex == at[k] ? sides[k]->forward_element : sides[k]->reverse_element) = q;
  }
  *kv_rp_field<KtRadiosityPatch *>(q, o.poly_patch) = patch;
  if (KtNat32 *f = flag_of(q)) *f = 0;
  if (kv_rp_poly_geometry(q, nullptr) != KI_STATUS_OK) {
    KiPolygonDestroy(entity->mesh_primitive, q);
    return nullptr;
  }
  // Both counters are raised because the element limit may apply to the whole module or to this
  // entity alone.
  ++s->element_count, ++entity->element_count;
  return q;
}

namespace {

// Bisects element E across its split side L (now ending at the midpoint;
// H the other half): E keeps the corner at L's start side, a new element
// F the other (algorithm 8). With a source in mesh-point mode both halves
// take their radiosity from it; without one the touched edges wait for
// the Delaunay test.
KtStatus rp_insert_bridge(KtRadiosityEntity *entity, KtPoly E, KtRadiosityEdge *L, KtRadiosityEdge *H,
                          const KtRadiositySource *source, KtNat32 mp) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  KtRadiosityMeshState &m = s->mesh;
  const KtRadiosityOffsets &o = m.offsets;
  KtRadiosityEdge **slots = slots_of(E);
  Corners c;
  if (!slots || !corners_of(E, c)) return KI_STATUS_RADIOSITY_BAD_MESH;
  int i = 0;
  while (i < 3 && slots[i] != L) ++i;
  if (i == 3) return KI_STATUS_RADIOSITY_BAD_MESH;
  // Slot i is the split side, so it joins corners i and i+1, and corner i+2 is O, the one facing
  // it. The cut runs from O to the midpoint M.
  const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
  const KtVert ci1 = c.v[i1], O = c.v[i2], M = L->second_vertex;
  // This has to happen while E still has its three old corners; after the ring is rewired the same
  // call would act on a different triangle.
  if (source && mp) kv_rp_undo_delta_rad_extrap(E);
  KtVref rM = KiVertexReferenceCreate(M);
  KtRadiosityEdge *bridge = rM ? kv_rp_create_edge(entity, O, M, nullptr, 0) : nullptr;
  if (!bridge) {
    if (rM) KiVertexReferenceDestroy(entity->mesh_primitive, rM, 0);
    return kBridgeFailed;
  }
  ++m.vref_count;
  bridge->reverse_element = E;
  // Only M and O end up in one element more. Corner i stays with E, and corner i+1 passes from E
  // to F, so their counts do not change.
  if (mp) kv_rp_vertex_gain_face(M), kv_rp_vertex_gain_face(O);
  // If E is L's forward element it runs along L from its start, so E keeps L and F takes H. For
  // the element on the other side the direction is reversed, and so is the choice. The pair thus
  // shares both halves and no corner is left hanging on a side.
  KtRadiosityEdge *half_i = L->forward_element == E ? L : H, *half_i1 = half_i == L ? H : L;
  KtRadiosityEdge *side_i1_O = slots[i1], *side_O_i = slots[i2];
  // E becomes (O, c_i, M), its ring head at O.
  c.ref[i2]->next = c.ref[i], c.ref[i]->next = rM, rM->next = c.ref[i2];
  *kv_rp_field<KtVref>(E, o.poly_vrefs) = rM;
  // E no longer uses this corner; F gets a reference of its own to the same vertex in
  // kv_rp_create_poly.
  kv_ra_deallocate_vref(entity, c.ref[i1]);
  slots[0] = side_O_i, slots[1] = half_i, slots[2] = bridge;
  KtStatus status = kv_rp_poly_geometry(E, nullptr);
  auto *patch = *kv_rp_field<KtRadiosityPatch *>(E, o.poly_patch);
  KtRadiosityEdge *const fsides[3] = {half_i1, side_i1_O, bridge};
  KtPoly F = kv_rp_create_poly(entity, patch, M, ci1, O, fsides);
  if (!F) return kBridgeFailed;
  const KtFloat *pe = kv_rp_field<KtFloat>(E, o.poly_plane);
  // Both halves lie in the plane of the original element, so the plane is copied rather than
  // derived again from smaller triangles, where rounding would weigh more.
  if (KtFloat *pf = kv_rp_field<KtFloat>(F, o.poly_plane); pe && pf) std::memcpy(pf, pe, 4 * sizeof(KtFloat));
  if (mp) {
    kv_rp_element_centre(E), kv_rp_element_centre(F);
    const KtInt32 at = kv_rp_mp_new_index(&m);
    if (at < 0) return KI_STATUS_FATAL_NO_MEMORY;
    if (KtNat32 *pi = kv_rp_field<KtNat32>(F, o.poly_prad_index)) *pi = static_cast<KtNat32>(at);
  }
  bridge->forward_element = F;
  kv_rp_insert_poly_after(F, E, entity->mesh_primitive);
  if (!source) {
    // The four outer sides of the two halves are queued, but not the bridge itself. For a pair,
    // the second call offers L and H again and the duplicate check drops them.
    for (KtRadiosityEdge *x : {H, side_i1_O, L, side_O_i})
      if (!dce_push(m, x)) return KI_STATUS_FATAL_NO_MEMORY;
  } else if (mp) {
    // M and O have just gained a face, so their accumulated entries are scaled to the new count
    // before the two halves add their part.
    rescale_entry(m, M), rescale_entry(m, O);
    const KtFloat diffuse = diffuse_of(entity);
    for (KtPoly half : {E, F}) {
      KtRadiosityReceiver r = receiver_of(entity);
      if (!kv_rp_element_receiver(entity, half, r)) continue;
      const KtStatus st = kv_rp_midpt_rad(source, &r, diffuse, half);
      // An interruption is not a failure here: the bit is kept for the caller and the second half
      // is still computed, so the mesh is not left half done.
      if (st & ~KV_RP_INTERRUPTED) return st;
      status |= st;
    }
  }
  const KtStatus sorted = kv_rp_sort_poly_props(entity, F, E);
  return sorted != KI_STATUS_OK ? sorted : status;
}

// The new midpoint's radiosity from the source, vertex mode: its own normal
// on a smooth entity, else the planes of the elements split (by area).
KtStatus midpoint_radiosity(KtRadiosityEntity *entity, KtVert M, std::initializer_list<KtPoly> split,
                            const KtRadiositySource *source) noexcept {
  const KtRadiosityOffsets &o = offsets();
  KtRadiosityVertexPlane planes[2];
  size_t n = 0;
  const KtFloat *vn = kv_rp_field<KtFloat>(M, o.vert_normal);
  if ((entity->flags & KV_RP_ENT_SMOOTH) && vn) {
    planes[n++] = {{vn[0], vn[1], vn[2], 0}, 1};
  } else {
    for (KtPoly p : split) {
      const KtFloat *pl = kv_rp_field<KtFloat>(p, o.poly_plane), *area = kv_rp_field<KtFloat>(p, o.poly_area);
      if (!pl) continue;
      // Elements in the same plane are merged into one entry with their areas added; across a
      // crease each plane keeps its own area. Two entries suffice because at most two elements
      // share the split side.
      if (n && kv_rp_same_plane(planes[0].plane, pl)) {
        planes[0].area += area ? *area : 0;
      } else {
        planes[n++] = {{pl[0], pl[1], pl[2], pl[3]}, area ? *area : 0};
      }
    }
  }
  if (!n) return KI_STATUS_OK;
  return kv_rp_vert_rad_planes(source, receiver_of(entity), diffuse_of(entity), M, planes, n);
}

// Both elements sharing L (or E alone on a boundary, N null) bisected at L's middle.
KtStatus terminal(KtRadiosityEntity *entity, KtPoly E, KtPoly N, KtRadiosityEdge *L, const KtRadiositySource *source,
                  KtNat32 mp) noexcept {
  // The ends are saved first because the split moves L's second vertex to the midpoint, and
  // interpolation needs the original pair.
  const KtVert F = L->first_vertex, S = L->second_vertex;
  KtRadiosityEdge *H = nullptr;
  KtStatus status = rp_split_rad_edge(entity, L, &H);
  if (status != KI_STATUS_OK) return status;
  const KtVert M = L->second_vertex;
  status = rp_vert_rad_interpolate(M, F, S, N ? 0.5f : 1.0f, mp);
  if (status != KI_STATUS_OK) return status;
  status |= rp_insert_bridge(entity, E, L, H, source, mp);
  // The neighbour is bisected across the same L and H, so both elements meet at M. It is left
  // alone if the first bisection failed.
  if (N && !KI_FAILED(status)) status |= rp_insert_bridge(entity, N, L, H, source, mp);
  if (KI_FAILED(status) || mp) return status;
  // In vertex mode the midpoint's radiosity is computed once, after both bisections, since it
  // belongs to the vertex. Mesh-point mode returned above because its halves were handled one by
  // one in rp_insert_bridge.
  if (source) return status | midpoint_radiosity(entity, M, {E, N ? N : E}, source);
  if (KtFloat *d = kv_rp_field<KtFloat>(M, offsets().vert_delta_rad)) d[0] = d[1] = d[2] = 0;
  return status;
}

// Builds the propagation path on from index k (algorithm 6).
KtStatus rp_eval_or_augment_LSPP(KtRadiosityMeshState &m, KtPoly element, KtInt32 k, KtNat32 limit) noexcept {
  if (!element) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The element goes in at index k and the path is built on from there, so the entries before k
  // are kept and anything behind is replaced.
  if (!lspp_put(m, k, element)) return KI_STATUS_FATAL_NO_MEMORY;
  for (KtNat32 steps = 0;; ++steps) {
    KtPoly last = m.lspp[m.lspp_last];
    const KtRadiosityEdge *L = slots_of(last)[3];
    const KtPoly next = L ? across(L, last) : nullptr;
    if (!next) return KI_STATUS_OK;  // a boundary edge
    if (steps > limit) return KI_STATUS_RADIOSITY_BAD_MESH;  // longest sides never cycle; a broken mesh might
    if (!lspp_put(m, m.lspp_last + 1, next)) return KI_STATUS_FATAL_NO_MEMORY;
    // Two elements that agree on their longest side can be halved together without leaving a loose
    // corner, so the path may stop here. Otherwise the neighbour has a longer side of its own and
    // must be cut first.
    if (slots_of(next)[3] == L) return KI_STATUS_OK;  // the terminal edge the last two share
  }
}

// Takes the path A, B, C where B and C share their longest side: the first round halves B and C
// and leaves A. A's neighbour is now a half of B, so the path is worked out again from A; if that
// half shares A's longest side, the second round halves both and the count is 4. The loop ends
// once A itself has been cut.
KtStatus rivara(KtRadiosityEntity *entity, KtPoly element, const KtRadiositySource *source, KtNat32 *count,
                KtNat32 mp, bool delaunay) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  KtRadiosityMeshState &m = s->mesh;
  const KtRadiosityOffsets &o = m.offsets;
  *count = 0;
  const KtRadiosityRefinement *r = s->effective_refinement;
  const KtFloat *area = kv_rp_field<KtFloat>(element, o.poly_area), *len = kv_rp_field<KtFloat>(element, o.poly_max_edge_len);
  if (!r || !area || !len) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtFloat edge = delaunay ? kv_rp_ref_get_max_elt_edge_len(r) : kv_rp_ref_get_max_edge_len(r);
  const KtFloat min_area = kv_rp_ref_get_min_area_eps(r);
  // Without a derived minimum nothing bounds the halving: no split.
  if (!(min_area > 0) || (*area < min_area && *len < edge)) return KI_STATUS_OK;
  // Cleared before the cut so that the second half, which copies the flag, is open to later passes
  // too.
  if (KtNat32 *f = flag_of(element)) *f &= ~kExcluded;
  // No sound path visits an element twice, so more steps than there are elements means broken
  // links and ends the walk.
  const KtNat32 limit = entity->element_count + 2;
  KtStatus interrupted = KI_STATUS_OK;
  KtStatus status = rp_eval_or_augment_LSPP(m, element, 0, limit);
  while (status == KI_STATUS_OK) {
    if (m.lspp_last < 0) {
      status = KI_STATUS_RADIOSITY_BAD_MESH;
      break;
    }
    const KtPoly E = m.lspp[m.lspp_last];
    KtRadiosityEdge *L = slots_of(E)[3];
    if (!L) {
      status = KI_STATUS_RADIOSITY_BAD_MESH;
      break;
    }
    const KtPoly N = across(L, E);
    // A path of two or more that ends at an inner side has the partner of E just before it, so
    // both are cut and both leave the path. On a boundary only E is.
    const bool pair = m.lspp_last > 0 && N;
    status = terminal(entity, E, pair ? N : nullptr, L, source, mp);
    *count += pair ? 2 : 1, m.lspp_last -= pair ? 2 : 1;
    interrupted |= status & KV_RP_INTERRUPTED;
    // The bit is set aside so that the loop, which runs only while the status is OK, still
    // finishes the propagation; it is put back in the return value.
    status &= ~KV_RP_INTERRUPTED;
    // Flips change longest sides and may shorten the path, even to nothing, which is why the path
    // is tested again before it is extended.
    if (status == KI_STATUS_OK && delaunay) status = rp_process_DCedges(mp);
    if (status != KI_STATUS_OK || m.lspp_last < 0) break;
    status = rp_eval_or_augment_LSPP(m, m.lspp[m.lspp_last], m.lspp_last, limit);
  }
  m.lspp_last = -1;
  return status | interrupted;
}

// The element's corner values in the channel order: vertex radiosity, with
// each vertex's mesh-point entry in mesh-point mode.
// Every element at every shot: the ring is read through m's offsets here
// rather than through corners_of, which looks the module up per call.
void corner_values(const KtRadiosityMeshState &m, KtPoly p, KtNat32 mp, KtFloat out[3][3]) noexcept {
  const KtRadiosityOffsets &o = m.offsets;
  const KtVref *ring = kv_rp_field<KtVref>(p, o.poly_vrefs);
  // On this and the other early return the output keeps the caller's values. refine passes zeros,
  // which lie below its threshold, so such an element is not split.
  if (!ring || !*ring) return;
  const KtVref first = (*ring)->next;
  KtVert v[3];
  KtVref r = first;
  for (int k = 0; k < 3; ++k, r = r->next) v[k] = r->vertex;
  if (r != first) return;  // not a triangle
  for (int k = 0; k < 3; ++k) {
    const KtFloat *col = kv_rp_field<KtFloat>(v[k], o.vert_colour);
    for (int i = 0; i < 3; ++i) out[k][i] = col ? col[i] : 0;
    const KtNat32 *vi = mp ? kv_rp_field<KtNat32>(v[k], o.vert_vrad_index) : nullptr;
    // The entry is added to the vertex's own radiosity, so the comparison sees what the vertex has
    // gathered in both places.
    if (vi && *vi && *vi < m.accumulator_capacity)
      for (int i = 0; i < 3; ++i) out[k][i] += m.accumulator[*vi][i];
  }
}

// One corner with its lowest flag bit set is enough; an element is passed over in a view-dependent
// run only when none of the three has it.
bool any_visible(KtPoly p) noexcept {
  Corners c;
  if (!corners_of(p, c)) return false;
  for (KtVert v : c.v)
    if (const KtNat32 *f = kv_rp_field<KtNat32>(v, offsets().vert_flags); f && (*f & 1)) return true;
  return false;
}

KtPoly next_element(KtPoly p, KtPoly first) noexcept {
  const KtPoly *n = kv_rp_field<KtPoly>(p, offsets().poly_next);
  return n && *n != first ? *n : nullptr;
}

// Algorithm 5: passes over the entity's elements until one splits nothing.
KtStatus refine(KtRadiosityEntity *entity, const KtRadiositySource *source, KtNat32 mp) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !entity->mesh_primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (entity->flags & KV_RP_ENT_SHARES_SOURCE) return KI_STATUS_OK;
  const KtRadiosityRefinement *r = s->effective_refinement;
  if (!r || !(r->bits & KV_RP_ADAPTIVE)) return KI_STATUS_OK;
  const bool global = r->bits & KV_RP_GLOBAL;
  // A limit of 0 means no limit. The test is made before the first pass and after each one, not
  // within a pass, so the count can run past the limit by what a single pass adds.
  auto below_max = [&] { return r->max_elts == 0 || (global ? s->element_count : entity->element_count) < r->max_elts; };
  if (!below_max()) return KI_STATUS_OK;
  if (kv_ra_prim_get_offset(&s->mesh, entity->mesh_primitive) != KI_STATUS_OK) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The floor keeps the threshold above zero, so hi is positive by the time lo is divided by it.
  const KtFloat T = std::max(s->refine_threshold, 1e-6f), alpha = r->mesh_accu;
  KtStatus status = KI_STATUS_OK;
  const KtRadiosityOffsets &o = s->mesh.offsets;
  for (;;) {
    bool split = false;
    for (KtPoly p = entity->elements; p;) {
      const KtPoly *after = kv_rp_field<KtPoly>(p, o.poly_next);
      // The successor is read before the split, because a split links the new half directly behind
      // p. That half waits for the next pass instead of being cut again at once, and a pass
      // therefore ends.
      const KtPoly next = after && *after != entity->elements ? *after : nullptr;
      const KtNat32 *f = kv_rp_field<KtNat32>(p, o.poly_flag);
      if ((f && (*f & kExcluded)) || (s->view_dependent && !any_visible(p))) {
        p = next;
        continue;
      }
      KtFloat v[3][3] = {};
      corner_values(s->mesh, p, mp, v);
      for (int ch = 0; ch < 3; ++ch) {
        // The first largest and the first smallest corner, as max_element and min_element pick them.
        KtFloat hi = v[0][ch], lo = v[0][ch];
        for (int k = 1; k < 3; ++k) {
          if (hi < v[k][ch]) hi = v[k][ch];
          if (v[k][ch] < lo) lo = v[k][ch];
        }
        // Asks for a split when the darkest corner falls below the fraction alpha of the brightest
        // one and the brightest is above the threshold. With alpha 0.5, corners of 0.8 and 0.3
        // give 0.375 and split, while 0.8 and 0.5 give 0.625 and do not.
        if (!(hi > T) || !(lo / hi < alpha)) continue;
        KtNat32 n = 0;
        const KtStatus st = mp ? kv_rp_mp_rivara97(entity, p, source, &n) : kv_rp_vtx_rivara97(entity, p, source, &n);
        if (st & ~KV_RP_INTERRUPTED) return st | status;
        status |= st;
        split = split || n > 0;
        break;  // the first channel that asks decides
      }
      p = next;
    }
    if (!split) break;
    status |= kv_rp_check_interrupt();
    if (!below_max()) break;
  }
  for (KtPoly p = entity->elements; p; p = next_element(p, entity->elements))
    if (KtNat32 *f = flag_of(p)) *f &= ~kExcluded;
  return status;
}

}  // namespace

// Vertex mode, with fresh radiosity from the source and no flips; the count returns how many
// elements were halved, 0 when the size bounds refused.
extern "C" KI_API KtStatus kv_rp_vtx_rivara97(KtRadiosityEntity *entity, KtPoly element, const KtRadiositySource *source,
                                              KtNat32 *count) noexcept {
  if (!kv_rp_state() || !entity || !element || !count) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return rivara(entity, element, source, count, 0, false);
}
extern "C" KI_API KtStatus kv_rp_mp_rivara97(KtRadiosityEntity *entity, KtPoly element, const KtRadiositySource *source,
                                             KtNat32 *count) noexcept {
  if (!kv_rp_state() || !entity || !element || !count) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return rivara(entity, element, source, count, 1, false);
}
// Takes no source: midpoints keep their interpolated values, and the Delaunay flips run after
// every bisection.
extern "C" KI_API KtStatus kv_rp_vtx_rivara97_dpi(KtRadiosityEntity *entity, KtPoly element, KtNat32 *count) noexcept {
  if (!kv_rp_state() || !entity || !element || !count) return 18;
  return rivara(entity, element, nullptr, count, 0, true);
}
extern "C" KI_API KtStatus kv_rp_mp_rivara97_dpi(KtRadiosityEntity *entity, KtPoly element, KtNat32 *count) noexcept {
  if (!kv_rp_state() || !entity || !element || !count) return 18;
  return rivara(entity, element, nullptr, count, 1, true);
}
// Does a single bisection without following any path, so l must really be the side that e and n
// share. The side is split before the elements are searched for it, so a wrong l is noticed only
// after the mesh has changed.
extern "C" KI_API KtStatus kv_rp_vtx_terminal_pair(KtRadiosityEntity *entity, KtPoly e, KtPoly n, KtRadiosityEdge *l,
                                                   const KtRadiositySource *source) noexcept {
  return entity && e && n && l ? terminal(entity, e, n, l, source, 0) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
extern "C" KI_API KtStatus kv_rp_mp_terminal_pair(KtRadiosityEntity *entity, KtPoly e, KtPoly n, KtRadiosityEdge *l,
                                                  const KtRadiositySource *source) noexcept {
  return entity && e && n && l ? terminal(entity, e, n, l, source, 1) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
extern "C" KI_API KtStatus kv_rp_vtx_terminal_bdry(KtRadiosityEntity *entity, KtPoly e, KtRadiosityEdge *l,
                                                   const KtRadiositySource *source) noexcept {
  return entity && e && l ? terminal(entity, e, nullptr, l, source, 0) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
extern "C" KI_API KtStatus kv_rp_mp_terminal_bdry(KtRadiosityEntity *entity, KtPoly e, KtRadiosityEdge *l,
                                                  const KtRadiositySource *source) noexcept {
  return entity && e && l ? terminal(entity, e, nullptr, l, source, 1) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
extern "C" KI_API KtStatus kv_rp_refine_mesh(KtRadiosityEntity *entity, const KtRadiositySource *source) noexcept {
  return refine(entity, source, 0);
}
extern "C" KI_API KtStatus kv_rp_mp_refine_mesh(KtRadiosityEntity *entity, const KtRadiositySource *source) noexcept {
  return refine(entity, source, 1);
}

// ---- Delaunay flips (algorithm 9) ----

namespace {

// The corner of p that is not an end of e; null when the ring is not a triangle or no such corner
// exists.
KtVert opposite(KtPoly p, const KtRadiosityEdge *e) noexcept {
  Corners c;
  if (!corners_of(p, c)) return nullptr;
  for (KtVert v : c.v)
    if (v != e->first_vertex && v != e->second_vertex) return v;
  return nullptr;
}

void unit(const KtFloat *a, const KtFloat *b, double u[3]) noexcept {
  double l = 0;
  for (int i = 0; i < 3; ++i) u[i] = double(b[i]) - a[i], l += u[i] * u[i];
  l = std::sqrt(l);
  // Coinciding points give a zero vector, which makes the cosine 0 instead of a NaN.
  for (int i = 0; i < 3; ++i) u[i] = l > 0 ? u[i] / l : 0;
}

// The largest cosine of a triangle's three angles.
double max_cosine(const KtFloat *a, const KtFloat *b, const KtFloat *c) noexcept {
  const KtFloat *p[3] = {a, b, c};
  // The largest cosine belongs to the smallest angle, so comparing these values compares smallest
  // angles without an arc cosine. The start value lies below any cosine.
  double best = -2;
  for (int k = 0; k < 3; ++k) {
    double u[3], v[3];
    unit(p[k], p[(k + 1) % 3], u), unit(p[k], p[(k + 2) % 3], v);
    best = std::max(best, u[0] * v[0] + u[1] * v[1] + u[2] * v[2]);
  }
  return best;
}

// Re-aims the three existing corner references instead of making new ones, so the ring and its
// held corner stay valid and nothing can fail for lack of memory.
void set_triangle(KtRadiosityEntity *entity, KtPoly p, KtVert a, KtVert b, KtVert c) noexcept {
  Corners k{};
  corners_of(p, k);
  if (!k.ref[0]) return;  // no ring: nothing to set
  k.ref[0]->vertex = a, k.ref[1]->vertex = b, k.ref[2]->vertex = c;
  (void)entity;
}

void plane_of(KtPoly p) noexcept {
  KtFloat *pl = kv_rp_field<KtFloat>(p, offsets().poly_plane);
  Corners c;
  if (!pl || !corners_of(p, c)) return;
  plane_from_3points(world(c.v[0]), world(c.v[1]), world(c.v[2]), pl);
  // The last coefficient is set from corner 0, so that the plane passes through it.
  pl[3] = -(pl[0] * world(c.v[0])[0] + pl[1] * world(c.v[0])[1] + pl[2] * world(c.v[0])[2]);
}

KtStatus rp_swap_edge(KtRadiosityEdge *e, KtNat32 mp) noexcept {
  KtRadiosityMeshState &m = kv_rp_state()->mesh;
  const KtPoly fw = e->forward_element, rv = e->reverse_element;
  const KtVert first = e->first_vertex, second = e->second_vertex;
  const KtVert P = opposite(fw, e), Q = opposite(rv, e);
  if (!P || !Q) return KI_STATUS_RADIOSITY_BAD_MESH;
  // The four outer sides are looked up now, because the search goes by the slots that are
  // overwritten below.
  KtRadiosityEdge *sp_second = kv_rp_side_of(fw, second, P), *sp_first = kv_rp_side_of(fw, P, first);
  KtRadiosityEdge *sq_first = kv_rp_side_of(rv, first, Q), *sq_second = kv_rp_side_of(rv, Q, second);
  // forward (Q, P, first), reverse (P, Q, second); the edge now runs Q -> P.
  set_triangle(nullptr, fw, Q, P, first);
  set_triangle(nullptr, rv, P, Q, second);
  // The edge record is reused for the other diagonal. Running from Q to P it follows the forward
  // element's new corner order, so its forward and reverse links stay right as they are.
  e->first_vertex = Q, e->second_vertex = P;
  KtRadiosityEdge **fs = slots_of(fw), **rs = slots_of(rv);
  fs[0] = e, fs[1] = sp_first, fs[2] = sq_first;
  rs[0] = e, rs[1] = sq_second, rs[2] = sp_second;
  // Only two outer sides change owner: Q-first goes to the forward element and P-second to the
  // reverse one. The other two stay with the element they had.
  kv_rp_move_side(sq_first, rv, fw);
  kv_rp_move_side(sp_second, fw, rv);
  KtStatus status = kv_rp_poly_geometry(fw, nullptr) | kv_rp_poly_geometry(rv, nullptr);
  if (mp) {
    kv_rp_element_centre(fw), kv_rp_element_centre(rv);
    // The old diagonal's ends were corners of both triangles and are now in one each, while P and
    // Q are now in both.
    kv_rp_vertex_gain_face(P), kv_rp_vertex_gain_face(Q), kv_rp_vertex_lose_face(first), kv_rp_vertex_lose_face(second);
  }
  plane_of(fw), plane_of(rv);
  for (KtPoly p : {fw, rv})
    for (KtInt32 i = 0; i <= m.lspp_last; ++i)
      if (m.lspp[i] == p) {
        // A reshaped element may have a new longest side, so the path is cut just before it: if it
        // stood at index 2 of a path ending at 4, the last index becomes 1. At index 0 the path is
        // emptied and rivara stops.
        m.lspp_last = i - 1;
        break;
      }
  for (KtRadiosityEdge *x : {sp_first, sq_first, sq_second, sp_second})
    if (!dce_push(m, x)) return KI_STATUS_FATAL_NO_MEMORY;
  return status;
}

}  // namespace

// Answers 1 when the two triangles form a flat, strictly convex quadrilateral within one patch and
// the other diagonal gives a larger smallest angle. A side between patches is kept, since a flip
// there would move area from one patch to the other.
extern "C" KI_API KtNat32 rp_swappable_edge(const KtRadiosityEdge *e) noexcept {
  if (!kv_rp_state() || !e || !e->forward_element || !e->reverse_element) return 0;
  const KtRadiosityOffsets &o = offsets();
  const KtPoly fw = e->forward_element, rv = e->reverse_element;
  if (*kv_rp_field<KtRadiosityPatch *>(fw, o.poly_patch) != *kv_rp_field<KtRadiosityPatch *>(rv, o.poly_patch)) return 0;
  const KtFloat *nf = kv_rp_field<KtFloat>(fw, o.poly_plane), *nr = kv_rp_field<KtFloat>(rv, o.poly_plane);
  if (double(nf[0]) * nr[0] + double(nf[1]) * nr[1] + double(nf[2]) * nr[2] < kCoplanar) return 0;
  const KtVert Pv = opposite(fw, e), Qv = opposite(rv, e);
  if (!Pv || !Qv) return 0;
  const KtFloat *P = world(Pv), *Q = world(Qv), *a = world(e->first_vertex), *b = world(e->second_vertex);
  double pq[3], w[3], n[3];
  // Adding pq to the face normal does not alter the cross product below, as pq crossed with itself
  // is zero. n is thus the normal of the plane that stands upright on the face along the line Q-P.
  for (int i = 0; i < 3; ++i) pq[i] = double(P[i]) - Q[i], w[i] = nf[i] + pq[i];
  n[0] = w[1] * pq[2] - w[2] * pq[1], n[1] = w[2] * pq[0] - w[0] * pq[2], n[2] = w[0] * pq[1] - w[1] * pq[0];
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(l > 0)) return 0;
  for (double &x : n) x /= l;
  const double d = -(n[0] * Q[0] + n[1] * Q[1] + n[2] * Q[2]);
  const double sa = n[0] * a[0] + n[1] * a[1] + n[2] * a[2] + d, sb = n[0] * b[0] + n[1] * b[1] + n[2] * b[2] + d;
  // The ends of the present edge must lie clearly on opposite sides of the line Q-P, or the flip
  // would give a folded or flat triangle. After the division by l the margin is a distance in
  // world units.
  if (!(sa >= 1e-6 && sb <= -1e-6)) return 0;
  const double now = std::max(max_cosine(a, b, Q), max_cosine(a, b, P));
  const double swapped = std::max(max_cosine(P, Q, a), max_cosine(P, Q, b));
  // With a = (0,0), b = (4,0), P = (2,1) and Q = (2,-1) the present cosine is about 0.894 and the
  // swapped one 0.6, so the edge flips. A tie, as in a square, does not, which keeps an edge from
  // flipping back and forth.
  return now > swapped ? 1 : 0;
}

// Takes edges from the end of the stack until none is left. Each swap puts the four outer sides
// back on it, so a flip spreads to its neighbours as far as it improves them.
KtStatus rp_process_DCedges(KtNat32 mp) noexcept {
  KtRadiosityMeshState &m = kv_rp_state()->mesh;
  while (m.dce_last >= 0) {
    KtRadiosityEdge *e = m.dcedges[m.dce_last--];
    if (!rp_swappable_edge(e)) continue;
    const KtStatus st = rp_swap_edge(e, mp);
    if (st != KI_STATUS_OK) return st;
  }
  return KI_STATUS_OK;
}

extern "C" KI_API KtNat32 rp_dce_candidate_on_list(const KtRadiosityEdge *e) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  return s && on_stack(s->mesh, e) ? 1 : 0;
}

extern "C" KI_API KtStatus kv_rp_enti_CDT(KtRadiosityEntity *entity, KtNat32 mp) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (kv_ra_prim_get_offset(&s->mesh, entity->mesh_primitive) != KI_STATUS_OK) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The entity holds the last edge of a ring, so the walk starts behind it and ends on it,
  // visiting each edge once. All edges are queued before the first flip, and a null ring queues
  // none.
  if (KtRadiosityEdge *last = entity->edges) {
    KtRadiosityEdge *e = last;
    do {
      e = e->next;
      if (!dce_push(s->mesh, e)) return KI_STATUS_FATAL_NO_MEMORY;
    } while (e != last);
  }
  return rp_process_DCedges(mp);
}

// ---- the work arrays' life cycle ----

KtStatus kv_rp_init_riva(KtRadiosityMeshState &m) noexcept {
  // Refuses to run over arrays that are still there, which would leak them; kv_rp_term_riva has to
  // come first.
  if (m.lspp || m.dcedges) return KI_STATUS_ERROR_BAD_ARGUMENT;
  m.lspp = static_cast<KtPoly *>(KiAllocate(10 * sizeof(KtPoly)));
  m.dcedges = static_cast<KtRadiosityEdge **>(KiAllocate(10 * sizeof(KtRadiosityEdge *)));
  m.lspp_last = m.dce_last = -1;
  if (!m.lspp || !m.dcedges) {
    kv_rp_term_riva(m);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  // The lengths are set only when both arrays exist, so a failed start does not leave a length
  // without memory behind it.
  m.lspp_len = m.dce_len = 10;
  return KI_STATUS_OK;
}

// Also used to clean up when only one of the two arrays could be made, so it reports a bad
// argument only when neither exists. It leaves the state ready for kv_rp_init_riva.
KtStatus kv_rp_term_riva(KtRadiosityMeshState &m) noexcept {
  if (!m.lspp && !m.dcedges) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiDeallocate(m.lspp), KiDeallocate(m.dcedges);
  m.lspp = nullptr, m.dcedges = nullptr, m.lspp_len = m.dce_len = 0, m.lspp_last = m.dce_last = -1;
  return KI_STATUS_OK;
}

KtStatus kv_rp_reset_riva(KtRadiosityMeshState &m) noexcept {
  if (!m.lspp || !m.dcedges) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Gives back memory after a large mesh. If shrinking fails, the longer array is kept together
  // with its true length, so the call still succeeds.
  if (m.lspp_len > 10)
    if (void *p = KiReallocate(m.lspp, 10 * sizeof(KtPoly))) m.lspp = static_cast<KtPoly *>(p), m.lspp_len = 10;
  if (m.dce_len > 10)
    if (void *p = KiReallocate(m.dcedges, 10 * sizeof(KtRadiosityEdge *)))
      m.dcedges = static_cast<KtRadiosityEdge **>(p), m.dce_len = 10;
  // The contents are dropped too: elements and edges stored for an earlier mesh must not be
  // followed later.
  m.lspp_last = m.dce_last = -1;
  return KI_STATUS_OK;
}
