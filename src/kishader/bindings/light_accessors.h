// C++ only.
/*
** The record accessors that bytecode calls by name and that have no engine
** function behind them: each reads or writes one member of the light,
** light context, light sample, plug-in light reference or shader
** reference node it is handed (a handle, never guest memory). A member of three floats goes to or from
** the three floats the second argument points to, which the guest maps
** whole. A null record reads as 0 and takes no write. Also what the
** binding kit knows of plug-in lights: a reference names its light and
** holds one use of it. Included by bindings.cpp only.
*/
#ifndef KV_SI_LIGHT_ACCESSORS_H
#define KV_SI_LIGHT_ACCESSORS_H

#include <cmath>
#include <cstring>

#include "ki/handles.h"
#include "kishader/lights/light_state.h"
#include "ki/shading_lights.h"
#include "ki/shading_plugin_lights.h"
#include "ki/status.h"
#include "system/kit/vm_binding.h"

// A member read or written as it is, and one of three floats.
#define KV_SI_GET(name, Record, member) \
  inline decltype(Record::member) name(const Record *r) noexcept { return r ? r->member : decltype(Record::member){}; }
#define KV_SI_SET(name, Record, member) \
  inline void name(Record *r, decltype(Record::member) v) noexcept { \
    if (r) r->member = v;                                             \
  }
#define KV_SI_GET_TRIPLE(name, Record, member)                   \
  inline void name(const Record *r, KtFloat (*out)[3]) noexcept { \
    if (r && out) std::memcpy(*out, r->member, sizeof *out);      \
  }
#define KV_SI_SET_TRIPLE(name, Record, member)                   \
  inline void name(Record *r, const KtFloat (*in)[3]) noexcept { \
    if (r && in) std::memcpy(r->member, *in, sizeof *in);        \
  }
#define KV_SI_MEMBER(get, set, Record, member) KV_SI_GET(get, Record, member) KV_SI_SET(set, Record, member)
#define KV_SI_TRIPLE(get, set, Record, member) \
  KV_SI_GET_TRIPLE(get, Record, member) KV_SI_SET_TRIPLE(set, Record, member)

namespace kv_si_accessor {

// The flag word's bits that bytecode reads and sets.
constexpr KtNat32 kScattering = 0x1, kPostProcess = 0x2;

inline KtInt32 KiLightGetType(const KtGenericLight *l) noexcept { return l ? l->kind : 0; }
inline KtNat32 KiLightGetSubType(const KtGenericLight *l) noexcept { return l ? l->type_bit : 0; }
inline KtNat32 KiLightGetScattering(const KtGenericLight *l) noexcept { return l ? l->flags & kScattering : 0; }
inline KtNat32 KiLightGetPostProcess(const KtGenericLight *l) noexcept { return l ? l->flags & kPostProcess : 0; }
inline void KiLightSetScattering(KtGenericLight *l, KtNat32 on) noexcept {
  if (l) l->flags = on ? l->flags | kScattering : l->flags & ~kScattering;
}
inline void KiLightSetPostProcess(KtGenericLight *l, KtNat32 on) noexcept {
  if (l) l->flags = on ? l->flags | kPostProcess : l->flags & ~kPostProcess;
}
inline KtInt32 KiLightGetShadows(const KtGenericLight *l) noexcept { return l ? l->shadows_on : 0; }
inline void KiLightSetShadows(KtGenericLight *l, KtInt32 v) noexcept {
  if (l) l->shadows_on = v;
}
inline KtInt32 KiLightGetShadowType(const KtGenericLight *l) noexcept { return l ? l->shadow_type : 0; }
inline void KiLightSetShadowType(KtGenericLight *l, KtInt32 v) noexcept {
  if (l) l->shadow_type = v;
}
inline KtNat32 KiLightGetShadowTransparency(const KtGenericLight *l) noexcept { return l ? l->transparent_shadow : 0; }
inline void KiLightSetShadowTransparency(KtGenericLight *l, KtNat32 v) noexcept {
  if (l) l->transparent_shadow = v;
}
inline KtInt32 KiLightGetFallOff(const KtGenericLight *l) noexcept { return l ? l->fall_off_type : 0; }
inline void KiLightSetFallOff(KtGenericLight *l, KtInt32 v) noexcept {
  if (l) l->fall_off_type = v;
}

KV_SI_MEMBER(KiLightGetArgsValid, KiLightSetArgsValid, KtGenericLight, args_valid)
KV_SI_MEMBER(KiLightGetResultType, KiLightSetResultType, KtGenericLight, transfer_mode)
KV_SI_MEMBER(KiLightGetShader, KiLightSetShader, KtGenericLight, shader)
KV_SI_GET(KiLightGetLightGroup, KtGenericLight, group)
KV_SI_MEMBER(KiLightGetShadowAcceleration, KiLightSetShadowAcceleration, KtGenericLight, shadow_flags)
KV_SI_MEMBER(KiLightGetShadowData, KiLightSetShadowData, KtGenericLight, shadow_map)
KV_SI_MEMBER(KiLightGetRenderData, KiLightSetRenderData, KtGenericLight, render_data)
KV_SI_MEMBER(KiLightGetRayData, KiLightSetRayData, KtGenericLight, ray_data)
KV_SI_MEMBER(KiLightGetInstanceData, KiLightSetInstanceData, KtGenericLight, shader_data)
// The colour's address, which the guest may read but not write.
inline const KtFloat (*KiLightGetActualColour(const KtGenericLight *l) noexcept)[3] { return l ? &l->colour : nullptr; }
// The light's own sample list, kept in its own light context.
inline KtLightSample *KiLightGetSamples(const KtGenericLight *l) noexcept { return l ? l->context.sample : nullptr; }
inline void KiLightSetSamples(KtGenericLight *l, KtLightSample *s) noexcept {
  if (l) l->context.sample = s;
}

KV_SI_GET(KiLightContextGetLight, KtLightContext, light)
KV_SI_GET(KiLightContextIsPointSource, KtLightContext, refinement)
KV_SI_MEMBER(KiLightContextGetShadows, KiLightContextSetShadows, KtLightContext, shadows_wanted)
KV_SI_MEMBER(KiLightContextGetPrimitive, KiLightContextSetPrimitive, KtLightContext, primitive)
KV_SI_MEMBER(KiLightContextGetPoly, KiLightContextSetPoly, KtLightContext, polygon)
KV_SI_TRIPLE(KiLightContextGetPoint, KiLightContextSetPoint, KtLightContext, point)
KV_SI_TRIPLE(KiLightContextGetNormal, KiLightContextSetNormal, KtLightContext, normal)
KV_SI_GET(KiLightContextIsVolume, KtLightContext, volume)
KV_SI_GET(KiLightContextIsEyeRay, KtLightContext, eye_ray)
KV_SI_MEMBER(KiLightContextGetVisType, KiLightContextSetVisType, KtLightContext, visibility_type)
KV_SI_MEMBER(KiLightContextGetVis, KiLightContextSetVis, KtLightContext, visibility)
KV_SI_MEMBER(KiLightContextGetSamples, KiLightContextSetSamples, KtLightContext, sample)
KV_SI_MEMBER(KiLightContextGetData, KiLightContextSetData, KtLightContext, light_data)
KV_SI_MEMBER(KiLightContextGetRCID, KiLightContextSetRCID, KtLightContext, illuminate_out)

KV_SI_MEMBER(KiLightSampleGetParent, KiLightSampleSetParent, KtLightSample, parent)
KV_SI_MEMBER(KiLightSampleGetFirstChild, KiLightSampleSetFirstChild, KtLightSample, first_child)
KV_SI_MEMBER(KiLightSampleGetNextBrother, KiLightSampleSetNextBrother, KtLightSample, next_brother)
KV_SI_MEMBER(KiLightSampleVisibleGetNext, KiLightSampleVisibleSetNext, KtLightSample, next)
KV_SI_MEMBER(KiLightSampleGetContext, KiLightSampleSetContext, KtLightSample, context)
KV_SI_TRIPLE(KiLightSampleGetCl, KiLightSampleSetCl, KtLightSample, colour)
KV_SI_TRIPLE(KiLightSampleGetL, KiLightSampleSetL, KtLightSample, direction)
KV_SI_MEMBER(KiLightSampleGetModL, KiLightSampleSetModL, KtLightSample, distance)
KV_SI_MEMBER(KiLightSampleGetModLSquared, KiLightSampleSetModLSquared, KtLightSample, squared_distance)
KV_SI_MEMBER(KiLightSampleGetOneOverModL, KiLightSampleSetOneOverModL, KtLightSample, inverse_distance)
KV_SI_MEMBER(KiLightSampleGetLdotN, KiLightSampleSetLdotN, KtLightSample, cosine)
KV_SI_TRIPLE(KiLightSampleGetCo, KiLightSampleSetCo, KtLightSample, co)
KV_SI_MEMBER(KiLightSampleGetFF, KiLightSampleSetFF, KtLightSample, form_factor)
KV_SI_MEMBER(KiLightSampleGetVisibility, KiLightSampleSetVisibility, KtLightSample, visibility)
KV_SI_TRIPLE(KiLightSampleGetFilter, KiLightSampleSetFilter, KtLightSample, filter)
KV_SI_MEMBER(KiLightSampleGetAverageFilter, KiLightSampleSetAverageFilter, KtLightSample, average_filter)
KV_SI_MEMBER(KiLightSampleGetData, KiLightSampleSetData, KtLightSample, light_data)
// Makes the sample a visible list of its own.
inline void KiLightSampleVisibleCreate(KtLightSample *s) noexcept {
  if (s) s->next = s;
}

KV_SI_MEMBER(KiLightMediumGetType, KiLightMediumSetType, KtLightMedium, mode)
KV_SI_MEMBER(KiLightMediumGetPhaseData, KiLightMediumSetPhaseData, KtLightMedium, phase_parameter)
KV_SI_MEMBER(KiLightMediumGetDensityData, KiLightMediumSetDensityData, KtLightMedium, density_shader)
KV_SI_MEMBER(KiLightMediumGetDensity, KiLightMediumSetDensity, KtLightMedium, density)
KV_SI_MEMBER(KiLightMediumGetAttenuation, KiLightMediumSetAttenuation, KtLightMedium, attenuation)
KV_SI_MEMBER(KiLightMediumGetShadows, KiLightMediumSetShadows, KtLightMedium, shadows)
KV_SI_TRIPLE(KiLightMediumGetColour, KiLightMediumSetColour, KtLightMedium, colour)
inline void KiLightMediumGetBounds(const KtLightMedium *m, KtFloat (*out)[6]) noexcept {
  if (m && out) std::memcpy(*out, m->box, sizeof *out);
}
// A box whose minimum is not below its maximum on every axis leaves the
// medium without one (all six and the diagonal 0).
inline void KiLightMediumSetBounds(KtLightMedium *m, const KtFloat (*in)[6]) noexcept {
  if (!m || !in) return;
  const KtFloat *b = *in;
  const bool box = b[0] < b[1] && b[2] < b[3] && b[4] < b[5];
  for (int i = 0; i < 6; ++i) m->box[i] = box ? b[i] : 0.0f;
  const double dx = double(b[1]) - b[0], dy = double(b[3]) - b[2], dz = double(b[5]) - b[4];
  m->box_diagonal = box ? static_cast<KtFloat>(std::sqrt(dx * dx + dy * dy + dz * dz)) : 0.0f;
}

KV_SI_MEMBER(KiLightSampleReferenceGetNext, KiLightSampleReferenceSetNext, _KtLightSampleRef, next)
KV_SI_MEMBER(KiLightSampleReferenceGetSample, KiLightSampleReferenceSetSample, _KtLightSampleRef, sample)

// A point light's context is a light context followed by the light's own
// part (KtPointLightContext); these reach only the light-context members,
// on its current sample.
inline KtLightSample *KiPointLightContextGetSample(const KtLightContext *c) noexcept { return c ? c->sample : nullptr; }
inline void KiPointLightContextGetSourceIntensity(const KtLightContext *c, KtFloat (*out)[3]) noexcept {
  if (c && c->sample && out) std::memcpy(*out, c->sample->colour, sizeof *out);
}
inline void KiPointLightContextSetSourceIntensity(KtLightContext *c, const KtFloat (*in)[3]) noexcept {
  if (c && c->sample && in) std::memcpy(c->sample->colour, *in, sizeof *in);
}
inline void KiPointLightContextGetDirection(const KtLightContext *c, KtFloat (*out)[3]) noexcept {
  if (c && c->sample && out) std::memcpy(*out, c->sample->direction, sizeof *out);
}
inline void KiPointLightContextSetDirection(KtLightContext *c, const KtFloat (*in)[3]) noexcept {
  if (c && c->sample && in) std::memcpy(c->sample->direction, *in, sizeof *in);
}
// Whether the point can see the light: always inside a volume, else when
// the light lies in front of the normal; the distances are set when it can.
// The answer is one integer, which the guest maps as such.
inline void KiPointLightContextEvaluatePoint(KtLightContext *c, KtInt32 (*answer)[1]) noexcept {
  if (!answer) return;
  KtInt32 *lit = *answer;
  if (!c || !c->sample) return;
  KtLightSample *s = c->sample;
  const KtFloat *L = s->direction;
  const KtFloat squared = L[0] * L[0] + L[1] * L[1] + L[2] * L[2];
  if (!c->volume) {
    s->cosine = c->normal[0] * L[0] + c->normal[1] * L[1] + c->normal[2] * L[2];
    if (!(s->cosine > 0.0f)) {
      *lit = 0;
      return;
    }
  }
  s->squared_distance = squared;
  s->distance = std::sqrt(squared);
  if (c->volume) s->cosine = s->distance;
  *lit = 1;
}
// The light's fall-off at the sample's distances in the current units,
// into one float the guest maps as such.
inline KtStatus KiPointLightContextEvaluateFallOff(const KtGenericLight *l, const KtLightSample *s,
                                                   KtFloat (*out)[1]) noexcept {
  if (!l || !s || !out) return KI_STATUS_BAD_ARGUMENT;
  (*out)[0] = static_cast<KtFloat>(kv_si_light_fall_off_factor(l, s));
  return KI_STATUS_OK;
}
// Fills a point light's own part after its light context, in record
// order, and hands back the part's sample. A point is required; without a
// direction the part says so and keeps the one it had. Bytecode reaches
// it only through a handle the host made as a point-light context: a
// plain light context's handle is of another kind and stops the call, so
// no program can have it write past a light context it holds.
inline KtStatus KiPointLightContextCreate(KtPointLightContext *c, KtInt32 first, KtInt32 second,
                                          const KtFloat (*point)[3], const KtFloat (*direction)[3],
                                          KtLightSample *parent, KtInt32 last, KtLightSample **sample) noexcept {
  if (!c || !point) return KI_STATUS_BAD_ARGUMENT;
  c->sample.parent = parent;
  c->first = first;
  c->second = second;
  std::memcpy(c->point, *point, sizeof c->point);
  if (direction) std::memcpy(c->direction, *direction, sizeof c->direction);
  c->no_direction = direction ? 0 : 1;
  for (KtNat32 &w : c->cleared) w = 0;
  c->last = last;
  if (sample) *sample = &c->sample;
  return KI_STATUS_OK;
}
// Makes the current sample's direction a unit vector; a sample at no
// distance is left as it is (no division by zero).
inline void KiPointLightContextNormalise(KtLightContext *c) noexcept {
  if (!c || !c->sample || !(c->sample->distance > 0.0f)) return;
  KtLightSample *s = c->sample;
  const KtFloat r = 1.0f / s->distance;
  s->inverse_distance = r;
  s->cosine *= r;
  for (KtFloat &v : s->direction) v *= r;
  if (c->volume) std::memcpy(c->normal, s->direction, sizeof c->normal);
}

// A plug-in light reference's successor, and its light. The use the
// reference holds moves with it: the light it names from now on gains
// one, the one it named loses one (kept at none, as a reference destroyed
// without light destruction leaves it), so no count drifts from the
// references that name a light.
KV_SI_MEMBER(KiPluginLightReferenceGetNext, KiPluginLightReferenceSetNext, _KtPluginLightRef, next)
KV_SI_GET(KiPluginLightReferenceGetLight, _KtPluginLightRef, light)
inline void KiPluginLightReferenceSetLight(_KtPluginLightRef *r, KtPluginLight *light) noexcept {
  if (!r) return;
  if (light) kv_si_plugin_light_hold(light);
  KtPluginLight *named = r->light;
  r->light = light;
  if (named) kv_si_plugin_light_drop(named, false);
}

KV_SI_MEMBER(KiShaderReferenceGetNext, KiShaderReferenceSetNext, _KtShaderRef, next)
KV_SI_MEMBER(KiShaderReferenceGetShader, KiShaderReferenceSetShader, _KtShaderRef, shader)

}  // namespace kv_si_accessor

// Plug-in light references to the binding kit.
template <>
struct KvVmUseCounted<_KtPluginLightRef> {
  using Object = KtPluginLight;
  static _KtPluginLightRef *next(const _KtPluginLightRef *r) noexcept { return r->next; }
  static KtPluginLight *named(const _KtPluginLightRef *r) noexcept { return r->light; }
  static void hold(KtPluginLight *light) noexcept { kv_si_plugin_light_hold(light); }
  static bool drop(KtPluginLight *light, bool end) noexcept { return kv_si_plugin_light_drop(light, end); }
};
// A plug-in light is destroyed from bytecode only while no reference but
// its registration names it: any other would be left naming freed memory.
template <>
struct KvVmInUse<KtPluginLight> {
  static bool in_use(const KtPluginLight *light) noexcept { return kv_si_plugin_light_in_use(light); }
};

#undef KV_SI_GET
#undef KV_SI_SET
#undef KV_SI_GET_TRIPLE
#undef KV_SI_SET_TRIPLE
#undef KV_SI_MEMBER
#undef KV_SI_TRIPLE

#endif
