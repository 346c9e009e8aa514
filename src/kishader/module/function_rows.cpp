/*
** The module functions of the call-back range and the 654 public
** functions by number that other modules bind instead of linking to them.
**
** The numbered functions come from one list (function_list.inc). A row
** whose function is built names it; a row whose function arrives with a
** later part of the module, or with a subsystem not built yet, answers
** null until the list names it built. This file includes no header that
** declares those functions: it names them only to take their addresses.
*/
#include <cstddef>

#include "ki/shading_ids.h"
#include "ki/status.h"
#include "system/kit/function_table.h"

// The numbered functions that are built, and those of the slot range.
#define KV_SI_FUNCTION(run, position, name) extern "C" KI_API void name(void);
#define KV_SI_UNBUILT(run, position, name)
#include "kishader/module/function_list.inc"
#undef KV_SI_FUNCTION
#undef KV_SI_UNBUILT
extern "C" {
KI_API void kv_si_material_get_filter(void);
KI_API void kv_si_material_set_filter(void);
KI_API void kv_si_shader_get_filter(void);
KI_API void kv_si_shader_set_filter(void);
KI_API void KiBumpGetSourceImage(void);
KI_API void KiShadeRandomInitialise(void);
KI_API void KiShadeRandomFloat(void);
KI_API void KiShadeRandomDouble(void);
KI_API void KiShadeApplyGamma(void);
KI_API void KiShadeApplyGlobalGamma(void);
}

namespace {

constexpr KtNat32 kRunFirst[] = {
    0,
    KI_CALL_BACK_SHADING_RUN_1, KI_CALL_BACK_SHADING_RUN_2, KI_CALL_BACK_SHADING_RUN_3,
    KI_CALL_BACK_SHADING_RUN_4, KI_CALL_BACK_SHADING_RUN_5, KI_CALL_BACK_SHADING_RUN_6,
    KI_CALL_BACK_SHADING_RUN_7, KI_CALL_BACK_SHADING_RUN_8, KI_CALL_BACK_SHADING_RUN_9,
};

// Fixed module functions of the slot range and every numbered function.
// A row of a function not built yet (texture information, the texture
// cache, environments) answers null.
#define BUILT(id, f) {id, #f, reinterpret_cast<void *>(&f), nullptr}
#define UNBUILT(id, f) {id, #f, nullptr, nullptr}
const KvFunctionRow kFunctions[] = {
    BUILT(KI_CALL_BACK_SHADING_MATERIAL_GET_FILTER, kv_si_material_get_filter),
    BUILT(KI_CALL_BACK_SHADING_MATERIAL_SET_FILTER, kv_si_material_set_filter),
    BUILT(KI_CALL_BACK_SHADING_SHADER_GET_FILTER, kv_si_shader_get_filter),
    BUILT(KI_CALL_BACK_SHADING_SHADER_SET_FILTER, kv_si_shader_set_filter),
#define FIXED(n, how, f) how(KI_CALL_BACK_SHADING_TEXTURE_INFO_CREATE + (n), f)
    FIXED(0, UNBUILT, KiTextureInfoCreate), FIXED(1, UNBUILT, KiTextureInfoDestroy),
    FIXED(2, UNBUILT, KiTextureInfoGet), FIXED(3, UNBUILT, KiTextureInfoSet),
    FIXED(4, UNBUILT, KiTextureGetSourceImage), FIXED(5, BUILT, KiBumpGetSourceImage),
#undef FIXED
#define FIXED(n, how, f) how(KI_CALL_BACK_SHADING_ENVIRONMENT_FROM_INTERFACE + (n), f)
    FIXED(0, UNBUILT, KiEnvironmentCreateFromInterface), FIXED(1, UNBUILT, KiEnvironmentTimestampGet),
    FIXED(2, UNBUILT, KiEnvironmentSave), FIXED(3, UNBUILT, KiEnvironmentCreateVerticalStrip),
    FIXED(4, UNBUILT, KiInterfaceGetEnvironment), FIXED(5, UNBUILT, KiInterfaceUpdateEnvironment),
    FIXED(6, UNBUILT, KiTextureCachePurge), FIXED(7, UNBUILT, KiEnvironmentCreateFixedAngular),
    FIXED(8, UNBUILT, KiEnvironmentCreateFixedLatitudeLongitude), FIXED(9, BUILT, KiShadeRandomInitialise),
    FIXED(10, BUILT, KiShadeRandomFloat), FIXED(11, BUILT, KiShadeRandomDouble),
#undef FIXED
#define FIXED(n, how, f) how(KI_CALL_BACK_SHADING_APPLY_GAMMA + (n), f)
    FIXED(0, BUILT, KiShadeApplyGamma), FIXED(1, BUILT, KiShadeApplyGlobalGamma),
    FIXED(2, UNBUILT, KiEnvironmentCreateFixedHemisphereLatitudeLongitude),
#undef FIXED
#define KV_SI_FUNCTION(run, position, name) {kRunFirst[run] + (position), #name, reinterpret_cast<void *>(&name), nullptr},
#define KV_SI_UNBUILT(run, position, name) UNBUILT(kRunFirst[run] + (position), name),
#include "kishader/module/function_list.inc"
#undef KV_SI_FUNCTION
#undef KV_SI_UNBUILT
#undef UNBUILT
#undef BUILT
};

}  // namespace

std::span<const KvFunctionRow> kv_si_functions() noexcept { return kFunctions; }
