/*
** Before a run: each surface primitive of the list is brought up to date,
** given the connection properties, world-space bounds with a margin of
** 1e-5 and face edges split where their curves turn a corner. After it:
** the bounds from before the run are put back exactly (a box transformed
** there and back would grow on every run), and the share of connected face
** edges is reported. Also the rectangular trim boundary. Main thread only.
*/
#include <algorithm>
#include <cfloat>

#include "geometry/surfaces/connect/connect_private.h"
#include "ki/diagnostics.h"
#include "ki/patches.h"
#include "ki/patches_ids.h"

namespace {

constexpr KtNat32 kConnProps[] = {KI_SPROP_FACE_EDGE_BOUNDS, KI_SPROP_FACE_EDGE_ARC_LENGTH,
                                  KI_SPROP_FACE_EDGE_CONN_PTS, KI_SPROP_FACE_LOOP_BOUNDS};
constexpr KtBounds kEverywhere = {{-FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX}};

bool has_bounds(KtPrim p) noexcept { return KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_PRIM_BOUNDS) >= 0; }

// The sub-edge of a split face edge (or the face edge itself) whose range holds t strictly.
KtFaceEdge *holder(KtFaceEdge *f, KtDouble t) noexcept {
  KtFaceEdge *s = kv_sf_first_sub_edge(f);
  if (!s) return kv_sf_inside(f, t) ? f : nullptr;
  for (; s; s = s->next)
    if (kv_sf_inside(s, t)) return s;
  return nullptr;
}

// Splits a primitive face edge at the tangent corners of its curve.
void split_at_corners(KtFaceEdge *f) noexcept {
  auto *c = reinterpret_cast<KtCurve *>(f->curve);
  if (!c || !c->curve_class || !c->curve_class->discs || !c->curve_class->range) return;
  const KtDouble *t = nullptr;
  const KtNat32 n = c->curve_class->discs(c, &t);
  if (!n || !t) return;
  KtDouble lo = 0, hi = 0;
  c->curve_class->range(c, &lo, &hi);
  for (KtNat32 i = 0; i < n; ++i) {
    const KtDouble p = i ? t[i - 1] : lo, s = i + 1 < n ? t[i + 1] : hi;
    if (!sf_check_deriv_discontinuity(c, t[i] - (t[i] - p) * 0.01, t[i] + (s - t[i]) * 0.01)) continue;
    KtFaceEdge *h = holder(f, t[i]);
    if (!h) continue;
    if (!KvFaceEdgeSplit(h, t[i], nullptr)) break;
  }
}

}  // namespace

KtStatus sf_split_face_edges_at_discs(KtPrimRef list) noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  KvSfConnect *k = kv_sf_connect();
  if (!list || !r) return KI_STATUS_OK;
  KtPrimRef first = list->next;
  KtPrimRef node = first;
  long count = 0;
  do {
    KtPrim p = node->primitive;
    node = node->next;
    if (!kv_sf_is_surface(p) || KI_FAILED(KiPrimitiveUpdateSurface(p))) continue;
    KtSurfContents *u = KiSurfContentsUnion(KiPrimitiveGetSurfContents(p), 4, kConnProps);
    if (!u) return KI_STATUS_FAIL;
    if (KtStatus s = KiPrimitiveSetSurfContents(p, u); KI_FAILED(s)) return s;
    KvSfConnMember m{};
    m.primitive = p;
    m.transform = kv_sf_prim_transform(p);
    KtStatus st = KI_STATUS_OK;
    m.face = kv_sf_prim_face(p, &st);
    m.changed = has_bounds(p) ? 1 : 0;
    if (m.changed && KiPrimitiveGetBounds(p, m.saved.v) == KI_STATUS_OK) {
      KtBounds world = m.saved;
      if (m.transform && k->transform_bounds) k->transform_bounds(world.v, m.saved.v, m.transform);
      for (int i = 0; i < 6; ++i) world.v[i] += i % 2 ? kKvConnBoundsMargin : -kKvConnBoundsMargin;
      KiPrimitiveSetBounds(p, world.v);
      // Neighbours whose tight boxes a gap under the tolerance keeps apart
      // still meet: the comparisons see the box grown by the tolerance too.
      m.world = world;
      const auto grow = static_cast<KtFloat>(r->tolerance);
      for (int i = 0; i < 6; ++i) m.world.v[i] += i % 2 ? grow : -grow;
    } else {
      m.changed = 0;
      m.world = kEverywhere;  // nothing to tell: compared with every other
    }
    r->members.push_back(m);
    if (!(r->quality & kKvConnNoTangentSplit) && m.face && !(m.face->flags & kKvPrimFaceSplitAtDiscs)) {
      kv_sf_each_loop(m.face, [](KtFaceLoop *l) {
        long n = 0;
        for (KtFaceEdge *f = l->first; f && n < kKvSfMaxWalk; f = f->next, ++n) {
          split_at_corners(f);
          if (f->next == l->first) break;
        }
        return KI_STATUS_OK;
      });
      m.face->flags |= kKvPrimFaceSplitAtDiscs;
    }
  } while (node && node != first && ++count < kKvSfMaxWalk);
  return KI_STATUS_OK;
}

void connect_surfaces_debug(KtPrimRef list, KtNat32 restore, KtNat32 skip_count) noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  if (restore && r) {
    for (const KvSfConnMember &m : r->members) {
      if (m.changed) KiPrimitiveSetBounds(m.primitive, m.saved.v);
      KvPrimCleanFaceEdgeData(m.primitive, 0);  // nothing left when the passes cleaned it
    }
    r->members.clear();
  }
  if (skip_count || !list) return;
  KtNat32 all = 0, connected = 0;
  KtPrimRef first = list->next, node = first;
  long n = 0;
  do {
    KtPrim p = node->primitive;
    node = node->next;
    if (!kv_sf_is_surface(p)) continue;
    KtStatus st = KI_STATUS_OK;
    kv_sf_each_loop(kv_sf_prim_face(p, &st), [&](KtFaceLoop *l) {
      return kv_sf_each_edge(l, [&](KtFaceEdge *f) -> KtStatus {
        ++all;
        if (KvFaceEdgeNumberOfCompanions(f) >= 2) ++connected;
        return KI_STATUS_OK;
      });
    });
  } while (node && node != first && ++n < kKvSfMaxWalk);
  KiDiagnosticBegin(KI_SEVERITY_DEBUG, kKvSfMsgConnectStats, KI_MODULE_SURFACES);
  KiDiagnosticDouble(100.0 * connected / (all ? all : 1));
  KiDiagnosticEnd();
}

KtStatus KvPrimitiveAddTrimBoundary(KtPrim p) noexcept {
  const KtDouble *box = kv_sf_prim_value<KtDouble>(p, KI_PROP_PRIM_SURF_UV_BOUND);
  auto linear = KvCallBackAs<decltype(&KiFaceEdgeCreateLinear)>(KI_CALL_BACK_PATCH_FACE_EDGE_LINEAR);
  if (!box || !linear) return KI_STATUS_OK;
  const KtDouble u0 = box[0], u1 = box[1], v0 = box[2], v1 = box[3];
  const KtDouble corners[5][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}, {u0, v0}};  // counter-clockwise
  const KtDouble params[2] = {0.0, 1.0};
  KtFaceLoop *loop = nullptr;
  for (int i = 0; i < 4; ++i) {
    const KtDouble uv[4] = {corners[i][0], corners[i][1], corners[i + 1][0], corners[i + 1][1]};
    if (KtFaceEdge *f = linear(2, params, uv)) KiFaceLoopAddFaceEdge(&loop, f);
  }
  if (loop) KiPrimitiveAddFaceLoop(p, loop);
  return KI_STATUS_OK;
}
