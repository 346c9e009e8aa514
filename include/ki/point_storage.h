/*
** The point-storage module (161, "kiptstor"): a per-thread record and no
** controls, call-backs or execute ids of its own. With it goes the
** "point oct tree" interface, which writes an octree's node capacity and
** bounds into the settings record its user gives as "interface data".
*/
#ifndef KI_POINT_STORAGE_H
#define KI_POINT_STORAGE_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module's entry (module protocol). */
KI_API KtStatus KiEntryPtStor(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* The words of the settings record the "point oct tree" uniforms write:
   word 0 the flag (non-zero: the bounds are settled), words 11 to 16 the
   bounds (x min, x max, y min, y max, z min, z max), word 17 the node
   capacity. */
#define KI_POINT_OCT_TREE_FLAG_WORD 0
#define KI_POINT_OCT_TREE_BOUNDS_WORD 11
#define KI_POINT_OCT_TREE_CAPACITY_WORD 17
#define KI_POINT_OCT_TREE_WORDS 18

KI_END_DECLS

#endif
