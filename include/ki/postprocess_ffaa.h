/*
** Feature-following anti-aliasing of the post-process module (68): the
** stencil flags it keeps in a screen buffer's sample-counter plane, the
** seed pass that marks pixels of high local contrast, the propagation that
** re-traces seeds with Halton-placed rays and follows each feature, and
** the Halton step both use. The passes work on the calling thread's
** current screen buffer (and, for propagation, its view and scene).
*/
#ifndef KI_POSTPROCESS_FFAA_H
#define KI_POSTPROCESS_FFAA_H

#include "ki/types.h"

KI_BEGIN_DECLS

/* The per-pixel flags of the sample-counter plane. */
typedef enum KtFfaaStencil {
  KI_FFAA_RESEED = 0x08,      /* a later scan starts a fill here */
  KI_FFAA_CONTRAST = 0x10,    /* marked by the seed pass */
  KI_FFAA_FEATURE = 0x20,     /* on a feature: spans extend over it */
  KI_FFAA_VISITED = 0x40,     /* dealt with: never re-traced again */
  KI_FFAA_ANTIALIASED = 0x80, /* its colour already comes from several samples */
  KI_FFAA_SEED_MARK = 0xB0    /* what the seed pass ORs in */
} KtFfaaStencil;

/* Marks (ORs 0xB0 into) every pixel of the current buffer whose 3x3
   weighted colour variance exceeds threshold squared; update_rgb replaces
   the colours by the contrast picture, and either switch shows it outside
   batch mode. 2 without a buffer or counter plane, 0x20000006 without memory. */
KI_API KtStatus kv_sp_seed_image(KtDouble threshold, KtInt32 update_rgb, KtInt32 update_stencil) KI_NOEXCEPT;

/* Re-traces the seeds of the current buffer and follows their features,
   farmed in stripes. A radix below 2 takes its default (3 for y, 2 for x). */
KI_API KtStatus kv_sp_propagate_image(KtInt32 sample_count, KtInt32 early_out, KtDouble relative_sensitivity,
                                      KtInt32 y_radix, KtInt32 x_radix, KtInt32 keep_seed, KtInt32 batch_mode,
                                      KtInt32 dump_each_stage, KtInt32 feedback_rate) KI_NOEXCEPT;

/* The radical inverse in base that follows x (from 0: of 1, 2, 3 ...).
   A base below 2 is taken as 2. */
KI_API KtDouble incremental_radical_inverse(KtInt32 base, KtDouble x) KI_NOEXCEPT;

/* The feature-following render (execute 0x440006). */
KI_API KtStatus kv_sp_exec_ren_ffaa(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
