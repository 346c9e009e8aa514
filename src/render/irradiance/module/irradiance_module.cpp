/*
** The irradiance-cache module (163, "kiirad"): its entry, its per-thread
** record, its three controls (one table), its call-backs and bytecode
** names (one table), the tests that tell the light sources whether a
** cache is wanted, the debug point store and the progress counter.
**
** The master record is made at initialise and registered as context 163;
** each render thread gets a copy made field by field: the free lists, the
** reference generator and the analysis lock are shared (and lock), the
** controls and call-backs are copied, the rest is the copy's own. A copy's
** generator is seeded from the master's next draw, taken under a lock
** because workers start at once. Controls act on the calling thread's record, so a set on
** the master after a thread started does not reach it.
*/
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/final_gather_ids.h"
#include "ki/image.h"
#include "ki/driver_ids.h"
#include "ki/irradiance.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/radiosity_ids.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/system_ids.h"
#include "render/irradiance/irradiance_private.h"
#include "render/irradiance/module/render_style_active.h"
#include "render/irradiance/object/fg_object.h"
#include "render/irradiance/shaders/ic_shaders.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB82F0u;  // a date, not an id
constexpr KtInt32 kMasterSeed = 0x12345678;   // a bit pattern, not an id
constexpr KtNat32 kAppearanceSlot = 23;  // method 27 in the light's method table (ids 19, 20, 0..18, 21, 22, 27, 28)
static_assert(KI_LIGHT_METHOD_SLOTS == 25, "light method table");

kv_ic_type_vars *kv_ic_vars_static = nullptr;
std::mutex g_seed_lock;  // the master's generator, drawn by starting workers
KvLateSlot<KvIcStyleActive> g_style_active;  // filled by the interfaces module

void release_own(kv_ic_type_vars *v) noexcept {
  v->neighbours.Release();
  v->analysis.Release();
  v->specular.Release();
  if (v->random) KiRandomGeneratorDestroy(v->random);
  KiDeallocate(v->scratch);
  v->random = nullptr;
  v->scratch = nullptr;
}

KtStatus fresh_own(kv_ic_type_vars *v) noexcept {
  v->neighbours = KcNeighbours{};
  v->analysis = KcDiffuseAnalysis{};
  v->specular = KcSpecularAnalysis{};
  v->analysis.shaders = v->specular.shaders = v->analysis_lock;
  v->scratch_contents = nullptr;
  v->scratch = KiAllocate(KV_IC_SCRATCH_SIZE);
  v->scratch_size = KV_IC_SCRATCH_SIZE;
  return v->scratch ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus update(kv_ic_type_vars *v) noexcept {
  KtData d{};
  const KtStatus status = KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &d);
  v->status_word = status == KI_STATUS_OK ? static_cast<KtStatus *>(d.value.ptr) : nullptr;
  v->interrupt_check = reinterpret_cast<KvIcCheckFunc>(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT));
  v->radiosity_solution = reinterpret_cast<KvIcSolutionFunc>(KiCallBackGet(KI_CALL_BACK_RADIOSITY_GET_SOLUTION));
  return status;
}

KtStatus ic_contx_copy(void *source, void **slot) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  *slot = nullptr;
  auto *from = static_cast<kv_ic_type_vars *>(source);
  if (!from) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(kv_ic_type_vars));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *v = new (block) kv_ic_type_vars{};
  v->voxels = from->voxels, v->samples = from->samples, v->bump_samples = from->bump_samples;
  v->references = from->references;
  v->analysis_lock = from->analysis_lock;
  v->bindings_registered = from->bindings_registered;
  v->cache_initialising = from->cache_initialising;  // workers made while a cache fills see it filling
  v->initialisation_running = from->initialisation_running;
  v->default_colour = from->default_colour;
  v->interrupt_interval = from->interrupt_interval;
  v->continue_after_interrupt = from->continue_after_interrupt;
  KtStatus status = fresh_own(v);
  {
    std::lock_guard<std::mutex> hold(g_seed_lock);
    v->random = from->random ? KiRandomGeneratorCopy(from->random) : nullptr;
    if (v->random) {
      const float next = static_cast<float>(KiRandomGeneratorDouble(from->random));
      status |= KiRandomGeneratorInitialise(std::bit_cast<KtInt32>(next), v->random);
    }
  }
  if (!v->random) status |= KI_STATUS_NO_MEMORY;
  // What the source analysed so far: a worker then meets the scene's
  // materials known, and never resets their shared shaders while others shade.
  if (!KI_FAILED(status) && v->analysis_lock) {
    std::lock_guard<std::mutex> hold(*v->analysis_lock);
    v->analysis.CopyFrom(from->analysis);
  }
  if (KI_FAILED(status)) {
    release_own(v);
    KiDeallocate(v);
    return KI_STATUS_NO_MEMORY;
  }
  update(v);
  *slot = v;
  return KI_STATUS_OK;
}

KtStatus ic_contx_delete(void *context) noexcept {
  auto *v = static_cast<kv_ic_type_vars *>(context);
  if (!v || v == kv_ic_vars_static) return KI_STATUS_OK;
  release_own(v);
  v->~kv_ic_type_vars();
  KiDeallocate(v);
  return KI_STATUS_OK;
}

KtStatus ic_contx_update(void *) noexcept { return KI_STATUS_OK; }

KtFreeList shared_list(KtNat32 id, size_t size) noexcept {
  KtFreeList list = KiFreeListCreate(id, static_cast<KtNat32>(size));
  if (list) KiFreeListThreadSafetySet(list, 0);  // every render thread draws from it
  return list;
}

KtStatus kv_ic_term_vars() noexcept;

KtStatus kv_ic_init_vars() noexcept {
  void *block = KiAllocate(sizeof(kv_ic_type_vars));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *v = new (block) kv_ic_type_vars{};
  kv_ic_vars_static = v;
  v->voxels = shared_list(KI_FREE_LIST_IRRADIANCE_VOXELS, sizeof(KcSphereVoxel));
  v->samples = shared_list(KI_FREE_LIST_IRRADIANCE_SAMPLES, sizeof(KcIrradianceSample));
  v->bump_samples = shared_list(KI_FREE_LIST_IRRADIANCE_BUMP_SAMPLES, sizeof(KcIrradianceBumpMapSample));
  v->random = KiRandomGeneratorCreate();
  v->references = KiGenericReferenceGeneratorCreate();
  if (v->references) KiFreeListThreadSafetySet(v->references, 0);
  v->analysis_lock = new (std::nothrow) std::mutex;
  const KtStatus own = fresh_own(v);
  if (!v->voxels || !v->samples || !v->bump_samples || !v->random || !v->references || !v->analysis_lock || own) {
    kv_ic_term_vars();
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = KiRandomGeneratorInitialise(kMasterSeed, v->random);
  status |= KiContextRegister(KI_MODULE_FINAL_GATHER, v, ic_contx_copy, ic_contx_delete, ic_contx_update);
  if (!status) status = update(v);
  if (KI_FAILED(status)) {  // nothing stops a module whose start failed
    kv_ic_term_vars();
    return status;
  }
  v->continue_after_interrupt = 1;
  v->default_colour = 0;
  v->interrupt_interval = 50;
  return status;
}

KtStatus kv_ic_term_vars() noexcept {
  kv_ic_type_vars *v = kv_ic_vars_static;
  if (!v) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (KtFreeList list : {v->voxels, v->samples, v->bump_samples})
    if (list) status |= KiFreeListDestroy(list);
  release_own(v);
  if (v->references) status |= KiGenericReferenceGeneratorDestroy(v->references);
  delete v->analysis_lock;
  v->~kv_ic_type_vars();
  KiDeallocate(v);
  kv_ic_vars_static = nullptr;
  KiContextUnregister(KI_MODULE_FINAL_GATHER);
  return status;
}

// ---- controls: per thread, stored without looking at the cell's type ----

void *record() noexcept { return kv_ic_vars(); }

const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_IRRADIANCE_CONTINUE_AFTER_INTERRUPT, KI_TYPE_BOOLEAN, kv_ic_type_vars,
                     continue_after_interrupt),
    KV_CONTROL_FIELD(KI_CONTROL_IRRADIANCE_DEFAULT_COLOUR, KI_TYPE_BOOLEAN, kv_ic_type_vars, default_colour),
    KV_CONTROL_FIELD(KI_CONTROL_IRRADIANCE_INTERRUPT_INTERVAL, KI_TYPE_NAT32, kv_ic_type_vars, interrupt_interval),
};

const KvControlTable kControlTable = {
    .rows = kControls,
    .record = record,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .read_only = KI_STATUS_BAD_ARGUMENT,
    .any_payload = true,
};

KtStatus ic_entry_control_set(KtNat32 id, KtData *cell) noexcept { return kv_control_set_answer(kControlTable, id, cell); }

// An unknown id is answered 0 with the cell untouched.
KtStatus ic_entry_control_get(KtNat32 id, KtData *cell) noexcept {
  if (!kv_control_find(kControlTable, id)) return KI_STATUS_OK;
  return kv_control_get_answer(kControlTable, id, cell);
}

KtStatus ic_entry_execute(KtNat32) noexcept { return KI_STATUS_UNKNOWN_ID; }
KtStatus ic_entry_pre_terminate() noexcept { return KI_STATUS_OK; }

const char *ic_entry_process_string(KtNat32 process) noexcept {
  return process == KI_PROCESS_IRRADIANCE_VIEW_INITIALISATION ? "IC - View dependent initialisation" : nullptr;
}

// ---- functions: call-backs and bytecode names ----

// The entry as bytecode sees it: value answers only, functions as type 0.
KtStatus ic_entry_values(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(KiEntryIrad, query, answer);
}

// A call-back under the object operation's name, answered by its untyped
// form; bytecode does not see it (it takes host objects and code).
#define KV_CALL_BACK_AS(id, name, f) KvFunctionRow{id, #name, reinterpret_cast<void *>(&f), nullptr}

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FINAL_GATHER_FROM_INTERFACE, KvICFGObjectInitialiseFromInterface),
    KV_CALL_BACK_AS(KI_CALL_BACK_FINAL_GATHER_IMAGE_BEGIN, KvICFGObjectImageBegin, ic_fg_cb_image_begin),
    KV_CALL_BACK_AS(KI_CALL_BACK_FINAL_GATHER_IMAGE_END, KvICFGObjectImageEnd, ic_fg_cb_image_end),
    KV_CALL_BACK_AS(KI_CALL_BACK_FINAL_GATHER_RESET_CACHE, KvICFGObjectResetCache, ic_fg_cb_reset_cache),
    KV_CALL_BACK_AS(KI_CALL_BACK_FINAL_GATHER_INITIALISE_CACHE, KvICFGObjectInitialiseCache, ic_fg_cb_initialise_cache),
    KV_CALL_BACK_AS(KI_CALL_BACK_FINAL_GATHER_INITIALISE_SHOW, KvICFGObjectInitialiseShowCache, ic_fg_cb_initialise_show),
    KV_CALL_BACK_AS(KI_CALL_BACK_FINAL_GATHER_HAS_CACHE, KvICFGObjectHasCache, ic_fg_cb_has_cache),
    KvFunctionRow{0, "KiEntryIrad", reinterpret_cast<void *>(&ic_entry_values),
                  &KvVmStubFor<&ic_entry_values, "KiEntryIrad">::call},
    KV_FUNCTION(KI_CALL_BACK_FINAL_GATHER_CACHE_INITIALISING, KvICFGCacheInitialising),
};

const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .unknown = KI_STATUS_UNKNOWN_ID,
    .get_only = KI_STATUS_UNKNOWN_ID,
};

// Flags a non-zero first argument as the module's text asks: 18.
KtStatus ic_entry_call_back(KtNat32 flags, KtNat32 id, KtData *cell) noexcept {
  return flags ? KI_STATUS_UNKNOWN_ID : kv_call_back_answer(kCallBacks, flags, id, cell);
}

// The interrupt conventions keep no state of their own.
KtStatus kv_ic_init_interrupts() noexcept { return KI_STATUS_OK; }
KtStatus kv_ic_term_interrupts() noexcept { return KI_STATUS_OK; }

KtStatus kv_ic_register_vm_stubs(kv_ic_type_vars *v) noexcept {
  return kv_functions_register_once(v->bindings_registered, kFunctions);
}
// Once: a second run registers nothing; without the machine, nothing yet.
KtStatus kv_ic_register_all_vm_stubs() noexcept {
  kv_ic_type_vars *v = kv_ic_vars_static;
  return v ? kv_ic_register_vm_stubs(v) : KI_STATUS_OK;
}

// The module's shaders in their registration order.
using KvIcRegisterFunc = KtStatus (*)() noexcept;
constexpr KvIcRegisterFunc kShaderRegistrations[] = {
    kvs_final_gather_interface,
    kvs_debug_final_gather_postproc,
    kvs_show_irradiance_cache_postp,
    kvs_final_gather_controller_int,
    kvs_final_gathering_interface,
    kvs_view_dependent_ic_initialis,
    kvs_final_gather_specular_inter,
};

KtStatus ic_entry_initialise() noexcept {
  if (kv_ic_vars_static) return KI_STATUS_OK;
  const KtStatus status = kv_ic_init_vars();
  if (!KI_FAILED(status)) kv_ic_init_interrupts();
  for (KvIcRegisterFunc r : kShaderRegistrations)
    r();  // a shader that cannot register is missed where it is asked for
  return status;
}

KtStatus ic_entry_update() noexcept {
  if (!kv_ic_vars_static) return KI_STATUS_OK;
  return kv_ic_update_vars() | kv_ic_register_all_vm_stubs();
}

KtStatus ic_entry_terminate() noexcept { return kv_ic_term_interrupts() | kv_ic_term_vars(); }

const KtModuleDescriptor kIrradianceModule = {
    .id = KI_MODULE_FINAL_GATHER, .name = "kiirad", .build_time = kBuildTime,
    .control_set = ic_entry_control_set, .control_get = ic_entry_control_get,
    .initialise = ic_entry_initialise, .execute = ic_entry_execute, .terminate = ic_entry_terminate,
    .update = ic_entry_update, .call_back = ic_entry_call_back,
    .process_name = ic_entry_process_string, .pre_terminate = ic_entry_pre_terminate,
};

// ---- wanted tests ----

bool point_like_or_appearance(KtShader light) noexcept {
  const KtGenericLight *l = KiLightAliasGetLight(light);
  return l && (l->kind == KI_LIGHT_KIND_POINT || l->methods[kAppearanceSlot]);
}

// Shared by both tests: the component field, each light's bits by its
// kind, then the field's own test.
bool wanted(bool ambient_occlusion, bool diffuse) noexcept {
  KtData d{};
  if (KiControlGet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &d) != KI_STATUS_OK) return true;
  const KtNat32 field = d.value.n32;
  if (ambient_occlusion && (field & 0x80u)) return true;
  if (KtShaderRef list = KiLightListGet()) {
    KtShaderRef r = list;
    do {
      KiLightComponents c = 0;
      KiLightGetComponents(r->shader, &c);
      if (point_like_or_appearance(r->shader)) {
        if ((diffuse && (c & 0x210u) == 0x210u) || (c & 0x60u) == 0x60u || (c & 0x8u)) return true;
      } else if (c & 0x8u) {
        return true;
      }
      r = r->next;
    } while (r && r != list);
  }
  if (!diffuse) return (field & 0x60u) == 0x60u;
  if ((field & 0x210u) != 0x210u) return false;
  const kv_ic_type_vars *v = kv_ic_vars();
  return v && v->radiosity_solution && v->radiosity_solution();
}

}  // namespace

kv_ic_type_vars *kv_ic_vars() noexcept {
  return kv_ic_vars_static ? static_cast<kv_ic_type_vars *>(KiContext(KI_MODULE_FINAL_GATHER)) : nullptr;
}

KtStatus kv_ic_update_vars() noexcept {
  kv_ic_type_vars *v = kv_ic_vars();
  return v ? update(v) : KI_STATUS_OK;
}

bool kv_ic_cache_wanted() noexcept { return wanted(true, true); }
bool kv_ic_sFG_wanted() noexcept { return wanted(false, false); }

KvLateSlot<KvIcStyleActive> &kv_ic_render_style_active() noexcept { return g_style_active; }

bool kv_ic_is_rendering() noexcept {
  KtNat32 execute = 0;
  const kv_ic_type_vars *v = kv_ic_vars();
  const KvIcStyleActive style = g_style_active.get();
  return KiExecuteGet(&execute) == KI_STATUS_OK || (style && style()) || (v && v->initialisation_running);
}

extern "C" KtInt32 KvICFGCacheInitialising(void) noexcept {
  const kv_ic_type_vars *v = kv_ic_vars();
  return v ? KtInt32(v->cache_initialising) : 0;
}

extern "C" KtStatus KiEntryIrad(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kIrradianceModule, query, answer);
}
