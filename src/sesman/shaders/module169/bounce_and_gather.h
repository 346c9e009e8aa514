// C++ only.
/*
** "bounce and gather", the GI controller driven by accuracies: its
** registration, entries and on-set callbacks (bounce_and_gather.cpp) and
** the response curves they read (gather_curves.cpp). Module 169 registers
** it at its first update; tests call the curves and entries directly.
*/
#ifndef KV_SQ_BOUNCE_AND_GATHER_H
#define KV_SQ_BOUNCE_AND_GATHER_H

#include "ki/shader.h"
#include "ki/status.h"
#include "ki/types.h"

// ---- response curves ----

// (1 - h) x + h y in double precision, as a float.
KtFloat bag_LinearInterp(double x, double y, double h) noexcept;
// A curve that stays near x and rises late (shape z >= 0.0001) and its
// mirror that rises early (z <= -0.0001), at fraction t.
KtFloat bag_FlatInterp(double x, double y, double z, double t) noexcept;
KtFloat bag_SteepInterp(double x, double y, double z, double t) noexcept;
// A curve (x, y, z) read at accuracy a (0..100).
KtFloat bag_get_value(KtNat32 a, double x, double y, double z) noexcept;
// The same read at the product of lighting accuracy L and f (an accuracy times 0.01).
KtFloat bgi_get_value(double x, double y, double z, double L, double f) noexcept;
// The piecewise-linear map through (0, 0), (x, y) and (100, 100) at L,
// rounded to an unsigned 32-bit value.
KtNat32 bag_PWlinear(double L, double x, double y) noexcept;
// v as an unsigned 32-bit value: the fraction dropped, negative and
// not-a-number values 0, 2^32 and above 2^32 - 1.
KtNat32 kv_sq_gather_nat32(double v) noexcept;

// Scene units per metre of the unit code (KI_CONTROL_GEOMETRY_DISPLAY_UNITS).
KtDouble kv_sq_gather_unit_factor(KtNat32 unit) noexcept;
// The unit code in force: the display unit, else the engine unit, else 6 (metres).
KtNat32 kv_sq_gather_unit() noexcept;

// ---- the shader ----

// Registers the prototype; the status of KiShaderPrototypeCommit.
KtStatus kvs_bounce_and_gather_interface() noexcept;

KtStatus ki_on_set_lighting_accuracy(KtShaderData *data) noexcept;
KtStatus ki_on_set_bounce_accuracy(KtShaderData *data) noexcept;
KtStatus ki_on_set_bounce_completeness(KtShaderData *data) noexcept;
KtStatus ki_on_set_cache_accuracy(KtShaderData *data) noexcept;
KtStatus ki_on_set_gather_smoothness(KtShaderData *data) noexcept;
KtStatus ki_on_set_gather_accuracy(KtShaderData *data) noexcept;
KtStatus ki_on_set_radiosity_control(KtShaderData *data) noexcept;
KtStatus ki_on_set_final_gather_control(KtShaderData *data) noexcept;

// Diagnostic of module 169: the model size cannot give a scene size.
constexpr KtInt32 KV_SQ_MSG_SCENE_SIZE = 106;

#endif
