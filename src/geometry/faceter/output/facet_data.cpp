/*
** Facet output: the polygons a faceting run streams in become a new
** primitive (a polygon mesh, or a poly-line set). The output's contents are
** examined once: which primitive, polygon and vertex properties it fills
** and where the ring links lie in its records. Vertices are filled as they
** are made (position, normal, parametric data, topology back-pointer,
** second derivatives and values from the property call-back, the rest
** from their create call-backs; curvatures and screen projection join
** with the face driver and the facet view), linked once at their first use, and polygons, vertices and
** corners form rings. Losses and failures go into the state word; once its
** stop bit is set nothing more is built and the caller discards the output.
**
** Link words are written at the offsets the layout gives, resolved once per
** output and held in 16 bits (a layout whose links lie further is refused);
** every other value goes through the geometry model's typed setters.
** A poly-line output asked for primitive "edges" builds an edge per pair
** of consecutive corners as they come (a mesh's edges are rebuilt from its
** polygons at the end), chained per poly-line when both "edges" link
** properties are in its layout.
** One thread uses a record at a time.
*/
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "geometry/faceter/faceter_private.h"
#include "ki/containers.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/surfaces_ids.h"

namespace {

// Builds one output primitive from streamed polygons, with all working state held in a KtFacetData
// record. An init call turns the output's layout into link offsets, property lists and flags,
// which the later calls read instead of asking the layout again. Vertices are created first and
// join the vertex ring when a polygon, or a direct call, uses them; each polygon is then a begin,
// a run of added corners and an end. The record holds the open polygon and its corners until the
// end call hands them over. The rings stay open until the primitive's properties are set, which
// must come last.
constexpr KtNat32 kBase[7] = {KI_PROP_PRIM_POLYS, KI_PROP_PRIM_VERTS, KI_PROP_POLY_NEXT, KI_PROP_POLY_VREFS,
                              KI_PROP_VERT_NEXT,  KI_PROP_VERT_WORLD, KI_PROP_VERT_COVERT};
// Must be a power of two less one, because it is used as a bit mask on the polygon counter.
constexpr KtNat32 kInterruptMask = 1023;
constexpr KtNat32 kRanOut = 0x4;  // of the global status word
constexpr KtNat32 kCleared = KI_PRIM_FLAG_TRANSFORMED | KI_PRIM_FLAG_TEMPORARY | KI_PRIM_FLAG_PROTECTED |
                             KI_PRIM_FLAG_RETAINED;
// Corners are filled in through the generic reference type and read back through the corner type,
// so the record size and the place of the vertex pointer must agree.
static_assert(sizeof(_KtVref) == sizeof(_gref) && offsetof(_KtVref, vertex) == offsetof(_gref, item),
              "corners are generic references");

KtContents contents_of(KtPrim p) noexcept { return KiPrimitiveGetContents(p); }

// The offset of id in records of the output's layout, or -1; false when it
// lies beyond what 16 bits hold.
bool offset16(KtContents contents, KtNat32 id, KtInt16 *out) noexcept {
  // An offset of 40000 exceeds 32767 and returns false with *out untouched, while an absent
  // property gives -1 and still succeeds, so a caller must test the stored value to learn whether
  // the property exists.
  const KtInt32 offset = KiContentsFindOffset(contents, id);
  if (offset > std::numeric_limits<KtInt16>::max()) return false;
  *out = KtInt16(offset < 0 ? -1 : offset);
  return true;
}

template <typename T>
T link_at(void *record, KtInt16 offset) noexcept {
  return kv_fa_link_at<T>(record, offset);
}
template <typename T>
void set_link(void *record, KtInt16 offset, T value) noexcept {
  // A null record or an offset of -1 makes this a no-op, so callers write optional links without
  // testing for them first. The write is as wide as T: passing an array of two edge pointers fills
  // two neighbouring words, so T must match the stored field exactly.
  if (record && offset >= 0) std::memcpy(static_cast<char *>(record) + offset, &value, sizeof value);
}

void give_back_corners(KtFacetData *d) noexcept;

// Nothing more is built: an open polygon and its corners go at once, so
// that discarding the output frees what its rings hold.
void stop(KtFacetData *d, KtNat32 why) noexcept {
  // The reason is added to bits already set, so several causes can stand together in the state
  // word.
  d->state |= KV_FA_STATE_STOP | why;
  // Until the end call an open polygon holds no link to its corners, so they are returned
  // separately here; destroying the polygon alone would not reach them.
  give_back_corners(d);
  if (d->last_created_poly) KiPolygonDestroy(d->output, d->last_created_poly);
  // With this cleared, a later end call returns at once and a second stop finds nothing to
  // destroy.
  d->last_created_poly = nullptr;
}

// p is the address of the storage that holds the pointer, not the pointer to be stored. Callers
// pass &topo, or an array when the property holds two pointers, and that storage must live until
// the setter returns.
KtData pointer_cell(void *p) noexcept {
  KtData c{};
  c.type = KI_TYPE_GENERIC_PTR;
  c.value.ptr = p;
  return c;
}

// A typed cell pointing at values, as the setters copy them.
template <typename T>
KtData values_cell(KtNat32 type, T *values) noexcept {
  KtData c{};
  c.type = type;
  c.value.ptr = values;
  return c;
}

// Bounds are stored as a minimum and maximum pair for each axis: x in 0 and 1, y in 2 and 3, z in
// 4 and 5. Nothing is done when the layout has no bounds property or no position is given.
void update_bounds(KtFacetData *d, const KtDouble *p) noexcept {
  if (!(d->flags & KV_FA_BOUNDS) || !p) return;
  if (!(d->flags & KV_FA_BOUNDS_SET)) {
    // The first point sets both ends, so the minimum never exceeds the maximum and a later value
    // can move only one of them. For x values 2, 5 and 1 the pair goes from (2, 2) to (2, 5) to
    // (1, 5).
    for (int a = 0; a < 3; ++a) d->bounds[2 * a] = d->bounds[2 * a + 1] = KtFloat(p[a]);
    d->flags |= KV_FA_BOUNDS_SET;
    return;
  }
  for (int a = 0; a < 3; ++a) {
    const KtFloat v = KtFloat(p[a]);
    if (v < d->bounds[2 * a]) d->bounds[2 * a] = v;
    else if (v > d->bounds[2 * a + 1]) d->bounds[2 * a + 1] = v;
  }
}

// A vertex joins the ring at its first use only.
void link_vertex(KtFacetData *d, KtVert v) noexcept {
  if (!v) return;
  if (!d->first_vert) {
    d->first_vert = d->last_vert = v;
    ++d->vert_count;
  } else if (v != d->last_vert && !link_at<KtVert>(v, d->vert_next)) {
    set_link(d->last_vert, d->vert_next, v);
    d->last_vert = v;
    ++d->vert_count;
  }
}

// Appends one (id, offset) to a list; false when the list is full.
bool append(KtFacetPropEntry *list, KtNat16 *count, KtNat32 id, KtInt32 offset) noexcept {
  if (*count >= KV_FA_LIST_MAX) return false;
  list[(*count)++] = {id, offset};
  return true;
}

// Sorts the layout's properties into one list per kind and sets the flags that say which values
// are wanted. Properties written through link offsets stay out of the lists, so the property loops
// do not write or reset them. Any failure leaves the lists partly filled, and the caller learns of
// it from the status.
KtStatus examine(KtFacetData *d, KtContents contents, bool coverts) noexcept {
  KtNat32 count = 0;
  KtNat32 *ids = nullptr;
  const KtStatus listed = KiPropertiesMatch(contents, &count, &ids);
  if (listed != KI_STATUS_OK) return listed;
  KtStatus status = KI_STATUS_OK;
  // The chain stops at the first offset that does not fit, and the ones after it keep the -1 given
  // at initialisation.
  const bool fit = offset16(contents, KI_PROP_POLY_NEXT, &d->poly_next) &&
                   offset16(contents, KI_PROP_POLY_VREFS, &d->poly_vrefs) &&
                   offset16(contents, KI_PROP_VERT_NEXT, &d->vert_next) &&
                   offset16(contents, KI_PROP_VERT_WORLD, &d->vert_world) &&
                   offset16(contents, KI_PROP_POLY_FLAGS, &d->poly_flags) &&
                   offset16(contents, KV_FA_PROP_POLY_PREV, &d->poly_prev) &&
                   (!coverts || offset16(contents, KI_PROP_VERT_COVERT, &d->vert_covert));
  if (!fit) status = KI_STATUS_BAD_ARGUMENT;
  if (coverts) d->flags |= KV_FA_COVERTS;
  d->flags |= KV_FA_EXAMINED;
  bool edges = false;
  const int base = coverts ? 7 : 6;
  for (KtNat32 i = 0; i < count && status == KI_STATUS_OK; ++i) {
    const KtNat32 id = ids[i];
    bool skip = id == KI_PROP_PRIM_CONTENTS || id == KI_PROP_PRIM_FLAGS;
    // Base properties are written directly by the build calls. When coverts are not asked for,
    // only the first six entries are skipped, so a companion property in the layout is then
    // treated like any other vertex property.
    for (int b = 0; b < base; ++b) skip |= id == kBase[b];
    if (skip) continue;
    const KtInt32 offset = KiContentsFindOffset(contents, id);
    bool kept = true;
    switch (KI_PROP_KIND(id)) {
      case KI_PROP_KIND_PRIMITIVE:
        if (d->prim_count < KV_FA_LIST_MAX) d->prim_props[d->prim_count++] = id;
        else kept = false;
        if (id == KI_PROP_PRIM_EDGES) edges = true;
        if (id == KI_PROP_PRIM_BOUNDS) d->flags |= KV_FA_BOUNDS;
        break;
      case KI_PROP_KIND_POLYGON:
        if (id == KI_PROP_POLY_EDGES) kept = offset16(contents, id, &d->poly_edges);
        // Both are links that the end call writes by offset, so they are not listed; the result of
        // the offset test above still reaches the check after the switch.
        if (id == KI_PROP_POLY_EDGES || id == KV_FA_PROP_POLY_PREV) break;
        kept = append(d->poly_props, &d->poly_list_count, id, offset);
        break;
      case KI_PROP_KIND_EDGE:
        if (id == KI_PROP_EDGE_NEXT) kept = offset16(contents, id, &d->edge_next);
        else if (id == KI_PROP_EDGE_VREFS) kept = offset16(contents, id, &d->edge_vrefs);
        else if (id == KI_PROP_EDGE_EDGES) kept = offset16(contents, id, &d->edge_edges);
        if (id == KI_PROP_EDGE_NEXT || id == KI_PROP_EDGE_VREFS || id == KI_PROP_EDGE_EDGES) break;
        kept = append(d->edge_props, &d->edge_list_count, id, offset);
        break;
      case KI_PROP_KIND_VERTEX:
        kept = append(d->vert_props, &d->vert_list_count, id, offset);
        if (id == KI_PROP_VERT_NORMAL) d->flags |= KV_FA_NEEDS_NORMALS;
        else if (id == KI_PROP_VERT_PARAMETRIC) d->flags |= KV_FA_NEEDS_PARAMETRIC;
        else if (id == KI_PROP_VERT_PARAMETRIC_CHANGE || id == KI_PROP_VERT_PARAMETRIC_DERIVATIVES)
          d->flags |= KV_FA_NEEDS_DERIVATIVES;
        else if (id == KV_FA_PROP_VERT_DERIVS2) d->flags |= KV_FA_NEEDS_DERIVS2;
        else if (id >= KI_PROP_VERT_CURVATURE_1 && id <= KV_FA_PROP_VERT_LAST_CURVATURE) {
          // One bit per curvature property, counted from the first: the first sets bit 0 (value 1)
          // and the third sets bit 2 (value 4).
          d->curvature_flags |= 1u << (id - KI_PROP_VERT_CURVATURE_1);
          d->flags |= KV_FA_NEEDS_CURVATURE;
        } else if (id > KV_FA_PROP_LAST_COMPUTED) {
          d->flags |= KV_FA_CALL_BACK_VALUES;
        }
        break;
      default:
        break;
    }
    if (!kept) status = KI_STATUS_BAD_ARGUMENT;  // 20 a kind: nothing is written past a list
  }
  // A mesh leaves here even if it has an edges property, because the link requirements below
  // concern only edges built corner by corner.
  if (status != KI_STATUS_OK || !edges || (d->flags & KV_FA_POLYGONS)) return status;
  // Poly-line edges need their ring and corner links; a chain needs both ends.
  if (d->edge_next < 0 || d->edge_vrefs < 0 || (d->poly_edges < 0) != (d->edge_edges < 0))
    return KI_STATUS_BAD_ARGUMENT;
  d->flags |= KV_FA_POLYLINE_EDGES | (d->poly_edges >= 0 ? KV_FA_CHAINED_EDGES : 0);
  return status;
}

KtVref new_corner(KtFacetData *d, KtVert v) noexcept {
  KtVref c = KvFacetDataCreateVref(d, v);
  if (!c) stop(d, KV_FA_STATE_MEMORY);
  return c;
}

// The world position of a corner's vertex, or false.
bool world_of(const KtFacetData *d, KtVref corner, KtFloat out[3]) noexcept {
  KtVert v = corner ? corner->vertex : nullptr;
  if (!v || d->vert_world < 0) return false;
  const auto world = link_at<std::array<KtFloat, 3>>(v, d->vert_world);
  std::copy(world.begin(), world.end(), out);
  return true;
}

// One poly-line edge from corner a to b, into the ring and the poly-line's chain.
void add_edge(KtFacetData *d, KtVref a, KtVref b) noexcept {
  KtPrim out = d->output;
  KtEdge e = KiEdgeCreate(out);
  if (!e) {
    stop(d, KV_FA_STATE_MEMORY);
    return;
  }
  // The edge refers only to its starting corner; its other end is found through that corner's next
  // link, so the corners must already be linked in order.
  set_link(e, d->edge_vrefs, a);
  KtFloat pa[3] = {}, pb[3] = {};
  const bool both = world_of(d, a, pa) && world_of(d, b, pb);
  for (KtNat16 i = 0; i < d->edge_list_count; ++i) {
    const KtNat32 id = d->edge_props[i].id;
    KtData cell{};
    if (id == KI_PROP_EDGE_FLAGS) {
      KtNat32 two = 2;
      cell = values_cell(KI_TYPE_NAT32_PTR, &two);
      KiEdgeSetProperty(out, e, id, &cell);
    } else if (id == KI_PROP_EDGE_POLYS) {
      void *none[2] = {nullptr, nullptr};
      cell = pointer_cell(none);
      KiEdgeSetProperty(out, e, id, &cell);
    } else if (id == KV_FA_PROP_EDGE_LENGTH) {
      // The subtraction is done in double precision and falls back to zero when either position is
      // unavailable. Corners at (0, 0, 0) and (3, 4, 0) give a length of 5.
      KtFloat length = both ? KtFloat(std::hypot(KtDouble(pb[0]) - pa[0], KtDouble(pb[1]) - pa[1],
                                                 KtDouble(pb[2]) - pa[2]))
                            : 0.0f;
      cell = values_cell(KI_TYPE_FLOAT_PTR, &length);
      KiEdgeSetProperty(out, e, id, &cell);
    } else if (id == KV_FA_PROP_EDGE_CENTRE) {
      KtFloat centre[3];
      for (int k = 0; k < 3; ++k) centre[k] = KtFloat((KtDouble(pa[k]) + pb[k]) * 0.5);
      cell = values_cell(KI_TYPE_FLOAT_PTR, centre);
      KiEdgeSetProperty(out, e, id, &cell);
    } else {
      KiEdgeResetProperty(out, e, id);
    }
  }
  // This ring runs through the edges of all the poly-lines in the output, while the chain below
  // starts again for each poly-line. Both steps link from the previous last edge, so last_edge may
  // only move on after them.
  if (!d->first_edge) d->first_edge = e;
  else set_link(d->last_edge, d->edge_next, e);
  if (d->flags & KV_FA_CHAINED_EDGES) {
    if (!d->polyline_first_edge) d->polyline_first_edge = e;
    else set_link(d->last_edge, d->edge_edges, std::array<KtEdge, 2>{e, nullptr});
  }
  d->last_edge = e;
  ++d->edge_count;
}

void give_back_corners(KtFacetData *d) noexcept {
  // The walk ends at the last corner rather than at a null link, and reads the next link before
  // the corner goes back to its list. With no open polygon the first corner is null and nothing
  // happens.
  for (KtVref c = d->first_corner; c;) {
    KtVref next = c == d->last_corner ? nullptr : c->next;
    KvFacetDataDestroyVref(d, c);
    c = next;
  }
  d->first_corner = d->prev_corner = d->last_corner = nullptr;
}

}  // namespace

// Memory is tested before interruption, so a status carrying both bits is reported as a memory
// failure. A failure with neither bit adds no stop bit here, so the caller must also look at the
// returned status.
KtNat32 kv_fa_state_of(KtStatus status) noexcept {
  if (!KI_FAILED(status)) return 0;
  if (status & 0x4) return KV_FA_STATE_STOP | KV_FA_STATE_MEMORY;
  if (status & 0x40) return KV_FA_STATE_STOP | KV_FA_STATE_INTERRUPTED;
  return KV_FA_STATE_INIT_FAILED;
}

// The allocated block also serves as the mark that this module is initialised: a second call
// without a terminate between them is refused and leaves the first block in place.
KtStatus KvInitialiseFacetData() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || c->settings->base_properties) return KI_STATUS_BAD_ARGUMENT;
  void *block = KiAllocate(sizeof kBase);
  if (!block) return KI_STATUS_NO_MEMORY;
  std::memcpy(block, kBase, sizeof kBase);
  c->settings->base_properties = static_cast<KtNat32 *>(block);
  return KI_STATUS_OK;
}

KtStatus KvTerminateFacetData() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!c || !c->settings->base_properties) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(c->settings->base_properties);
  c->settings->base_properties = nullptr;
  return KI_STATUS_OK;
}

// Frees nothing; it only reports whether the module is initialised.
KtStatus KvPurgeFacetData() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c && c->settings->base_properties ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

// A worker's corners come from its own child of the reference list.
KtStatus KvThreadInitialiseFacetData(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  thread->corners = KiGenericReferenceGeneratorCreate();
  return thread->corners ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

// Records initialised on this context hold a copy of the corner list pointer, so they must be
// finished with before the list is destroyed. The context's pointer is cleared whatever the
// destroy call returns, and a second call is refused.
KtStatus KvThreadTerminateFacetData(KtFacetContext *thread) noexcept {
  if (!thread || !thread->corners) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = KiGenericReferenceGeneratorDestroy(thread->corners);
  thread->corners = nullptr;
  return status;
}

namespace {

// The part both initialisations share.
void init_common(KtFacetData *d, const KtFacetContext *c, KtPrim source, void *view, bool polygons,
                 const KtDouble *face, const KtDouble *out_rect, void *user, KtFacetPropertyFunc property,
                 void *topo_data, KtFacetInterruptFunc interrupt) noexcept {
  *d = KtFacetData{};
  d->source = source;
  // Zero is a possible offset, so the cleared record cannot stand for "absent"; every link starts
  // at -1, which the link setter ignores.
  d->poly_next = d->poly_vrefs = d->poly_prev = d->edge_next = d->edge_vrefs = d->poly_edges = d->edge_edges =
      d->poly_flags = d->vert_next = d->vert_world = d->vert_covert = -1;
  d->user = user;
  d->property = property;
  d->topo_data = topo_data;
  d->flags = polygons ? KV_FA_POLYGONS : 0;
  d->interrupt_mask = kInterruptMask;
  d->interrupt = interrupt;
  d->memory_failure = c->memory.status_word;
  // Entries 0 to 2 serve u and 3 to 5 serve v, each as offset, scale and sign. Scales and signs
  // start at 1 so that code may multiply by the sign without asking whether a mapping is in force.
  d->mapping[1] = d->mapping[2] = d->mapping[4] = d->mapping[5] = 1.0;
  // Passing the same pointer for both rectangles means no mapping.
  if (out_rect && face && out_rect != face) {
    d->flags |= KV_FA_MAPPED;
    for (int axis = 0; axis < 2; ++axis) {
      const KtDouble *f = face + 2 * axis, *o = out_rect + 2 * axis;
      // Maps the face's range linearly onto the output's. A face range of 2 to 4 and an output
      // range of 0 to 1 give scale 0.5 and offset 0 - 0.5 * 2 = -1, so u = 3 becomes 0.5. An
      // output range that runs backwards gives a negative scale and a sign of -1.
      const KtDouble scale = (o[1] - o[0]) / (f[1] - f[0]);
      d->mapping[3 * axis] = o[0] - scale * f[0];
      d->mapping[3 * axis + 1] = scale;
      d->mapping[3 * axis + 2] = scale < 0 ? -1.0 : 1.0;
    }
  }
  // A context with no corner list of its own draws on the shared free list. The choice is stored
  // in the record, so corners are returned to the list they came from.
  d->corners = c->corners ? c->corners : KiGenericReferenceGetFreeList();
  d->view = view;
}

// The companion property is last in the base table, so taking six entries instead of seven leaves
// out just that one. With no requested layout the result is the base alone.
KtContents with_base(KtContents requested, bool coverts) noexcept {
  const KtNat32 base = coverts ? 7 : 6;
  return requested ? KiContentsUnion(requested, base, kBase) : KiContentsMatch(base, kBase);
}

}  // namespace

// Examines the layout without creating an output, so the record's output stays null, and vertex
// creation returns null until one is set.
KtStatus KvFacetDataInitForVertCopying(KtFacetData *d, KtPrim source, KtContents requested, void *view,
                                       KtInt32 copy_coverts, KtFacetPropertyFunc property, void *topo_data,
                                       KtFacetInterruptFunc interrupt) noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!d || !c) return KI_STATUS_BAD_ARGUMENT;
  init_common(d, c, source, view, false, nullptr, nullptr, nullptr, property, topo_data, interrupt);
  KtContents contents = with_base(requested, copy_coverts != 0);
  if (!contents) {
    stop(d, KV_FA_STATE_MEMORY);
    return KI_STATUS_NO_MEMORY;
  }
  const KtStatus examined = examine(d, contents, copy_coverts != 0);
  d->state |= kv_fa_state_of(examined);
  return examined & KI_STATUS_BAD_ARGUMENT;
}

KtStatus KvFacetDataInit(KtFacetData *d, KtPrim source, KtContents requested, void *view, KtInt32 copy_coverts,
                         KtInt32 polygons, const KtDouble *face, const KtDouble *out_rect, void *user,
                         KtFacetPropertyFunc property, void *topo_data, KtFacetInterruptFunc interrupt,
                         KtNat32 options) noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!d || !c) return KI_STATUS_BAD_ARGUMENT;
  init_common(d, c, source, view, polygons != 0, face, out_rect, user, property, topo_data, interrupt);
  d->fractions = KvGetFacetSubdivisionSampling(0, &d->sampling[0][0], &d->sampling[0][1]);
  KvGetFacetSubdivisionSampling(1, &d->sampling[1][0], &d->sampling[1][1]);
  // Without this option bit the record is set up but has no output and no examined layout: the
  // link offsets are still -1 and the property lists are empty.
  if (!(options & 0x1)) return KI_STATUS_OK;

  KtContents contents = with_base(requested, copy_coverts != 0);
  // Data kept for edge sharing needs a flags word on each polygon, so that property is added even
  // if it was not requested.
  if (contents && KvRetainDataForEdgeSharing()) {
    const KtNat32 flags_id = KI_PROP_POLY_FLAGS;
    contents = KiContentsUnion(contents, 1, &flags_id);
  }
  if (contents && !polygons) {
    const KtNat32 normal = KI_PROP_VERT_NORMAL;
    contents = KiContentsSubtract(contents, 1, &normal);
  }
  // A failure in any of the layout steps above leaves contents null and ends here, in the same
  // path as a failed copy.
  d->output = contents ? KiPrimitiveCopy(source, contents) : nullptr;
  if (!d->output) {
    stop(d, KV_FA_STATE_MEMORY);
    return KI_STATUS_NO_MEMORY;
  }
  const KtNat32 kind = polygons ? KI_PRIM_KIND_MESH : KI_PRIM_KIND_LINE_SET;
  // The low four bits hold the kind of primitive. They are replaced by the output's kind, the
  // source's other flags are kept, and then the flags that described the source's own condition
  // are removed.
  KiPrimitiveSetFlags(d->output, ((KiPrimitiveGetFlags(source) & ~0xFu) | kind) & ~kCleared);
  // The offsets are taken from the layout the new primitive really has, since its records are the
  // ones written.
  const KtStatus examined = examine(d, contents_of(d->output), copy_coverts != 0);
  d->state |= kv_fa_state_of(examined);
  return examined & KI_STATUS_BAD_ARGUMENT;  // out of memory also stops the record (state)
}

KtVref KvFacetDataCreateVref(KtFacetData *d, KtVert vertex) noexcept {
  auto *c = static_cast<_gref *>(d && d->corners ? KiFreeListAllocate(d->corners) : nullptr);
  if (!c) return nullptr;
  c->next = nullptr;
  c->item = vertex;
  return reinterpret_cast<KtVref>(c);
}

void KvFacetDataDestroyVref(KtFacetData *d, KtVref corner) noexcept {
  if (d && d->corners && corner) KiFreeListDeallocate(d->corners, corner);
}

// Creates and fills a vertex but does not add it to the ring; that happens when a polygon or the
// primitive takes it. Inputs that are null leave the matching property as the vertex was created.
// A failed creation stops the output.
KtVert KvFacetDataCreateVertex(KtFacetData *d, KtDouble, KtSurfaceVertex *sv, const KtDouble position[3],
                               const KtDouble *normal, const KtDouble *du, const KtDouble *dv, KtFloat screen[4],
                               KtVert companion) noexcept {
  if (!d || !d->output || !position) return nullptr;
  KtVert v = KiVertexCreate(d->output);
  d->last_created_vert = v;
  if (!v) {
    stop(d, KV_FA_STATE_MEMORY);
    return nullptr;
  }
  KtPrim out = d->output;
  KtFloat world[3] = {KtFloat(position[0]), KtFloat(position[1]), KtFloat(position[2])};
  KtData cell = values_cell(KI_TYPE_FLOAT_PTR, world);
  KiVertexSetProperty(out, v, KI_PROP_VERT_WORLD, &cell);
  // A vertex without a companion points to itself, so the link is not left null.
  if (d->flags & KV_FA_COVERTS) set_link(v, d->vert_covert, companion ? companion : v);
  const KtDouble p1 = kv_fa_get_precision_tols()->tol[1].load(std::memory_order_relaxed);
  const KtDouble *m = d->mapping;
  const bool mapped = d->flags & KV_FA_MAPPED;
  for (KtNat16 i = 0; i < d->vert_list_count; ++i) {
    const KtNat32 id = d->vert_props[i].id;
    if (id == KI_PROP_VERT_SCREEN) {
      if (screen) {
        cell = values_cell(KI_TYPE_FLOAT_PTR, screen);
        KiVertexSetProperty(out, v, id, &cell);
      }
    } else if (id == KI_PROP_VERT_NORMAL) {
      if (!normal) continue;
      KtFloat n[3] = {KtFloat(normal[0]), KtFloat(normal[1]), KtFloat(normal[2])};
      cell = values_cell(KI_TYPE_FLOAT_PTR, n);
      KiVertexSetProperty(out, v, id, &cell);
    } else if (id == KI_PROP_VERT_PARAMETRIC) {
      if (!sv) continue;
      KtFloat uv[2] = {KtFloat(mapped ? sv->u * m[1] + m[0] : sv->u), KtFloat(mapped ? sv->v * m[4] + m[3] : sv->v)};
      cell = values_cell(KI_TYPE_FLOAT_PTR, uv);
      KiVertexSetProperty(out, v, id, &cell);
    } else if (id == KI_PROP_VERT_PARAMETRIC_CHANGE) {
      if (!du || !dv) continue;
      // The length takes the sign of the axis here, and dividing by the signed scale below cancels
      // it, so the stored change is not negative. With a derivative of length 3 and a scale of
      // -0.5, -3 / -0.5 gives 6.
      const KtDouble lu = std::hypot(du[0], du[1], du[2]) * m[2], lv = std::hypot(dv[0], dv[1], dv[2]) * m[5];
      KtFloat change[2] = {KtFloat(mapped ? lu / m[1] : lu), KtFloat(mapped ? lv / m[4] : lv)};
      cell = values_cell(KI_TYPE_FLOAT_PTR, change);
      KiVertexSetProperty(out, v, id, &cell);
    } else if (id == KI_PROP_VERT_PARAMETRIC_DERIVATIVES) {
      if (!du || !dv) continue;
      KtData now{};
      if (KiVertexGetProperty(out, v, id, &now) != KI_STATUS_OK || !now.value.ptr) continue;
      KtFloat six[6];
      // The current values are read first because each half may be skipped below, and all six
      // numbers are written back together.
      std::memcpy(six, now.value.ptr, sizeof six);
      const KtDouble *d2[2] = {du, dv};
      for (int h = 0; h < 2; ++h) {
        // Dividing by a signed length gives a unit direction that is reversed when the output
        // parameter runs against the face's, so it points towards increasing output values.
        const KtDouble len = std::hypot(d2[h][0], d2[h][1], d2[h][2]) * m[2 + 3 * h];
        if (std::fabs(len) < p1) continue;  // a vanishing half keeps its created value
        for (int k = 0; k < 3; ++k) six[3 * h + k] = KtFloat(d2[h][k] / len);
      }
      cell = values_cell(KI_TYPE_FLOAT_PTR, six);
      KiVertexSetProperty(out, v, id, &cell);
    } else if (id == KI_PROP_VERT_SURF_TOPO_DATA) {
      void *topo = d->topo_data;
      cell = pointer_cell(&topo);
      KiVertexSetProperty(out, v, id, &cell);
    } else if (id > KV_FA_PROP_LAST_COMPUTED) {
      KtData value{};
      if (d->property && d->property(d->user, 0, sv, id, &value) == KI_STATUS_OK) KiVertexSetProperty(out, v, id, &value);
    } else if (id != KV_FA_PROP_VERT_DERIVS2 && (id < KI_PROP_VERT_CURVATURE_1 || id > KV_FA_PROP_VERT_LAST_CURVATURE)) {
      KiVertexResetProperty(out, v, id);
    }
  }
  // Second derivatives (uu, uv, vv) come from the property call-back.
  if ((d->flags & KV_FA_NEEDS_DERIVS2) == KV_FA_NEEDS_DERIVS2 && d->property) {
    KtDouble second[9] = {};
    KtData asked = values_cell(KI_TYPE_DOUBLE_PTR, second);
    if (d->property(d->user, 0, sv, KV_FA_PROP_VERT_DERIVS2, &asked) == KI_STATUS_OK &&
        KiContentsFindOffset(contents_of(out), KV_FA_PROP_VERT_DERIVS2) >= 0) {
      // Each derivative in u is divided by the u scale once, and likewise for v, so a second
      // derivative is divided twice. With both scales at 0.5, all three factors are 4.
      const KtDouble scale[3] = {mapped ? 1 / (m[1] * m[1]) : 1, mapped ? 1 / (m[1] * m[4]) : 1,
                                 mapped ? 1 / (m[4] * m[4]) : 1};
      KtFloat nine[9];
      // The nine numbers are three vectors in a row, so k / 3 picks the factor: 0 to 2 use the
      // first, 3 to 5 the second and 6 to 8 the third.
      for (int k = 0; k < 9; ++k) nine[k] = KtFloat(second[k] * scale[k / 3]);
      cell = values_cell(KI_TYPE_FLOAT_PTR, nine);
      KiVertexSetProperty(out, v, KV_FA_PROP_VERT_DERIVS2, &cell);
    }
  }
  return v;
}

// Every polygon begun must be ended before the next begins, as this call overwrites the open
// polygon and its corners. Each null return for a valid record goes with the stop bit, so the add
// and end calls that follow build nothing.
KtPoly KvFacetDataBeginPoly(KtFacetData *d, const KtDouble position[3], KtVert vertex) noexcept {
  if (!d || (d->state & KV_FA_STATE_STOP)) return nullptr;
  if (d->memory_failure && (std::atomic_ref<KtNat32>(*d->memory_failure).load() & kRanOut)) {
    stop(d, KV_FA_STATE_MEMORY);
    return nullptr;
  }
  // The call-back runs on the first polygon and then once every 1024: counter values 0, 1024 and
  // 2048 have no bits in common with the mask. The counter advances only when a call-back was
  // given.
  if (d->interrupt && !(d->interrupt_counter++ & d->interrupt_mask) && d->interrupt()) {
    stop(d, KV_FA_STATE_INTERRUPTED);
    return nullptr;
  }
  update_bounds(d, position);
  d->corner_count = 1;
  d->first_corner = d->last_corner = new_corner(d, vertex);
  d->prev_corner = nullptr;
  if (!d->first_corner) return nullptr;
  link_vertex(d, vertex);
  KtPoly p = KiPolygonCreate(d->output);
  d->last_created_poly = p;
  // The first corner already exists at this point, and stopping returns it to its list.
  if (!p) stop(d, KV_FA_STATE_MEMORY);
  return p;
}

void KvFacetDataAddVertex(KtFacetData *d, const KtDouble position[3], KtVert vertex) noexcept {
  if (!d) return;
  // This comes before the stop test, so a vertex passed in after a stop still joins the ring and
  // widens the bounds. A null vertex is passed over here but still gets a corner below.
  if (vertex) {
    link_vertex(d, vertex);
    update_bounds(d, position);
  }
  if (d->state & KV_FA_STATE_STOP) return;
  KtVref c = new_corner(d, vertex);
  if (!c) return;
  ++d->corner_count;
  // Relies on an open polygon: the last corner is null before a begin and after an end.
  d->last_corner->next = c;
  d->prev_corner = d->last_corner;
  d->last_corner = c;
  // Must stay the last step, because a failed edge stops the output and gives back the corners,
  // including c.
  if (d->flags & KV_FA_POLYLINE_EDGES) add_edge(d, d->prev_corner, c);
}

void KvFacetDataEndPoly(KtFacetData *d) noexcept {
  if (!d || (d->state & KV_FA_STATE_STOP) || !d->last_created_poly) return;
  KtPrim out = d->output;
  KtPoly p = d->last_created_poly;
  // Cleared first because this call now answers for p, which it either destroys or puts into the
  // ring.
  d->last_created_poly = nullptr;
  const bool mesh = d->flags & KV_FA_POLYGONS;
  // A mesh polygon needs three corners; smaller ones are dropped with a note in the state, and
  // building goes on. Their vertices stay in the vertex ring and in its count. Poly-lines are kept
  // at any length.
  if (mesh && d->corner_count <= 2) {
    d->state |= d->corner_count == 2 ? KV_FA_STATE_TWO_CORNERS : KV_FA_STATE_ONE_CORNER;
    give_back_corners(d);
    KiPolygonDestroy(out, p);
    return;
  }
  // Corners form a closed ring for poly-lines too, so a reader must stop on meeting the first
  // corner again, not on null.
  d->last_corner->next = d->first_corner;
  set_link(p, d->poly_vrefs, d->first_corner);  // the polygon owns its corners from here on
  d->first_corner = d->prev_corner = d->last_corner = nullptr;
  for (KtNat16 i = 0; i < d->poly_list_count; ++i) {
    const KtNat32 id = d->poly_props[i].id;
    KtData cell{};
    if (id == KV_FA_PROP_POLY_NVERTS) {
      KtNat32 n = d->corner_count;
      cell = values_cell(KI_TYPE_NAT32_PTR, &n);
      KiPolygonSetProperty(out, p, id, &cell);
    } else if (id == KI_PROP_POLY_FLAGS) {
      KtNat32 zero = 0;
      cell = values_cell(KI_TYPE_NAT32_PTR, &zero);
      KiPolygonSetProperty(out, p, id, &cell);
    } else if (id == KI_PROP_POLY_SURF_TOPO_DATA) {
      void *topo = d->topo_data;
      cell = pointer_cell(&topo);
      KiPolygonSetProperty(out, p, id, &cell);
    } else if (id == KI_PROP_POLY_PLANE && mesh) {
      // The plane is computed from the corners, which is why they are attached beforehand. On
      // failure the polygon goes before it is linked or counted, so the polygon ring needs no
      // repair.
      if (KI_FAILED(KiPolygonResetProperty(out, p, id))) {
        d->state |= KV_FA_STATE_NO_PLANE;
        KiPolygonDestroy(out, p);
        return;
      }
    } else if (mesh || id != KI_PROP_POLY_PLANE) {
      KiPolygonResetProperty(out, p, id);
    }
  }
  if ((d->flags & KV_FA_CHAINED_EDGES) && d->polyline_first_edge) {
    set_link(p, d->poly_edges, d->polyline_first_edge);
    // Closes the chain of this poly-line. Corners a, b and c make edges ab and bc, and bc now
    // leads back to ab; a poly-line with a single edge leads to itself.
    set_link(d->last_edge, d->edge_edges, std::array<KtEdge, 2>{d->polyline_first_edge, nullptr});
    d->polyline_first_edge = nullptr;
  }
  // For the first polygon this writes null, which is replaced by the last polygon when the ring is
  // closed.
  set_link(p, d->poly_prev, d->last_poly);
  if (!d->first_poly) d->first_poly = p;
  else set_link(d->last_poly, d->poly_next, p);
  d->last_poly = p;
  ++d->poly_count;
}

// Adds a vertex to the ring and the bounds without giving it a corner, for vertices that belong to
// no polygon being built.
void KvFacetDataAddVertexToPrimitive(KtFacetData *d, const KtDouble position[3], KtVert vertex) noexcept {
  if (!d || (d->state & KV_FA_STATE_STOP)) return;
  link_vertex(d, vertex);
  update_bounds(d, position);
}

void KvFacetDataSetPrimitiveProps(KtFacetData *d) noexcept {
  if (!d || !d->output) return;
  KtPrim out = d->output;
  // The two ring heads are stored even after a stop, so that the primitive can reach the polygons
  // and vertices made so far when it is discarded.
  KtData cell = pointer_cell(&d->first_poly);
  KiPrimitiveSetProperty(out, KI_PROP_PRIM_POLYS, &cell);
  cell = pointer_cell(&d->first_vert);
  KiPrimitiveSetProperty(out, KI_PROP_PRIM_VERTS, &cell);
  if (d->first_vert) set_link(d->last_vert, d->vert_next, d->first_vert);
  else d->state |= KV_FA_STATE_STOP;
  if (d->first_poly) {
    set_link(d->last_poly, d->poly_next, d->first_poly);
    // The backward link of the first polygon was null until now. A lone polygon becomes its own
    // next and previous.
    set_link(d->first_poly, d->poly_prev, d->last_poly);
  } else {
    d->state |= KV_FA_STATE_STOP;
  }
  if (d->state & KV_FA_STATE_STOP) return;
  const bool built = d->flags & KV_FA_POLYLINE_EDGES;
  if (built && d->first_edge) set_link(d->last_edge, d->edge_next, d->first_edge);
  bool edges = false, nedges = false;
  KtPrim none = nullptr;  // lives as long as the cells that point at it
  for (KtNat16 i = 0; i < d->prim_count; ++i) {
    const KtNat32 id = d->prim_props[i];
    if (id == KI_PROP_PRIM_NEXT) {
      cell = pointer_cell(&none);
    } else if (id == KI_PROP_PRIM_PARENT) {
      cell = pointer_cell(&d->source);
    } else if (id == KI_PROP_PRIM_NPOLYS) {
      cell = values_cell(KI_TYPE_NAT32_PTR, &d->poly_count);
    } else if (id == KI_PROP_PRIM_NVERTS) {
      cell = values_cell(KI_TYPE_NAT32_PTR, &d->vert_count);
    } else if (id == KI_PROP_PRIM_BOUNDS) {
      cell = values_cell(KI_TYPE_FLOAT_PTR, d->bounds);
    } else if (id == KI_PROP_PRIM_SURF_TOPO_DATA) {
      cell = pointer_cell(&d->topo_data);
    } else if (built && id == KI_PROP_PRIM_EDGES) {
      cell = pointer_cell(&d->first_edge);
    } else if (built && id == KI_PROP_PRIM_NEDGES) {
      cell = values_cell(KI_TYPE_NAT32_PTR, &d->edge_count);
    } else {
      // Edge properties not built here are only noted, because the layout may list them in either
      // order and before the polygon and vertex counts are written.
      edges |= id == KI_PROP_PRIM_EDGES;
      nedges |= id == KI_PROP_PRIM_NEDGES;
      continue;
    }
    KiPrimitiveSetProperty(out, id, &cell);
  }
  if (edges) KiPrimitiveResetProperty(out, KI_PROP_PRIM_EDGES);  // rebuilt from the polygons
  // Done after the edges are rebuilt, whatever order the layout lists the two properties in.
  if (nedges) KiPrimitiveResetProperty(out, KI_PROP_PRIM_NEDGES);
}

// Only lets go of the view pointer; the output and any open corners are left as they are.
KtStatus KvFacetDataClean(KtFacetData *d) noexcept {
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  d->view = nullptr;  // the facet view's own clean-up joins with the view's layer
  return KI_STATUS_OK;
}
