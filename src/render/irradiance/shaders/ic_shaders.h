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
KtStatus ki_on_set_min_radius(KtShaderData *d) noexcept;
KtStatus ki_on_set_max_radius(KtShaderData *d) noexcept;
KtStatus ki_on_set_max_raylen(KtShaderData *d) noexcept;

#pragma GCC visibility pop

#endif
