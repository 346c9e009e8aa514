/*
** Small numeric helpers and queries of the shading module (5) that shaders
** call while shading a point: the two-piece quadratic smooth step, the
** six float-mapping curves, drop-off curves against a chosen axis, gamma,
** the integral of a rectangular wave, a noise-perturbed index, the
** ray-path query, the interrupt check and prototype queries.
**
** They keep no state: what they read lives in the calling thread's module
** context and shader globals. Colours and vectors are three floats.
*/
#ifndef KI_SHADING_UTILITIES_H
#define KI_SHADING_UTILITIES_H

#include "ki/handles.h"
#include "ki/types.h"
#include "ki/version.h"

KI_BEGIN_DECLS

/* 0 at or below lower, 1 at or above upper, 2b^2 / 1-2(1-b)^2 between. */
KI_API KtFloat KiSmoothStep(KtDouble lower, KtDouble upper, KtDouble x) KI_NOEXCEPT;
/* The integer a power path takes for exponent e (0: use the float):
   trunc(e) when e is within 0.01 above it, the next integer when within
   0.01 below that, else 0; compared in double precision. Beyond the
   integers' range, and for a NaN, 0. */
KI_API KtInt32 KvShadeIntegerExponent(KtFloat e) KI_NOEXCEPT;
/* out = (1-w) from + w to with w shaped by mode 0-5 (linear, exponential,
   smooth, power, knee, sine); 2 for a null out or a mode above 5. */
KI_API KtStatus KiMapFloat(KtNat32 mode, KtFloat value, KtFloat from, KtFloat to, KtFloat parameter,
                           KtFloat *out) KI_NOEXCEPT;
/* The drop-off of kind 0-5 of the shading normal against axis direction
   0-8 (camera, primitive, world axes); 2 for an unknown direction. */
KI_API KtStatus KiDropOff(KtInt32 kind, KtInt32 direction, KtFloat parameter, KtFloat *out) KI_NOEXCEPT;
/* The axis of a drop-off direction; 2 for a direction above 8. */
KI_API KtStatus kv_si_get_drop_off_dir(KtNat32 direction, KtFloat out[3]) KI_NOEXCEPT;
/* The drop-off of kind against a given axis; 2 for a null out. */
KI_API KtStatus kv_si_drop_off(KtNat32 kind, const KtFloat *axis, KtFloat parameter, KtFloat *out) KI_NOEXCEPT;

/* Each component c becomes pow(c, power); 0. */
KI_API KtStatus KvShadeApplyGamma(KtFloat *colour, KtDouble power) KI_NOEXCEPT;
/* Gamma g applied while gamma correction is on and g is not 1; KI_STATUS_ERROR_BAD_ARGUMENT for g
   at or below 0.0001. */
KI_API KtStatus KiShadeApplyGamma(KtFloat *colour, KtDouble gamma) KI_NOEXCEPT;
/* The module's global gamma, or its inverse. */
KI_API KtStatus KiShadeApplyGlobalGamma(KtFloat *colour) KI_NOEXCEPT;
KI_API KtStatus KvShadeApplyGlobalInverseGamma(KtFloat *colour) KI_NOEXCEPT;

/* The length of [a, b] covered by a period-1 wave that is 1 on its first width. */
KI_API KtFloat KiRectWaveIntegration(KtFloat a, KtFloat b, KtFloat width) KI_NOEXCEPT;
/* base + (KiNoise2(s scale, t scale) - 0.5) amount, clamped to [0, 1]. */
KI_API KtFloat kv_si_perturbed_index(KtFloat base, KtFloat s, KtFloat t, KtFloat scale, KtFloat amount) KI_NOEXCEPT;
/* The sample type, or 1 for a secondary ray under ray-path mode. */
KI_API KtInt32 KvRayPathGetContext(void) KI_NOEXCEPT;
/* 1 when the render has been interrupted, else 0. */
KI_API KtInt32 KvShaderCheckInterrupt(void) KI_NOEXCEPT;

/* Prototype and instance queries; 0 or null for a null argument (an
   instance's class is the module's kv_si_shader_get_class). */
KI_API const char *kv_si_proto_get_name(KtShaderPrototype prototype) KI_NOEXCEPT;
KI_API KtNat32 kv_si_proto_get_class(KtShaderPrototype prototype) KI_NOEXCEPT;
KI_API KtVersion kv_si_proto_get_current_version(KtShaderPrototype prototype) KI_NOEXCEPT;
KI_API const char *kv_si_shader_get_name(KtShader shader) KI_NOEXCEPT;
KI_API KtNat32 kv_si_shader_get_arg_count(KtShader shader) KI_NOEXCEPT;
/* The transform type while the transform module offers none: 0. */
KI_API KtNat32 default_transform_get_type(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
