/*
** Simple trees (module 47, "kitree"): billboard trees, each a procedural
** primitive expanding into two upright quads crossing at right angles,
** textured with a picture of the tree whose black background a
** transparency shader cuts away. Trees come in named types; each type
** names a picture file and owns one material made from it per brightness.
**
** Trees are made, copied and destroyed on the thread that owns the scene;
** expansion runs under the geometry's expansion lock. Compiles alone as C.
*/
#ifndef KI_SIMPLE_TREE_H
#define KI_SIMPLE_TREE_H

#include "ki/containers.h"
#include "ki/handles.h"
#include "ki/simple_tree_ids.h"
#include "ki/types.h"


KI_BEGIN_DECLS

/* The module's entry. */
KI_API KtStatus KiEntryTree(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* The type names, newest first, in an array the module keeps (valid until
   the next call or the module's end). No types: count 0, names null and
   KI_STATUS_NO_MEMORY. */
KI_API KtStatus KiSimpleTreeGetTypes(unsigned *count, const char ***names) KI_NOEXCEPT;
/* A new type of that name drawing the picture file; 2 when the name is
   taken (the first stays), KI_STATUS_NO_MEMORY without memory. */
KI_API KtStatus KiSimpleTreeAdd(const char *name, const char *picture) KI_NOEXCEPT;
/* A tree of the type, scaled, turned theta degrees about the vertical and
   standing at position; its material is the type's for that brightness.
   Null for an unknown type, a scale not above 0 or a picture not found. */
KI_API KtPrim KiPrimitiveCreateSimpleTree(const char *type, double scale, double theta, const float position[3],
                                          float brightness) KI_NOEXCEPT;
/* Gives every empirical tree of the input list a flat material, keeping
   its own in *state (null when no tree was swapped). */
KI_API KtStatus KvSimpleTreePreTone(KtHashTable *state) KI_NOEXCEPT;
/* Gives the trees of state their own materials back; the table stays the
   caller's. */
KI_API KtStatus KvSimpleTreePostTone(KtHashTable state) KI_NOEXCEPT;

KI_END_DECLS

#endif
