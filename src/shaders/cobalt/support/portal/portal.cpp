/*
** The portal light record: its two inputs (the portal primitive and the
** emitter), the mirror of the emitter's arguments with its change bits,
** population, render copies, and the per-point test that lets the
** emitter's sample through only when a ray toward the light first meets
** the portal or a piece expanded from it.
**
** Each record counts one portal user at most, and the portal joins its own
** ancestors only where it is not among them yet: a portal set up again at
** every reset must leave one ancestor entry, and the geometry's expansion
** mode must come back when the last record goes.
**
** Set-up and destruction run outside the parallel part of a render; the
** per-point context on the thread owning the render copy.
*/
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ki/cobalt_environment.h"
#include "ki/cobalt_portal.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/memory.h"
#include "ki/ray_core_ids.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/cells.h"
#include "system/kit/never.h"

namespace {

// Picks the union member and the width used to compare and store. Booleans, enums, bitfields and
// 32-bit integers all travel as one raw word.
enum class Form : KtNat8 { real, word, triple, pointer };

// One mirrored argument: its name, change bit, type code, form and field.
struct Mirrored {
  const char *name;
  // Each entry across the three tables has its own bit, so a set bit in dirty names exactly one
  // argument.
  KtNat32 bit;
  KtNat32 type;
  Form form;
  std::size_t offset;
};

// Ties each argument name to a field by offset. The form must fit the field's real type, because
// field() casts without checking.
#define KV_PORTAL_FIELD(name, bit, type, form, field) {name, bit, type, Form::form, offsetof(KtLightPortal, field)}
// Read only when the emitter is a sun; kDistant takes its place for a distant light, and kCommon
// follows either one.
constexpr Mirrored kSun[] = {
    KV_PORTAL_FIELD("altitude", 0x20, KI_TYPE_FLOAT, real, altitude),
    KV_PORTAL_FIELD("azimuth", 0x40, KI_TYPE_FLOAT, real, azimuth),
    KV_PORTAL_FIELD("north", 0x80, KI_TYPE_VECTOR, triple, north),
    KV_PORTAL_FIELD("up", 0x100, KI_TYPE_VECTOR, triple, up),
    KV_PORTAL_FIELD("mode", 0x200, KI_TYPE_BITFIELD, word, mode),
    KV_PORTAL_FIELD("latitude", 0x400, KI_TYPE_FLOAT, real, latitude),
    KV_PORTAL_FIELD("longitude", 0x800, KI_TYPE_FLOAT, real, longitude),
    KV_PORTAL_FIELD("time", 0x1000, KI_TYPE_POINTER, pointer, time),
    KV_PORTAL_FIELD("sky type", 0x2000, KI_TYPE_POINTER, pointer, sky_type),
};
constexpr Mirrored kDistant[] = {
    KV_PORTAL_FIELD("location", 0x8, KI_TYPE_POINT, triple, location),
    KV_PORTAL_FIELD("to", 0x10, KI_TYPE_POINT, triple, to),
};
constexpr Mirrored kCommon[] = {
    KV_PORTAL_FIELD("intensity", 0x4000, KI_TYPE_FLOAT, real, intensity),
    KV_PORTAL_FIELD("intensity units", 0x8000, KI_TYPE_ENUM, word, intensity_units),
    KV_PORTAL_FIELD("colour", 0x10000, KI_TYPE_COLOUR, triple, colour),
    KV_PORTAL_FIELD("colour temperature", 0x20000, KI_TYPE_FLOAT, real, colour_temperature),
    KV_PORTAL_FIELD("shadows", 0x40000, KI_TYPE_BOOLEAN, word, shadows),
    KV_PORTAL_FIELD("shadow type", 0x80000, KI_TYPE_ENUM, word, shadow_type),
    KV_PORTAL_FIELD("shadow transparency", 0x100000, KI_TYPE_BITFIELD, word, shadow_transparency),
    KV_PORTAL_FIELD("shadow acceleration", 0x200000, KI_TYPE_BITFIELD, word, shadow_acceleration),
    KV_PORTAL_FIELD("shadow resolution", 0x400000, KI_TYPE_INT32, word, shadow_resolution),
    KV_PORTAL_FIELD("shadow quality", 0x800000, KI_TYPE_INT32, word, shadow_quality),
    KV_PORTAL_FIELD("shadow softness", 0x1000000, KI_TYPE_FLOAT, real, shadow_softness),
    KV_PORTAL_FIELD("shadow tolerance", 0x2000000, KI_TYPE_FLOAT, real, shadow_tolerance),
    KV_PORTAL_FIELD("scattering", 0x4000000, KI_TYPE_BOOLEAN, word, scattering),
};
#undef KV_PORTAL_FIELD

template <typename T>
T *field(KtLightPortal *r, const Mirrored &m) noexcept {
  return reinterpret_cast<T *>(reinterpret_cast<char *>(r) + m.offset);
}

// The tolerance grows with the values: comparing 100 with 100.0001 allows about 0.0002, so this is
// no change, while near zero the limit is about 0.000001. This keeps rounding in a direction or
// point from marking it changed.
bool triple_differs(const KtFloat *a, const KtFloat *b) noexcept {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(a[i] - b[i]) >= (1 + std::fabs(a[i]) + std::fabs(b[i])) * 1e-6f) return true;
  return false;
}

// Whether the emitter's value differs from the mirror.
bool differs(KtLightPortal *r, const Mirrored &m, const KtData &v) noexcept {
  switch (m.form) {
    // Exact comparison, unlike the triples; written as a negated equality, so a NaN counts as
    // changed.
    case Form::real: return !(*field<KtFloat>(r, m) == v.value.f32);
    case Form::word: return *field<KtNat32>(r, m) != v.value.n32;
    case Form::triple: return triple_differs(field<KtFloat>(r, m), v.value.f);
    // Compares addresses only: new contents behind the same pointer are not noticed.
    case Form::pointer: return *field<void *>(r, m) != v.value.ptr;
  }
  return true;
}

void store(KtLightPortal *r, const Mirrored &m, const KtData &v) noexcept {
  switch (m.form) {
    case Form::real: *field<KtFloat>(r, m) = v.value.f32; break;
    case Form::word: *field<KtNat32>(r, m) = v.value.n32; break;
    case Form::triple: std::memcpy(field<KtFloat>(r, m), v.value.f, 3 * sizeof(KtFloat)); break;
    case Form::pointer: *field<void *>(r, m) = v.value.ptr; break;
  }
}

// Compares (compare) or reads (not) a group of mirrored arguments; the first failing read's status.
template <std::size_t N>
KtStatus mirror(KtLightPortal *r, const Mirrored (&group)[N], bool compare) noexcept {
  for (const Mirrored &m : group) {
    KtData v{};
    // Stops at the first failure; bits set or fields stored for earlier entries stay as they are.
    if (KtStatus s = KiShaderGetArg(r->emitter, m.name, &v); KI_FAILED(s)) return s;
    if (compare) {
      // Only the bit is recorded and the mirror keeps its old value. Bits from several calls add
      // up until KiLightPortalPopulate reads the arguments afresh and clears them.
      if (differs(r, m, v)) r->dirty |= m.bit;
    } else {
      store(r, m, v);
    }
  }
  return KI_STATUS_OK;
}

KtGenericLight *record_of(KtShader shader) noexcept {
  return shader ? static_cast<KtGenericLight *>(KvShaderGetShaderData(shader)) : nullptr;
}

// The create-context, create- and destroy-shadow-map methods of a passing instance of the named light.
void save_methods(const char *name, KtLightCreateContextFunc &context, KtLightShadowFunc &create,
                  KtLightShadowFunc &destroy) noexcept {
  // A throwaway instance, made only to ask for its methods and destroyed before returning. If it
  // cannot be made the outputs are not touched, so they keep the nulls KiLightPortalCreate put
  // there.
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
  if (!s) return;
  if (const KtGenericLight *l = record_of(s)) {
    context = reinterpret_cast<KtLightCreateContextFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
    create = reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
    destroy = reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP));
  }
  KiShaderDestroy(s);
}

// The list is circular, so the walk ends on coming back to its first node rather than on a null; a
// null ring is empty.
bool among(KtPrimRef ring, KtPrim p) noexcept {
  if (!ring) return false;
  KtPrimRef node = ring;
  do {
    if (node->primitive == p) return true;
    node = node->next;
  } while (node != ring);
  return false;
}

// The portal among its own ancestors (once), and this record counted as a
// portal user (once): the first user holds bit 0x8000 of the geometry's
// expansion flags, with the area lights.
KtStatus setup_ancestors(KtLightPortal *r) noexcept {
  KtPrim portal = r->portal;
  KtPrimRef older = KiPrimitiveGetAncestors(portal, 0);
  // Set-up repeats at every reset, and without this test each one would add another entry for the
  // portal.
  if (!among(older, portal)) {
    KtPrimRef ring = KiPrimitiveReferenceCreate(portal);
    if (!ring) return KI_STATUS_NO_MEMORY;
    if (older) {
      // The existing list is copied and the new entry appended to the copy, so the portal's
      // current ancestors stay whole if a step fails.
      KtPrimRef list = KiPrimitiveReferenceCopy(older, 0);
      if (!list) {
        KiPrimitiveReferenceDestroy(ring, 0);
        return KI_STATUS_NO_MEMORY;
      }
      ring = KiPrimitiveReferenceAppend(list, ring);
    }
    const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, ring);
    // Until this succeeds the new ring belongs to this function and has to be destroyed on
    // failure; afterwards the portal holds it.
    if (KtStatus s = KvPrimitiveSetAncestors(portal, &cell, 1)) {
      KiPrimitiveReferenceDestroy(ring, 0);
      return s;
    }
  }
  // The portal is among its ancestors now, once, however often it is set up.
  if (KV_NEVER(!among(KiPrimitiveGetAncestors(portal, 0), portal))) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The flag belongs to the record, so populating the same record again leaves the user count
  // alone.
  if (r->counted) return KI_STATUS_OK;
  KtCobaltShared *shared = kv_co_shared();
  if (!shared) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus locked = KI_STATUS_OK, status = KI_STATUS_OK;
  {
    KvCoLockGuard guard(shared->portal_lock, locked);
    // Without the lock, neither the count nor the expansion bit may be touched.
    if (locked) return 2;
    // The test and the increment share one lock, so two records cannot both take themselves for
    // the first user. The bit is taken before counting; if that fails the record stays uncounted
    // and its destruction will not lower the count.
    if (shared->portal_users == 0) status = kv_co_hold_expansion_bit();
    if (!KI_FAILED(status)) {
      ++shared->portal_users;
      r->counted = 1;
    }
  }
  return status | (locked ? 2 : 0);
}

// Whether the primitive a ray met first lets the light in (cached for the last one met).
bool passes(KtLightPortal *r, KtPrim hit) noexcept {
  if (hit == r->portal) return true;
  if (hit == r->last_hit) return r->last_hit_passes;
  r->last_hit = hit;
  // Pieces expanded from the portal are recognised through the entry setup_ancestors made; without
  // it they would block the light.
  r->last_hit_passes = among(KiPrimitiveGetAncestors(hit, 0), r->portal) ? 1 : 0;
  return r->last_hit_passes;
}

}  // namespace

KtLightPortal *KiLightPortalCreate() noexcept {
  auto *r = static_cast<KtLightPortal *>(KiAllocate(sizeof(KtLightPortal)));
  if (!r) return nullptr;
  // Zero is the starting state the other functions rely on: no portal, no emitter, not counted,
  // nothing dirty, no remembered hit.
  std::memset(r, 0, sizeof *r);
  // Both pairs of methods are fetched now because the kind of emitter is not known yet;
  // KiLightPortalPopulate picks one set.
  save_methods("distant", r->distant_create_context, r->distant_create_shadow_map, r->distant_destroy_shadow_map);
  save_methods("sun", r->sun_create_context, r->sun_create_shadow_map, r->sun_destroy_shadow_map);
  return r;
}

// Number 1 sets the portal and 2 the emitter. Changes are only noted in dirty here; the mirror
// itself is refreshed by KiLightPortalPopulate.
KtStatus KiLightPortalSetArg(KtGenericLight *light, KtLightPortal *r, KtNat32 number, const KtData *value) noexcept {
  if (!light || !r || !value) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (number == 1) {
    if (value->type != KI_TYPE_GENERIC_PTR) return KI_STATUS_ERROR_BAD_ARGUMENT;
    // The primitive comes from outside: only a live one is taken.
    auto *now = static_cast<KtPrim>(value->value.ptr);
    // A primitive that is no longer live is stored as null, and KiLightPortalPopulate then answers
    // that the record is not supported.
    if (now && !KvPrimitiveIsLive(now)) now = nullptr;
    // The first portal a record gets is not a change; replacing or clearing one is.
    if (r->portal && now != r->portal) r->dirty |= KI_PORTAL_DIRTY_PORTAL;
    r->portal = now;
    return KI_STATUS_OK;
  }
  if (number != 2) return KI_STATUS_ERROR_NOT_SUPPORTED;
  if (value->type != KI_TYPE_SHADER) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto *emitter = static_cast<KtShader>(value->value.ptr);
  KtStatus status = KI_STATUS_OK;
  // The same emitter may have new argument values, so it is compared entry by entry with the
  // mirror. A different emitter gets a single bit, since comparing its arguments would add
  // nothing.
  if (r->emitter && emitter == r->emitter) {
    if (r->emitter_kind == KI_PORTAL_EMITTER_SUN) status = mirror(r, kSun, true);
    else status = mirror(r, kDistant, true);
    if (!KI_FAILED(status)) status = mirror(r, kCommon, true);
  } else if (r->emitter) {
    r->dirty |= KI_PORTAL_DIRTY_EMITTER;
  }
  // Stored even when a comparison failed. The record does not own this shader; only the copy made
  // in KiLightPortalCopy is owned.
  r->emitter = emitter;
  return status;
}

KtStatus KiLightPortalPopulate(KtGenericLight *light, KtLightPortal *r) noexcept {
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!r->portal || !r->emitter) return KI_STATUS_NOT_SUPPORTED;
  // Comes before the emitter is examined, so a record can already be counted as a user when a
  // later step fails; KiLightPortalDestroy evens that out.
  if (KtStatus s = setup_ancestors(r)) return s;
  KtData name{};
  if (KtStatus s = KiShaderPrototypeGetArg(KiShaderGetShaderPrototype(r->emitter), "KVD:name", nullptr, &name);
      KI_FAILED(s) || name.type != KI_TYPE_STRING || !name.value.str) {
    r->emitter_kind = KI_PORTAL_EMITTER_UNKNOWN;
    return KI_FAILED(s) ? s : KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  // The name must match exactly; any emitter other than these two leaves the kind unknown and the
  // call fails.
  if (std::strcmp(name.value.str, "sun") == 0) {
    r->emitter_kind = KI_PORTAL_EMITTER_SUN;
  } else if (std::strcmp(name.value.str, "distant") == 0) {
    r->emitter_kind = KI_PORTAL_EMITTER_DISTANT;
  } else {
    r->emitter_kind = KI_PORTAL_EMITTER_UNKNOWN;
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  const bool sun = r->emitter_kind == KI_PORTAL_EMITTER_SUN;
  KtStatus s = sun ? mirror(r, kSun, false) : mirror(r, kDistant, false);
  if (!KI_FAILED(s)) s = mirror(r, kCommon, false);
  if (KI_FAILED(s)) {
    r->dirty = 0;
    return s;
  }
  // The methods must match the kind just found, as they will be handed that emitter's record.
  r->create_context = sun ? r->sun_create_context : r->distant_create_context;
  r->create_shadow_map = sun ? r->sun_create_shadow_map : r->distant_create_shadow_map;
  r->destroy_shadow_map = sun ? r->sun_destroy_shadow_map : r->distant_destroy_shadow_map;
  // The portal's light record takes over the emitter's shadow settings, and bit 0x1 of its flags
  // follows scattering.
  if (light) {
    light->shadows_on = r->shadows;
    light->shadow_type = KtInt32(r->shadow_type);
    light->transparent_shadow = r->shadow_transparency;
    light->shadow_flags = r->shadow_acceleration;
    if (r->scattering) light->flags |= 0x1u;
    else light->flags &= ~0x1u;
  }
  // The mirror now equals the emitter's arguments, so there is nothing left to report.
  r->dirty = 0;
  return KI_STATUS_OK;
}

// The emitter makes the sample, a ray decides whether it comes through the portal, the shadow test
// follows if wanted, and the sample then moves to the caller's context. A null *out with an OK
// status means no light at this point, not an error.
KtStatus KiLightPortalCreateContext(KtLightContext *context, KtLightContext **out, KtLightPortal *r,
                                    KtInt32 sample_type, KtInt32 *inside_shadow) noexcept {
  if (!context || !out || !r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  context->refinement = KI_LIGHT_CONTEXT_EMBEDDED;
  context->light_pass = sample_type == 5 ? 1 : 0;
  KtGenericLight *emitter = record_of(r->emitter);
  if (!emitter) return KI_STATUS_INVALID;
  if (!r->create_context) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The emitter works in its own context, prepared from the caller's, so two threads must not run
  // this with the same emitter.
  KtLightContext *made =
      kv_co_benv_prepare_context(emitter, &emitter->context, context, r->shadow_type, r->shadow_acceleration,
                                 r->shadow_transparency);
  if (KtStatus s = r->create_context(emitter, &made)) return s;
  if (!made || !made->sample || !r->portal) {
    *out = nullptr;
    return KI_STATUS_OK;
  }
  KtLightSample *sample = made->sample;
  // The ray tracer stands above this library: reached by number.
  using Visibility = KtPoly (*)(const KtFloat *, const KtFloat *, KtDouble, KtDouble, KtPoly) noexcept;
  using LastPrimitive = KtPrim (*)() noexcept;
  const auto visibility = KvCallBackAs<Visibility>(KI_CALL_BACK_RAY_CORE_VISIBILITY);
  const auto last_primitive = KvCallBackAs<LastPrimitive>(KI_CALL_BACK_RAY_CORE_INTERSECT_PRIMITIVE);
  // last_primitive is asked only after visibility reports a hit, because it answers for the ray
  // just traced. The ray starts 1e-4 along the direction, to keep clear of the surface it leaves.
  // If either callback is absent there is no hit, and so no light.
  KtPrim hit = visibility && last_primitive &&
                       visibility(context->point, sample->direction, 1e-4, 1e20, static_cast<KtPoly>(context->polygon))
                   ? last_primitive()
                   : nullptr;
  if (!hit || !passes(r, hit)) {
    *out = nullptr;
    return KI_STATUS_OK;
  }
  sample->visibility = 1.0f;
  if (made->shadows_wanted) {
    // Raised only while the shadow test runs, and lowered before its status is examined so that a
    // failure cannot leave it set.
    if (inside_shadow) *inside_shadow = 1;
    KtInt32 seen = 0;
    const KtStatus s = kv_co_benv_shadow_test(emitter, made, sample, &seen);
    if (inside_shadow) *inside_shadow = 0;
    if (s) return s;
    if (!seen) {
      *out = nullptr;
      return KI_STATUS_OK;
    }
  }
  // Makes the sample a ring of one, so a walk over the samples ends after it.
  sample->next = sample;
  context->sample = sample;
  *out = context;
  return KI_STATUS_OK;
}

KtStatus KiLightPortalCreateShadowMap(KtGenericLight *light, KtLightPortal *r) noexcept {
  if (!r || !r->emitter) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  KtGenericLight *emitter = record_of(r->emitter);
  // An emitter without a record or without this method simply has no shadow map; that is not a
  // failure.
  if (!emitter || !r->create_shadow_map) return KI_STATUS_OK;
  const KtStatus s = r->create_shadow_map(emitter);
  // The light borrows the emitter's map and does not own it, so the map must be released through
  // the emitter's method.
  if (!KI_FAILED(s) && light) light->shadow_map = emitter->shadow_map;
  return s;
}

KtStatus KiLightPortalDestroyShadowMap(KtGenericLight *light) noexcept {
  auto *r = light ? static_cast<KtLightPortal *>(light->render_data) : nullptr;
  if (!r || !r->emitter) return KI_STATUS_OK;
  KtGenericLight *emitter = record_of(r->emitter);
  const KtStatus s = emitter && r->destroy_shadow_map ? r->destroy_shadow_map(emitter) : KI_STATUS_OK;
  // Cleared even when the emitter's method failed, so the light keeps no pointer to a map that may
  // be gone.
  light->shadow_map = nullptr;
  return s;
}

void KiLightPortalDetachShadowData() noexcept {}

KtLightPortal *KiLightPortalCopy(const KtLightPortal *source) noexcept {
  if (!source) return nullptr;
  auto *r = static_cast<KtLightPortal *>(KiAllocate(sizeof(KtLightPortal)));
  if (!r) return nullptr;
  // Brings over the mirror, the dirty bits, the chosen methods and the portal. The fields that
  // stand for ownership or counting are then reset, since the copy has earned none of them yet.
  std::memcpy(r, source, sizeof *r);
  // Left set, destroying the copy would lower a count it had never raised.
  r->counted = 0;
  r->emitter = nullptr;
  r->owns_emitter = 0;
  if (source->emitter) {
    // Each copy gets its own emitter because KiLightPortalCreateContext works in the emitter's
    // context, which render copies must not share.
    r->emitter = KiShaderCopy(source->emitter);
    if (!r->emitter) {
      // Plain deallocation is enough here: the copy owns no emitter and is not counted yet.
      KiDeallocate(r);
      return nullptr;
    }
    r->owns_emitter = 1;
    KiShaderReset(r->emitter);
  }
  // The copy becomes a portal user in its own right. On failure KiLightPortalDestroy is needed, as
  // the emitter copy has to go too.
  if (r->portal && setup_ancestors(r)) {
    KiLightPortalDestroy(r);
    return nullptr;
  }
  return r;
}

KtStatus KiLightPortalDestroy(KtLightPortal *r) noexcept {
  if (!r) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // Only a counted record lowers the number of users. The last one to go also gives back the
  // expansion bit, under the same lock that guards taking it.
  if (r->counted) {
    KtCobaltShared *shared = kv_co_shared();
    KtStatus locked = KI_STATUS_OK;
    {
      KvCoLockGuard guard(shared ? shared->portal_lock : nullptr, locked);
      // A counted record is one of the users, so the count is above 0 here.
      if (shared && !locked && !KV_NEVER(shared->portal_users <= 0) && --shared->portal_users == 0)
        status |= kv_co_release_expansion_bit();
    }
    status |= locked ? 2 : 0;
  }
  // An emitter set through KiLightPortalSetArg is left alone, because owns_emitter is set only on
  // copies.
  if (r->owns_emitter && r->emitter) status |= KiShaderDestroy(r->emitter);
  KiDeallocate(r);
  return status;
}

// Zero also when there is no shared record, so it does not tell that case from having no users.
KtInt32 kv_co_portal_users() noexcept {
  KtCobaltShared *shared = kv_co_shared();
  return shared ? shared->portal_users : 0;
}
