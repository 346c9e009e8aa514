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
#include "ki/status.h"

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

// Releases the interface an owning shader keeps in an argument, and clears
// the argument. An owned interface read from a file is a held part of its
// owner, which the owner's teardown releases after the unload entry that
// calls this: releasing it here as well would free it twice.
inline KtStatus kv_ic_release_owned(KtData &cell) noexcept {
  auto owned = static_cast<KtShader>(cell.value.ptr);
  cell.value.ptr = nullptr;
  return owned && !KvShaderPartIsHeld(owned) ? KiShaderDestroy(owned) : KtStatus(KI_STATUS_OK);
}

#endif
