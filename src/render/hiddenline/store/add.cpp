/*
** The door of the vector store. In colinear mode (control 0x19000E) a
** new vector is merged with the stored vectors on its line: they leave
** the grid, are cut against each other and the new vector, equal
** stretches merge by priority, and everything is registered again once.
** Otherwise, in coincidence mode (0x19000D), a stored vector covering the
** same pixels takes the new one as its alternative or becomes its
** alternative. Memory shortage shrinks the outcome of a merge; a vector
** that cannot be entered into the grid at all is handed back to the
** caller with KI_STATUS_NO_MEMORY, the store as it was.
*/
#include <cmath>

#include "render/hiddenline/store/hl_store.h"

namespace {

KtHLVars &vars() noexcept { return *kv_hl_vars(); }

void free_nodes(KtHLCheckNode *&list) noexcept {
  hl_destroy_vector_checklist(list);
  list = nullptr;
}

// Registers what a merge left, in order; what cannot be stored is freed.
void register_final(KtHLCheckNode *&final_list) noexcept {
  for (KtHLCheckNode *n = final_list; n; n = n->next)
    if (n->vector && hl_enter_vector_into_buckets(n->vector) == KI_STATUS_NO_MEMORY) hl_dealloc_vect(n->vector);
  free_nodes(final_list);
}

// Each returns true when v was refused as it came (the caller's again).
bool add_colinear(KtHLVector *v) noexcept {
  const KtFloat tau = vars().screen_tolerance / 2, fine = tau / 2;
  KtDouble m, c;
  KtInt32 axis, count = 0;
  if (hl_vector_line_equation(v, &m, &c, &axis)) {
    hl_dealloc_vect(v);
    return false;
  }
  KtHLCheckNode *candidates = nullptr;
  const int found = hl_find_colinear(v, tau, &candidates, &count);
  if (!candidates) return hl_enter_vector_into_buckets(v) == KI_STATUS_NO_MEMORY;
  for (KtHLCheckNode *n = candidates; n; n = n->next) hl_remove_vector_from_buckets(n->vector);
  KtHLCheckNode *final_list = nullptr;
  KtInt32 final_count = 0;
  if (found == 3) {
    // The call-back deletes those it answered 3; the rest stay as they were.
    for (KtHLCheckNode *n = candidates; n; n = n->next)
      if (n->value == 3 || !hl_add_vector_checklist(n->vector, 1, &final_list, 1)) hl_dealloc_vect(n->vector);
    free_nodes(candidates);
    hl_dealloc_vect(v);
    register_final(final_list);
    return false;
  }
  hl_divide_colinear_vectlist(v, axis, &candidates, fine, &count);
  KtHLCheckNode *pieces = nullptr;
  const KtInt32 piece_count = hl_process_colinear_vectlist(v, axis, candidates, fine, &pieces);
  KtHLWeightNode *weights = nullptr;
  hl_create_weight_list(v, axis, candidates, fine, &weights);
  hl_create_weight_list(v, axis, pieces, fine, &weights);
  KtHLCheckNode *new_pieces = nullptr;
  if (weights) {
    KtFloat lo, hi;
    int lo_end, hi_end;
    hl_vector_limits(v, axis, &lo, &lo_end, &hi, &hi_end);
    hl_divide_new_vect(v, lo_end, hi_end, weights, &new_pieces);
  }
  auto enter = [&](KtHLVector *k) {
    if (!hl_add_vector_enter_list(k, axis, tau, &final_list, &final_count)) hl_dealloc_vect(k);
  };
  for (KtHLCheckNode *n = new_pieces; n; n = n->next) {
    KtHLVector *piece = n->vector, *match = hl_match_colinear_vect(piece, axis, &candidates, fine);
    if (!match) match = hl_match_colinear_vect(piece, axis, &pieces, fine);
    int state = 1;
    enter(match ? hl_merge_pair(piece, match, tau, &state) : piece);
    if (state < 0) hl_dealloc_vect(piece);
  }
  free_nodes(new_pieces);
  int state = 1;
  KtHLVector *match = hl_match_colinear_vect(v, axis, &candidates, tau);
  if (!match) match = hl_match_colinear_vect(v, axis, &pieces, tau);
  if (match) {
    KtHLVector *keeper = hl_merge_pair(v, match, tau, &state);
    if (keeper != v) enter(keeper);
  }
  hl_add_old_colinear(axis, &candidates, &final_list, tau, &final_count);
  if (piece_count) hl_add_old_colinear(axis, &pieces, &final_list, tau, &final_count);
  register_final(final_list);
  if (state < 0) hl_dealloc_vect(v);
  // Cut and merged: no longer as it came, so a vector that cannot be
  // entered now is lost (and counted short).
  if (state > 0 && hl_enter_vector_into_buckets(v) == KI_STATUS_NO_MEMORY) hl_dealloc_vect(v);
  return false;
}

// Stored vector whose ends lie on v's ends in whole pixels, either way.
KtHLVector *coincident(KtHLVector *v) noexcept {
  KtInt32 *cc, *rc;
  KtHLBucket *b = *kv_hl_bucket_from_screen(v->start, &cc, &rc);
  if (!b) return nullptr;
  for (int k = 0; k < 2; ++k)
    for (KtHLVector *n = b->list[k]; n && n->equation; n = n->equation->next[k]) {
      const KtInt32 p = hl_pair_pixels(n, v);
      if ((kv_hl_pixel_coincident(n->start, v->start, p) && kv_hl_pixel_coincident(n->end, v->end, p)) ||
          (kv_hl_pixel_coincident(n->start, v->end, p) && kv_hl_pixel_coincident(n->end, v->start, p)))
        return n;
    }
  return nullptr;
}

bool add_coincident(KtHLVector *v) noexcept {
  const KtHLVars &vs = vars();
  if (vs.remove_redundant && hl_check_redundant(v) < 0) {
    hl_dealloc_vect(v);
    return false;
  }
  KtHLVector *n = vs.coincident_check ? coincident(v) : nullptr;
  if (n && hl_vector_priority(n, v)) {
    if (!hl_alt_vect_assign(n, &v, vs.screen_tolerance)) hl_dealloc_vect(v);
    return false;
  }
  // Entered first, so that a refusal leaves the store as it was.
  const KtStatus s = hl_enter_vector_into_buckets(v);
  if (s == KI_STATUS_NO_MEMORY) return true;
  if (n && s == 1) {
    hl_remove_vector_from_buckets(n);
    if (!hl_alt_vect_assign(v, &n, vs.screen_tolerance)) hl_dealloc_vect(n);
  }
  return false;
}

}  // namespace

KtStatus kv_hl_add_vector(KtHLVector *v, KtHLVector **refused) noexcept {
  KtHLVars &vs = vars();
  if (refused) *refused = nullptr;
  if (!hl_check_vect_size(v, vs.screen_tolerance / 2)) {
    hl_dealloc_vect(v);
    return 0;
  }
  const KtNat32 before = vs.grid.shortages;
  if (vs.colinear_check ? add_colinear(v) : add_coincident(v)) {
    if (refused)
      *refused = v;
    else
      hl_dealloc_vect(v);
  }
  return vs.grid.shortages != before ? KI_STATUS_NO_MEMORY : 0;
}
