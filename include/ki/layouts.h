/*
** Replicated texture-space layouts of the shading module: the s,t plane
** divided into planks laid as square parquet, herringbone, staggered
** floorboards or a ladder. A layout maps a point to its plank number and
** its position along and across the plank, and filters a footprint
** against the joints between planks. Texture spaces and the wood-floor
** patterns use them. A layout is read-only while rendering except for
** the filter state it writes: callers on several threads pass their own.
** Compiles alone as C.
*/
#ifndef KI_LAYOUTS_H
#define KI_LAYOUTS_H

#include "ki/types.h"

KI_BEGIN_DECLS

/* Layout kinds (argument 1). */
#define KI_REPL_SQUARES 1
#define KI_REPL_HERRINGBONE 2
#define KI_REPL_FLOORBOARDS 3
#define KI_REPL_LADDER 4

/* Words of a filter state. */
enum {
  KI_REPL_CENTRE_S = 0,
  KI_REPL_CENTRE_T = 1,
  KI_REPL_ALONG = 2,
  KI_REPL_ACROSS = 3,
  KI_REPL_SIZE_S = 4,
  KI_REPL_SIZE_T = 5,
  KI_REPL_SIZE_ALONG = 6,
  KI_REPL_SIZE_ACROSS = 7,
  KI_REPL_PLANK = 8,              /* integer */
  KI_REPL_JOINT_COVERAGE = 16,
  KI_REPL_ATTENUATION = 17,
  KI_REPL_OUTSIDE = 18,
  KI_REPL_SIDE = 19,              /* integer: 0 none, 1 high s, 2 low s, 3 high t, 4 low t */
  KI_REPL_ORIENTATION = 20,       /* integer: 1 the plank runs along s, 0 along t */
  KI_REPL_CORNERS_ALONG = 24,     /* 20 words */
  KI_REPL_CORNERS_ACROSS = 44,    /* 20 words */
  KI_REPL_CORNER_COUNT = 64,      /* integer */
  KI_REPL_ORIGIN_S = 65,
  KI_REPL_ORIGIN_T = 66,
  KI_REPL_STATE_WORDS = 67
};

/* One word of a filter state: a float or an integer by its index. */
typedef union KtReplWord {
  KtFloat f;
  KtInt32 i;
} KtReplWord;

typedef struct KtReplFilterState {
  KtReplWord w[KI_REPL_STATE_WORDS];
} KtReplFilterState;

typedef struct _KtReplLayout KtReplLayout;

/* A layout with the defaults (squares, length 0.4, width 0.1, 4 planks,
   stagger 0.5, scale 1, joint 0.02) and its plank table; null without
   memory. */
KI_API KtReplLayout *kv_si_repl_create(void) KI_NOEXCEPT;
/* A copy with its own table; null without memory. */
KI_API KtReplLayout *kv_si_repl_copy(const KtReplLayout *layout) KI_NOEXCEPT;
/* Frees the layout; 0. */
KI_API KtStatus kv_si_repl_destroy(KtReplLayout *layout) KI_NOEXCEPT;
/* Arguments by number; KI_STATUS_BAD_ARGUMENT for a wrong type, a value
   out of range, a number not settable or not known. Sets take effect at
   the next reset. */
KI_API KtStatus kv_si_repl_set_arg(KtReplLayout *layout, KtNat32 argument, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus kv_si_repl_get_arg(const KtReplLayout *layout, KtNat32 argument, KtData *value) KI_NOEXCEPT;
/* Validates the arguments and derives the kind's values;
   KI_STATUS_BAD_ARGUMENT (nothing changed) for bad ones. */
KI_API KtStatus kv_si_repl_reset(KtReplLayout *layout) KI_NOEXCEPT;
/* Maps (s, t) in place to the position along and across its plank and
   gives the plank number; derivatives are divided by the plank's length
   and width, tangents exchanged for planks along t. A null state is the
   layout's own. 0, or KI_STATUS_BAD_ARGUMENT when the plank's index
   does not fit 32 bits (plank 0). */
KI_API KtStatus kv_si_repl_layout(const KtReplLayout *layout, KtReplFilterState *state, KtFloat *s, KtFloat *t,
                                  KtInt32 *plank, KtFloat *ds, KtFloat *dt, KtFloat *tangent_s,
                                  KtFloat *tangent_t) KI_NOEXCEPT;
/* The kinds' own layout functions, as kv_si_repl_layout calls them. */
#define KI_REPL_LAYOUT_FUNCTION(name)                                                                      \
  KI_API KtStatus name(const KtReplLayout *layout, KtReplFilterState *state, KtFloat *s, KtFloat *t,      \
                       KtInt32 *plank, KtFloat *ds, KtFloat *dt, KtFloat *tangent_s, KtFloat *tangent_t) KI_NOEXCEPT;
KI_REPL_LAYOUT_FUNCTION(kv_si_repl_squares)
KI_REPL_LAYOUT_FUNCTION(kv_si_repl_herringbone)
KI_REPL_LAYOUT_FUNCTION(kv_si_repl_floorboards)
KI_REPL_LAYOUT_FUNCTION(kv_si_repl_ladder)
#undef KI_REPL_LAYOUT_FUNCTION
/* Filters the current sample's footprint against the joints: coverage,
   attenuation, outside fraction and side in the state; 0. */
KI_API KtStatus kv_si_repl_filter(KtReplLayout *layout, KtReplFilterState *state) KI_NOEXCEPT;

KI_END_DECLS

#endif
