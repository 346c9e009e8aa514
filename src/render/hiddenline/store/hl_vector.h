/*
** The vector store's records: the vector, its line equation with the
** bucket-list links, the list nodes, the bucket, and the grid state kept
** in the module's KtHLVars. Records come from the module's free lists;
** the grid's cell and count arrays from KiAllocate. C++ only; included by
** hl_private.h and the store's own files.
*/
#ifndef KV_HL_VECTOR_H
#define KV_HL_VECTOR_H

#include <cstdint>

#include "ki/free_list.h"
#include "ki/types.h"

struct KtHLLineEquation;

struct KtHLVector {
  KtPrim primitive;
  void *edge;
  KtNat32 user;
  KtNat32 flags;
  KtFloat start[4], end[4];
  KtFloat start_parameters[2], end_parameters[2];
  KtHLVector *next_alternative;
  // The record's one "line equation or next vector" word, as two fields:
  // the equation while stored or tested, the next vector while pending or
  // chained.
  KtHLLineEquation *equation;
  KtHLVector *next;
};

// Line-equation flags.
constexpr KtNat32 KV_HL_X_MAJOR = 0x1u, KV_HL_Y_MAJOR = 0x2u, KV_HL_X_RISING = 0x4u, KV_HL_Y_RISING = 0x8u;

struct KtHLLineEquation {
  KtNat32 flags;
  KtInt32 x_min, x_max, y_min, y_max;  // pixel box
  KtDouble slope, intercept;
  KtHLVector *next[2];  // in the start (0) and end (1) lists of the buckets
  KtHLVector *previous[2];
};

struct KtHLVectorNode {
  KtHLVector *vector;
  KtHLVectorNode *next;
};

struct KtHLCheckNode {
  KtHLVector *vector;
  KtInt32 value;
  KtHLCheckNode *next;
};

struct KtHLWeightNode {
  KtFloat weight;
  KtHLWeightNode *next;
};

struct KtHLBucket {
  KtHLVector *list[2];  // start list, end list
};

// The grid's state.
struct KtHLGrid {
  KtBoolean initialised;
  KtBoolean clamp;
  KtInt32 nx, ny;
  KtInt32 radius;
  KtHLBucket **cells;
  KtInt32 cells_kept;  // the array has room for 501 × 501 cells
  KtDouble per_unit_x, per_unit_y;
  KtDouble x_extent, y_extent;
  KtDouble x_min, x_max, y_min, y_max;
  KtFloat pixel_x, pixel_y;
  KtInt32 *column_counts, *row_counts;
  int64_t listed;  // the row counts' sum: each stored vector counted at both ends
  KtInt32 first_row, last_row, first_column, last_column;
  KtInt32 longest[2];  // the most columns (0) and rows (1) a stored vector has spanned
  KtFreeList buckets, equations, checks;  // 0x19000A, 0x19000C, 0x190011
  KtNat32 shortages;                      // store allocations refused so far
};

// A group of hatch lines: one polygon's, with one flag word.
struct KtHLHatchGroup {
  KtHLHatchGroup *next;
  const void *polygon;
  KtNat32 flags;
  KtHLVectorNode *vectors;
};

// The store's record lists, made when the hidden-point stage starts, the
// pending lists of the continuous feed and the hatch groups.
struct KtHLStoreLists {
  KtBoolean started;
  KtFreeList vectors, nodes, driving_edges;  // 0x190008, 0x190009, 0x19000E
  KtHLVector *visible, *hidden;              // linked through next, newest first
  KtInt32 visible_count, hidden_count;
  KtBoolean hatch_started;
  KtFreeList hatch_list;  // 0x19000B
  KtHLHatchGroup *groups;  // newest first
  const struct KvHLScene *scene;  // the render's: the polygons beside the hatch lines' edges
};

#endif
