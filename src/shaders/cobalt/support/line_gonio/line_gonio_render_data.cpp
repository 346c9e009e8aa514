/*
** The line-goniometric light's render data: its arguments, its
** preparation (the primitive expanded, one binary sample tree per
** poly-line segment longer than 3e-6, neighbouring segments sharing their
** end-point sample through a link record), its destruction, the check
** that a primitive is made of poly-lines and the light's shadow map.
**
** A dropped segment leaves no link behind: a link made towards it is
** freed with it and the neighbour's table cleared, so the neighbour walk
** never reaches a destroyed root. Roots are written only within the
** counted array.
**
** Preparation runs at prerender on the thread owning the render data; it
** takes the line-goniometric lock while it finds or makes the primitive's
** expansion, which every light over the primitive (each render thread's
** alias) reads and none changes, counted and freed with its last user.
** Destruction takes the lock too (the free lists are shared by every
** line-goniometric light).
*/
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/photo.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_shadows.h"
#include "ki/status.h"
#include "shaders/cobalt/support/line_gonio/line_gonio_private.h"
#include "system/kit/cells.h"

namespace {

// The last use of an expansion, under the line-goniometric lock.
void free_expansion(void *part) noexcept {
  // Called by the share when its last user lets go, and directly when publishing fails and the
  // list is still this caller's own.
  if (part) KiPrimitiveReferenceContract(static_cast<KtPrimRef>(part));
}

using Data = KtLightLineGonioRenderData;
using Node = KtLineGonioNode;
using Context = KtLineGonioSamplingContext;

constexpr KtStatus kNoExpansion = KI_SEVERITY_ERROR | KI_REASON_FAIL;

// The zeroing leaves next_brother and light_data null until the caller links them; visibility is
// the one field that starts at another value.
KtLightSample *new_sample() {
  auto *s = static_cast<KtLightSample *>(KiAllocate(sizeof(KtLightSample)));
  if (s) {
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->visibility = -1;
  }
  return s;
}

template <class T>
T *property(KtPrim p, KtNat32 id) {
  // A non-zero status and a null pointer both come back as null, so callers need one test and
  // can't tell a missing property from an empty one.
  KtData c{};
  return KiPrimitiveGetProperty(p, id, &c) || !c.value.ptr ? nullptr : static_cast<T *>(c.value.ptr);
}
template <class T>
T *polygon_property(KtPrim p, KtPoly q, KtNat32 id) {
  KtData c{};
  return KiPolygonGetProperty(p, q, id, &c) || !c.value.ptr ? nullptr : static_cast<T *>(c.value.ptr);
}
const KtFloat *position_of(KtPrim p, KtVert v) {
  KtData c{};
  return KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &c) ? nullptr : static_cast<const KtFloat *>(c.value.ptr);
}

// Every polygon (line) of an expanded primitive, in ring order.
template <class F>
KtStatus each_line(KtPrim p, F f) {
  // The property holds a handle to one polygon of a ring. A primitive without polygons is a
  // success with no calls, and the first non-zero status from f ends the walk and is returned.
  KtPoly *first = property<KtPoly>(p, KI_PROP_PRIM_POLYS);
  if (!first || !*first) return KI_STATUS_OK;
  KtPoly q = *first;
  do {
    if (KtStatus s = f(q)) return s;
    KtPoly *next = polygon_property<KtPoly>(p, q, KI_PROP_POLY_NEXT);
    // A missing next property ends the walk like the end of the ring does. Testing after the step
    // lets a ring of one polygon be visited exactly once.
    q = next ? *next : nullptr;
  } while (q && q != *first);
  return KI_STATUS_OK;
}

template <class F>
void each_expanded(KtPrimRef list, F f) {
  // The list is circular and the handle is its last entry, so the walk steps before it calls: it
  // starts at list->next and ends on the handle itself. A null list makes no calls. f has no way
  // to stop the walk; callers that fail must skip the remaining entries themselves.
  if (KtPrimRef r = list) do {
      r = r->next;
      f(r->primitive);
    } while (r != list);
}

KtLineGonioLink *new_link(Context *c, Node *before, Node *after) {
  auto *l = static_cast<KtLineGonioLink *>(KiFreeListAllocate(c->links));
  if (l) *l = {before, after};
  return l;
}

// A root has no parent node, so its parent field holds a two-entry link table instead, made on
// first need. Code that climbs through parent must test the root flag first, or it would read this
// table as a node.
KtLineGonioLink **table_of(Node *root) {
  if (!root->parent) {
    auto **t = static_cast<KtLineGonioLink **>(KiAllocate(2 * sizeof(KtLineGonioLink *)));
    if (!t) return nullptr;
    t[0] = t[1] = nullptr;
    root->parent = t;
  }
  return kv_co_lg_links(root);
}

// Unlinks a root from its neighbours and frees its links (a dropped segment).
void unlink_root(Context *c, Node *root) {
  // A link sits in two tables: entry 1 of the root before it and entry 0 of the root after it.
  // Both entries must be cleared before the link is freed. For side 0 the neighbour is l->before
  // and its entry is 1 - 0 = 1; for side 1 it is l->after and entry 0. The table itself stays for
  // the caller to free.
  KtLineGonioLink **t = kv_co_lg_links(root);
  if (!t) return;
  for (int side = 0; side < 2; ++side) {
    KtLineGonioLink *l = t[side];
    if (!l) continue;
    Node *other = side == 0 ? l->before : l->after;
    if (other && other != root)
      if (KtLineGonioLink **o = kv_co_lg_links(other)) o[1 - side] = nullptr;
    t[side] = nullptr;
    KiFreeListDeallocate(c->links, l);
  }
}

// A root for the segment from corner to its successor.
Node *root_for_segment(Data *d, Context *c, const KtFloat *from, const KtFloat *to, Node *previous, Node *closing) {
  // Three cases decide the end points: no previous root makes both, a previous root lends its end
  // as this start, and a closing segment also borrows the first root's start. An open line A-B-C
  // thus makes three end-point samples for two roots, and a closed triangle makes three samples
  // and three links for three roots.
  auto *n = static_cast<Node *>(KiFreeListAllocate(c->nodes));
  if (!n) return nullptr;
  *n = {KV_CO_LG_ROOT | KV_CO_LG_UNEXPANDED, nullptr, nullptr, nullptr, nullptr};
  KtLightSample *start = nullptr, *end = nullptr;
  KtLineGonioLink *made[2] = {nullptr, nullptr};
  bool ok = true;
  if (previous) {
    KtLineGonioLink **mine = table_of(n), **theirs = mine ? table_of(previous) : nullptr;
    ok = theirs && (made[0] = new_link(c, previous, n));
    // The tables are filled only once the link exists, so a failure leaves no null or half-made
    // link for unlink_root to trip over.
    if (ok) mine[0] = theirs[1] = made[0];
    start = ok ? kv_co_lg_interval(previous)->end : nullptr;
    if (ok && closing) {
      KtLineGonioLink **last = table_of(closing);
      ok = last && (made[1] = new_link(c, n, closing));
      // The ring closes here: the last root's next link is the first root's previous link, and no
      // new sample is made for the corner they share.
      if (ok) mine[1] = last[0] = made[1], end = kv_co_lg_interval(closing)->start;
    } else if (ok) {
      ok = (end = co_lgon_new_endpt_sample(d, c, to)) != nullptr;
    }
  } else {
    ok = (start = co_lgon_new_endpt_sample(d, c, from)) && (end = co_lgon_new_endpt_sample(d, c, to));
  }
  // With a null parent the interval's length is measured from the two end points and its weight
  // stays 0 until preparation knows the total length.
  if (ok && (n->sample = co_lgon_new_midpt_sample(c, nullptr, start, end))) return n;
  // What this step made goes; end points made stay in the ring for the destroy.
  unlink_root(c, n);
  // The table goes only after unlink_root, which reads the links through it and clears the
  // neighbours' entries that point at them.
  if (n->parent) KiDeallocate(n->parent);
  KiFreeListDeallocate(c->nodes, n);
  return nullptr;
}

// Only float and double cells count as numbers; an integer cell is refused, and out is then left
// unchanged.
bool number_of(const KtData &v, KtFloat &out) {
  switch (v.type) {
    case KI_TYPE_FLOAT: out = v.value.f32; return true;
    case KI_TYPE_DOUBLE: out = KtFloat(v.value.f64); return true;
    default: return false;
  }
}
// A null cell is accepted and gives a null pointer, which is how a shader or primitive argument is
// cleared.
bool pointer_of(const KtData &v, void *&out) {
  if (v.type == KI_TYPE_NULL) return out = nullptr, true;
  if (v.type != KI_TYPE_GENERIC_PTR && v.type != KI_TYPE_SHADER) return false;
  out = v.value.ptr;
  return true;
}

// The colour written here is scaled in place by preparation, so this argument has to be set before
// prerender; setting it afterwards would drop the per-length scale.
void set_gonio(Data *d, KtShader shader) {
  KtGenericLight *light = shader ? KiLightAliasGetLight(shader) : nullptr;
  const auto *G = light ? static_cast<const KtGonioLight *>(light->render_data) : nullptr;
  d->gonio = G;
  d->gonio_flag = 0;
  d->mirrored = 0;
  if (!G) {
    d->colour[0] = d->colour[1] = d->colour[2] = 1;
    return;
  }
  // The distribution is consulted only when it has an emission function, loaded without failure
  // and is not uniform; otherwise both flags stay 0.
  if (G->emission_func && !G->load_failed && !G->uniform) d->gonio_flag = d->mirrored = 1;
  // The test is on the colour before power. Colour (1, 1, 1) with power 50 gives (50, 50, 50), and
  // photometric_power is taken from that product; a colour at or below 1e-6 gives black and zero
  // power.
  const KtFloat y = KiPhotoConvertToPhoto(G->colour);
  if (y > 1e-6f) {
    for (int k = 0; k < 3; ++k) d->colour[k] = G->colour[k] * G->power;
    d->photometric_power = KiPhotoConvertToPhoto(d->colour);
  } else {
    d->colour[0] = d->colour[1] = d->colour[2] = 0;
    d->photometric_power = 0;
  }
}

}  // namespace

// Null until the shared state exists and its line-goniometric part is initialised, so callers must
// test the result before touching the free lists.
KtLineGonioSamplingContext *kv_co_line_gonio_context() noexcept {
  KtCobaltShared *s = kv_co_shared();
  return s && s->line_gonio.initialised ? &s->line_gonio : nullptr;
}

KtStatus kv_co_lg_sample_free(KtLightSample *s) noexcept {
  if (s) KiDeallocate(s);
  return KI_STATUS_OK;
}

KtLightSample *co_lgon_new_endpt_sample(Data *d, Context *c, const KtFloat position[3]) noexcept {
  KtLightSample *s = new_sample();
  auto *e = s ? static_cast<KtLineGonioEndPoint *>(KiFreeListAllocate(c->end_points)) : nullptr;
  if (!e) {
    kv_co_lg_sample_free(s);
    return nullptr;
  }
  std::memcpy(e->position, position, sizeof e->position);
  s->light_data = e;
  // The samples form a ring held by its tail, whose next_brother is the oldest. Adding B after A
  // gives tail B with B -> A -> B, so appending needs no walk and order of creation is kept.
  if (d->tail) {
    s->next_brother = d->tail->next_brother;
    d->tail->next_brother = s;
  } else {
    s->next_brother = s;
  }
  d->tail = s;
  return s;
}

KtStatus co_lgon_destroy_endpt_sample(Context *c, KtLightSample *s) noexcept {
  return KiFreeListDeallocate(c->end_points, s->light_data) | kv_co_lg_sample_free(s);
}

// The interval only refers to its start and end samples; they belong to the render data's ring and
// are not freed with it. A child takes half its parent's weight and length without measuring: a
// parent of length 8 and weight 0.5 gives 4 and 0.25, so start and end must bound exactly half of
// the parent.
KtLightSample *co_lgon_new_midpt_sample(Context *c, const Node *parent, KtLightSample *start,
                                        KtLightSample *end) noexcept {
  KtLightSample *s = new_sample();
  auto *r = s ? static_cast<KtLineGonioInterval *>(KiFreeListAllocate(c->intervals)) : nullptr;
  if (!r) {
    kv_co_lg_sample_free(s);
    return nullptr;
  }
  const KtFloat *a = kv_co_lg_end_point(start)->position, *b = kv_co_lg_end_point(end)->position;
  for (int k = 0; k < 3; ++k) r->midpoint[k] = (a[k] + b[k]) / 2;
  if (parent) {
    r->weight = kv_co_lg_interval(parent)->weight * 0.5f;
    r->length = kv_co_lg_interval(parent)->length * 0.5f;
  } else {
    KtFloat v[3];
    kv_co_sub(b, a, v);
    r->weight = 0;
    r->length = kv_co_length(v);
  }
  r->distance_ratio = r->error = 0;
  r->start = start, r->end = end;
  s->light_data = r;
  return s;
}

Node *co_btree_from_varia(Context *c, Node *parent, KtLightSample *start, KtLightSample *end) noexcept {
  auto *n = static_cast<Node *>(KiFreeListAllocate(c->nodes));
  if (!n) return nullptr;
  // The parent must be less than 15 deep. Depth 2 gives 3 << 3 = 0x18, but a parent at 15 would
  // give 16 << 3 = 0x80, which is the leaf bit, and the depth would read back as 0.
  const KtNat32 depth = KtNat32(kv_co_lg_depth(parent) + 1) << KV_CO_LG_DEPTH_SHIFT;
  // The side is found by identity: the child that shares the parent's end sample is the end child.
  // The parent's child pointers and flags are not changed here; the caller hooks the child in.
  const bool end_side = end == kv_co_lg_interval(parent)->end;
  *n = {depth | KV_CO_LG_LEAF | KV_CO_LG_UNEXPANDED | (end_side ? KV_CO_LG_END_SIDE : 0u), nullptr, nullptr, parent,
        nullptr};
  if (!(n->sample = co_lgon_new_midpt_sample(c, parent, start, end))) {
    KiFreeListDeallocate(c->nodes, n);
    return nullptr;
  }
  return n;
}

// The links in a root's table are not freed here, only the table, so they must be unlinked or
// freed beforehand. End-point samples are left alone because neighbouring trees may share them.
KtStatus co_lgon_btree_destroy(Context *c, Node *n) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (kv_co_lg_root(n) && n->parent) KiDeallocate(n->parent);
  // The child pointers are read only when this flag is clear, so whoever clears it must have set
  // both children first.
  if (!(n->flags & KV_CO_LG_UNEXPANDED)) {
    status |= co_lgon_btree_destroy(c, n->start_child);
    status |= co_lgon_btree_destroy(c, n->end_child);
  }
  if (n->sample) {
    if (n->sample->light_data) status |= KiFreeListDeallocate(c->intervals, n->sample->light_data);
    status |= kv_co_lg_sample_free(n->sample);
  }
  return status | KiFreeListDeallocate(c->nodes, n);
}

extern "C" {

KtLightLineGonioRenderData *KiLightLineGonioRenderDataCreate(void) noexcept {
  auto *d = static_cast<Data *>(KiAllocate(sizeof(Data)));
  // Zeroing matters to the later steps: a null tail means an empty ring, a null expanded means not
  // yet prepared, and destruction skips whatever is still null.
  if (d) std::memset(static_cast<void *>(d), 0, sizeof *d);
  return d;
}

KtStatus KiLightLineGonioRenderDataSetArg(Data *d, KtNat32 number, const KtData *value) noexcept {
  if (!d || !value) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (number > KI_LINE_GONIO_ARG_ERROR_BOUND) return KV_CO_LG_NO_SEGMENTS;
  KtFloat f = 0;
  void *p = nullptr;
  // The two pointer arguments are handled first, so what reaches number_of below is a numeric
  // argument.
  switch (number) {
    case KI_LINE_GONIO_ARG_GONIO_SHADER:
      if (!pointer_of(*value, p)) return KI_STATUS_ERROR_BAD_ARGUMENT;
      set_gonio(d, static_cast<KtShader>(p));
      return KI_STATUS_OK;
    case KI_LINE_GONIO_ARG_PRIMITIVE:
      if (!pointer_of(*value, p)) return KI_STATUS_ERROR_BAD_ARGUMENT;
      d->primitive = p;
      return KI_STATUS_OK;
    default:
      break;
  }
  if (!number_of(*value, f)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  switch (number) {
    // The lower bound also catches a NaN, since fmax returns its other operand: it becomes 0 here
    // and 0.001 for the error bound.
    case KI_LINE_GONIO_ARG_MIN_LOD: d->min_lod = std::fmax(0.0f, f); break;
    case KI_LINE_GONIO_ARG_MAX_LOD: d->max_lod = std::fmax(0.0f, f); break;
    case KI_LINE_GONIO_ARG_NOISE_FACTOR:
      d->noise_factor = f;
      if (f < 0) d->noise_factor = 0;
      if (f > 1) d->noise_factor = 1;
      // noise points into this same record, so a bytewise copy of the record would keep pointing
      // at the old one. A factor of 0.00005 is stored but leaves noise null.
      d->noise = f >= 1e-4f ? &d->noise_factor : nullptr;
      break;
    default: d->error_bound = std::fmax(0.001f, f); break;
  }
  return KI_STATUS_OK;
}

KtStatus KiLightLineGonioRenderDataPrerender(Data *d) noexcept {
  if (!d) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Context *c = kv_co_line_gonio_context();
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (d->min_lod > d->max_lod) std::swap(d->min_lod, d->max_lod);
  // The difference is measured against the size of the two values: 0 and 1 give 1 >= 0.0002, a
  // range, while two equal values give 0 and no range.
  d->lod_range = std::fabs(d->min_lod - d->max_lod) >= (std::fabs(d->min_lod) + 1 + std::fabs(d->max_lod)) * 1e-4f;
  // Linear in the level: 0 gives 1.125 and 1 gives 15. The swap above keeps min_ratio at or below
  // max_ratio.
  d->min_ratio = 13.875f * d->min_lod + 1.125f;
  d->max_ratio = 13.875f * d->max_lod + 1.125f;
  // The primitive comes from a shader argument: only a live one is used.
  if (!KvPrimitiveIsLive(d->primitive)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // expanded is set before the trees are built, so a preparation that fails later can't be run
  // again on this record either; it has to be destroyed.
  if (d->expanded) return KI_STATUS_ERROR_BAD_ARGUMENT;  // prepared once
  {
    KtCobaltShared *shared = kv_co_shared();
    KtStatus locked = KI_STATUS_OK;
    // The lock covers both the lookup and the publishing, so two threads can't each make an
    // expansion for one primitive. It is released before the trees are built.
    KvCoLockGuard guard(shared ? shared->line_gonio_lock : nullptr, locked);
    if (locked) return locked;
    // The expansion hangs on the primitive alone: every light of the
    // render over it (each thread's alias) reads the one made first.
    d->expansion = kv_co_share_acquire(KvCoShareKind::line, d->primitive, nullptr, 0);
    if (!d->expansion) {
      auto *p = static_cast<KtPrim>(d->primitive);
      const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
      // A poly-line stands for itself; a group and its kin expand to their lines.
      KtPrimRef expanded = kind == KI_PRIM_KIND_LINE || kind == KI_PRIM_KIND_LINE_SET ? KiPrimitiveReferenceCreate(p)
                                                                                      : KiPrimitiveExpand(p, nullptr, 4);
      if (!expanded) return kNoExpansion;
      d->expansion = kv_co_share_publish(KvCoShareKind::line, d->primitive, nullptr, 0, expanded, &free_expansion);
      if (!d->expansion) {
        free_expansion(expanded);
        return KI_STATUS_NO_MEMORY;
      }
    }
    d->expanded = static_cast<KtPrimRef>(d->expansion->part);
  }

  KtNat32 count = 0, lines = 0;
  KtStatus status = KI_STATUS_OK;
  each_expanded(d->expanded, [&](KtPrim q) {
    ++lines;
    const bool open = KiPrimitiveGetFlags(q) & KI_PRIM_FLAG_OPEN;
    status |= each_line(q, [&](KtPoly poly) {
      KtNat32 *n = polygon_property<KtNat32>(q, poly, KI_PROP_POLY_NVERTS);
      if (!n) return KI_STATUS_ERROR_BAD_ARGUMENT;
      // An open line has one segment fewer than its corners, a closed one as many: four corners
      // give 3 or 4. The total is an upper bound, as short segments are dropped later.
      count += *n - (open && *n ? 1 : 0);
      return KI_STATUS_OK;
    });
  });
  if (status) return status;
  if (count == 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // One tag for each expanded primitive, in list order, and counted as stored.
  d->tags = static_cast<void **>(KiAllocate(lines * sizeof(void *)));
  if (!d->tags) return KI_STATUS_NO_MEMORY;
  each_expanded(d->expanded, [&](KtPrim q) { d->tags[d->tag_count++] = KiPrimitiveGetTag(q); });
  d->roots = static_cast<Node **>(KiAllocate(count * sizeof(Node *)));
  if (!d->roots) return KI_STATUS_NO_MEMORY;
  d->root_capacity = count;

  KtFloat total = 0;
  each_expanded(d->expanded, [&](KtPrim q) {
    // The walk over primitives can't be stopped, so after a failure the remaining ones are passed
    // over here.
    if (status) return;
    const bool open = KiPrimitiveGetFlags(q) & KI_PRIM_FLAG_OPEN;
    KtFloat sum = 0;
    status |= each_line(q, [&](KtPoly poly) {
      // The ring is held by its last corner: the line starts at the one after it.
      KtVref *handle = polygon_property<KtVref>(q, poly, KI_PROP_POLY_VREFS);
      if (!handle || !*handle || !(*handle)->next) return KI_STATUS_OK;
      const KtVref first = (*handle)->next;
      Node *previous = nullptr, *first_root = nullptr;
      for (KtVref r = first; r; r = r->next) {
        const KtVref succ = r->next;
        // An open line ends before the step back to its first corner. A closed one takes that step
        // as its closing segment and then leaves the loop below, since the ring itself never ends.
        if (!succ || (succ == first && open)) break;
        const KtFloat *a = position_of(q, r->vertex), *b = position_of(q, succ->vertex);
        if (!a || !b) return KI_STATUS_ERROR_BAD_ARGUMENT;
        const bool closing = succ == first;
        // The closing segment joins the first root only where that root starts at the first corner.
        Node *root = root_for_segment(d, c, a, b, previous, closing && previous ? first_root : nullptr);
        if (!root) return KI_STATUS_NO_MEMORY;
        const bool first_corner = r == first;
        // A NaN length fails this comparison and is dropped like a short one. The capacity test
        // keeps writes inside the array should the corner rings hold more than the counts said.
        if (kv_co_lg_interval(root)->length > KV_CO_LG_MIN_LENGTH && d->root_count < d->root_capacity) {
          d->roots[d->root_count++] = root;
          sum += kv_co_lg_interval(root)->length;
          if (first_corner) first_root = root;
        } else {
          // Unlinking comes first because destroying the tree frees the table the links are found
          // through. The end points made for a dropped root stay in the ring until the render data
          // is destroyed.
          unlink_root(c, root);
          co_lgon_btree_destroy(c, root);
          root = nullptr;
        }
        // After a dropped segment this is null, so the next root makes its own start sample and
        // has no link backwards: the chain breaks at the gap.
        previous = root;
        if (closing) break;
      }
      return KI_STATUS_OK;
    });
    if (sum > KV_CO_LG_MIN_LENGTH) total += sum;
  });
  if (status) return status;
  // Written as a negation so that a NaN total is refused too, before the division below.
  if (!(total > KV_CO_LG_MIN_LENGTH)) return KV_CO_LG_NO_SEGMENTS;
  d->total_length = total;
  d->inverse_total_length = 1 / total;
  // The root weights add up to about 1: lengths 1 and 3 give 0.25 and 0.75. Children made later
  // halve these, so this must be done before a tree is split.
  for (KtNat32 i = 0; i < d->root_count; ++i)
    kv_co_lg_interval(d->roots[i])->weight = kv_co_lg_interval(d->roots[i])->length * d->inverse_total_length;
  // A copy is converted to the renderer's units for the colour; inverse_total_length stays as it
  // was for the weights.
  KtFloat per_length = d->inverse_total_length;
  KiUnitsInverseLinearScale(&per_length);
  for (KtFloat &k : d->colour) k *= per_length;
  d->first_end = d->tail ? d->tail->next_brother : nullptr;
  d->last_end = d->tail;
  return KI_STATUS_OK;
}

void KiLightLineGonioRenderDataDestroy(Data *d) noexcept {
  if (!d) return;
  KtCobaltShared *shared = kv_co_shared();
  Context *c = kv_co_line_gonio_context();
  KtStatus status = KI_STATUS_OK;
  {
    KvCoLockGuard guard(shared ? shared->line_gonio_lock : nullptr, status);
    if (d->tags) KiDeallocate(d->tags);
    if (c) {
      if (KtLightSample *tail = d->tail) {
        KtLightSample *s = tail->next_brother;
        // Cutting the ring at its tail turns it into a plain chain, so the loop ends at null. The
        // next pointer is read before the sample holding it is freed.
        tail->next_brother = nullptr;
        while (s) {
          KtLightSample *next = s->next_brother;
          if (co_lgon_destroy_endpt_sample(c, s)) break;
          s = next;
        }
      }
      // Each shared link once, by the root before it.
      for (KtNat32 i = 0; i < d->root_count; ++i)
        if (KtLineGonioLink **t = kv_co_lg_links(d->roots[i]))
          if (t[1]) KiFreeListDeallocate(c->links, t[1]);
      // The trees go after the links, because each root's link table, read in the loop above, is
      // freed with the root.
      for (KtNat32 i = 0; i < d->root_count; ++i) co_lgon_btree_destroy(c, d->roots[i]);
    }
    if (d->roots) KiDeallocate(d->roots);
    // Still under the lock, since the last user's release frees the expansion. The tree code holds
    // no pointer into it by now.
    kv_co_share_release(d->expansion);
    d->expanded = nullptr, d->expansion = nullptr;
    if (c) {
      // The purges come after this record's nodes, links, end points and intervals have gone back
      // to their lists.
      KiFreeListPurge(c->nodes);
      KiFreeListPurge(c->links);
      KiFreeListPurge(c->end_points);
      KiFreeListPurge(c->intervals);
    }
  }
  KiDeallocate(d);
}

// A group, instance or procedural is accepted only if each member, checked by recursion, comes
// down to lines; the first bad member ends the check. The expanded list is released on success and
// on failure.
KtStatus KiLineGonioValidatePrimitive(KtPrim p) noexcept {
  if (!p || !KvPrimitiveIsLive(p)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
  if (kind == KI_PRIM_KIND_LINE || kind == KI_PRIM_KIND_LINE_SET) return KI_STATUS_OK;
  if (kind != KI_PRIM_KIND_GROUP && kind != KI_PRIM_KIND_INSTANCE && kind != KI_PRIM_KIND_PROCEDURAL)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtPrimRef members = KiPrimitiveExpand(p, nullptr, 0);
  if (!members) return kNoExpansion;
  KtStatus status = KI_STATUS_OK;
  KtPrimRef r = members;
  do {
    r = r->next;
    status = KiLineGonioValidatePrimitive(r->primitive);
  } while (!status && r != members);
  return status | KiPrimitiveReferenceContract(members);
}

KtStatus KiLightLineGonioShadowMapCreate(KtGenericLight *, KtShader gonio, KtPrim primitive, void **map) noexcept {
  if (!map) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *map = nullptr;
  // These defaults hold when there is no goniometric shader: resolution 256, softness 1, quality
  // 9, tolerance 0. With one, a failure to read an argument returns before a map is made, leaving
  // *map null.
  KtData resolution = kv_cell_int32(256), softness = kv_cell_float(1), quality = kv_cell_int32(9),
         tolerance = kv_cell_float(0);
  if (gonio) {
    struct Arg {
      const char *name;
      KtData *cell;
    };
    for (Arg a : {Arg{"shadow resolution", &resolution}, Arg{"shadow softness", &softness},
                  Arg{"shadow quality", &quality}, Arg{"shadow tolerance", &tolerance}})
      if (KtStatus s = KiShaderGetArg(gonio, a.name, a.cell)) return s;
  }
  KtShadowMap *m = nullptr;
  if (KtStatus s = KiLightAreaShadowMapCreate(resolution.value.i32, primitive, &m)) return s;
  *map = m;
  // The map is already handed to the caller at this point, so an error from setting its sampling
  // comes back with *map non-null.
  KtData bias{};
  KiControlGet(KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING, &bias);
  return KiLightShadowMapSetSampling(m, bias.value.f32, quality.value.i32, softness.value.f32, tolerance.value.f32);
}

}  // extern "C"
