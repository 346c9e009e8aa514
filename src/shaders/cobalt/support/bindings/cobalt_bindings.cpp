/*
** The shells bytecode reaches in place of some Cobalt functions
** (cobalt_shells.h). A refusal stops the program with the binding's fault
** and diagnostic, and the call answers KI_STATUS_ERROR_BAD_ARGUMENT.
*/
#include "shaders/cobalt/support/bindings/cobalt_shells.h"

#include "ki/cobalt_ids.h"
#include "ki/cobalt_portal.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "shaders/cobalt/support/photometry/photometry_private.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/vm_guest.h"

namespace kv_co_vm {
namespace {

KtStatus refuse(const char *function) noexcept {
  if (KvGuest *g = kv_ss_vm_guest_current()) g->fault(KV_GUEST_FAULT_REFUSED, function);
  return KI_STATUS_ERROR_BAD_ARGUMENT;
}

}  // namespace

// The owner reaches the class's begin call-back, which reads it as its own.
KtStatus KiFinalGatherBegin(void *owner, KtNat32 class_id, KtFinalGatherData **run) noexcept {
  if (owner) return refuse("KiFinalGatherBegin");
  return ::KiFinalGatherBegin(nullptr, class_id, run);
}

KtStatus KiFinalGatherDataSetArg(KtFinalGatherData *run, KtNat32 number, const KtData *value) noexcept {
  if ((number == KI_FINAL_GATHER_ARG_OWNER || number == KI_FINAL_GATHER_ARG_USER_DATA) && value && value->value.ptr)
    return refuse("KiFinalGatherDataSetArg");
  return ::KiFinalGatherDataSetArg(run, number, value);
}

KtStatus KiDefaultGonioFreeFunc(KtEmissionSet set) noexcept { return ::KiDefaultGonioFreeFunc(set); }
KtFloat KiDefaultGonioEmissionFunc(KtEmissionSet set, KtDouble phi, KtDouble gamma) noexcept {
  return ::KiDefaultGonioEmissionFunc(set, phi, gamma);
}
KtStatus KiDefaultGonioNormaliseFunc(KtEmissionSet set, KtFloat *peak, KtFloat *integral) noexcept {
  return ::KiDefaultGonioNormaliseFunc(set, peak, integral);
}

KtStatus KiEmissionSetWrite(KtEmissionSet set, const char *file_name, KtInt32 kind) noexcept {
  if (!set || !file_name) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtStatus status = kv_co_emission_set_write_confined(set, file_name, kind);
  return status == KI_STATUS_OK ? status : refuse("KiEmissionSetWrite");
}

// No call-back of the program's (a function handle is no untyped object,
// so only null gets here) and no distribution of its own: the light keeps
// only what the file or image gives. It does not keep the name, which is
// the program's memory.
KtStatus KiGonioLightLoadFromImage(KtGonioLight *light, const KtFloat colour[3], const void *emission,
                                   const void *normalise, const void *free_func, KtImage *image, KtInt32 units,
                                   const KtFloat *scale, KtFloat *power) noexcept {
  if (emission || normalise || free_func) return refuse("KiGonioLightLoadFromImage");
  return ::KiGonioLightLoadFromImage(light, colour, nullptr, nullptr, nullptr, image, units, scale, power);
}

KtStatus KiGonioLightLoad(KtGonioLight *light, const KtFloat colour[3], const void *emission, const void *normalise,
                          const void *free_func, const char *file_name, KtInt32 units, const KtFloat *scale,
                          void *const *data, KtFloat *power) noexcept {
  if (emission || normalise || free_func || (data && *data)) return refuse("KiGonioLightLoad");
  const KtStatus status =
      ::KiGonioLightLoad(light, colour, nullptr, nullptr, nullptr, file_name, units, scale, nullptr, power);
  if (light) light->file_name = nullptr;
  return status;
}

template <class Data, KtStatus (*Set)(Data *, KtNat32, const KtData *) noexcept>
KtStatus set_typed_only(const char *function, Data *data, KtNat32 number, const KtData *value) noexcept {
  if (value && value->type == KI_TYPE_GENERIC_PTR && value->value.ptr) return refuse(function);
  return Set(data, number, value);
}

KtStatus KiLightAreaRenderDataSetArg(KtLightAreaRenderData *data, KtNat32 number, const KtData *value) noexcept {
  return set_typed_only<KtLightAreaRenderData, ::KiLightAreaRenderDataSetArg>("KiLightAreaRenderDataSetArg", data,
                                                                            number, value);
}
KtStatus KiLightSkyRenderDataSetArg(KtLightSkyRenderData *data, KtNat32 number, const KtData *value) noexcept {
  return set_typed_only<KtLightSkyRenderData, ::KiLightSkyRenderDataSetArg>("KiLightSkyRenderDataSetArg", data,
                                                                          number, value);
}
KtStatus KiLightLineGonioRenderDataSetArg(KtLightLineGonioRenderData *data, KtNat32 number,
                                          const KtData *value) noexcept {
  return set_typed_only<KtLightLineGonioRenderData, ::KiLightLineGonioRenderDataSetArg>(
      "KiLightLineGonioRenderDataSetArg", data, number, value);
}

// The record calls into its emitter as a light shader. A shader cell
// resolves through an untyped handle, which may name any host object: the
// emitter goes in only when the program also holds that object as a shader.
KtStatus KiLightPortalSetArg(KtGenericLight *light, KtLightPortal *record, KtNat32 number, const KtData *value) noexcept {
  if (number == 2 && value && value->value.ptr) {
    KvGuest *g = kv_ss_vm_guest_current();
    if (!g || !g->known(value->value.ptr, kv_bind_kind<KtShader>())) return refuse("KiLightPortalSetArg");
  }
  return ::KiLightPortalSetArg(light, record, number, value);
}

// A copy the machine holds until the run ends: the program neither frees
// nor outlives it.
KtAnisotropicCoefficients *KiAnisotropicTermUniforms(KtDouble exponent) noexcept {
  KvGuest *g = kv_ss_vm_guest_current();
  if (!g) return nullptr;
  KtAnisotropicCoefficients *made = ::KiAnisotropicTermUniforms(exponent);
  if (!made) return nullptr;
  const KvGuestAddress a = g->export_copy(made, sizeof *made, KV_GUEST_READ_WRITE);
  KiDeallocate(made);
  return a ? static_cast<KtAnisotropicCoefficients *>(g->map(a, sizeof *made, KV_GUEST_READ_WRITE)) : nullptr;
}

// Bytecode reads the entry's values, never its functions.
KtStatus KiEntryCobaltShaders(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(::KiEntryCobaltShaders, query, answer);
}

}  // namespace kv_co_vm
