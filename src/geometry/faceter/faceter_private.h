/*
** The faceter module's own header: the refinement record's layout, its
** use count, and the declaration of the surface property that holds it.
** Included by the faceter's files only.
**
** A record's uses: its creator's (given back by KiFacetRefinementDestroy)
** and one per primitive holding it in property 285. Records come from the
** engine allocator, not from module state, so a primitive that outlives the
** module (the geometry model terminates after it) can still let go of one.
*/
#ifndef KV_FA_FACETER_PRIVATE_H
#define KV_FA_FACETER_PRIVATE_H

#include <cstddef>

#include "ki/faceter.h"

// Diagnostics of module 13.
constexpr KtInt32 KV_FA_MSG_SET_CRITERION = 634;  // criterion number, record
constexpr KtInt32 KV_FA_MSG_GET_CRITERION = 635;  // criterion number, record

// Flag word: in-use bits 0x1-0x800, then the marks.
constexpr KtNat32 KV_FA_IN_USE_FLATNESS = 0x1u;
constexpr KtNat32 KV_FA_IN_USE_ASPECT_RATIO = 0x40u;
constexpr KtNat32 KV_FA_IN_USE_MAX_LEVEL = 0x400u;
constexpr KtNat32 KV_FA_EDITED = 0x4000u;
constexpr KtNat32 KV_FA_DESTROYED = 0x8000u;

struct _KtFacetRefinement {
  KtDouble flatness;
  KtDouble sil_tol;
  KtDouble min_pixel_area;
  KtDouble surf_dev;
  KtDouble norm_dev;  // degrees
  KtDouble min_facet_size;
  KtDouble aspect_ratio;
  KtDouble uv_flatness;
  KtDouble arc_length;
  KtDouble bdy_factor;
  KtNat32 flags;
  KtNat16 min_level;
  KtNat16 max_level;
  KtNat32 uses;
};
static_assert(offsetof(_KtFacetRefinement, flags) == 10 * sizeof(KtDouble), "ten criteria before the flags");
static_assert(offsetof(_KtFacetRefinement, uses) == offsetof(_KtFacetRefinement, flags) + 8, "levels, then the count");

// One more use of a record (null: nothing).
void kv_fa_refinement_use(KtFacetRefinement *refinement) noexcept;
// Drops one use; the last frees the record (null: nothing).
void kv_fa_refinement_delete(KtFacetRefinement *refinement) noexcept;

// Declares property 285 with its call-backs; KI_STATUS_FAIL when the
// geometry model gives another id (or none: it is not running).
KtStatus kv_fa_declare_properties() noexcept;

#endif
