/*
** Pattern kinds as the pattern object sees them: one constant table of
** eight methods per kind, and the object pointing at its kind's table (a
** copy keeps the pointer). The solid kinds' footprint protocol lives here
** too, so wood and granite read the pixel's footprint the same way.
** Include only from src/kishader/patterns/.
*/
#ifndef KV_SI_PATTERN_PRIVATE_H
#define KV_SI_PATTERN_PRIVATE_H

#include <cstring>

#include "ki/shading_ids.h"
#include "ki/shading_patterns.h"
#include "ki/status.h"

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

extern const KvSiPatternMethods kv_si_wood_methods, kv_si_granite_methods, kv_si_roof_methods,
    kv_si_brick_methods, kv_si_wrapped_wood_methods;

// Argument cells the kinds share: three-float values of a given type code.
inline void kv_si_pattern_set3(KtFloat *v, KtFloat x, KtFloat y, KtFloat z) noexcept { v[0] = x, v[1] = y, v[2] = z; }
inline KtStatus kv_si_pattern_set3_of(KtFloat *field, const KtData *v, KtNat32 code) noexcept {
  if (v->type != code) return KI_STATUS_PATTERN_REFUSED;
  std::memcpy(field, v->value.f, 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}
inline void kv_si_pattern_answer_float(KtData *out, KtFloat v) noexcept {
  out->type = KI_TYPE_FLOAT;
  out->value.f32 = v;
}
inline void kv_si_pattern_answer3(KtData *out, KtNat32 code, const KtFloat *v) noexcept {
  out->type = code;
  std::memcpy(out->value.f, v, 3 * sizeof(KtFloat));
}

// A kind's copy of a record that owns no other block, and its destroy.
void *kv_si_pattern_byte_copy(const void *source, size_t size) noexcept;
KtStatus kv_si_pattern_free(void *instance) noexcept;

// Fills table with n draws of a generator of its own seeded with seed, so
// that two threads making patterns at once get equal tables, then leaves
// the shared generator where drawing them from it would have left it.
// False without memory.
bool kv_si_pattern_draw_table(KtFloat *table, KtInt32 n, KtInt32 seed) noexcept;

// The analytic area samplers' mix factor: for a position (x, y) in a unit
// cell and a footprint of extents du, dv around it, the fraction of the
// footprint on the position's side of the nearest cell side it reaches
// (1 for none), with that side's axis (1 between rows, 0 between
// columns) and the signed fraction that places a second sample beyond it.
KtFloat find_mix_factor_core(KtInt32 *axis, KtFloat *offset, KtFloat x, KtFloat y, KtFloat du, KtFloat dv) noexcept;
// The same test for one vertical line at base + line, kept when nearer than best.
void line_mix_factor(KtFloat base, KtFloat *best, KtFloat *position, KtFloat p, KtFloat line, KtFloat half,
                     KtFloat cap) noexcept;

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
