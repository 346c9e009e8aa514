/*
** The continuous feed: in continuous mode every piece the visibility
** stage decides on becomes a vector in a pending list (visible or
** hidden); after the stage the lists are routed one vector at a time into
** the hatch groups or the vector store, and both are drawn. Chaining and
** the vectors the circle call-back places on a circle go to the circular
** store, drawn as arcs and circles first; the vector store's are then
** chained into poly-lines, each stretch once; hatch lines come last.
** Runs on the thread of the module's execution.
*/
#include <cmath>
#include <cstring>

#include "render/hiddenline/arcs/hl_circular.h"
#include "render/hiddenline/chains/hl_chains.h"
#include "render/hiddenline/hl_scene.h"
#include "render/hiddenline/store/hl_store.h"

namespace {

KtHLVars &vars() noexcept { return *kv_hl_vars(); }
KtHLStoreLists &store() noexcept { return kv_hl_vars()->store; }

bool hidden_wanted(const KtHLVars &v) noexcept { return v.keep_all || (v.output_kinds & KV_HL_HIDDEN); }

// The group of a hatch vector: the first polygon beside its edge (null
// for a line's), looked up when it is routed, since the filter call-back
// may have made it a hatch line. Outside a render the edge stands for it.
const void *hatch_polygon(const KtHLVector *v) noexcept {
  const KvHLScene *s = store().scene;
  if (!s || !v->edge) return v->edge;
  const auto *e = static_cast<const KvHLEdge *>(v->edge);
  return e->polys[0] >= 0 ? &s->polys[size_t(e->polys[0])] : nullptr;
}

}  // namespace

void kv_hl_destroy_vector_chain(KtHLVector *list) noexcept {
  while (list) {
    KtHLVector *next = list->next;
    list->next = nullptr;
    kv_hl_destroy_vector(list);
    list = next;
  }
}

void kv_hl_destroy_vect_list(KtHLVectorNode *list) noexcept { hl_destroy_vector_vectlist(list); }

KtStatus kv_hl_add_line_segment(KtPrim primitive, void *edge, KtNat32 flags, const KtFloat *sp, const KtFloat *ep,
                                KtFloat start[4], KtFloat end[4]) noexcept {
  KtHLVars &v = vars();
  if (!store().started) return 2;
  KtFloat kept[2][4];
  for (int k = 0; k < 2; ++k) {
    const KtFloat *p = k ? end : start;
    std::memcpy(kept[k], p, sizeof kept[k]);  // screen points come divided by w; world ones as given
  }
  if (!(flags & v.output_kinds) && !v.keep_all) return 0;
  const KtFloat wa = kept[0][3] ? kept[0][3] : 1, wb = kept[1][3] ? kept[1][3] : 1;
  if (std::fabs(kept[1][0] / wb - kept[0][0] / wa) < 1e-6f && std::fabs(kept[1][1] / wb - kept[0][1] / wa) < 1e-6f)
    return 0;
  const bool params = sp && ep;
  KtNat32 user = 0;
  if (v.piece) {
    KtHLDrivingEdge d{};
    d.primitive = primitive, d.edge = edge, d.flags = flags;
    std::memcpy(d.start, kept[0], sizeof d.start);
    std::memcpy(d.end, kept[1], sizeof d.end);
    for (int k = 0; k < 2; ++k) {
      d.start_parameters[k] = params ? sp[k] : -1;
      d.end_parameters[k] = params ? ep[k] : -1;
    }
    if (!v.piece(&d)) return 0;
    flags = d.flags, user = d.user;
  }
  KtHLVector *n = kv_hl_create_vector();
  if (!n) return KI_STATUS_NO_MEMORY;
  n->primitive = primitive, n->edge = edge, n->user = user, n->flags = flags;
  std::memcpy(n->start, kept[0], sizeof n->start);
  std::memcpy(n->end, kept[1], sizeof n->end);
  for (int k = 0; k < 2; ++k) {
    n->start_parameters[k] = params ? sp[k] : -1;
    n->end_parameters[k] = params ? ep[k] : -1;
  }
  KtHLStoreLists &s = store();
  if (flags & KV_HL_HIDDEN)
    n->next = s.hidden, s.hidden = n, ++s.hidden_count;
  else
    n->next = s.visible, s.visible = n, ++s.visible_count;
  return 0;
}

KtStatus kv_hl_start_hidpp() noexcept {
  if (!store().started) return 2;
  const KtStatus s = kv_hl_init_buckets();  // the chains' ring count needs the grid
  const KtHLStoreLists &l = store();
  hl_init_progress(double(l.visible_count) + (hidden_wanted(vars()) ? l.hidden_count : 0));
  return s | kv_hl_init_chains() | kv_hl_init_circular() | kv_hl_init_hatch();
}

KtStatus kv_hl_add_vector_list(KtHLVector *list) noexcept {
  if (!store().started) return 2;
  KtStatus status = 0;
  for (; list; hl_update_progress(5, status)) {
    KtHLVector *v = list;
    list = v->next;
    v->next = nullptr;
    if (v->flags & KV_HL_HATCH) {
      const KtStatus s = kv_hl_add_hatch(v, hatch_polygon(v));
      if (s) kv_hl_destroy_vector(v);
      status |= s;
      continue;
    }
    if ((v->flags & KV_HL_CIRCLE) && vars().circle) {
      KtHLCircleCandidate c{};
      c.primitive = v->primitive, c.edge = v->edge, c.flags = v->flags, c.user = v->user;
      std::memcpy(c.start, v->start, sizeof c.start);
      std::memcpy(c.end, v->end, sizeof c.end);
      for (int k = 0; k < 2; ++k) {
        c.start_parameters[k] = vars().parametric ? v->start_parameters[k] : -1;
        c.end_parameters[k] = vars().parametric ? v->end_parameters[k] : -1;
      }
      if (vars().circle(&c)) {
        const KtStatus s = kv_hl_add_circular(v, c.centre, c.radius);
        if (s) kv_hl_destroy_vector(v);
        status |= s;
        continue;
      }
    }
    KtHLVector *refused = nullptr;
    status |= kv_hl_add_vector(v, &refused);
    if (refused) kv_hl_destroy_vector(refused);
  }
  return status;
}

KtStatus kv_hl_feed_pending() noexcept {
  KtHLStoreLists &s = store();
  if (!s.started) return 2;
  KtHLVector *visible = s.visible, *hidden = s.hidden;
  s.visible = s.hidden = nullptr, s.visible_count = s.hidden_count = 0;
  KtStatus status = kv_hl_add_vector_list(visible);
  if (hidden_wanted(vars()))
    status |= kv_hl_add_vector_list(hidden);
  else
    kv_hl_destroy_vector_chain(hidden);
  return status;
}

KtStatus kv_hl_output_hidpp(KvHLOutput &out) noexcept {
  if (!store().started) return 2;
  // The arcs and chains go on silently past a refused record (a piece not
  // cut, a chain ended early); the render still says memory ran short.
  const KtNat32 before = vars().grid.shortages;
  hl_init_progress(double(vars().grid.listed));  // counted as the chains take them out
  KtStatus status = kv_hl_output_circular(out);
  status |= kv_hl_output_chains(out);
  status |= kv_hl_output_hatch(kv_hl_output_hatch_line, &out);
  return vars().grid.shortages != before ? status | KI_STATUS_NO_MEMORY : status;
}

KtStatus kv_hl_end_hidpp() noexcept {
  if (!store().started) return 2;
  KtStatus s = kv_hl_term_buckets();
  kv_hl_term_chains();
  kv_hl_term_circular();
  kv_hl_term_hatch();
  return s == 2 ? 0 : s;
}

KtStatus kv_hl_reset_hidpp() noexcept {
  if (!store().started) return 2;
  return kv_hl_reset_buckets() | kv_hl_reset_chains() | kv_hl_reset_circular() | kv_hl_reset_hatch();
}

KtStatus kv_hl_clean_hidpp() noexcept {
  const KtStatus s = kv_hl_clean_buckets();
  if (store().started) {
    kv_hl_clean_chain();
    kv_hl_clean_circular();
    kv_hl_clean_hatch();
    KtHLStoreLists &l = store();
    kv_hl_destroy_vector_chain(l.visible);
    kv_hl_destroy_vector_chain(l.hidden);
    l.visible = l.hidden = nullptr, l.visible_count = l.hidden_count = 0;
    kv_hl_term_hidpp();
  }
  return s;
}

// ---- hatch lines ----

KtStatus kv_hl_init_hatch() noexcept {
  KtHLStoreLists &s = store();
  if (s.hatch_started) return 2;
  s.hatch_list = KiFreeListCreate(KI_FREE_LIST_VECTOR_HATCH_GROUPS, sizeof(KtHLHatchGroup));
  if (!s.hatch_list) return KI_STATUS_NO_MEMORY;
  s.groups = nullptr;
  s.hatch_started = KI_TRUE;
  return 0;
}

namespace {

void free_groups(bool with_vectors) noexcept {
  KtHLStoreLists &s = store();
  for (KtHLHatchGroup *g = s.groups; g;) {
    KtHLHatchGroup *next = g->next;
    for (KtHLVectorNode *n = g->vectors; n; n = n->next)
      if (with_vectors) kv_hl_destroy_vector(n->vector);
    hl_destroy_vector_vectlist(g->vectors);
    KiFreeListDeallocate(s.hatch_list, g);
    g = next;
  }
  s.groups = nullptr;
}

}  // namespace

KtStatus kv_hl_term_hatch() noexcept {
  KtHLStoreLists &s = store();
  if (!s.hatch_started) return 2;
  free_groups(true);
  KiFreeListDestroy(s.hatch_list);
  s.hatch_list = nullptr;
  s.hatch_started = KI_FALSE;
  return 0;
}

KtStatus kv_hl_clean_hatch() noexcept { return store().hatch_started ? kv_hl_term_hatch() : 0; }

KtStatus kv_hl_reset_hatch() noexcept {
  if (const KtStatus s = kv_hl_term_hatch()) return s;
  return kv_hl_init_hatch();
}

KtStatus kv_hl_add_hatch(KtHLVector *v, const void *polygon) noexcept {
  KtHLStoreLists &s = store();
  if (!s.hatch_started) return 2;
  KtHLHatchGroup *g = s.groups;
  while (g && !(g->polygon == polygon && g->flags == v->flags)) g = g->next;
  if (!g) {
    g = static_cast<KtHLHatchGroup *>(hl_take(s.hatch_list, sizeof(KtHLHatchGroup)));
    if (!g) return KI_STATUS_NO_MEMORY;
    g->polygon = polygon, g->flags = v->flags, g->vectors = nullptr;
    g->next = s.groups, s.groups = g;
  }
  auto *n = static_cast<KtHLVectorNode *>(hl_take(s.nodes, sizeof(KtHLVectorNode)));
  if (!n) return KI_STATUS_NO_MEMORY;
  // At the front: the pending lists are newest first, so a group's lines
  // come out in the order they were fed.
  n->vector = v, n->next = g->vectors, g->vectors = n;
  return 0;
}

KtStatus kv_hl_output_hatch(KvHLDrawVector draw, void *ctx) noexcept {
  KtHLStoreLists &s = store();
  if (!s.hatch_started) return 2;
  KtStatus status = 0;
  for (const KtHLHatchGroup *g = s.groups; g; g = g->next)
    for (const KtHLVectorNode *n = g->vectors; n; n = n->next) status |= draw(ctx, *n->vector);
  free_groups(true);
  return status;
}
