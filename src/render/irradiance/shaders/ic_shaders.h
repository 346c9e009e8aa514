// C++ only.
/*
** The irradiance-cache module's interface shaders: their registrations,
** which the module's initialise runs in its order, and the on-set
** call-backs the tests drive. Included by the shaders' files, the module
** and the tests.
*/
#ifndef KV_IC_SHADERS_H
#define KV_IC_SHADERS_H

#include "ki/shader.h"

#pragma GCC visibility push(default)

KtStatus kvs_final_gathering_interface() noexcept;
KtStatus kvs_view_dependent_ic_initialis() noexcept;
KtStatus kvs_final_gather_specular_inter() noexcept;
KtStatus kvs_final_gather_interface() noexcept;
KtStatus kvs_debug_final_gather_postproc() noexcept;
KtStatus kvs_show_irradiance_cache_postp() noexcept;
KtStatus kvs_final_gather_controller_int() noexcept;
KtStatus ki_on_set_glighting_components(KtShaderData *d) noexcept;
KtStatus ki_adaptor_function_final_gather_interface_78r(KtShaderData *d) noexcept;
KtStatus ki_adaptor_function_final_gather_interface_79r(KtShaderData *d) noexcept;
KtStatus ki_adaptor_function_final_gather_controller_interface_78r(KtShaderData *d) noexcept;
KtStatus ki_adaptor_function_final_gather_controller_interface_79r(KtShaderData *d) noexcept;
// The sample call-back of "show irradiance cache": record {buffer, colour}.
KtStatus display_bm_sample_function(void *record, const KtFloat *position, const KtFloat *normal, KtFloat distance,
                                    const KtFloat *irradiance, const KtFloat *gradient) noexcept;
KtStatus ki_on_set_min_radius(KtShaderData *d) noexcept;
KtStatus ki_on_set_max_radius(KtShaderData *d) noexcept;
KtStatus ki_on_set_max_raylen(KtShaderData *d) noexcept;

#pragma GCC visibility pop

#endif
