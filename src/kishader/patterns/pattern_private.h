/*
** Pattern kinds as the pattern object sees them: one constant table of
** eight methods per kind, and the object pointing at its kind's table (a
** copy keeps the pointer). The solid kinds' footprint protocol lives here
** too, so wood and granite read the pixel's footprint the same way.
** Include only from src/kishader/patterns/.
*/
#ifndef KV_SI_PATTERN_PRIVATE_H
#define KV_SI_PATTERN_PRIVATE_H

#include "ki/shading_patterns.h"

struct KvSiPatternMethods {
  void *(*create)() noexcept;
  KtStatus (*destroy)(void *instance) noexcept;
  void *(*copy)(const void *instance) noexcept;
  KtStatus (*reset)(void *instance) noexcept;
  KtStatus (*get_arg)(const void *instance, KtInt32 id, KtData *out) noexcept;
  KtStatus (*set_arg)(void *instance, KtInt32 id, const KtData *value) noexcept;
  KtStatus (*sample_point)(const void *instance, KtFloat *colour, const KtPatternSampleContext *context) noexcept;
  KtStatus (*sample_area)(const void *instance, KtFloat *colour, const KtPatternSampleContext *context) noexcept;
};

struct _KtPattern {
  KtInt32 kind;
  void *instance;                     // owned; null when the kind's create failed
  const KvSiPatternMethods *methods;  // the kind's table; null for a kind not built
};

extern const KvSiPatternMethods kv_si_wood_methods, kv_si_granite_methods;

// The footprint of the current pixel through the context's projection,
// each point mapped into pattern space; false without an anti-aliasing
// context or when the projection fails (the caller point-samples).
template <class Visit>
bool kv_si_pattern_footprint(const KtPatternSampleContext *context, Visit visit) noexcept {
  KtAAContext *aa = KiAAContextGet();
  KtNat32 count = 0;
  KtFloat *points = nullptr;
  if (!aa || !context->project || context->project(aa, &count, &points) != 0) return false;
  for (KtNat32 i = 0; i < count && points; ++i) {
    KtFloat q[3] = {points[3 * i], points[3 * i + 1], points[3 * i + 2]};
    if (context->transform) context->transform(q, points + 3 * i, context->user_data);
    visit(q);
  }
  return true;
}

#endif
