/*
** Final-gather class 1: the primitives handed to a gather run (its owner,
** a primitive reference list) are copied and wrapped as one "area" light,
** so a final-gather pass can ask for the light those primitives send to a
** point, plus the solution's ambient colour when that is on. The class is
** made at module start and removed at its end through the Cobalt
** library's final-gather interface, reached by call-back ids. A run's
** data (KtRadiosityGatherData) lives from its begin to its end and belongs
** to the run's caller; nothing here writes the module state.
*/
#include <utility>

#include "ki/cobalt_calls.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/ray_core.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR_BAD_ARGUMENT;
// The two bits share a value but belong to different words: kChanged is kept in the run data's own
// flags, kProbe is read from the run's flags argument.
constexpr KtNat32 kChanged = 0x1, kProbe = 0x1;
// Argument number n has its name at index n - 2, so the order must stay as it is.
constexpr const char *kLod[3] = {"min lod", "max lod", "error bound"};  // arguments 2, 3, 4

template <class F>
F cobalt(KtNat32 id) noexcept {
  // The result may be null when the library is absent, so each user tests the pointer before
  // calling through it.
  return KvCallBackAs<F>(id);
}

KtStatus set_arg(KtFinalGatherData *run, KtNat32 number, const KtData &value) noexcept {
  auto set = cobalt<decltype(&KiFinalGatherDataSetArg)>(KI_CALL_BACK_COBALT_FINAL_GATHER_SET_ARG);
  return set ? set(run, number, &value) : kBad;
}

// A null result has two meanings, told apart by status: an error when the argument could not be
// read, or OK when the run simply holds no data. Callers pass that status on.
KtRadiosityGatherData *data_of(KtFinalGatherData *run, KtStatus &status) noexcept {
  auto get = cobalt<decltype(&KiFinalGatherDataGetArg)>(KI_CALL_BACK_COBALT_FINAL_GATHER_GET_ARG);
  KtData cell{};
  status = get ? get(run, KI_FINAL_GATHER_ARG_USER_DATA, &cell) : kBad;
  return status ? nullptr : static_cast<KtRadiosityGatherData *>(cell.value.ptr);
}

// The words 4, 8 and 20 of the 32-bit light record, which the gather sets.
KtInt32 &probe_word(KtGenericLight *l) noexcept { return l->transfer_mode; }

// The statuses are joined with OR, so the later steps run even when an earlier one fails. The
// generic light is initialised after the reset and before the prerender.
KtStatus prerender(KtShader light) noexcept {
  KtStatus status = KiShaderReset(light);
  if (KtGenericLight *l = KiLightAliasGetLight(light)) status |= KiLightGenericLightInitialise(l);
  return status | KiShaderPrerender(light);
}

// Copes with data that is only partly built. It does not destroy the group primitive, which
// callers must do first, while the light and the copied list still exist.
void destroy(KtRadiosityGatherData *d) noexcept {
  if (d->primitives) KiPrimitiveReferenceDestroy(d->primitives, 1);
  if (d->shader) KiShaderDestroy(d->shader);
  KiDeallocate(d);
}

// Stops at the first argument that fails, leaving the rest of out unset; use out only when the
// status is OK.
KtStatus lod_of(KtShader light, KtFloat out[3]) noexcept {
  for (int i = 0; i < 3; ++i) {
    KtData cell{};
    const KtStatus status = KiShaderGetArg(light, kLod[i], &cell);
    if (status) return status;
    out[i] = cell.value.f[0];
  }
  return KI_STATUS_OK;
}

}  // namespace

extern "C" KI_API KtStatus rp_final_gather_begin(void *owner, KtNat32, KtFinalGatherData **cell) noexcept {
  KtFinalGatherData *run = cell ? *cell : nullptr;
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "area");
  auto *d = static_cast<KtRadiosityGatherData *>(KiAllocate(sizeof(KtRadiosityGatherData)));
  // Either of the two may have succeeded, so whichever exists is given back. The run's user data
  // is cleared so that later calls find nothing.
  if (!light || !d) {
    if (light) KiShaderDestroy(light);
    KiDeallocate(d);
    if (run) set_arg(run, KI_FINAL_GATHER_ARG_USER_DATA, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    return KI_STATUS_NO_MEMORY;
  }
  *d = KtRadiosityGatherData{0, light, nullptr};
  const KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  auto *list = static_cast<KtPrimRef>(owner);
  // The run data owns this copy and frees it in destroy; the caller's list is left alone.
  d->primitives = list ? KiPrimitiveReferenceCopy(list, 1) : nullptr;
  if (!d->primitives) {  // nothing to gather from: no light, no data
    destroy(d);
    return run ? set_arg(run, KI_FINAL_GATHER_ARG_USER_DATA, none) : KI_STATUS_OK;
  }
  KtPrim group = KiPrimitiveCreateGroup(d->primitives);
  KtStatus status = group ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  const KtData args[4] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, group), kv_cell_boolean(KI_TRUE), kv_cell_enum(2),
                          kv_cell_boolean(KI_TRUE)};
  const char *names[4] = {"primitive", "colour filtering", "shadow type", "shadows"};
  // Ends at the first argument the light refuses, and is skipped altogether when no group was
  // made.
  for (int i = 0; group && i < 4 && !status; ++i) status |= KiShaderSetArg(light, names[i], &args[i]);
  // Without a run there is nowhere to store the data, so everything is taken down again and kBad
  // returned, even if the light was set up well.
  if (status || !run) {
    if (group) KiPrimitiveDestroy(group);
    destroy(d);
    if (run) status |= set_arg(run, KI_FINAL_GATHER_ARG_USER_DATA, none);
    return status ? status : kBad;
  }
  // From here the run reaches the data through its user argument, and rp_final_gather_end is what
  // releases it.
  status = set_arg(run, KI_FINAL_GATHER_ARG_USER_DATA, kv_cell_pointer(KI_TYPE_GENERIC_PTR, d));
  if (KtGenericLight *l = KiLightAliasGetLight(light)) l->group = nullptr, l->reserved2 = 3;
  return status | prerender(light);
}

extern "C" KI_API KtStatus rp_final_gather_end(KtFinalGatherData *run) noexcept {
  if (!run) return kBad;
  KtStatus status = KI_STATUS_OK;
  KtRadiosityGatherData *d = data_of(run, status);
  // A run begun with an empty list holds no data; ending it returns OK.
  if (!d) return status;
  if (d->shader) {
    KtData cell{};
    // The group's pointer is not kept in the run data, so it must be read from the light before
    // the light is destroyed.
    const bool grouped = KiShaderGetArg(d->shader, "primitive", &cell) == KI_STATUS_OK && cell.value.ptr;
    // Tracing is terminated and the light postrendered before the group goes, since the light
    // still refers to it.
    status |= KiRayTraceTerminate();
    status |= KiShaderPostrender(d->shader);
    if (grouped) status |= KiPrimitiveDestroy(static_cast<KtPrim>(cell.value.ptr));
  }
  destroy(d);
  // Clears the pointer just freed, so a later call on the run finds no data.
  return status | set_arg(run, KI_FINAL_GATHER_ARG_USER_DATA, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
}

extern "C" KI_API KtStatus rp_final_gather_data_set_arg(KtFinalGatherData *run, KtNat32 number,
                                                        const KtData *value) noexcept {
  KtStatus status = KI_STATUS_OK;
  KtRadiosityGatherData *d = run ? data_of(run, status) : nullptr;
  // A run without data takes any number quietly; the range is checked only once there is a light
  // to set.
  if (!d || !d->shader) return KI_STATUS_OK;
  if (number < 2 || number > 4 || !value) return kBad;
  status = KiShaderSetArg(d->shader, kLod[number - 2], value);
  // The light is not prepared again here. The next sampling call does that once, however many
  // arguments were changed in between.
  d->flags |= kChanged;
  return status;
}

extern "C" KI_API KtStatus rp_final_gather_data_get_arg(KtFinalGatherData *run, KtNat32 number, KtData *out) noexcept {
  KtStatus status = KI_STATUS_OK;
  KtRadiosityGatherData *d = run ? data_of(run, status) : nullptr;
  // Returns OK with out untouched when the run has no data, so the caller should fill out
  // beforehand.
  if (!d || !d->shader) return KI_STATUS_OK;
  if (number < 2 || number > 4 || !out) return kBad;
  return KiShaderGetArg(d->shader, kLod[number - 2], out);
}

extern "C" KI_API KtStatus rp_final_gather_samples(KtFinalGatherData *run, const KtFloat *point, const KtFloat *normal,
                                                   void *out_samples) noexcept {
  auto **out = static_cast<KtLightSample **>(out_samples);
  if (out) *out = nullptr;
  if (!run || !out) return kBad;
  auto get = cobalt<decltype(&KiFinalGatherDataGetArg)>(KI_CALL_BACK_COBALT_FINAL_GATHER_GET_ARG);
  KtData flags{};
  KtStatus status = get ? get(run, KI_FINAL_GATHER_ARG_FLAGS, &flags) : kBad;
  KtRadiosityGatherData *d = status ? nullptr : data_of(run, status);
  if (!d || !d->shader) return status;
  // Changed arguments take effect through a full postrender and prerender. The flag is cleared
  // only after every step succeeded, so a failure is tried again on the next call.
  if (d->flags & kChanged) {
    status = KiRayTraceTerminate();
    status |= KiShaderPostrender(d->shader);
    status |= prerender(d->shader);
    if (status) return status;
    d->flags = 0;
  }
  KtFloat lod[3];
  if ((status = lod_of(d->shader, lod))) return status;
  // The first call, with the word set to 1, only decides whether the point gets any sample. If
  // none comes back, the second call is saved.
  if (flags.value.n32 & kProbe) {  // points the solution does not light skip the full illumination
    KtGenericLight *l = KiLightAliasGetLight(d->shader);
    const KtInt32 was = l ? probe_word(l) : 0;
    if (l) probe_word(l) = 1;
    status = KiLightIlluminatePoint(d->shader, 1, nullptr, nullptr, point, normal, lod[0], lod[1], lod[2], out);
    // Restored before the early return, so the light is left as it was found on both paths.
    if (l) probe_word(l) = was;
    if (!*out) return status;
  }
  *out = nullptr;
  status = KiLightIlluminatePoint(d->shader, 1, nullptr, nullptr, point, normal, lod[0], lod[1], lod[2], out);
  // A failed call hands out no list, even if one was begun.
  if (status) *out = nullptr;
  return status;
}

extern "C" KI_API KtStatus rp_final_gather_irradiance(KtFinalGatherData *run, const KtFloat *point,
                                                      const KtFloat *normal, KtFloat *colour, KtNat32 *lit) noexcept {
  // Tested before the environment is pushed, so that every later path reaches the matching pop.
  if (!colour) return kBad;
  KtStatus status = KiShaderPushEnvironment();
  colour[0] = colour[1] = colour[2] = 0;
  auto samples = cobalt<decltype(&KiFinalGatherSamples)>(KI_CALL_BACK_COBALT_FINAL_GATHER_SAMPLES);
  KtLightSample *list = nullptr;
  // Kept apart from status: the sum depends on the sampling alone, while a failed push is still
  // reported at the end.
  const KtStatus got = samples ? samples(run, point, normal, &list) : kBad;
  status |= got;
  if (got == KI_STATUS_OK) {
    if (list) {  // a circular list held by its last sample
      // Starting at the last sample and stepping first visits each one once, and a single sample
      // that points to itself is added once too.
      const KtLightSample *s = list;
      do {
        s = s->next;
        // A cosine of 0.5 with the colour 0.8, 0.4, 0 adds 0.4, 0.2, 0.
        for (int c = 0; c < 3; ++c) colour[c] += s->cosine * s->colour[c];  // the sample's weight
      } while (s != list);
    }
    const KtRadiosityModuleState *m = kv_rp_state();
    // Added even when no sample was found, so lit, which is worked out afterwards, can be true
    // from the ambient colour alone.
    if (m && m->ambient)
      for (int c = 0; c < 3; ++c) colour[c] += m->ambient_radiosity[c];
    if (lit) *lit = colour[0] > 0 || colour[1] > 0 || colour[2] > 0;
  } else if (lit) {
    *lit = 0;
  }
  return status | KiShaderPopEnvironment();
}

KtStatus kv_rp_init_gather() noexcept {
  auto create = cobalt<decltype(&KiFinalGatherClassCreate)>(KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_CREATE);
  auto set = cobalt<decltype(&KiFinalGatherClassSetCallBack)>(KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_SET_CB);
  if (!create || !set) return KI_STATUS_OK;  // no Cobalt library: nothing gathers
  KtStatus status = create(KI_FINAL_GATHER_CLASS_RADIOSITY);
  // The class must exist before its slots are set, so nothing is registered if creating it fails.
  if (status) return status;
  // The casts drop the signatures, so the compiler will not notice a function that no longer
  // matches its slot.
  const std::pair<KtNat32, KtFunc> slots[] = {
      {KI_FINAL_GATHER_CB_SET_ARG, reinterpret_cast<KtFunc>(&rp_final_gather_data_set_arg)},
      {KI_FINAL_GATHER_CB_GET_ARG, reinterpret_cast<KtFunc>(&rp_final_gather_data_get_arg)},
      {KI_FINAL_GATHER_CB_BEGIN, reinterpret_cast<KtFunc>(&rp_final_gather_begin)},
      {KI_FINAL_GATHER_CB_END, reinterpret_cast<KtFunc>(&rp_final_gather_end)},
      {KI_FINAL_GATHER_CB_SAMPLES, reinterpret_cast<KtFunc>(&rp_final_gather_samples)},
      {KI_FINAL_GATHER_CB_IRRADIANCE, reinterpret_cast<KtFunc>(&rp_final_gather_irradiance)},
  };
  for (const auto &[kind, f] : slots) status |= set(KI_FINAL_GATHER_CLASS_RADIOSITY, kind, f);
  return status;
}

KtStatus kv_rp_term_gather() noexcept {
  auto destroy_class = cobalt<decltype(&KiFinalGatherClassDestroy)>(KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_DESTROY);
  // Without the library no class was made, and ending counts as success.
  return destroy_class ? destroy_class(KI_FINAL_GATHER_CLASS_RADIOSITY) : KI_STATUS_OK;
}
