/*
** The module functions of the call-back range and the 654 public
** functions by number that other modules bind instead of linking to them.
**
** The numbered functions come from one list (function_list.inc). Each is
** referenced weakly, so a row whose function arrives with a later part of
** the module, or with subsystems not built yet, answers null until that
** code is linked in. This file includes no header that declares those
** functions: it names them only to take their addresses.
*/
#include <cstddef>

#include "ki/shading_ids.h"
#include "ki/status.h"
#include "system/kit/function_table.h"

// The numbered functions, weakly: null until defined.
#define KV_SI_FUNCTION(run, position, name) extern "C" KI_API void name(void) __attribute__((weak));
#include "kishader/module/function_list.inc"
#undef KV_SI_FUNCTION

// Module functions of the slot range, weakly for the same reason.
extern "C" {
KI_API void kv_si_material_get_filter(void) __attribute__((weak));
KI_API void kv_si_material_set_filter(void) __attribute__((weak));
KI_API void kv_si_shader_get_filter(void) __attribute__((weak));
KI_API void kv_si_shader_set_filter(void) __attribute__((weak));
KI_API void KiTextureInfoCreate(void) __attribute__((weak));
KI_API void KiTextureInfoDestroy(void) __attribute__((weak));
KI_API void KiTextureInfoGet(void) __attribute__((weak));
KI_API void KiTextureInfoSet(void) __attribute__((weak));
KI_API void KiTextureGetSourceImage(void) __attribute__((weak));
KI_API void KiBumpGetSourceImage(void) __attribute__((weak));
KI_API void KiEnvironmentCreateFromInterface(void) __attribute__((weak));
KI_API void KiEnvironmentTimestampGet(void) __attribute__((weak));
KI_API void KiEnvironmentSave(void) __attribute__((weak));
KI_API void KiEnvironmentCreateVerticalStrip(void) __attribute__((weak));
KI_API void KiInterfaceGetEnvironment(void) __attribute__((weak));
KI_API void KiInterfaceUpdateEnvironment(void) __attribute__((weak));
KI_API void KiTextureCachePurge(void) __attribute__((weak));
KI_API void KiEnvironmentCreateFixedAngular(void) __attribute__((weak));
KI_API void KiEnvironmentCreateFixedLatitudeLongitude(void) __attribute__((weak));
KI_API void KiShadeRandomInitialise(void) __attribute__((weak));
KI_API void KiShadeRandomFloat(void) __attribute__((weak));
KI_API void KiShadeRandomDouble(void) __attribute__((weak));
KI_API void KiShadeApplyGamma(void) __attribute__((weak));
KI_API void KiShadeApplyGlobalGamma(void) __attribute__((weak));
KI_API void KiEnvironmentCreateFixedHemisphereLatitudeLongitude(void) __attribute__((weak));
}

namespace {

constexpr KtNat32 kRunFirst[] = {
    0,
    KI_CALL_BACK_SHADING_RUN_1, KI_CALL_BACK_SHADING_RUN_2, KI_CALL_BACK_SHADING_RUN_3,
    KI_CALL_BACK_SHADING_RUN_4, KI_CALL_BACK_SHADING_RUN_5, KI_CALL_BACK_SHADING_RUN_6,
    KI_CALL_BACK_SHADING_RUN_7, KI_CALL_BACK_SHADING_RUN_8, KI_CALL_BACK_SHADING_RUN_9,
};

// Fixed module functions of the slot range and every numbered function.
const KvFunctionRow kFunctions[] = {
    {KI_CALL_BACK_SHADING_MATERIAL_GET_FILTER, "kv_si_material_get_filter", reinterpret_cast<void *>(&kv_si_material_get_filter), nullptr},
    {KI_CALL_BACK_SHADING_MATERIAL_SET_FILTER, "kv_si_material_set_filter", reinterpret_cast<void *>(&kv_si_material_set_filter), nullptr},
    {KI_CALL_BACK_SHADING_SHADER_GET_FILTER, "kv_si_shader_get_filter", reinterpret_cast<void *>(&kv_si_shader_get_filter), nullptr},
    {KI_CALL_BACK_SHADING_SHADER_SET_FILTER, "kv_si_shader_set_filter", reinterpret_cast<void *>(&kv_si_shader_set_filter), nullptr},
#define FIXED(n, f) {KI_CALL_BACK_SHADING_TEXTURE_INFO_CREATE + (n), #f, reinterpret_cast<void *>(&f), nullptr}
    FIXED(0, KiTextureInfoCreate), FIXED(1, KiTextureInfoDestroy), FIXED(2, KiTextureInfoGet),
    FIXED(3, KiTextureInfoSet), FIXED(4, KiTextureGetSourceImage), FIXED(5, KiBumpGetSourceImage),
#undef FIXED
#define FIXED(n, f) {KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + (n), #f, reinterpret_cast<void *>(&f), nullptr}
    FIXED(0, KiEnvironmentCreateFromInterface), FIXED(1, KiEnvironmentTimestampGet), FIXED(2, KiEnvironmentSave),
    FIXED(3, KiEnvironmentCreateVerticalStrip), FIXED(4, KiInterfaceGetEnvironment),
    FIXED(5, KiInterfaceUpdateEnvironment), FIXED(6, KiTextureCachePurge), FIXED(7, KiEnvironmentCreateFixedAngular),
    FIXED(8, KiEnvironmentCreateFixedLatitudeLongitude), FIXED(9, KiShadeRandomInitialise),
    FIXED(10, KiShadeRandomFloat), FIXED(11, KiShadeRandomDouble),
#undef FIXED
#define FIXED(n, f) {KI_CALL_BACK_SHADING_APPLY_GAMMA + (n), #f, reinterpret_cast<void *>(&f), nullptr}
    FIXED(0, KiShadeApplyGamma), FIXED(1, KiShadeApplyGlobalGamma),
    FIXED(2, KiEnvironmentCreateFixedHemisphereLatitudeLongitude),
#undef FIXED
#define KV_SI_FUNCTION(run, position, name) {kRunFirst[run] + (position), #name, reinterpret_cast<void *>(&name), nullptr},
#include "kishader/module/function_list.inc"
#undef KV_SI_FUNCTION
};

}  // namespace

std::span<const KvFunctionRow> kv_si_functions() noexcept { return kFunctions; }
