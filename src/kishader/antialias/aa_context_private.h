/*
** Records of the analytical anti-aliasing contexts: a context (its
** method's data and method slots) and the set one module context keeps,
** a context per ray kind. Fields are in their documented order; the
** footprint methods that fill the slots, the event handler and the set's
** start-up are not built, so a set exists only where a caller makes one.
** Included by the shading module's own files and their tests.
*/
#ifndef KV_SI_AA_CONTEXT_PRIVATE_H
#define KV_SI_AA_CONTEXT_PRIVATE_H

#include "ki/antialias.h"
#include "ki/shading_lights.h"
#include "ki/types.h"

struct KtShadingModuleContext;

using KvAAArgSet = KtStatus (*)(KtAAContext *, KtNat32, const KtData *);
using KvAAArgGet = KtStatus (*)(KtAAContext *, KtNat32, KtData *);

struct _KtAAContext {
  KtAAContext *next;             // pushed-context list
  KtInt32 enabled;               // 0 disables every query
  void *data;                    // the method's record, owned
  KtDouble softness, working_softness;
  KtDouble derivative_step, working_derivative_step;
  KvAAArgSet pp_set_arg;
  KvAAArgSet st_set_arg;
  KvAAArgGet pp_get_arg;
  KvAAArgGet st_get_arg;
  KtStatus (*destroy_data)(KtAAContext *);
  void *(*copy_data)(void *);
  KtFunc world_to_screen, st_area_polygon, decomposed_st_area, event_notification;
  KtFunc pp_area_polygon, spp_pw, spp_pw_n, spp_p;
  KtFunc saved_pp_area_polygon, saved_spp_pw, saved_spp_p, saved_spp_pw_n;
  KtInt32 method_kind;           // 9999: none
};

struct KtAAContextSet {
  KtAAContext *contexts[8];      // by ray kind; slot 0 empty
  KtInt32 ray_kind;              // current; 0 while no sample is shaded
  void *event_handler;
  KtAAContext *pushed;
  KtInt32 *ray_kind_stack;
  KtInt32 stack_depth;
  KtFloat half_pixel[2], footprint_half[2];
  KtFloat normal[3];
  KtInt32 decomposition_level;
  KtInt32 rectangle_count, square_count, third_count;
  KtInt32 st_area_valid;
  KtFunc st_range[4], st_range_extended[4];
  KtFunc texture_samplers[8];
  KtInt32 on;                    // 0: kv_si_aa_context_get answers null
  KtInt32 special_sample;
  KtFloat view_offset[3];
  KtLightSample *light_sample;
  KtFloat minimum_half_extent[2];
};

// The context of the set's current ray kind; null without a set, with
// anti-aliasing off or while no sample is shaded.
KtAAContext *kv_si_aa_context_get(KtShadingModuleContext *context) noexcept;

#endif
