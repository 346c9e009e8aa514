/*
** The pattern object: a kind number and a pointer to the kind's constant
** method table, plus the kind's instance. Every call dispatches; the
** object is never locked (sampling only reads it).
*/
#include "kishader/patterns/pattern_private.h"

#include <cstring>

#include "ki/memory.h"
#include "ki/random.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/status.h"

namespace {

constexpr KtStatus kRefused = KI_STATUS_PATTERN_REFUSED;

// Answers null for a kind outside the switch. KiPatternSetArg range-checks the kind first and
// still tests the result before it calls create.
const KvSiPatternMethods *methods_of(KtInt32 kind) noexcept {
  switch (kind) {
    case KI_PATTERN_WOOD: return &kv_si_wood_methods;
    case KI_PATTERN_WRAPPED_WOOD: return &kv_si_wrapped_wood_methods;
    case KI_PATTERN_GRANITE: return &kv_si_granite_methods;
    case KI_PATTERN_ROOF_TILES: return &kv_si_roof_methods;
    case KI_PATTERN_BRICK_BONDS: return &kv_si_brick_methods;
    default: return nullptr;
  }
}

const KtFloat *point_of(const KtFloat *pointer, const KtFloat *storage) noexcept { return pointer ? pointer : storage; }

using Sample = KtStatus (*)(const void *, KtFloat *, const KtPatternSampleContext *) noexcept;

// Needs a non-null instance, which both callers check. An instance comes only from a table's
// create or copy, so methods is then non-null too.
KtStatus sample(const KtPattern *p, KtFloat *colour, KtPatternSampleContext &c, bool area) noexcept {
  const Sample f = area ? p->methods->sample_area : p->methods->sample_point;
  return f(p->instance, colour, &c);
}

KtStatus sample_at_P(const KtPattern *p, KtFloat *colour, bool area) noexcept {
  if (!p || !p->instance || !colour) return kRefused;
  KtPatternSampleContext c{nullptr, nullptr, {0, 0, 0}, &KiAAContextGetSPPCoordsP};
  // Without shader globals the point stays at the origin and the pattern is sampled there instead
  // of being refused.
  if (const KtShaderGlobals *g = KiShaderGetGlobals()) std::memcpy(c.point, point_of(g->P, g->P_storage), sizeof c.point);
  return sample(p, colour, c, area);
}

KtStatus sample_at_Pw(const KtPattern *p, KtFloat *colour, void (*transform)(KtFloat *, const KtFloat *, void *),
                      void *user_data, bool area) noexcept {
  if (!p || !p->instance || !colour) return kRefused;
  // The context carries the same transform that maps the centre below, because
  // kv_si_pattern_footprint applies it to each projected point. Centre and footprint must land in
  // the same pattern space.
  KtPatternSampleContext c{transform, user_data, {0, 0, 0}, &KiAAContextGetSPPCoordsPw};
  // Kept apart from c.point so that transform never reads the array it is writing.
  KtFloat pw[3] = {0, 0, 0};
  if (const KtShaderGlobals *g = KiShaderGetGlobals()) std::memcpy(pw, point_of(g->Pw, g->Pw_storage), sizeof pw);
  if (transform)
    transform(c.point, pw, user_data);
  else
    std::memcpy(c.point, pw, sizeof pw);
  return sample(p, colour, c, area);
}

}  // namespace

// Null for a null source as well as for no memory. Pointers inside the record are copied as they
// stand, so it suits only records whose pointers need no release; the roof record's point to
// functions.
void *kv_si_pattern_byte_copy(const void *source, size_t size) noexcept {
  void *copy = source ? KiAllocate(size) : nullptr;
  if (copy) std::memcpy(copy, source, size);
  return copy;
}

KtStatus kv_si_pattern_free(void *instance) noexcept {
  KiDeallocate(instance);
  return KI_STATUS_OK;
}

bool kv_si_pattern_draw_table(KtFloat *table, KtInt32 n, KtInt32 seed) noexcept {
  KtRandomGenerator random = KiRandomGeneratorCreate();
  // Returns before the table is written or the shared generator is moved, so a failed draw leaves
  // no trace.
  if (!random) return false;
  KiRandomGeneratorInitialise(seed, random);
  for (KtInt32 i = 0; i < n; ++i) table[i] = KiRandomGeneratorFloat(random);
  KiRandomGeneratorDestroy(random);
  KvRandomInitialiseAndSkip(seed, n);
  return true;
}

extern "C" {

KtPattern *KiPatternCreate(void) noexcept {
  auto *p = static_cast<KtPattern *>(KiAllocate(sizeof(KtPattern)));
  if (!p) return nullptr;
  p->kind = KI_PATTERN_WOOD;
  p->methods = methods_of(KI_PATTERN_WOOD);
  p->instance = p->methods->create();
  if (!p->instance) {
    KiDeallocate(p);
    return nullptr;
  }
  return p;
}

// A non-zero status from the kind's destroy leaves the object allocated and still holding its
// instance. An object without an instance, as after a failed change of kind, is simply released.
KtStatus KiPatternDestroy(KtPattern *p) noexcept {
  if (!p) return kRefused;
  if (p->instance) {
    const KtStatus s = p->methods->destroy(p->instance);
    if (s != 0) return s;
  }
  KiDeallocate(p);
  return KI_STATUS_OK;
}

KtPattern *KiPatternCopy(const KtPattern *source) noexcept {
  if (!source) return nullptr;
  auto *p = static_cast<KtPattern *>(KiAllocate(sizeof(KtPattern)));
  if (!p) return nullptr;
  *p = *source;
  // The struct assignment above made both objects point at one instance. It must be replaced
  // before the copy is handed out, or destroying both would release the instance twice.
  if (source->instance) {
    p->instance = source->methods->copy(source->instance);
    if (!p->instance) {
      KiDeallocate(p);
      return nullptr;
    }
  }
  return p;
}

KtStatus KiPatternReset(KtPattern *p) noexcept {
  if (!p || !p->instance || !p->methods->reset) return kRefused;
  return p->methods->reset(p->instance);
}

// The kind is handled here and all other ids go to the instance. Changing the kind discards the
// old instance with its arguments, so the kind has to be set first.
KtStatus KiPatternSetArg(KtPattern *p, KtInt32 id, const KtData *value) noexcept {
  if (!p || !value) return kRefused;
  if (id != KI_PATTERN_ARG_KIND) return p->instance ? p->methods->set_arg(p->instance, id, value) : kRefused;
  const KtInt32 kind = value->value.i32;
  // The range test relies on wood being the lowest kind number and brick bonds the highest.
  if (value->type != KI_TYPE_ENUM || kind < KI_PATTERN_WOOD || kind > KI_PATTERN_BRICK_BONDS) return kRefused;
  if (kind == p->kind) return KI_STATUS_OK;
  if (p->instance) {
    const KtStatus s = p->methods->destroy(p->instance);
    if (s != 0) return s;
    // Cleared before the new kind is created, so that no path can leave a pointer to the released
    // instance.
    p->instance = nullptr;
  }
  p->kind = kind;
  p->methods = methods_of(kind);
  p->instance = p->methods ? p->methods->create() : nullptr;
  return p->instance ? KI_STATUS_OK : kRefused;
}

KtStatus KiPatternGetArg(const KtPattern *p, KtInt32 id, KtData *out) noexcept {
  if (!p || !out) return kRefused;
  // Answered from the object itself, so it works even when there is no instance.
  if (id == KI_PATTERN_ARG_KIND) {
    out->type = KI_TYPE_ENUM;
    out->value.i32 = p->kind;
    return KI_STATUS_OK;
  }
  return p->instance ? p->methods->get_arg(p->instance, id, out) : kRefused;
}

KtStatus KiPatternSamplePoint(const KtPattern *p, KtFloat *colour) noexcept { return sample_at_P(p, colour, false); }
KtStatus KiPatternSampleArea(const KtPattern *p, KtFloat *colour) noexcept { return sample_at_P(p, colour, true); }

KtStatus KiSolidPatternSamplePointPw(const KtPattern *p, KtFloat *colour,
                                     void (*transform)(KtFloat *, const KtFloat *, void *), void *user_data) noexcept {
  return sample_at_Pw(p, colour, transform, user_data, false);
}
KtStatus KiSolidPatternSampleAreaPw(const KtPattern *p, KtFloat *colour,
                                    void (*transform)(KtFloat *, const KtFloat *, void *), void *user_data) noexcept {
  return sample_at_Pw(p, colour, transform, user_data, true);
}

}  // extern "C"
