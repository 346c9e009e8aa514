/*
** Light lists, light geometry and light groups of a studio tree for the
** session view being brought up to date. Child studios are built first
** with the settings already combined, so the outermost studio that decides
** a setting wins. Shadows are scheduled while the lists are built and made
** once at the end of the variable read. Runs on the thread that reads the
** studio's variable (the session view's update); takes no lock of its own.
*/
#include "sesman/types/light_studio/light_lists.h"

#include <cmath>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "ki/opengl_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_light_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/session.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shader_table_indices.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading_shadows.h"
#include "ki/transform.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/light/light.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kEveryChild = 0x4000001u;  // directory and enabled entity arguments
constexpr KtNat32 kRadiosityEnabled = 0x10u;  // a session view's radiosity flags
constexpr KtNat32 kNoView = 15;               // every usage bit
// This one tolerance serves two tests: a studio intensity or total below it counts as zero, and a
// factor within it of 1 counts as no change, so the lights are left unwritten.
constexpr KtDouble kTiny = 1e-5;
constexpr KtNat32 kShadowGrowth = 8;
constexpr KtNat32 kPassesOfArea = 6;
constexpr KtInt32 kDefaultResolution = 256;
// These are the values of a shader's "shadow type" argument; sn_light_update_shader translates
// between them and the KV_SN_LIGHTS_HARD request bit.
constexpr KtNat32 kSoft = 1, kHard = 2;
constexpr KtNat32 kAccelerated = 2;  // "shadow acceleration": maps even for the ray tracer
constexpr KtNat32 kShadowsMessage = 619, kShadowsFailed = 800;
constexpr KtNat32 kNotifyShadows = KI_NOTIFY_YES_NO, kKeepFailure = 3;
constexpr KtStatus kInterrupted = 0x40u;
constexpr KtStatus kNoIntensity = 0x40000022u, kNoInner = 0x40000012u, kEmptySlot = 0x20000022u;

using ValidFunc = KtInt32 (*)(KtShader) noexcept;  // KiOpenGLShadowMapIsValid
// The shading core's test of a light's map: (map, out valid) -> status.
using MapValidFunc = KtStatus (*)(const KtShadowMap *, KtInt32 *) noexcept;
using ListFunc = KtStatus (*)(KtShaderRef) noexcept;
using InvalidateFunc = KtStatus (*)(KtShader, KtNat32) noexcept;
using CreateFunc = KtStatus (*)(KtShader, KtPrimRef) noexcept;  // KiOpenGLShadowMapCreate

// The callback is looked up at each call, and when none is registered nothing is invalidated and
// no error is reported.
void invalidate_light(KtShader shader, KtNat32 code) noexcept {
  if (auto f = KvCallBackAs<InvalidateFunc>(KI_CALL_BACK_OPENGL_SHADER_INVALIDATE)) f(shader, code);
}

// Each node of a ring list, first to last; the visitor may not unlink it.
template <class Ref, class F>
void each(Ref list, F visit) noexcept {
  if (!list) return;
  // The handle of a ring points at its last node, so the first is list->next. That is why other
  // code here reaches a group's first light through lights->next.
  Ref first = list->next, r = first;
  do {
    Ref next = r->next;
    visit(r);
    r = next;
  } while (r != first);
}

// The cell is zeroed before the read and a null shader is refused here, so callers can pass an
// unchecked shader and find zeros in the cell after that refusal.
KtStatus read_arg(KtShader shader, const char *name, KtData *out) noexcept {
  *out = {};
  return shader ? KiShaderGetArg(shader, name, out) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

KtStatus write_arg(KtShader shader, const char *name, KtData value) noexcept {
  return KiShaderSetArg(shader, name, &value);
}

KtLightStudioEntityData *studio_of(KtEntity e) noexcept { return kv_sn_light_studio_data(e); }

// The studios held by a studio (the caller releases the list).
KtEntityRef child_studios(KtLightStudioEntityData *t) noexcept {
  const KvSnLightState *s = kv_sn_light_state();
  // A null list stands both for no light state and for a failed query, so the tree walks treat
  // either as a studio without children. Callers test for null before releasing the list.
  KtEntityRef list = nullptr;
  if (s && sn_light_studio_get_children(t, s->studio_mask, kEveryChild, &list) < 0) list = nullptr;
  return list;
}

// On failure *out is left as it was, so callers either initialise it or skip the entity when this
// returns false.
bool read_word(KtEntity e, KtNat32 variable, KtNat32 *out) noexcept {
  KtData cell{};
  if (KI_FAILED(kv_sn_entity_get_variable(e, variable, &cell))) return false;
  *out = cell.value.n32;
  return true;
}

// The shader whose "intensity" a light of the index scales, for the kinds
// that keep it in an inner shader; null (with *status) when there is none.
KtShader inner_shader(KtShader shader, KtNat32 index, KtStatus *status) noexcept {
  // This mapping has to agree with sn_light_update_use_light, which reads the intensity from the
  // same inner shader. If the two differed, a studio's total would be summed from one shader and
  // its factor written to another.
  const char *argument = index == KI_SHADER_INDEX_AREA_GONIOMETRIC ? "area shader"
                         : index == KI_SHADER_INDEX_LINE_GONIOMETRIC ? "goniometric shader"
                         : index == KI_SHADER_INDEX_AREA_SKY         ? "sky shader"
                         : index == KI_SHADER_INDEX_PORTAL           ? "light shader"
                                                                     : nullptr;
  if (!argument) {
    *status = kNoIntensity;
    return nullptr;
  }
  KtData cell{};
  const KtStatus s = read_arg(shader, argument, &cell);
  if (KI_FAILED(s)) {
    *status = s;
    return nullptr;
  }
  if (!cell.value.ptr) *status = kNoInner;
  return static_cast<KtShader>(cell.value.ptr);
}

// Multiplies the light's intensity, through its inner shader when it keeps none.
KtStatus scale_intensity(KtShader shader, KtDouble f) noexcept {
  KtData cell{};
  // The light's own "intensity" is tried first and the inner shader is looked up when that read
  // does not return OK. The product is written back in place, so factors accumulate: 3 scaled by 2
  // and then by 0.5 ends at 3 again, which the group code relies on.
  if (read_arg(shader, "intensity", &cell) != KI_STATUS_OK) {
    KtStatus s = KI_STATUS_OK;
    KtShader inner = inner_shader(shader, kv_sn_shader_get_index(shader), &s);
    if (!inner) return s;
    if (read_arg(inner, "intensity", &cell) != KI_STATUS_OK) return kNoIntensity;
    shader = inner;
  }
  return write_arg(shader, "intensity", kv_cell_float(static_cast<KtFloat>(cell.value.f32 * f)));
}

// The group's intensity and colour back at 1.
void reset_group(KtLightGroup *g) noexcept {
  const KtData one = kv_cell_float(1), white = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1);
  KiLightGroupSetArg(g, 0, &one);
  KiLightGroupSetArg(g, 1, &white);
}

// An unreadable intensity counts as 1, which makes the callers' correction 1 / i equal to 1, and
// they then leave the lights alone.
KtDouble group_intensity(const KtLightGroup *g) noexcept {
  KtData cell{};
  return KiLightGroupGetArg(g, 0, &cell) == KI_STATUS_OK ? cell.value.f32 : 1.0;
}

// Compares the shaders pairwise and in order, so the same lights in another order count as
// different. The loop stops when either ring wraps, and the final test demands that both did,
// which rejects rings where one is a prefix of the other.
bool same_lights(KtShaderRef a, KtShaderRef b) noexcept {
  if (!a || !b) return a == b;
  KtShaderRef x = a->next, y = b->next;
  do {
    if (x->shader != y->shader) return false;
    x = x->next, y = y->next;
  } while (x != a->next && y != b->next);
  return x == a->next && y == b->next;
}

// Takes the address of the owner's pointer so that the pointer is cleared with the group; calling
// it with no group does nothing.
void destroy_group(KtLightGroup **g) noexcept {
  if (*g) KiLightGroupDestroy(*g);
  *g = nullptr;
}

// Step 6 of one light: its shadow, scheduled or made by the real-time renderer.
KtStatus light_shadow(KtEntity e, KtLightEntityData *l, KtNat32 request, KtInt32 resolution,
                      const KvSnLightLists &io) noexcept {
  const KvSnLightState *state = kv_sn_light_state();
  KtData accel{};
  const bool accelerated = read_arg(l->working, "shadow acceleration", &accel) == KI_STATUS_OK &&
                           accel.value.n32 == kAccelerated;
  const bool ray_tracer = state && !state->no_ray_trace;
  if (!(request & KV_SN_LIGHTS_MAPS) ||
      !((!(request & KV_SN_LIGHTS_HARD) && resolution != 0) || (request & KV_SN_LIGHTS_REALTIME_MAPS) ||
        ray_tracer || accelerated))
    return KI_STATUS_OK;
  // A resolution below 1 is replaced in the shader itself: with 0 or a negative value the map is
  // made at 256.
  if (resolution < 1) write_arg(l->working, "shadow resolution", kv_cell_int32(kDefaultResolution));
  // The stamp is the view's geometry stamp from the last time this light's shadow was thrown away.
  // Equal stamps mean that the geometry has not changed since, so an existing map may still be
  // usable.
  const bool current = l->shadow_stamp == io.stamp;
  if (!(request & KV_SN_LIGHTS_REALTIME_MAPS)) {
    if (current) {
      KiShaderReset(l->working);
      auto valid = KvCallBackAs<MapValidFunc>(KI_CALL_BACK_SHADING_SHADOW_MAP_GET_VALID);
      KtGenericLight *generic = KiLightAliasGetLight(l->working);
      KtInt32 usable = 0;
      // An unchanged stamp does not prove that a map exists, since an earlier build may have
      // failed or been interrupted. The map itself is asked, and when it is missing or unusable
      // the light is scheduled again.
      if (valid && generic && valid(static_cast<const KtShadowMap *>(generic->shadow_map), &usable) == KI_STATUS_OK &&
          usable)
        return KI_STATUS_OK;
      return sn_light_studio_add_shadow(e, l->working);
    }
    // The old shadow is dropped and the stamp taken before scheduling, so a later build with the
    // same geometry goes through the validity test above instead of destroying the new map.
    invalidate_light(l->working, KI_OPENGL_LIGHT_SHADOW_INVALID);
    KiLightDestroyShadow(l->working);
    l->shadow_stamp = io.stamp;
    return sn_light_studio_add_shadow(e, l->working);
  }
  auto valid = KvCallBackAs<ValidFunc>(KI_CALL_BACK_OPENGL_SHADOW_MAP_VALID);
  // Without the validity callback the map cannot be confirmed, so it is made again even when the
  // stamp is current.
  if (current && valid && valid(l->working)) return KI_STATUS_OK;
  if (!current) {
    KiLightDestroyShadow(l->working);
    l->shadow_stamp = io.stamp;
  }
  // The real-time path bypasses the schedule: the map is created at once from the view's
  // primitives. The stamp is already taken, so if creation fails, the validity test decides on the
  // next build whether to try again.
  invalidate_light(l->working, KI_OPENGL_LIGHT_SHADOW_INVALID);
  auto create = KvCallBackAs<CreateFunc>(KI_CALL_BACK_OPENGL_SHADOW_MAP_CREATE);
  return create ? create(l->working, static_cast<KtPrimRef>(io.primitives)) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

// The light's own group, made when missing; a reference to it appended to the studio's list.
KtStatus light_group(KtLightStudioEntityData *t, KtLightEntityData *l) noexcept {
  // The light keeps its group between builds, while the studio's list of references is released
  // and refilled on each build that gets as far as its lights. The temporary reference is needed
  // because lights are added to a group as a list, and it is destroyed whether or not the addition
  // worked.
  if (!l->group) {
    KtLightGroup *g = KiLightGroupCreate();
    KtShaderRef one = g ? KiShaderReferenceCreate(l->working) : nullptr;
    const KtStatus s = one ? KiLightGroupAddLights(g, one) : KtStatus(KI_STATUS_NO_MEMORY);
    if (one) KiShaderReferenceDestroy(one, 0);
    if (KI_FAILED(s) || !g) {
      // A group that could not be given its light is destroyed before it is stored, so l->group is
      // either null or a group whose light was added.
      if (g) KiLightGroupDestroy(g);
      return KI_FAILED(s) ? s : KtStatus(KI_STATUS_NO_MEMORY);
    }
    l->group = g;
  }
  KtLightGroupRef ref = KiLightGroupReferenceCreate(l->group);
  if (!ref) return KI_STATUS_NO_MEMORY;
  t->group_refs = KiLightGroupReferenceAppend(t->group_refs, ref);
  return KI_STATUS_OK;
}

// The studio's own lights for one build, split by whether they take part in intensity scaling. The
// total is the sum of the intensities of the scaled ones, before the studio's factor is applied.
struct OwnLists {
  KtShaderRef scaled = nullptr, fixed = nullptr;
  KtDouble total = 0;
};

// Step 6 for one light; a failure ends the studio's light loop.
KtStatus one_light(KtLightStudioEntityData *t, KtEntity e, KtTransform studio_transform, KtNat32 request,
                   KtInt32 resolution, const KvSnLightLists &io, OwnLists *own) noexcept {
  // The request and resolution arrive by value, so what sn_light_update_use_light settles for this
  // light, such as dropping the maps, does not carry over to the studio's next light.
  KtLightEntityData *l = kv_sn_light_data(e);
  if (!l) return KI_STATUS_OK;  // a reference entity
  KtTransform placed = l->primitive ? KiPrimitiveGetTransform(l->primitive) : nullptr, made = nullptr;
  const bool moved = studio_transform && !(l->flags & KI_LIGHT_FIXED);
  if (moved && placed) {
    // The light's placement is combined in a copy, because the studio's transform is used again
    // for its other lights. The copy is destroyed once the shader has been updated.
    made = KiTransformCopy(studio_transform);
    if (!made) return KI_STATUS_NO_MEMORY;
    KiTransformConcatenate(made, placed);
    placed = made;
  } else if (moved) {
    placed = studio_transform;
  }
  KtDouble cell = io.intensity, none = 0;
  // The intensity cell goes in as -1 to ask for the light's intensity and comes back holding it. A
  // fixed-intensity light passes a zero instead, which means leave alone, so its cell stays at -1.
  KtStatus s = sn_light_update_use_light(&l->working, l->descriptor, &request, &resolution,
                                         (l->flags & KI_LIGHT_FIXED_INTENSITY) ? &none : &cell, placed);
  if (made) KiTransformDestroy(made);
  if (KI_FAILED(s)) return s;
  if (request & KV_SN_LIGHTS_GROUPS) {
    s = light_group(t, l);
    if (KI_FAILED(s)) return s;
  }
  // The group goes back to intensity 1 and white on each build. Otherwise values that
  // finish_groups moved into it after an earlier build would multiply the light a second time.
  if (l->group) reset_group(l->group);
  if (moved) invalidate_light(l->working, KI_OPENGL_LIGHT_MOVED);
  s = light_shadow(e, l, request, resolution, io);
  if (KI_FAILED(s)) return s;
  KtShaderRef ref = KiShaderReferenceCreate(l->working);
  if (!ref) return KI_STATUS_NO_MEMORY;
  // The sign of the cell sorts the light. With -1 passed in, a light reporting 2.5 joins the
  // scaled list and adds 2.5 to the total, while a fixed-intensity light, or one whose intensity
  // could not be read, still holds -1 and joins the fixed list.
  if (cell >= 0) {
    own->scaled = KiShaderReferenceAppend(own->scaled, ref);
    own->total += cell;
  } else {
    own->fixed = KiShaderReferenceAppend(own->fixed, ref);
  }
  return KI_STATUS_OK;
}

// Step 8's studio group: made or refilled with the studio's own scaled lights, at intensity f.
void studio_group(KtLightStudioEntityData *t, KtShaderRef lights, KtDouble f) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (!t->group) {
    t->group = KiLightGroupCreate();
    s = t->group ? KiLightGroupAddLights(t->group, lights) : KtStatus(KI_STATUS_NO_MEMORY);
  } else if (!same_lights(t->group->lights, lights)) {
    KiLightGroupAddLights(t->group, nullptr);
    s = KiLightGroupAddLights(t->group, lights);
  }
  if (!KI_FAILED(s)) {
    const KtData intensity = kv_cell_float(static_cast<KtFloat>(f));
    s = KiLightGroupSetArg(t->group, 0, &intensity);
  }
  // A group that could not be filled or given its intensity is dropped, so later steps see no
  // group rather than a wrong one.
  if (KI_FAILED(s)) destroy_group(&t->group);
}

// The child gets the usage after the parent's override and starts with empty lists. Intensity and
// stamp pass down unchanged, so -1 at the top asks for a total at every level.
KvSnLightLists child_lists(const KvSnLightLists &io, KtInt32 usage) noexcept {
  return {io.intensity, io.stamp, usage, io.view_usage, io.primitives, nullptr, nullptr};
}

}  // namespace

// ---- the view's request ----

KtNat32 sn_light_studio_get_sview_usage(const KtSessionViewData *v) noexcept {
  // Lights must have all the bits asked for, so without a view just those usable everywhere
  // qualify: a usage of 7 fails, because 7 & 15 is 7 and not 15.
  if (!v) return kNoView;
  // Radiosity is tested before the update kind, so a view with radiosity enabled asks for GI
  // lights even during an active or automatic update.
  if (v->radiosity.radio_flags & kRadiosityEnabled) return KI_LIGHT_USAGE_GI;
  if (v->update_kind == KI_SESSION_VIEW_UPDATE_ACTIVE) return KI_LIGHT_USAGE_ACTIVE;
  if (v->update_kind == KI_SESSION_VIEW_UPDATE_AUTO) return KI_LIGHT_USAGE_AUTO;
  return KI_LIGHT_USAGE_STANDARD;
}

KvSnLightView sn_light_studio_view_request(KtSessionViewData *v) noexcept {
  if (!v) return {0, 0, kNoView};
  // A method set for the update in progress takes precedence over the view's current one.
  KtRenderMethod *method = v->update_method ? v->update_method : &v->current_method;
  auto capable = [&](KtNat32 c) { return kv_sn_render_method_has_capability(method, c) > 0; };
  KtNat32 request = KV_SN_LIGHTS_OWN_TYPE | KV_SN_LIGHTS_OWN_SHADOWS | KV_SN_LIGHTS_MAPS;  // radiosity and the rest
  if (v->radiosity.radio_flags & kRadiosityEnabled) {
    // every light keeps its own shadows, with maps
  } else if (capable(KV_SN_CAPABILITY_REAL_TIME)) {
    // The real-time renderer starts with no shadow bits at all. They are added when shadow maps
    // can be created and the method's "shadows" argument is either unreadable or not 0.
    request = KV_SN_LIGHTS_OWN_TYPE;
    if (KvCallBackAs<CreateFunc>(KI_CALL_BACK_OPENGL_SHADOW_MAP_CREATE)) {
      KtData shadows{};
      const bool read = read_arg(method->shader, "shadows", &shadows) == KI_STATUS_OK;
      const KtNat32 real_time = KV_SN_LIGHTS_OWN_TYPE | KV_SN_LIGHTS_OWN_SHADOWS | KV_SN_LIGHTS_MAPS |
                                KV_SN_LIGHTS_REALTIME_MAPS;  // 0x30A
      if (!read || shadows.value.n32 != 0) {
        // With the value 2 shadows are allowed for every studio. With any other accepted value the
        // allowed bit stays clear, and a studio needs KI_LIGHT_STUDIO_OPENGL_SHADOWS, its own or
        // inherited, to keep its shadow bits.
        request = shadows.value.n32 == 2 && read ? real_time | KV_SN_LIGHTS_REALTIME_ALLOWED : real_time;
        KtData on = kv_cell_enum(1);
        KiControlSet(KI_CONTROL_OPENGL_SHADOWS, &on);
        KtData depth{};
        // The control counts from 1 while the argument counts from 0, so 0 becomes 1 and 1 becomes
        // 2. Larger values leave the control untouched.
        if (read_arg(method->shader, "shadow depth", &depth) == KI_STATUS_OK && depth.value.n32 <= 1) {
          KtData mode = kv_cell_enum(depth.value.n32 + 1);
          KiControlSet(KI_CONTROL_OPENGL_SHADOW_DEPTH, &mode);
        }
      }
    }
  } else if (capable(KV_SN_CAPABILITY_OWN_SHADOWS)) {
    request = KV_SN_LIGHTS_OWN_TYPE | KV_SN_LIGHTS_OWN_SHADOWS;
  }
  // Added after the branches, so light groups can be requested whichever kind of shadows was
  // chosen.
  if (capable(KV_SN_CAPABILITY_LIGHT_GROUPS)) request |= KV_SN_LIGHTS_GROUPS;
  return {request, v->geometry_stamp, sn_light_studio_get_sview_usage(v)};
}

// ---- combining and selecting ----

KtStatus sn_light_studio_combine_attribs(const KtLightStudioEntityData *t, KtNat32 *request, KtInt32 *resolution,
                                         KtInt32 *usage) noexcept {
  // Settles whatever is still open, using this studio's flags. The OWN bits, a negative resolution
  // and a usage of -1 all mean undecided, and a decision removes that mark, so studios further
  // down cannot change it.
  if (!t) return KI_STATUS_OK;
  const KtNat32 f = t->flags;
  if (request) {
    KtNat32 r = *request;
    // If an outer studio turns shadows on, SHADOWS is set and OWN_SHADOWS cleared. A child with
    // SHADOWS_OFF then fails this test and its flag has no effect.
    if (r & KV_SN_LIGHTS_OWN_SHADOWS) {
      if (f & KI_LIGHT_STUDIO_SHADOWS_ON) r = (r | KV_SN_LIGHTS_SHADOWS) & ~KV_SN_LIGHTS_OWN_SHADOWS;
      else if (f & KI_LIGHT_STUDIO_SHADOWS_OFF) r &= ~(KV_SN_LIGHTS_OWN_SHADOWS | KV_SN_LIGHTS_SHADOWS);
    }
    if (r & KV_SN_LIGHTS_OWN_TYPE) {
      if (f & KI_LIGHT_STUDIO_HARD_SHADOWS) r = (r | KV_SN_LIGHTS_HARD) & ~KV_SN_LIGHTS_OWN_TYPE;
      else if (f & KI_LIGHT_STUDIO_SOFT_SHADOWS) r &= ~(KV_SN_LIGHTS_OWN_TYPE | KV_SN_LIGHTS_HARD);
    }
    // Unlike the settings above, this one can be granted but not refused: any studio on the path
    // down can add it, and it then holds for that studio and those below it.
    if (!(r & KV_SN_LIGHTS_REALTIME_ALLOWED) && (f & KI_LIGHT_STUDIO_OPENGL_SHADOWS)) r |= KV_SN_LIGHTS_REALTIME_ALLOWED;
    // Maps are pointless once shadows are off for good. Clearing the bit here makes light_shadow
    // return at once for these lights.
    if (!(r & (KV_SN_LIGHTS_SHADOWS | KV_SN_LIGHTS_OWN_SHADOWS))) r &= ~KV_SN_LIGHTS_MAPS;
    *request = r;
  }
  if (resolution && *resolution < 0 && (f & KI_LIGHT_STUDIO_OVERRIDE_SHADOW_RES))
    *resolution = static_cast<KtInt32>(t->resolution);
  // An override with no usage bits set gives 0, which sn_light_studio_get_lights takes as no
  // lights at all.
  if (usage && *usage == -1 && (f & KI_LIGHT_STUDIO_OVERRIDE_USE)) *usage = static_cast<KtInt32>(t->usage & 0xFu);
  return KI_STATUS_OK;
}

KtInt32 sn_light_studio_get_lights(KtLightStudioEntityData *t, KtInt32 usage, KtNat32 view_usage,
                                   KtEntityRef *out) noexcept {
  const KvSnLightState *s = kv_sn_light_state();
  // *out is prepended to and not cleared, so the caller has to initialise it. Usage 0 ends here,
  // before any query is made.
  if (!t || !out || !s || usage == 0) return 0;
  KtEntityRef candidates = nullptr;
  if (sn_light_studio_get_children(t, s->light_mask, kEveryChild, &candidates) <= 0) {
    if (candidates) kv_sn_entity_ref_destroy(candidates);
    return 0;
  }
  const bool active_only = t->flags & KI_LIGHT_STUDIO_USE_ACTIVE_LIGHTS;
  // A decided usage replaces the usage of each light, so this test has one answer for the whole
  // studio. With -1 it stays false and each light's own usage is read in the loop.
  const bool all = usage != -1 && (KtNat32(usage) & view_usage) == view_usage;
  KtInt32 count = 0;
  for (KtEntityRef r = candidates; r; r = r->next) {
    KtNat32 flags = 0, own = 0;
    if (!read_word(r->entity, KI_LIGHT_VAR_FLAGS, &flags)) continue;
    // In active-only mode the off flag is not consulted: an active light is taken even if it is
    // also marked off.
    if (active_only ? !(flags & KI_LIGHT_ACTIVE) : (flags & KI_LIGHT_OFF) != 0) continue;
    if (usage != -1 ? !all : !read_word(r->entity, KI_LIGHT_VAR_USAGE, &own) || (own & view_usage) != view_usage)
      continue;
    // Prepending reverses the order in which the children were found. If a reference cannot be
    // made, the loop stops and the lights taken so far are still returned and counted.
    KtEntityRef taken = kv_sn_entity_ref_prepend(*out, r->entity);
    if (!taken) break;
    *out = taken;
    ++count;
  }
  kv_sn_entity_ref_destroy(candidates);
  return count;
}

// ---- preparing one light ----

KtStatus sn_light_update_shader(KtShader shader, KtNat32 index, KtNat32 *request, KtInt32 *resolution,
                                KtDouble *intensity, KtTransform transform) noexcept {
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  // A null transform means that the light is to stay where its shader puts it.
  if (transform) sn_light_transform_shader(shader, index, transform);
  if (request) {
    KtNat32 r = *request;
    KtData cell{};
    // A shader without a "shadows" argument cannot cast any, so just the maps bit is dropped and
    // nothing is written to it.
    if (read_arg(shader, "shadows", &cell) != KI_STATUS_OK) {
      r &= ~KV_SN_LIGHTS_MAPS;
    } else {
      bool on;
      // While the choice is open the shader decides and its answer is stored in SHADOWS. Once a
      // studio has decided, the choice is written into the shader instead. With both bits clear,
      // "shadows" is written as 0 and the maps bit goes too.
      if (r & KV_SN_LIGHTS_OWN_SHADOWS) {
        on = cell.value.n32 != 0;
        r = (r & ~(KV_SN_LIGHTS_SHADOWS | KV_SN_LIGHTS_OWN_SHADOWS)) | (on ? KV_SN_LIGHTS_SHADOWS : 0);
      } else {
        on = r & KV_SN_LIGHTS_SHADOWS;
        write_arg(shader, "shadows", kv_cell_boolean(on ? 1 : 0));
      }
      if (on) {
        // Kinds without a "shadow type" argument lose both type bits, so light_shadow does not
        // treat them as hard because of a studio's setting.
        if (kv_sn_string_index_get_sub_index(index, "shadow type")) {
          if (r & KV_SN_LIGHTS_OWN_TYPE) {
            r &= ~KV_SN_LIGHTS_OWN_TYPE;
            if (read_arg(shader, "shadow type", &cell) == KI_STATUS_OK && cell.value.n32 == kHard) r |= KV_SN_LIGHTS_HARD;
          } else {
            write_arg(shader, "shadow type", kv_cell_enum((r & KV_SN_LIGHTS_HARD) ? kHard : kSoft));
          }
        } else {
          r &= ~(KV_SN_LIGHTS_HARD | KV_SN_LIGHTS_OWN_TYPE);
        }
        if (read_arg(shader, "shadow resolution", &cell) != KI_STATUS_OK) {
          r &= ~KV_SN_LIGHTS_MAPS;
        } else if (resolution) {
          // A negative resolution works as a question and is answered with the shader's value;
          // anything else, 0 included, is written into the shader.
          if (*resolution < 0) *resolution = cell.value.i32;
          else write_arg(shader, "shadow resolution", kv_cell_int32(*resolution));
        }
      } else {
        r &= ~KV_SN_LIGHTS_MAPS;
      }
    }
    *request = r;
  }
  // The sign chooses the mode: positive multiplies the shader's intensity, negative reads it into
  // the cell, and zero or a null pointer leaves it alone. If "intensity" cannot be read the cell
  // keeps its value, which is how one_light tells that there was none.
  if (intensity && *intensity != 0) {
    KtData cell{};
    if (read_arg(shader, "intensity", &cell) == KI_STATUS_OK) {
      if (*intensity > 0) write_arg(shader, "intensity", kv_cell_float(static_cast<KtFloat>(cell.value.f32 * *intensity)));
      else *intensity = cell.value.f32;
    }
  }
  return KI_STATUS_OK;
}

KtStatus sn_light_update_use_light(KtShader *slot, KtShaderDescriptor *descriptor, KtNat32 *request,
                                   KtInt32 *resolution, KtDouble *intensity, KtTransform transform) noexcept {
  if (!slot || !descriptor) return KI_STATUS_BAD_ARGUMENT;
  // The working shader is brought up to date from its descriptor before anything is read from it
  // or written to it; placement, shadow settings and intensity are then applied on top.
  KtStatus s = kv_sn_shader_desc_update(descriptor, slot, nullptr);
  if (KI_FAILED(s)) return s;
  if (!*slot) return kEmptySlot;
  const KtNat32 index = kv_sn_shader_desc_get_index(descriptor);
  auto inner = [&](const char *argument, KtShader *out) {
    KtData cell{};
    const KtStatus r = read_arg(*slot, argument, &cell);
    *out = KI_FAILED(r) ? nullptr : static_cast<KtShader>(cell.value.ptr);
    return r;
  };
  KtShader shader = *slot;
  KtNat32 as = index;
  const char *argument = index == KI_SHADER_INDEX_LINE_GONIOMETRIC  ? "goniometric shader"
                         : index == KI_SHADER_INDEX_AREA_GONIOMETRIC ? "area shader"
                         : index == KI_SHADER_INDEX_PORTAL           ? "light shader"
                                                                     : nullptr;
  // An area sky splits the work between two inner shaders: the sky carries the intensity, the area
  // light carries the shadows, and both are placed. Passing null for the other part keeps a light
  // from being counted twice.
  if (index == KI_SHADER_INDEX_AREA_SKY) {
    KtShader sky = nullptr, area = nullptr;
    if (KI_FAILED(s = inner("sky shader", &sky))) return s;
    if (sky) sn_light_update_shader(sky, KI_SHADER_INDEX_SKY, nullptr, nullptr, intensity, transform);
    if (KI_FAILED(s = inner("area shader", &area))) return s;
    return area ? sn_light_update_shader(area, KI_SHADER_INDEX_AREA, request, resolution, nullptr, transform)
                : KtStatus(KI_STATUS_OK);
  }
  if (argument) {
    if (KI_FAILED(s = inner(argument, &shader))) return s;
    if (!shader) return KI_STATUS_OK;
    as = index == KI_SHADER_INDEX_PORTAL ? kv_sn_shader_get_index(shader) : KI_SHADER_INDEX_GONIOMETRIC;
  }
  return sn_light_update_shader(shader, as, request, resolution, intensity, transform);
}

// ---- shadows ----

KtStatus sn_light_studio_add_shadow(KtEntity light, KtShader shader) noexcept {
  KvSnLightState *s = kv_sn_light_state();
  KtLightEntityData *l = kv_sn_light_data(light);
  if (!light || !shader || !s || !l) return KI_STATUS_BAD_ARGUMENT;
  // Passes are this light's share of the progress steps, and its entry stores 1 / passes as the
  // weight of one step: six passes give about 0.167 each.
  KtNat32 passes = 1;
  switch (kv_sn_light_get_index(l)) {
    case KI_SHADER_INDEX_POINT:
    case KI_SHADER_INDEX_AREA:
    case KI_SHADER_INDEX_GONIOMETRIC:
    case KI_SHADER_INDEX_LINE_GONIOMETRIC:
    case KI_SHADER_INDEX_AREA_GONIOMETRIC:
    case KI_SHADER_INDEX_AREA_SKY: passes = kPassesOfArea; break;
    case KI_SHADER_INDEX_ENVIRONMENT_LIGHT:
    case KI_SHADER_INDEX_SIMPLE_ENVIRONMENT_LIGHT: {
      KtData samples{};
      const KtStatus r = read_arg(shader, "number of samples", &samples);
      if (KI_FAILED(r)) return r;
      // An environment light with no samples has no shadow to make. Returning here also avoids a
      // division by zero in the weight below.
      if (samples.value.n32 == 0) return KI_STATUS_OK;
      passes = samples.value.n32;
      break;
    }
    default: break;
  }
  // The array grows by eight entries at a time (8, 16, 24) and is kept between builds. The old one
  // is released after its entries are copied, so a failed allocation leaves the schedule intact.
  if (s->shadow_count == s->shadow_capacity) {
    const KtNat32 capacity = s->shadow_capacity + kShadowGrowth;
    auto *grown = static_cast<KtLightShadowEntry *>(KiAllocate(capacity * sizeof(KtLightShadowEntry)));
    if (!grown) return KI_STATUS_NO_MEMORY;
    for (KtNat32 i = 0; i < s->shadow_count; ++i) grown[i] = s->shadows[i];
    KiDeallocate(s->shadows);
    s->shadows = grown;
    s->shadow_capacity = capacity;
  }
  // The reference is made before the entry is recorded, so a failure here cannot leave the array
  // and the shadow_lights ring with different numbers of lights.
  KtShaderRef ref = KiShaderReferenceCreate(shader);
  if (!ref) return KI_STATUS_NO_MEMORY;
  s->shadows[s->shadow_count++] = {light, shader, passes, 1.0 / passes};
  s->shadow_lights = KiShaderReferenceAppend(s->shadow_lights, ref);
  return KI_STATUS_OK;
}

KtStatus sn_light_studio_build_shadows(KtEntity studio) noexcept {
  KvSnLightState *s = kv_sn_light_state();
  if (!s || !s->shadow_count) return KI_STATUS_OK;
  KtGeometryState geometry = KiGeometryStateGet();
  KtNat32 context = 0;
  KtStatus status = KiGeometryStateGetContext(geometry, &context);
  // Shadows are made in geometry context 1. The caller's context is remembered and put back below,
  // whether or not making them succeeded.
  if (!KI_FAILED(status)) status = KiGeometryStateSetContext(geometry, 1);
  if (KI_FAILED(status)) return status;  // the schedule waits for the next build
  KtPrimRef primitives = KiRenderPrimitiveListGet();
  KtStatus result = KI_STATUS_OK;
  if (primitives) {
    const bool bracket =
        kv_sn_progress_begin(studio, KI_PROGRESS_SESMAN_SHADOWS, 0, kShadowsMessage) == KI_STATUS_OK;
    s->shadow_cursor = 0;
    // Each scheduled light takes an equal share of the progress, whatever its passes: with four
    // lights a share is 0.25.
    s->pass_weight = 1.0 / s->shadow_count;
    if (auto create = KvCallBackAs<ListFunc>(KI_CALL_BACK_SHADING_LIGHT_LIST_CREATE_SHADOWS))
      result = create(s->shadow_lights);
    if (bracket) kv_sn_progress_end(studio, KI_PROGRESS_SESMAN_SHADOWS);
    // The user is asked about a failure but not about an interruption, whose status is returned
    // unchanged. Any answer other than kKeepFailure turns the failure into success, so the
    // studio's lists count as built.
    if ((result & 0x2u) && !(result & kInterrupted)) {
      KtData reply{};
      const KtNat32 answer = KiSessionNotify(studio, kNotifyShadows, kShadowsFailed, &reply,
                                             kv_sn_entity_printable(studio), studio, result);
      if (answer != kKeepFailure) result = KI_STATUS_OK;
    }
  } else if (auto destroy = KvCallBackAs<ListFunc>(KI_CALL_BACK_SHADING_LIGHT_LIST_DESTROY_SHADOWS)) {
    destroy(s->shadow_lights);
  }
  if (primitives) KiRenderPrimitiveListRelease();
  KiGeometryStateSetContext(geometry, context);
  // The schedule is emptied even after a failure, so the next build starts afresh; a light whose
  // map is still missing is put back by light_shadow.
  KiShaderReferenceDestroy(s->shadow_lights, 0);
  s->shadow_lights = nullptr;
  s->shadow_count = 0;
  return result;
}

// ---- the studio tree's lists ----

KtStatus sn_light_studio_get_light_lists(KtEntity studio, KtNat32 request, KtInt32 resolution,
                                         KvSnLightLists *io) noexcept {
  // Builds the lists of one studio and everything below it. On entry io->intensity is -1 to ask
  // for a total; on return it holds the combined intensity of the scaled lights, which the parent
  // adds to its own sum.
  KtLightStudioEntityData *t = studio_of(studio);
  if (!t || !io) return KI_STATUS_BAD_ARGUMENT;
  io->scaled = io->fixed = nullptr;
  KtInt32 usage = io->usage;
  sn_light_studio_combine_attribs(t, &request, &resolution, &usage);
  KtStatus status = KI_STATUS_OK;
  KtDouble total = 0;
  KtEntityRef children = child_studios(t);
  for (KtEntityRef r = children; r; r = r->next) {
    KvSnLightLists child = child_lists(*io, usage);
    status |= sn_light_studio_get_light_lists(r->entity, request, resolution, &child);
    // A child whose lights are all fixed has nothing for this studio to scale, so its intensity
    // stays out of the total.
    if (child.scaled) total += child.intensity;
    io->scaled = KiShaderReferenceAppend(io->scaled, child.scaled);
    io->fixed = KiShaderReferenceAppend(io->fixed, child.fixed);
  }
  if (children) kv_sn_entity_ref_destroy(children);
  // This comes after the children on purpose. They received the request with its shadow bits
  // intact, so a child can still allow real-time shadows for itself when this studio does not.
  if ((request & KV_SN_LIGHTS_REALTIME_MAPS) && !(request & KV_SN_LIGHTS_REALTIME_ALLOWED))
    request &= ~(KV_SN_LIGHTS_SHADOWS | KV_SN_LIGHTS_OWN_SHADOWS | KV_SN_LIGHTS_MAPS | KV_SN_LIGHTS_REALTIME_MAPS);
  if (t->orient_transform) KiTransformDestroy(t->orient_transform);
  t->orient_transform = kv_sn_orient_get_transform(&t->orientation, nullptr, nullptr);
  // No placement (no memory, or a degenerate frame): the studio's lights cannot be placed.
  if (!t->orient_transform) return status | KI_STATUS_INVALID;
  // The transform is rebuilt even when fix_transform keeps it from being applied. It is not handed
  // down to the children: each studio places just its own lights.
  KtTransform applied = t->fix_transform ? nullptr : t->orient_transform;
  // The references of the previous build are released before the light loop, because light_group
  // appends and would otherwise list each light twice.
  if (t->group_refs) KiLightGroupReferenceDestroy(t->group_refs, 0);
  t->group_refs = nullptr;

  OwnLists own;
  KtEntityRef lights = nullptr;
  if (sn_light_studio_get_lights(t, usage, io->view_usage, &lights) <= 0) {
    destroy_group(&t->group);
  } else {
    for (KtEntityRef r = lights; r; r = r->next) {
      const KtStatus s = one_light(t, r->entity, applied, request, resolution, *io, &own);
      if (KI_FAILED(s)) {
        status |= s;
        break;
      }
    }
  }
  if (lights) kv_sn_entity_ref_destroy(lights);
  const KtDouble value = io->intensity < 0 ? own.total : io->intensity;

  if (own.scaled || io->scaled) {
    if (own.scaled) total += value;
    const KtDouble scale = t->intensity;
    KtDouble f = 1;
    // An intensity below the tolerance leaves the factor at 1, so a studio at 0 does not darken
    // its lights.
    if (scale >= kTiny) {
      // Clamping sets the sum and scaling multiplies it. For lights adding up to 4 in a studio of
      // intensity 2, clamping gives a factor of 0.5 and a total of 2, while scaling gives a factor
      // of 2 and a total of 8.
      if (t->flags & KI_LIGHT_STUDIO_CLAMP_INTENSITY) {
        if (std::fabs(total) >= kTiny) f = scale / total, total = scale;
      } else {
        f = scale, total *= scale;
      }
    }
    // The group is filled while own.scaled still holds just this studio's lights, before they are
    // joined to those of the children.
    if (own.scaled && (request & KV_SN_LIGHTS_GROUPS)) studio_group(t, own.scaled, f);
    if (!own.scaled) destroy_group(&t->group);
    io->scaled = KiShaderReferenceAppend(io->scaled, own.scaled);
    // The factor goes to the children's scaled lights as well, so nested factors multiply: a light
    // of 3 in a child with factor 2 and a parent with factor 0.5 ends at 3.
    if (std::fabs(f - 1) >= kTiny) each(io->scaled, [&](KtShaderRef r) { status |= scale_intensity(r->shader, f); });
  } else {
    destroy_group(&t->group);
  }
  io->fixed = KiShaderReferenceAppend(io->fixed, own.fixed);
  if (io->intensity < 0) io->intensity = total;
  return status;
}

KtStatus sn_light_studio_get_light_geometry(KtEntity studio, KtInt32 usage, KtNat32 view_usage,
                                            KtPrimRef *list) noexcept {
  KtLightStudioEntityData *t = studio_of(studio);
  if (!t || !list) return KI_STATUS_BAD_ARGUMENT;
  sn_light_studio_combine_attribs(t, nullptr, nullptr, &usage);
  KtStatus status = KI_STATUS_OK;
  KtEntityRef children = child_studios(t);
  for (KtEntityRef r = children; r; r = r->next)
    status |= sn_light_studio_get_light_geometry(r->entity, usage, view_usage, list);
  if (children) kv_sn_entity_ref_destroy(children);
  // ON takes precedence when both flags are set. OFF skips just this studio's own lights; the
  // children have already added theirs by then.
  const bool on = t->flags & KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON;
  if ((t->flags & KI_LIGHT_STUDIO_LIGHT_GEOMETRY_OFF) && !on) return status;
  KtEntityRef lights = nullptr;
  sn_light_studio_get_lights(t, usage, view_usage, &lights);
  for (KtEntityRef r = lights; r; r = r->next) {
    KtData cell{};
    KtNat32 flags = 0;
    if (KI_FAILED(kv_sn_entity_get_variable(r->entity, KI_LIGHT_VAR_PRIMITIVE, &cell)) || !cell.value.ptr) continue;
    // With geometry forced on, the light's own KI_LIGHT_GEOM_OFF flag is not read. Otherwise a
    // light whose flags cannot be read is left out.
    if (!on && (!read_word(r->entity, KI_LIGHT_VAR_FLAGS, &flags) || (flags & KI_LIGHT_GEOM_OFF))) continue;
    KtPrimRef ref = KiPrimitiveReferenceCreate(static_cast<KtPrim>(cell.value.ptr));
    if (!ref) {
      status |= KI_STATUS_NO_MEMORY;
      break;
    }
    *list = KiPrimitiveReferenceAppend(*list, ref);
  }
  if (lights) kv_sn_entity_ref_destroy(lights);
  return status;
}

// ---- light groups ----

KtStatus sn_light_studio_count_groups(KtEntity studio, KtNat32 *studios, KtNat32 *groups) noexcept {
  KtLightStudioEntityData *t = studio_of(studio);
  if (!t || !studios || !groups) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  KtEntityRef children = child_studios(t);
  for (KtEntityRef r = children; r; r = r->next) status |= sn_light_studio_count_groups(r->entity, studios, groups);
  if (children) kv_sn_entity_ref_destroy(children);
  // The counts are added to, so the caller starts them at 0. A studio counts just when its last
  // build gave it light references; one that merely holds other studios does not.
  if (t->group_refs) {
    ++*studios;
    each(t->group_refs, [&](KtLightGroupRef) { ++*groups; });
  }
  return status;
}

KtInt32 sn_light_studio_group_kind(KtNat32 studios, KtNat32 groups) noexcept {
  constexpr KtNat32 kMost = 6;
  if (groups == 0 && studios == 0) return KV_SN_GROUPS_NONE;
  // Picks the finest division that stays within six groups: 5 lights give a group each, 9 lights
  // in 2 studios give a group per studio, and 20 lights in 7 studios share one group.
  if (groups <= kMost) return KV_SN_GROUPS_PER_LIGHT;
  return studios <= kMost ? KV_SN_GROUPS_PER_STUDIO : KV_SN_GROUPS_ONE;
}

KtStatus sn_light_studio_get_light_group_lists(KtEntity studio, KtNat32 kind, KtLightGroupRef *list) noexcept {
  KtLightStudioEntityData *t = studio_of(studio);
  if (!t || !list || kind > KV_SN_GROUPS_PER_LIGHT) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  KtEntityRef children = child_studios(t);
  for (KtEntityRef r = children; r; r = r->next) status |= sn_light_studio_get_light_group_lists(r->entity, kind, list);
  if (children) kv_sn_entity_ref_destroy(children);
  // Groups already appended stay in *list when a child fails; kv_sn_light_studio_light_groups
  // releases them.
  if (KI_FAILED(status)) return status;
  if (kind == KV_SN_GROUPS_PER_LIGHT) {
    if (t->group_refs) {
      // The studio keeps its own ring for later calls, so a copy is what gets joined to the
      // result.
      KtLightGroupRef copy = KiLightGroupReferenceCopy(t->group_refs, 0);
      if (!copy) return KI_STATUS_NO_MEMORY;
      *list = KiLightGroupReferenceAppend(*list, copy);
    }
  } else if (t->group) {
    if (kind == KV_SN_GROUPS_PER_STUDIO) {
      const KtDouble i = group_intensity(t->group);
      // The list build has already multiplied the lights by the factor that the group carries, so
      // it is divided out here. With a factor of 2, a light of 3 became 6; it goes back to 3 and
      // the group's 2 restores 6.
      if (i != 0 && std::fabs(1 / i - 1) >= kTiny)
        each(t->group_refs, [&](KtLightGroupRef r) {
          if (r->group->lights) status |= scale_intensity(r->group->lights->next->shader, 1 / i);
        });
      KtLightGroupRef ref = KiLightGroupReferenceCreate(t->group);
      if (!ref) return KI_STATUS_NO_MEMORY;
      *list = KiLightGroupReferenceAppend(*list, ref);
    } else if (*list && (*list)->next->group != t->group) {
      status |= KiLightGroupAddLights((*list)->next->group, t->group->lights);
    }
  }
  return status;
}

// ---- the studio's variables ----

namespace {

KtSessionViewData *current_view() noexcept {
  KvSnViewUpdate *u = kv_sn_view_update_current();
  return u ? u->view : nullptr;
}

// Kind 2 and kind 0 after the walk: what the groups' lights carry moves into the groups.
KtStatus finish_groups(KtNat32 kind, KtLightGroupRef list) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (kind == KV_SN_GROUPS_PER_LIGHT) {
    // The light's intensity and colour move into its group and the light itself becomes 1 and
    // white. A light of 6 gives a group of 6 over a light of 1, so the product is unchanged.
    each(list, [&](KtLightGroupRef r) {
      if (!r->group->lights) return;
      KtShader light = r->group->lights->next->shader;
      KtData cell{};
      if (read_arg(light, "intensity", &cell) == KI_STATUS_OK) {
        status |= KiLightGroupSetArg(r->group, 0, &cell);
        status |= write_arg(light, "intensity", kv_cell_float(1));
      }
      if (read_arg(light, "colour", &cell) == KI_STATUS_OK) {
        status |= KiLightGroupSetArg(r->group, 1, &cell);
        status |= write_arg(light, "colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1));
      }
    });
  } else if (kind == KV_SN_GROUPS_ONE && list) {
    KtLightGroup *g = list->next->group;
    const KtDouble i = group_intensity(g);
    // The shared group carries the outermost studio's factor, which the list build also applied to
    // the lights below it, so it is divided out of them once.
    if (i != 0 && std::fabs(1 / i - 1) >= kTiny)
      each(g->lights, [&](KtShaderRef r) { status |= scale_intensity(r->shader, 1 / i); });
  }
  return status;
}

}  // namespace

KtStatus kv_sn_light_studio_light_lists(KtEntity studio, KtShaderRef *out) noexcept {
  KtLightStudioEntityData *t = studio_of(studio);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtSessionViewData *v = current_view();
  const KvSnLightView view = sn_light_studio_view_request(v);
  // The three -1 values leave intensity, usage and resolution open: the intensity is to be
  // reported, and the outermost studio with an override decides the other two.
  KvSnLightLists lists{-1.0, view.stamp, -1, view.usage, v ? v->prim_lists.slot0 : nullptr, nullptr, nullptr};
  KtStatus status = sn_light_studio_get_light_lists(studio, view.request, -1, &lists);
  *out = KiShaderReferenceAppend(lists.scaled, lists.fixed);
  // Shadows wait until the whole tree has been walked, so that all scheduled lights are handled in
  // one call and share one progress range. *out is set before this, even if the shadows then fail.
  status |= sn_light_studio_build_shadows(studio);
  // The grouped mark records that this build made light groups; kv_sn_light_studio_light_groups
  // refuses to run without it.
  if (!KI_FAILED(status))
    t->list_state |= KV_SN_STUDIO_LISTS_BUILT | ((view.request & KV_SN_LIGHTS_GROUPS) ? KV_SN_STUDIO_LISTS_GROUPED : 0);
  return status;
}

KtInt32 kv_sn_light_studio_get_lights(KtEntity entity, KtEntityRef *out) noexcept {
  if (!entity || !out) return -1;
  KtData target{};
  // A missing or unreadable target gives -1, while a target that is not a studio gives 0, so
  // callers can tell a failure from no lights.
  if (KI_FAILED(kv_sn_entity_get_variable(entity, KI_ENTITY_VAR_FINAL_TARGET, &target)) || !target.value.ptr)
    return -1;
  KtLightStudioEntityData *t = studio_of(static_cast<KtEntity>(target.value.ptr));
  if (!t) return 0;
  // The studio's own usage is passed whether or not its override flag is set, and settings of
  // enclosing studios are not combined in. Lights of child studios are not included.
  return sn_light_studio_get_lights(t, KtInt32(t->usage & KI_LIGHT_USAGE_BITS),
                                    sn_light_studio_get_sview_usage(current_view()), out);
}

KtStatus kv_sn_light_studio_light_geometry(KtEntity studio, KtPrimRef *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  return sn_light_studio_get_light_geometry(studio, -1, sn_light_studio_get_sview_usage(current_view()), out);
}

KtStatus kv_sn_light_studio_light_groups(KtEntity studio, KtLightGroupRef *out) noexcept {
  KtLightStudioEntityData *t = studio_of(studio);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtSessionViewData *v = current_view();
  KtRenderMethod *method = v ? (v->update_method ? v->update_method : &v->current_method) : nullptr;
  // Without a view, or with a method that does not use light groups, the answer is a null list and
  // success.
  if (!method || kv_sn_render_method_has_capability(method, KV_SN_CAPABILITY_LIGHT_GROUPS) <= 0) return KI_STATUS_OK;
  // The groups are filled while the light lists are built, so the lists have to be read first with
  // a method that uses groups.
  if (!(t->list_state & KV_SN_STUDIO_LISTS_GROUPED)) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 studios = 0, groups = 0;
  KtStatus status = sn_light_studio_count_groups(studio, &studios, &groups);
  const KtInt32 kind = sn_light_studio_group_kind(studios, groups);
  if (kind == KV_SN_GROUPS_NONE) return status;
  KtLightGroupRef list = nullptr;
  if (kind == KV_SN_GROUPS_ONE) {
    // The outermost studio may have no group, for example when all its lights are in child
    // studios. One is made to collect them, with the studio's intensity unless that is about zero.
    if (!t->group) {
      t->group = KiLightGroupCreate();
      if (!t->group) return KI_STATUS_NO_MEMORY;
      if (std::fabs(t->intensity) >= kTiny) {
        const KtData intensity = kv_cell_float(t->intensity);
        const KtStatus s = KiLightGroupSetArg(t->group, 0, &intensity);
        if (KI_FAILED(s)) {
          destroy_group(&t->group);
          return s;
        }
      }
    }
    // The shared group has to head the list before the walk, because the walk visits children
    // first and adds their lights to whatever group is at the head.
    list = KiLightGroupReferenceCreate(t->group);
    if (!list) return KI_STATUS_NO_MEMORY;
  }
  status |= sn_light_studio_get_light_group_lists(studio, KtNat32(kind), &list);
  if (!KI_FAILED(status)) status |= finish_groups(KtNat32(kind), list);
  // On failure the references gathered so far are released and *out stays null, so the caller has
  // nothing to free.
  if (KI_FAILED(status)) {
    if (list) KiLightGroupReferenceDestroy(list, 0);
    return status;
  }
  t->list_state |= KV_SN_STUDIO_GROUPS_HANDED;
  *out = list;
  return status;
}
