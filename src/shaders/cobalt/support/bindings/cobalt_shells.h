// C++ only.
/*
** What bytecode calls in place of some of the Cobalt library's functions
** (the shells of bindings/function_list.inc), under the functions' own
** names. Each checks what a program may hand over, then calls the
** function: no untyped owner or kept data, which a class's call-backs or
** a light's distribution would read as their own records; a portal's
** emitter only as a shader; no file written
** outside the folder the application set; emission sets, not untyped
** pointers, for the default distribution functions; and the anisotropic
** coefficient record as the program's own memory for the run.
*/
#ifndef KV_CO_COBALT_SHELLS_H
#define KV_CO_COBALT_SHELLS_H

#include "ki/cobalt_aniso.h"
#include "ki/cobalt_calls.h"
#include "ki/cobalt_gonio.h"
#include "ki/cobalt_portal.h"
#include "ki/cobalt_sky.h"
#include "ki/emission_set.h"
#include "system/kit/vm_binding.h"

// Any bytes make a valid coefficient record: the terms clamp its count.
template <>
struct KvVmGuestRecord<KtAnisotropicCoefficients> : std::true_type {};

namespace kv_co_vm {

KtStatus KiFinalGatherBegin(void *owner, KtNat32 class_id, KtFinalGatherData **run) noexcept;
KtStatus KiFinalGatherDataSetArg(KtFinalGatherData *run, KtNat32 number, const KtData *value) noexcept;
KtStatus KiDefaultGonioFreeFunc(KtEmissionSet set) noexcept;
KtFloat KiDefaultGonioEmissionFunc(KtEmissionSet set, KtDouble phi, KtDouble gamma) noexcept;
KtStatus KiDefaultGonioNormaliseFunc(KtEmissionSet set, KtFloat *peak, KtFloat *integral) noexcept;
KtStatus KiEmissionSetWrite(KtEmissionSet set, const char *file_name, KtInt32 kind) noexcept;
// The three call-backs come in untyped, so only null passes.
KtStatus KiGonioLightLoadFromImage(KtGonioLight *light, const KtFloat colour[3], const void *emission,
                                   const void *normalise, const void *free_func, KtImage *image, KtInt32 units,
                                   const KtFloat *scale, KtFloat *power) noexcept;
KtStatus KiGonioLightLoad(KtGonioLight *light, const KtFloat colour[3], const void *emission, const void *normalise,
                          const void *free_func, const char *file_name, KtInt32 units, const KtFloat *scale,
                          void *const *data, KtFloat *power) noexcept;
// Render data keep what they are set to and read it as their own records
// (type data, primitives): an untyped pointer does not go in.
KtStatus KiLightAreaRenderDataSetArg(KtLightAreaRenderData *data, KtNat32 number, const KtData *value) noexcept;
KtStatus KiLightSkyRenderDataSetArg(KtLightSkyRenderData *data, KtNat32 number, const KtData *value) noexcept;
KtStatus KiLightLineGonioRenderDataSetArg(KtLightLineGonioRenderData *data, KtNat32 number,
                                          const KtData *value) noexcept;
// The emitter only as a shader the program holds as one.
KtStatus KiLightPortalSetArg(KtGenericLight *light, KtLightPortal *record, KtNat32 number, const KtData *value) noexcept;
KtAnisotropicCoefficients *KiAnisotropicTermUniforms(KtDouble exponent) noexcept;
KtStatus KiEntryCobaltShaders(KtNat32 query, KtData *answer) noexcept;

}  // namespace kv_co_vm

#endif
