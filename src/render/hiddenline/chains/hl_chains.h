/*
** Chaining of the stored visible vectors into poly-lines: the chain
** store's state and records, the chain lists (sorted candidate and fork
** lists), driving edges and edge stacks, the connection and direction
** tests, the fork test and the gap search, and the chains' growth and
** output. Runs on the thread of the module's execution over the vector
** grid in KtHLVars; no locks. C++ only.
*/
#ifndef KV_HL_CHAINS_H
#define KV_HL_CHAINS_H

#include "render/hiddenline/hl_private.h"

struct KvHLOutput;

// Chain marks of vectors.
constexpr KtNat32 KV_HL_FORWARD = 0x400u, KV_HL_REVERSED = 0x800u, KV_HL_MERGED = 0x40000u;
constexpr KtNat32 KV_HL_TOUCH_START = 0x800000u, KV_HL_TOUCH_END = 0x1000000u;
constexpr KtNat32 KV_HL_STOP_START = 0x2000000u, KV_HL_STOP_END = 0x4000000u;
inline KtNat32 hl_filter_flag(KtNat32 flags) noexcept { return flags & ~KV_HL_CHAIN_MARKS; }
inline KtNat32 hl_touch_flag(int end) noexcept { return end ? KV_HL_TOUCH_END : KV_HL_TOUCH_START; }
inline KtNat32 hl_stop_flag(int end) noexcept { return end ? KV_HL_STOP_END : KV_HL_STOP_START; }

struct KtHLChainNode {
  KtHLChainNode *next;
  KtHLVector *vector;
  KtDouble distance;
  KtInt32 end;
  KtInt32 kind;
};

// A list and its count, kept by the caller.
struct KvHLChainList {
  KtHLChainNode *head = nullptr;
  KtInt32 count = 0;
};

// ---- chain store ----
KI_API KtStatus kv_hl_init_chains() noexcept;
KI_API KtStatus kv_hl_term_chains() noexcept;
KI_API KtStatus kv_hl_clean_chain() noexcept;
KI_API KtStatus kv_hl_reset_chains() noexcept;

// ---- chain lists ----
KI_API int hl_add_chain_vector_to_list(KtHLVector *v, int end, int kind, double distance, KvHLChainList &list) noexcept;
void hl_del_chain_vector_from_list(const KtHLVector *v, KvHLChainList &list) noexcept;
KI_API void hl_destroy_chain_list(KvHLChainList &list) noexcept;

// ---- the output list ----
KI_API void hl_add_vector_to_output_list(KtHLVector *v, int joined, int continuing, bool append) noexcept;

// ---- driving edges and edge stacks ----
void hl_assign_drvedge(KtHLDrivingEdge &d, const KtHLVector *v, int end) noexcept;
void hl_update_drv_edge(KtHLDrivingEdge &d, const KtHLVector *v, int end) noexcept;
void hl_set_drv_edge(const KtHLVector *v, KtHLDrivingEdge &main, KtHLDrivingEdge &alternative) noexcept;
void hl_update_chain_drv_edge(KtHLDrivingEdge &main, const KtHLVector *v) noexcept;
KtHLDrivingEdge *hl_create_edge_stack(KtHLVector *v, int end, double tolerance) noexcept;
void hl_destroy_edge_stack(KtHLDrivingEdge *&stack) noexcept;
KI_API void hl_merge_common_edges(KtHLVector *v, double tolerance) noexcept;

// ---- tests ----
int hl_check_chain_prim(const KtHLDrivingEdge &main, const KtHLVector *v) noexcept;
int hl_check_chain_edge(const KtHLVector *v, int c, const KtHLVector *w, double tolerance, int t) noexcept;
KI_API int hl_check_chain_direction(const KtHLVector *v, int c, const KtHLVector *w, double tolerance, int t) noexcept;
// Whether the vector's members (after merging common edges) are the edge
// stack's: as many, each of a record's primitive with its hidden bit, and
// visible on both sides or on neither.
KI_API int hl_check_list_visprim(const KtHLDrivingEdge *stack, KtHLVector *v, double tolerance) noexcept;
KI_API int hl_point_on_end(const KtFloat *p, const KtHLVector *v, double tolerance) noexcept;
inline bool hl_screen_coincident(const KtFloat *p, const KtFloat *q, double t) noexcept {
  return (p[0] - q[0] < t && q[0] - p[0] < t) && (p[1] - q[1] < t && q[1] - p[1] < t);
}

// The cells of ring r round (column, row) inside the grid's 0 … nx, 0 … ny,
// in the fixed order: ring 0 the cell itself; then the right column
// downwards, the bottom row leftwards, the left column upwards, the top
// row rightwards.
template <class F>
void hl_each_ring_cell(KtInt32 column, KtInt32 row, KtInt32 ring, KtInt32 nx, KtInt32 ny, F visit) {
  auto at = [&](KtInt32 x, KtInt32 y) {
    if (x >= 0 && y >= 0 && x <= nx && y <= ny) visit(x, y);
  };
  if (ring == 0) return at(column, row);
  for (KtInt32 y = row + ring; y >= row - ring; --y) at(column + ring, y);
  for (KtInt32 x = column + ring - 1; x >= column - ring; --x) at(x, row - ring);
  for (KtInt32 y = row - ring + 1; y <= row + ring; ++y) at(column - ring, y);
  for (KtInt32 x = column - ring + 1; x <= column + ring - 1; ++x) at(x, row + ring);
}

// ---- chains ----
// Which of the chain's driving edges owns the stretch from v on.
KI_API const KtHLDrivingEdge *hl_choose_param_chain_drv_edge(const KtHLDrivingEdge &main,
                                                             const KtHLDrivingEdge &alternative,
                                                             const KtHLVector *v) noexcept;
// The run of primitive p from first (a lone foreign vector between two of
// p's bridged, its ends' parameters and depth set from theirs); its count.
KI_API KtInt32 hl_check_param_output_list(KtPrim p, KtHLVector *first, KtHLVector **run_first,
                                          KtHLVector **run_last) noexcept;
// Chains and draws every vector left in the grid; the first non-zero
// status of a draw.
KI_API KtStatus kv_hl_output_chains(KvHLOutput &out) noexcept;
// The chain through v (already out of the grid's lists) of vectors whose
// ends meet exactly; the caller owns its vectors (linked through next). 0.
KI_API KtStatus kv_hl_exact_chain(KtHLVector *v, KtDouble tolerance, KtHLVector **head, KtInt32 *count) noexcept;

#endif
