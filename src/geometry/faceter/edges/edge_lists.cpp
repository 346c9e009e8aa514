/*
** Face-edge segment lists: a topology edge faceted once into points in
** space, each with its normalised parameter along the edge, shared by
** every face on the edge; each face edge keeps its own list of (u, v)
** on its face, linked to the shared points. A second face builds its list
** from the existing edge list, so neighbouring faces meet on bit-equal
** points. Also the face-edge mappings between a face edge's curve
** parameter and its edge's normalised one.
**
** Building runs on the calling context's current records. The shared
** list of an edge is made under the module's edge-sharing mutex, so two
** threads faceting the faces on both sides make one list.
*/
#include <cmath>
#include <cstring>
#include <mutex>

#include "geometry/faceter/faceter_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/faceter_curves.h"
#include "ki/faceter_edges.h"
#include "ki/status.h"

namespace {

// The two bits are read together: 0x8 alone selects the identity mapping, both select arc length,
// and anything else, 0x4 alone included, is linear.
constexpr KtNat32 kMapLinear = 0x4u, kMapIdentity = 0x8u;

KtCurve *curve_of(const KtFaceEdge *e) noexcept { return e ? reinterpret_cast<KtCurve *>(e->curve) : nullptr; }
KtEdgeEntity *edge_of(const KtFaceEdge *e) noexcept { return kv_sf_edge_of(e); }
// A face edge against its edge: it runs along it without a link, or with direction bit 0x1.
bool along(const KtFaceEdge *e) noexcept { return !e->topology || (e->topology->flags & kKvAlongEdge); }
KtNat32 link_flags(const KtFaceEdge *e) noexcept { return e->topology ? e->topology->flags : 0; }

// The second test takes two values near zero as equal even where kv_fa_close_to refuses them, such
// as 1e-12 and -1e-12.
bool same_coordinate(KtDouble a, KtDouble b) noexcept {
  return kv_fa_close_to(a, b, 1e-10) || (std::fabs(a) < 1e-10 && std::fabs(b) < 1e-10);
}
bool same_point(const KtDouble a[3], const KtDouble b[3]) noexcept {
  return same_coordinate(a[0], b[0]) && same_coordinate(a[1], b[1]) && same_coordinate(a[2], b[2]);
}

// The records live in the context, so the begin, add and end call-backs share them without passing
// them along. Null without a context, which callers must check.
kv_fa_edge_build *build() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? &c->edge_build : nullptr;
}

// Leaves (0, 0) when there is no curve or its class has no uv_point, so uv is set on every path.
void uv_at(KtCurve *c, KtDouble t, KtDouble uv[2]) noexcept {
  uv[0] = uv[1] = 0;
  if (c && c->curve_class->uv_point) c->curve_class->uv_point(c, t, uv);
}

// Appends a pair after the current records; false when a record cannot be had.
bool append(kv_fa_edge_build &b, KtDouble t, const KtDouble uv[2], const KtDouble point[3]) noexcept {
  // Both records are made before either is linked. If the second fails, the first is destroyed and
  // the two chains still match pair for pair.
  KtEdgeSeg *e = KvESegCreate(t, point);
  KtFaceEdgeSeg *f = e ? KvFESegCreate(uv, e) : nullptr;
  if (!f) {
    if (e) KvESegDestroy(e);
    return false;
  }
  // This overwrites any link the current record had. KvRefineESegAndFESegLists therefore saves the
  // old successor first and links it back afterwards.
  if (b.segment) b.segment->next = e;
  if (b.face_segment) b.face_segment->next = f;
  b.segment = e;
  b.face_segment = f;
  return true;
}

KtDouble linear_curve_mapping(const KtDouble *r, KtDouble s) noexcept { return r[0] + s * r[1]; }
// Here r[1] already holds the reciprocal of the span, so the inverse multiplies. A record made for
// one direction must not be used with the other's function.
KtDouble inverse_linear_curve_mapping(const KtDouble *r, KtDouble t) noexcept { return (t - r[0]) * r[1]; }
KtDouble null_curve_mapping(const KtDouble *, KtDouble x) noexcept { return x; }
// Arc-length records: (curve, b, L or 1 / L), the curve's pointer in the first word.
KtCurve *record_curve(const KtDouble *r) noexcept {
  // The record is an array of doubles, so the pointer's bytes are copied out rather than read
  // through a cast pointer.
  KtCurve *c;
  std::memcpy(&c, r, sizeof c);
  return c;
}
KtDouble arc_length_curve_mapping(const KtDouble *r, KtDouble s) noexcept {
  KtCurve *c = record_curve(r);
  // t starts at the edge's beginning, and that value is returned unchanged if the class has no
  // arc_length_parameter.
  KtDouble t = r[1], length = s * r[2];
  if (c->curve_class->arc_length_parameter) c->curve_class->arc_length_parameter(c, &t, &length, 1e-10);
  return t;
}
KtDouble inverse_arc_length_curve_mapping(const KtDouble *r, KtDouble t) noexcept {
  KtCurve *c = record_curve(r);
  return c->curve_class->arc_length ? c->curve_class->arc_length(c, r[1], t, 1e-10) * r[2] : 0;
}

}  // namespace

// Picks the mapping function and fills the record it needs; the two must be kept together. With
// inverse zero it goes from normalised to curve parameter. Example: a face edge from 2 to 6
// running against its edge has b = 6 and c = 2, so the linear mapping takes 0.25 to 6 - 1 = 5, and
// the inverse takes 5 to (5 - 6) * -0.25 = 0.25.
KtCurveMappingFunc init_face_edge_mapping(KtFaceEdge *e, KtInt32 inverse, KtDouble r[3]) noexcept {
  const KtDouble start = e->start, finish = kv_sf_face_edge_finish(e);
  const bool forward = along(e);
  const KtDouble b = forward ? start : finish, c = forward ? finish : start;
  // Without a link, or with neither bit, the mapping is linear.
  const KtNat32 kind = link_flags(e) & (kMapLinear | kMapIdentity);
  // The record is left unset here, as null_curve_mapping never reads it.
  if (kind == kMapIdentity) return null_curve_mapping;
  KtCurve *curve = curve_of(e);
  if (kind == (kMapLinear | kMapIdentity) && curve && curve->curve_class->arc_length) {
    const KtDouble length = curve->curve_class->arc_length(curve, b, c, 1e-10);
    std::memcpy(r, &curve, sizeof curve);
    r[1] = b;
    // A zero length gives a factor of 0, so each parameter maps to 0 instead of dividing by zero.
    r[2] = inverse ? (length != 0 ? 1 / length : 0) : length;
    return inverse ? inverse_arc_length_curve_mapping : arc_length_curve_mapping;
  }
  r[0] = b;
  r[1] = inverse ? (c != b ? 1 / (c - b) : 0) : c - b;
  return inverse ? inverse_linear_curve_mapping : linear_curve_mapping;
}

// Starts both lists with one pair. Their ends stay null until the end call-back sets them, which
// is how the generator tells a finished build.
void begin_edge_and_fedge_segments(KtFacetData *, KtDouble t, const KtDouble *uv, const KtDouble *point,
                                   const KtDouble *, const KtFloat *) noexcept {
  kv_fa_edge_build *b = build();
  if (!b) return;
  *b = {};
  if (!append(*b, t, uv, point)) return;
  b->list = KvESegListCreate(b->segment, nullptr);
  b->face_list = KvFESegListCreate(b->face_segment, nullptr);
}

void add_edge_and_fedge_segments(KtFacetData *, KtDouble t, const KtDouble *uv, const KtDouble *point,
                                 const KtDouble *, const KtFloat *) noexcept {
  kv_fa_edge_build *b = build();
  // Only the latest point is compared, so a repeat directly after it is dropped while a return to
  // an earlier point is kept.
  if (!b || !b->segment || same_point(point, b->segment->point)) return;
  append(*b, t, uv, point);
}

void end_edge_and_fedge_segments(KtFacetData *, KtDouble t, const KtDouble *uv, const KtDouble *point,
                                 const KtDouble *, const KtFloat *) noexcept {
  kv_fa_edge_build *b = build();
  if (!b || !b->segment || !b->list || !b->face_list) return;
  // The last point is left out only if the list has a single pair with the same parameter and
  // position. A closed curve ends where it began but at another parameter, so its end pair is
  // kept.
  const KtEdgeSeg *first = b->list->first;
  const bool alone = b->segment == first && kv_fa_close_to(t, first->t, 1e-15) &&
                     same_point(point, first->point);
  if (!alone) append(*b, t, uv, point);
  b->segment->next = nullptr;
  b->face_segment->next = nullptr;
  b->list->last = b->segment;
  b->face_list->last = b->face_segment;
}

// Reversal only swaps the ends given to KvFacetDiscCurve; the call-backs then receive the points
// from finish to start.
KtStatus KvFaceEdgeSegment(KtFaceEdge *e, KtTransform transform, const KtUseableFacetRefinement *r, KtNat32 flags,
                           KtFacetData *output, KtInt32 reversed, KtCurvePointFunc begin, KtCurvePointFunc add,
                           KtCurvePointFunc end) noexcept {
  KtCurve *c = curve_of(e);
  if (!c || !output) return KI_STATUS_BAD_ARGUMENT;
  const KtDouble *discs = nullptr;
  const KtNat32 count = c->curve_class->discs ? c->curve_class->discs(c, &discs) : 0;
  const KtDouble start = e->start, finish = kv_sf_face_edge_finish(e);
  output->user = c;
  output->flags |= KV_FA_NEEDS_PARAMETRIC;  // the lists keep each point's (u, v)
  return KvFacetDiscCurve(c, transform, r, flags, reversed ? finish : start, reversed ? start : finish, count, discs,
                          output, begin, add, end);
}

// The call-backs leave their result in the context's records, and success is judged by finished
// lists there, not by the returned status. Faceting follows the edge's direction, so the first
// point gets parameter 0 whichever way the face edge runs.
KtEdgeSegList *KvGenerateESegAndFESegLists(KtEdgeEntity *edge, KtFaceEdge *e, KtTransform transform,
                                           const KtUseableFacetRefinement *r, KtFacetData *output) noexcept {
  kv_fa_edge_build *b = build();
  if (!b || !e) return nullptr;
  *b = {};
  KvFaceEdgeSegment(e, transform, r, 0, output, e->topology && !along(e), begin_edge_and_fedge_segments,
                    add_edge_and_fedge_segments, end_edge_and_fedge_segments);
  KtEdgeSegList *list = b->list;
  if (!list || !list->last || !b->face_list || !b->face_list->last) return nullptr;
  // The slot is filled before the parameters below are normalised, so with a shared edge the
  // caller must hold the edge-sharing mutex until this returns.
  if (edge) edge->reserved = list;
  e->reserved = b->face_list;
  // The ends are set to exactly 0 and 1, free of the mapping's rounding. A single pair keeps 0.
  list->first->t = 0;
  if (list->first != list->last) {
    KtDouble record[3];
    KtCurveMappingFunc inverse = init_face_edge_mapping(e, 1, record);
    for (KtEdgeSeg *s = list->first->next; s && s != list->last; s = s->next) s->t = inverse(record, s->t);
    list->last->t = 1;
  }
  *b = {};
  return list;
}

// Makes one face record for each shared segment and no new points; (u, v) comes from this face
// edge's own curve at the parameter mapped from the segment's.
KtFaceEdgeSegList *KvGenerateFESegList(KtFaceEdge *e, KtEdgeSegList *list, KtFacetData *) noexcept {
  if (!e || !list || !list->first) return nullptr;
  KtCurve *c = curve_of(e);
  const bool swap = e->topology && !along(e);
  const KtDouble t_begin = swap ? kv_sf_face_edge_finish(e) : e->start, t_end = swap ? e->start : kv_sf_face_edge_finish(e);
  KtDouble record[3];
  KtCurveMappingFunc forward = init_face_edge_mapping(e, 0, record);
  KtDouble uv[2];
  uv_at(c, t_begin, uv);
  KtFaceEdgeSeg *first = KvFESegCreate(uv, list->first), *tail = first;
  if (!first) return nullptr;
  for (KtEdgeSeg *s = list->first; s != list->last && s->next;) {
    s = s->next;
    // The last segment uses the exact end parameter, since b + 1 * (c - b) can differ from c by
    // rounding.
    uv_at(c, s == list->last ? t_end : forward(record, s->t), uv);
    KtFaceEdgeSeg *f = KvFESegCreate(uv, s);
    if (!f) break;
    tail->next = f;
    tail = f;
  }
  tail->next = nullptr;
  KtFaceEdgeSegList *out = KvFESegListCreate(first, tail);
  if (out) e->reserved = out;
  return out;
}

// Facets each interval between neighbouring pairs again and inserts the points found, leaving
// existing pairs in place. The lists must already exist on the face edge.
KtStatus KvRefineESegAndFESegLists(KtFaceEdge *e, KtTransform transform, const KtUseableFacetRefinement *r,
                                   KtFacetData *output) noexcept {
  kv_fa_edge_build *b = build();
  auto *list = e ? static_cast<KtFaceEdgeSegList *>(e->reserved) : nullptr;
  if (!b || !list || !list->first || !output) return KI_STATUS_BAD_ARGUMENT;
  KtDouble record[3];
  KtCurveMappingFunc forward = init_face_edge_mapping(e, 0, record);
  KtCurve *c = curve_of(e);
  output->user = c;
  output->flags |= KV_FA_NEEDS_PARAMETRIC;
  KtFaceEdgeSeg *q = list->first;
  if (q == list->last) return KI_STATUS_OK;
  KtDouble t0 = forward(record, q->edge_segment->t);
  KtStatus status = KI_STATUS_OK;
  while (q != list->last && q->next && status == KI_STATUS_OK) {
    // Making the interval's first pair current lets the add call-back append straight after it,
    // and also drop a point that repeats it.
    b->segment = q->edge_segment;
    b->face_segment = q;
    KtFaceEdgeSeg *next = q->next;
    const KtDouble t1 = forward(record, next->edge_segment->t);
    status |= KvFacetCurve(c, transform, r, KV_FACET_CURVE_GOES_ON | KV_FACET_CURVE_NO_LAST, t0, t1, output, nullptr,
                           add_edge_and_fedge_segments, nullptr);
    // Rejoins the chain: with X and Y added between A and B it becomes A, X, Y, B; with none
    // added, A still leads to B. This runs before the loop tests the status, so a failed interval
    // does not cut off the rest.
    b->segment->next = next->edge_segment;
    b->face_segment->next = next;
    t0 = t1;
    q = next;
  }
  *b = {};
  return status;
}

// The first face to arrive makes both lists under the mutex; a later one finds the edge's slot
// filled and makes only its own. A face edge without an edge has nothing to share and takes no
// lock.
KtFaceEdgeSegList *KvShareFaceEdgeSegments(KtFaceEdge *e, KtTransform transform, const KtUseableFacetRefinement *r,
                                           KtFacetData *output) noexcept {
  KtFacetContext *c = KvFacetGetContext();
  KtEdgeEntity *edge = edge_of(e);
  if (!c || !e) return nullptr;
  if (!edge) {
    KvGenerateESegAndFESegLists(nullptr, e, transform, r, output);
    return static_cast<KtFaceEdgeSegList *>(e->reserved);
  }
  KtEdgeSegList *list;
  {
    // The slot is read under the lock too: another thread may be filling it.
    std::lock_guard<std::mutex> held(c->settings->edge_sharing);
    list = static_cast<KtEdgeSegList *>(edge->reserved);
    if (!list) return KvGenerateESegAndFESegLists(edge, e, transform, r, output)
                          ? static_cast<KtFaceEdgeSegList *>(e->reserved)
                          : nullptr;
  }
  // A face edge that already has its list keeps it, so asking again returns the same one.
  if (!e->reserved) KvGenerateFESegList(e, list, output);
  return static_cast<KtFaceEdgeSegList *>(e->reserved);
}
