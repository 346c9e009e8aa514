/*
** The vector store's operations: vector records and their shared tests,
** the bucket grid, touch checks, colinear detection, dividing and merging
** colinear vectors, and the add. All run on the thread of the module's
** execution and take no locks; the grid is the one in KtHLVars. The
** kv_hl_ names the rest of the module (and its tests) call; the hl_ names
** are the store's own. C++ only.
*/
#ifndef KV_HL_STORE_H
#define KV_HL_STORE_H

#include "render/hiddenline/hl_private.h"

// ---- record lists and vectors ----
KI_API KtStatus kv_hl_init_hidpp() noexcept;  // 2 when started, KI_STATUS_NO_MEMORY
KI_API KtStatus kv_hl_term_hidpp() noexcept;  // 1, or 2 when not started
KI_API KtHLVector *kv_hl_create_vector() noexcept;
KI_API void kv_hl_destroy_vector(KtHLVector *v) noexcept;  // with its alternatives
KI_API KtInt32 kv_hl_pixel_coincident(const KtFloat *a, const KtFloat *b, KtInt32 n) noexcept;

// A zeroed block from a store list (null: none made yet); a refusal is
// counted in the grid's shortages.
void *hl_take(KtFreeList list, size_t size) noexcept;

// ---- shared vector operations ----
KI_API KtStatus hl_vector_line_equation(KtHLVector *v, KtDouble *slope, KtDouble *intercept, KtInt32 *y_major) noexcept;
KI_API KtStatus kv_hl_vector_equation(KtHLVector *v, KtFloat *slope, KtFloat *intercept, KtInt32 *y_major) noexcept;
KtFloat hl_vector_limits(const KtHLVector *v, int y_axis, KtFloat *min, int *min_end, KtFloat *max,
                         int *max_end) noexcept;
void hl_vector_image_bounds(const KtHLVector *v, KtInt32 box[4]) noexcept;
void hl_update_pixel_bounds(KtHLVector *v) noexcept;
int hl_vector_bounds_intersect(const KtHLVector *a, const KtHLVector *b, KtInt32 tolerance) noexcept;
int hl_check_vect_size(const KtHLVector *v, KtFloat tolerance) noexcept;
int hl_check_redundant(const KtHLVector *v) noexcept;
KI_API int kv_hl_vector_redundant(const KtHLVector *v) noexcept;
KtHLVector *hl_copy_vect(const KtHLVector *v) noexcept;
void hl_dealloc_vect(KtHLVector *v) noexcept;
void hl_free_line_equation(KtHLVector *v) noexcept;
void hl_assign_drvedge(KtHLDrivingEdge *record, const KtHLVector *v) noexcept;
void hl_destroy_drvedge(KtHLDrivingEdge *record) noexcept;
int hl_vector_priority(const KtHLVector *a, const KtHLVector *b) noexcept;
int hl_edge_common(const KtHLVector *a, const KtHLVector *b) noexcept;
int hl_add_vector_checklist(KtHLVector *v, KtInt32 value, KtHLCheckNode **list, int at_head) noexcept;
int hl_del_vector_checklist(const KtHLVector *v, KtHLCheckNode **list) noexcept;
KI_API void hl_destroy_vector_checklist(KtHLCheckNode *list) noexcept;
void hl_destroy_vector_vectlist(KtHLVectorNode *list) noexcept;
KI_API KtFloat hl_screen_distsq(const KtFloat *p, const KtFloat *q) noexcept;
KtInt32 hl_pixel_diff(int along_y, KtFloat *real, KtDouble a, KtDouble b) noexcept;
int hl_test_lines_depth(const KtHLVector *a, const KtHLVector *b, KtDouble tolerance) noexcept;
KI_API int hl_point_on_edge(const KtFloat *p, const KtFloat *s, const KtFloat *e, KtDouble tolerance) noexcept;
int hl_test_point_on_line(const KtHLVector *a, const KtHLVector *b, KtDouble tolerance) noexcept;
// A pair call-back asked with the driving-edge chains of a and b.
KtInt32 hl_ask_pair(KvHLPair f, const KtHLVector *a, const KtHLVector *b) noexcept;
// The pair's pixel tolerance: kind 2 when both have 0x2, kind 4 when both
// have 0x4, else 0.
KtInt32 hl_pair_pixels(const KtHLVector *a, const KtHLVector *b) noexcept;

// ---- bucket grid ----
KI_API KtStatus kv_hl_init_buckets() noexcept;
KI_API KtStatus kv_hl_term_buckets() noexcept;
KI_API KtStatus kv_hl_clean_buckets() noexcept;
KI_API KtStatus kv_hl_reset_buckets() noexcept;
KtStatus hl_clean_buckets(bool release_all) noexcept;
KtInt32 hl_initialise_counts(KtInt32 count, KtInt32 *array) noexcept;
KI_API KtInt32 hl_bucket_x_idx(KtDouble x) noexcept;
KI_API KtInt32 hl_bucket_y_idx(KtDouble y) noexcept;
KtInt32 hl_bucket_x_from_y(KtInt32 row, KtInt32 y_major, KtDouble slope, KtDouble intercept) noexcept;
KtInt32 hl_bucket_y_from_x(KtInt32 column, KtInt32 y_major, KtDouble slope, KtDouble intercept) noexcept;
KI_API KtHLBucket **kv_hl_bucket_from_coord(KtInt32 column, KtInt32 row) noexcept;
KtHLBucket **kv_hl_bucket_from_screen(const KtFloat *point, KtInt32 **column_count, KtInt32 **row_count) noexcept;
KI_API KtInt32 kv_hl_bucket_coord_from_screen(const KtFloat *point, KtInt32 *column, KtInt32 *row) noexcept;
KtInt32 kv_hl_bucket_coord_from_vector(const KtHLVector *v, int end, KtInt32 *column, KtInt32 *row) noexcept;
// 1 when stored in both lists; 0 when not stored (too small, redundant,
// degenerate: freed); KI_STATUS_NO_MEMORY when refused for want of memory
// (not freed, in neither list).
KtStatus hl_enter_vector_into_buckets(KtHLVector *v) noexcept;
KtHLBucket **hl_enter_vector_into_list(KtHLVector *v, KtHLLineEquation *e, KtInt32 column, KtInt32 row,
                                       int end) noexcept;
KtHLBucket **kv_hl_enter_vector_into_list(KtHLVector *v, int end) noexcept;
KI_API KtHLBucket **kv_hl_remove_vector_from_list(KtHLVector *v, int end) noexcept;
void hl_remove_vector_from_buckets(KtHLVector *v) noexcept;
KI_API void kv_hl_empty_chains() noexcept;
int hl_search_bucket_bounds(KtInt32 y_major, const KtFloat *start, KtDouble slope, KtDouble intercept,
                            const KtFloat *end, KtInt32 *c0, KtInt32 *r0, KtInt32 *c1, KtInt32 *r1) noexcept;
// A bucket met by a search; a non-zero answer of 3 stops it.
using KvHLBucketVisit = int (*)(void *context, KtHLBucket *bucket);
// The colinear candidate search along V's clipped line: every bucket the
// band walks meet, handed to visit. 0, or 3 when visit stopped it.
KI_API int kv_hl_search_line(KtHLVector *v, KvHLBucketVisit visit, void *context) noexcept;
void hl_intersect_walk(KtHLVector *v, KvHLBucketVisit visit, void *context) noexcept;

// ---- touch checks ----
KI_API int kv_hl_check_intersections(KtHLVector *v) noexcept;
int hl_check_bucket_intersect(KtHLVector *v, KtHLBucket *bucket, KtHLVectorNode **list) noexcept;

// ---- colinear detection ----
int hl_common_interval(KtFloat *low, KtFloat *high, KtFloat b_min, KtFloat b_max, KtFloat a_min, KtFloat a_max,
                       KtFloat tolerance) noexcept;
int hl_test_common_interval(const KtHLVector *a, int axis, KtHLVector *b, KtFloat tolerance, KtFloat *low,
                            KtFloat *high) noexcept;
KI_API int hl_check_vector_colinear(KtHLVector *v, int axis, KtHLVector *n, KtDouble m, KtDouble c, KtFloat t,
                                    KtHLCheckNode **list, KtInt32 *count) noexcept;
int hl_check_bucket_colinear(KtHLVector *v, int axis, KtHLBucket *bucket, KtDouble m, KtDouble c, KtFloat t,
                             KtHLCheckNode **list, KtInt32 *count) noexcept;
// The candidates of V (its line equation made) with tolerance t; 3 when
// the call-back answered 3 for one.
int hl_find_colinear(KtHLVector *v, KtFloat t, KtHLCheckNode **list, KtInt32 *count) noexcept;
KI_API int kv_hl_vectors_colinear(KtHLVector *a, KtHLVector *b, KtHLVectorNode **list) noexcept;
KI_API int kv_hl_colinear_segments(KtHLVector *a, KtHLVector *b) noexcept;

// ---- dividing and merging ----
KI_API void hl_modify_colinear_vector(const KtHLVector *source, int axis, KtFloat point, KtHLVector *target,
                                      int end) noexcept;
int hl_divide_old_vect(KtHLVector *n, int axis, KtFloat p1, KtFloat tolerance, KtFloat p2,
                       KtHLCheckNode **list) noexcept;
KtInt32 hl_process_colinear_vectlist(KtHLVector *v, int axis, KtHLCheckNode *candidates, KtFloat tolerance,
                                     KtHLCheckNode **pieces) noexcept;
void hl_divide_colinear_vectlist(KtHLVector *v, int axis, KtHLCheckNode **list, KtFloat tolerance,
                                 KtInt32 *count) noexcept;
int hl_vector_weight(const KtHLVector *v, int axis, KtFloat weights[2], KtFloat coordinate) noexcept;
int hl_check_weight_list(const KtHLWeightNode *list, KtFloat weight, KtFloat tolerance) noexcept;
KtInt32 hl_create_weight_list(const KtHLVector *v, int axis, KtHLCheckNode *candidates, KtFloat tolerance,
                              KtHLWeightNode **weights) noexcept;
KtInt32 hl_divide_new_vect(KtHLVector *v, int lower, int upper, KtHLWeightNode *weights,
                           KtHLCheckNode **list) noexcept;
KtHLVector *hl_match_colinear_vect(const KtHLVector *v, int axis, KtHLCheckNode **list, KtFloat tolerance) noexcept;
void hl_alt_vect_align(const KtHLVector *p, KtHLVector *a) noexcept;
int hl_alt_vect_assign(KtHLVector *p, KtHLVector **slot, KtFloat tolerance) noexcept;
int hl_add_vector_enter_list(KtHLVector *v, int axis, KtFloat tolerance, KtHLCheckNode **list,
                             KtInt32 *count) noexcept;
void hl_add_old_colinear(int axis, KtHLCheckNode **list, KtHLCheckNode **final_list, KtFloat tolerance,
                         KtInt32 *count) noexcept;
// V and a stretch equal to it: the one with priority keeps the stretch
// and is returned, the other becomes its alternative (freed when refused,
// except V). v_state: 1 V kept it, 0 V is an alternative, −1 V was refused.
KtHLVector *hl_merge_pair(KtHLVector *v, KtHLVector *match, KtFloat tolerance, int *v_state) noexcept;
KI_API int kv_hl_process_colinear_list(KtHLVector *v, KtHLVectorNode **list, KtInt32 *count,
                                       KtHLVectorNode **second, KtInt32 *second_count) noexcept;

// ---- the continuous feed ----
// A visible or hidden piece into the pending lists (0 or KI_STATUS_NO_MEMORY).
KI_API KtStatus kv_hl_add_line_segment(KtPrim primitive, void *edge, KtNat32 flags, const KtFloat *start_parameters,
                                       const KtFloat *end_parameters, KtFloat start[4], KtFloat end[4]) noexcept;
KtStatus kv_hl_start_hidpp() noexcept;
KtStatus kv_hl_add_vector_list(KtHLVector *list) noexcept;
// The pending lists into the store: the visible list, then the hidden one
// when hidden pieces are kept or drawn (else it is freed).
KtStatus kv_hl_feed_pending() noexcept;
// A drawn vector (hatch lines: primitive, flags, parameters or null, start, end).
using KvHLDrawVector = KtStatus (*)(void *context, const KtHLVector &v);
// Draws the circular store, then the chains of the vector store, then the
// hatch groups.
struct KvHLOutput;
KtStatus kv_hl_output_hidpp(KvHLOutput &out) noexcept;
KtStatus kv_hl_end_hidpp() noexcept;
KtStatus kv_hl_reset_hidpp() noexcept;
KtStatus kv_hl_clean_hidpp() noexcept;
KI_API void kv_hl_destroy_vector_chain(KtHLVector *list) noexcept;
void kv_hl_destroy_vect_list(KtHLVectorNode *list) noexcept;
KtStatus kv_hl_init_hatch() noexcept;
KtStatus kv_hl_term_hatch() noexcept;
KtStatus kv_hl_reset_hatch() noexcept;
KtStatus kv_hl_clean_hatch() noexcept;
// polygon: the first polygon of the vector's edge.
KtStatus kv_hl_add_hatch(KtHLVector *v, const void *polygon) noexcept;
KtStatus kv_hl_output_hatch(KvHLDrawVector draw, void *context) noexcept;

// ---- the add ----
// 0, or KI_STATUS_NO_MEMORY when memory ran short on the way. The store
// takes the vector, except one that it could not enter into the grid at
// all and left as it came: that one goes to *refused (freed when refused
// is null).
KI_API KtStatus kv_hl_add_vector(KtHLVector *v, KtHLVector **refused = nullptr) noexcept;

#endif
