/*
** The circular store's records: an arc (or full circle) of one circle
** with the vectors that make it, a stack of arcs covering one stretch,
** the circle-candidate record handed to the circle call-back, and the
** store's state kept in KtHLVars. Records come from free lists 0x19000F
** and 0x190010. C++ only; included by hl_private.h and the arc code.
*/
#ifndef KV_HL_ARC_H
#define KV_HL_ARC_H

#include "ki/free_list.h"
#include "ki/types.h"
#include "render/hiddenline/store/hl_vector.h"

struct KtHLCircle {
  KtHLCircle *next;
  KtPrim primitive;
  void *edge;
  KtNat32 flags;
  KtNat32 user;
  KtFloat centre[4];
  KtDouble radius;  // negative: taken from the geometry when built
  KtFloat first[4], second[4];
  KtFloat first_parameters[2], second_parameters[2];
  KtDouble depth;
  KtInt32 full;
  KtDouble start, end;  // radians, counter-clockwise; start in [0, 2π], end ≤ 4π
  KtHLVector *head, *tail;  // chained vectors, linked through next
  KtHLVectorNode *members;  // vectors not chained yet
};

struct KtHLCircleStack {
  KtHLCircleStack *next;
  KtHLCircle *first;  // the arc output; the others linked behind it
};

// What the circle call-back is asked with; it fills centre and radius.
struct KtHLCircleCandidate {
  KtPrim primitive;
  void *edge;
  KtNat32 flags;
  KtNat32 user;
  KtFloat start[4], end[4];
  KtFloat start_parameters[2], end_parameters[2];
  KtFloat centre[4];
  KtFloat radius;
};

struct KtHLCircularStore {
  KtBoolean initialised;
  KtHLCircle *arcs;
  KtHLCircleStack *stacks;
  KtFreeList arc_list, stack_list;  // 0x19000F, 0x190010
};

#endif
