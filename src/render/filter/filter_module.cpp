/*
** The filter module (98, "kifilter"): its pools, filters and the pixel
** loop, its entry, its call-back list and its bytecode bindings, one table
** serving both.
**
** The process record holds the pools and the renderer's call-backs
** (fetched at update); each thread has a record of its own (current
** filter, spare points and quads), made by the context copy when a worker
** starts, so threads filtering different filters share no mutable state.
** The pools are free lists with their own locks.
**
** Bytecode is untrusted: creating a generator or reconstructor takes only
** this module's kinds; the pixel loop and filter creation, which take host
** functions and records, are bound but refused; the entry answers value
** queries only.
*/
#include <cstring>
#include <new>

#include "ki/context.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "render/filter/filter_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/vm_guest.h"

namespace {

// Null means the module is not running. It is set only once the record is registered, and
// kv_ft_thread and the entry functions test it first.
KtFilterVars *kv_ft_vars_static = nullptr;

// ---- per-thread records ----

KtStatus kv_ft_contx_copy(void *source, void **slot) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  *slot = nullptr;
  auto *from = static_cast<KvFtThread *>(source);
  // A source without a record is no error: the new thread simply gets none.
  if (!from) return KI_STATUS_OK;
  auto *t = static_cast<KvFtThread *>(KiAllocate(sizeof(KvFtThread)));
  if (!t) return KI_STATUS_NO_MEMORY;
  *t = KvFtThread{};
  // Only the link to the process record is carried over. The spare lists and scratch block belong
  // to the source thread, and sharing them would free them twice.
  t->shared = from->shared;
  *slot = t;
  return KI_STATUS_OK;
}
KtStatus kv_ft_contx_delete(void *context) noexcept {
  auto *t = static_cast<KvFtThread *>(context);
  // The main thread's record is a member of KtFilterVars and not a block of its own, so freeing it
  // here would be wrong; terminate empties it instead.
  if (!t || (t->shared && t == &t->shared->main)) return KI_STATUS_OK;
  // Spares go back to the shared pools, so a worker's context has to be deleted before the module
  // terminates.
  kv_ft_release_spares(*t);
  kv_ft_release_scratch(*t);
  KiDeallocate(t);
  return KI_STATUS_OK;
}
KtStatus kv_ft_contx_update(void *) noexcept { return KI_STATUS_OK; }

// ---- initialise, update, terminate ----

KtFreeList make_pool(KtNat32 id, size_t size, KtStatus &status) noexcept {
  KtFreeList list = KiFreeListCreate(id, static_cast<KtNat32>(size));
  if (!list) status |= KI_STATUS_NO_MEMORY;
  return list;
}

KtStatus kv_ft_init_vars() noexcept {
  void *block = KiAllocate(sizeof(KtFilterVars));
  if (!block) return KI_STATUS_NO_MEMORY;
  std::memset(block, 0, sizeof(KtFilterVars));
  auto *v = new (block) KtFilterVars{};
  // The main record needs its link before registration, since contexts are copied from it and
  // kv_ft_contx_delete recognises it by this link.
  v->main.shared = v;
  if (KI_FAILED(KiContextRegister(KI_MODULE_FILTER, &v->main, kv_ft_contx_copy, kv_ft_contx_delete,
                                  kv_ft_contx_update))) {
    // Registration is the last step that can fail; the record is undone by hand because
    // kv_ft_vars_static does not point to it yet and terminate would not find it.
    v->~KtFilterVars();
    KiDeallocate(v);
    return KI_STATUS_NO_MEMORY;
  }
  kv_ft_vars_static = v;
  return KI_STATUS_OK;
}
KtStatus kv_ft_init_pulse(KtFilterVars &v) noexcept {
  KtStatus status = KI_STATUS_OK;
  v.generators = make_pool(KI_FREE_LIST_PULSE_GENERATORS, sizeof(KtPulseGenerator), status);
  v.quads = make_pool(KI_FREE_LIST_PULSE_QUADS, sizeof(KtPulseQuad), status);
  v.points = make_pool(KI_FREE_LIST_PULSE_POINTS, sizeof(KtPulsePoint), status);
  return status;
}
KtStatus kv_ft_init_recon(KtFilterVars &v) noexcept {
  KtStatus status = KI_STATUS_OK;
  v.reconstructors = make_pool(KI_FREE_LIST_RECONSTRUCTORS, sizeof(KtReconstructor), status);
  return status;
}
KtStatus kv_ft_init_filter(KtFilterVars &v) noexcept {
  KtStatus status = KI_STATUS_OK;
  v.filters = make_pool(KI_FREE_LIST_FILTERS, sizeof(KtFilter), status);
  return status;
}

KtStatus ft_entry_terminate() noexcept;

KtStatus ft_entry_initialise() noexcept {
  // A second initialise keeps the running pools and records.
  if (kv_ft_vars_static) return KI_STATUS_OK;
  if (KtStatus status = kv_ft_init_vars()) return status;
  KtFilterVars &v = *kv_ft_vars_static;
  // The bitwise or does not short-circuit, so each group of pools is attempted and terminate then
  // meets a mix of made and null pools.
  const KtStatus status = kv_ft_init_pulse(v) | kv_ft_init_recon(v) | kv_ft_init_filter(v);
  if (!KI_FAILED(status)) kvs_filter();  // its status is not the module's
  else ft_entry_terminate();             // nothing stops a module whose start failed
  return status;
}

// Accepts a pool that was never made and nulls the caller's pointer, so it serves a failed start
// as well as a normal end and does nothing when repeated.
KtStatus destroy_pool(KtFreeList &list) noexcept {
  const KtStatus status = list ? KiFreeListDestroy(list) : KI_STATUS_OK;
  list = nullptr;
  return status;
}
KtStatus kv_ft_term_filter(KtFilterVars &v) noexcept { return destroy_pool(v.filters); }
KtStatus kv_ft_term_recon(KtFilterVars &v) noexcept { return destroy_pool(v.reconstructors); }
KtStatus kv_ft_term_pulse(KtFilterVars &v) noexcept {
  kv_ft_release_spares(v.main);  // their blocks go with the pools
  return destroy_pool(v.generators) | destroy_pool(v.quads) | destroy_pool(v.points);
}
// Must come last, as it frees the record that holds the pool pointers. Unregistering precedes the
// free because the registered context is the record's own main member.
KtStatus kv_ft_term_vars(KtFilterVars *v) noexcept {
  kv_ft_release_scratch(v->main);
  kv_ft_release_records(*v);
  KiContextUnregister(KI_MODULE_FILTER);
  v->~KtFilterVars();
  KiDeallocate(v);
  kv_ft_vars_static = nullptr;
  return KI_STATUS_OK;
}

KtStatus ft_entry_terminate() noexcept {
  KtFilterVars *v = kv_ft_vars_static;
  if (!v) return KI_STATUS_OK;
  // A separate statement, so that the pools are gone before kv_ft_term_vars frees the record they
  // are reached through.
  const KtStatus status = kv_ft_term_filter(*v) | kv_ft_term_recon(*v) | kv_ft_term_pulse(*v);
  return status | kv_ft_term_vars(v);
}

KtStatus kv_ft_register_vm_stubs(KtFilterVars &v) noexcept;

// The call-backs of the shading core and the renderer; the calling
// thread's spare records and scratch vertex go back.
void kv_ft_update_vars(KtFilterVars *v) noexcept {
  // The pointers are fetched anew at each update. KiFilterSet and its companions test them at each
  // call, so a null one gives a module-not-initialised status from the setters and null from the
  // getters.
  v->material_set_filter =
      reinterpret_cast<KvFtMaterialSetFilter>(KiCallBackGet(KI_CALL_BACK_SHADING_MATERIAL_SET_FILTER));
  v->material_get_filter =
      reinterpret_cast<KvFtMaterialGetFilter>(KiCallBackGet(KI_CALL_BACK_SHADING_MATERIAL_GET_FILTER));
  v->set_filter = reinterpret_cast<KvFtSetFilter>(KiCallBackGet(KI_CALL_BACK_SHADING_SHADER_SET_FILTER));
  v->get_filter = reinterpret_cast<KvFtGetFilter>(KiCallBackGet(KI_CALL_BACK_SHADING_SHADER_GET_FILTER));
  v->fragment_area = reinterpret_cast<KvFtAreaFunc>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_AREA));
  v->sample_hint = reinterpret_cast<KvFtHintFunc>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_SAMPLE_HINT));
  // Only the calling thread's record is emptied; the other threads keep their spares and scratch
  // until their contexts are deleted.
  if (KvFtThread *t = kv_ft_thread()) {
    kv_ft_release_spares(*t);
    kv_ft_release_scratch(*t);
  }
}

KtStatus ft_entry_update() noexcept {
  KtFilterVars *v = kv_ft_vars_static;
  if (!v) return KI_STATUS_OK;
  kv_ft_update_vars(v);
  // Update can run many times, so the flag in the process record goes along to keep registration
  // to a single time.
  return kv_ft_register_vm_stubs(*v);
}

// The module has no controls, so each id is unknown in both directions.
KtStatus ft_entry_control_set(KtNat32, KtData *) noexcept { return KI_STATUS_UNKNOWN_ID; }
KtStatus ft_entry_control_get(KtNat32, KtData *) noexcept { return KI_STATUS_UNKNOWN_ID; }
KtStatus ft_entry_execute(KtNat32) noexcept { return KI_STATUS_FAIL; }

// ---- bytecode ----

// The entry as bytecode sees it: value queries only, never a function.
KtStatus ft_entry_values(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(KiEntryFilter, query, answer);
}

namespace stub {
// A kind function handle that is one of this module's kinds; else refused.
template <class Kind>
bool own_kind(_data *cells, unsigned count, const char *name, bool (*own)(Kind) noexcept,
              _KtVMReturnValue *result) noexcept {
  // Turns the first cell from a guest handle into a host pointer of the wanted kind, then asks own
  // whether it is one of this module's. No guest, no argument or an unresolved handle leaves f
  // null, so own never sees null.
  KvGuest *guest = kv_ss_vm_guest_current();
  void *f = guest && count >= 1 && cells[0].value.address
                ? guest->object_of(cells[0].value.address, kv_guest_kind<Kind>())
                : nullptr;
  if (f && own(reinterpret_cast<Kind>(f))) return true;
  // On refusal the result is already filled in and the guest faulted, so a stub that gets false
  // has nothing left to do.
  kv_bind_failure_value<void *>(result, KI_STATUS_ACCESS_DENIED);
  if (guest) guest->fault(KV_GUEST_FAULT_REFUSED, name);
  return false;
}
// The stub bears the name of the function it guards, which is why the real one is written with a
// leading :: inside this namespace.
void KiPulseGeneratorCreate(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  if (own_kind(cells, count, "KiPulseGeneratorCreate", kv_ft_own_pulse_kind, result))
    KvVmStubFor<&::KiPulseGeneratorCreate, "KiPulseGeneratorCreate">::call_vouched(cells, count, result);
}
void KiReconstructorCreate(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
  if (own_kind(cells, count, "KiReconstructorCreate", kv_ft_own_recon_kind, result))
    KvVmStubFor<&::KiReconstructorCreate, "KiReconstructorCreate">::call_vouched(cells, count, result);
}
}  // namespace stub

// Relies on that shared name: f yields the bound name, the host function's address and, under
// stub, the checking version that bytecode reaches.
#define FT_OWN_KIND(id, f) KvFunctionRow{id, #f, reinterpret_cast<void *>(&f), &stub::f}

// The host address in a row answers call-back queries and the stub serves bytecode. The last row
// is bound under the entry's name but points to ft_entry_values, so the full entry is not what
// bytecode calls.
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION_REFUSED(KI_CALL_BACK_FILTER_CREATE, KiFilterCreate),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_FILTER_EXECUTE, KiFilterExecute),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FILTER_QUERY, KiPixelPolygonGet),
    KV_FUNCTION(KI_CALL_BACK_FILTER_SHADER_GET_DATA, KiFilterShaderGetData),
    KV_FUNCTION(KI_CALL_BACK_FILTER_MATERIAL_GET, KiMaterialGetFilter),
    KV_FUNCTION(KI_CALL_BACK_FILTER_MATERIAL_SET, KiMaterialSetFilter),
    KV_FUNCTION(KI_CALL_BACK_FILTER_GET, KiFilterGet),
    KV_FUNCTION(KI_CALL_BACK_FILTER_SET, KiFilterSet),
    KV_FUNCTION(KI_CALL_BACK_FILTER_DESTROY, KiFilterDestroy),
    KV_FUNCTION(KI_CALL_BACK_PULSE_MAP_TEXTURE, KiPulseMapTexture),
    KV_FUNCTION(KI_CALL_BACK_PULSE_MAP_WORLD, KiPulseMapWorld),
    KV_FUNCTION(KI_CALL_BACK_PULSE_MAP_SCREEN, KiPulseMapScreen),
    KV_FUNCTION(KI_CALL_BACK_PULSE_ADAPTIVE_RECT, KiPulseAdaptiveRect),
    KV_FUNCTION(KI_CALL_BACK_PULSE_LATTICE_RECT, KiPulseLatticeRect),
    KV_FUNCTION(KI_CALL_BACK_PULSE_GET_ARG, KiPulseGeneratorGetArg),
    KV_FUNCTION(KI_CALL_BACK_PULSE_SET_ARG, KiPulseGeneratorSetArg),
    KV_FUNCTION(KI_CALL_BACK_PULSE_PRE_SAMPLE, KiPulseGeneratorPreSample),
    KV_FUNCTION(KI_CALL_BACK_PULSE_FEEDBACK, KiPulseGeneratorFeedback),
    KV_FUNCTION(KI_CALL_BACK_PULSE_FINISHED, KiPulseGeneratorFinished),
    KV_FUNCTION(KI_CALL_BACK_PULSE_NEXT, KiPulseGeneratorNext),
    KV_FUNCTION(KI_CALL_BACK_PULSE_RESET, KiPulseGeneratorReset),
    KV_FUNCTION(KI_CALL_BACK_PULSE_DESTROY, KiPulseGeneratorDestroy),
    FT_OWN_KIND(KI_CALL_BACK_PULSE_CREATE, KiPulseGeneratorCreate),
    KV_FUNCTION(KI_CALL_BACK_RECON_GAUSSIAN, KiReconstructorGaussian),
    KV_FUNCTION(KI_CALL_BACK_RECON_TRIANGLE, KiReconstructorTriangle),
    KV_FUNCTION(KI_CALL_BACK_RECON_BOX, KiReconstructorBox),
    KV_FUNCTION(KI_CALL_BACK_RECON_VALUE, KiReconstructorValue),
    KV_FUNCTION(KI_CALL_BACK_RECON_ACCUMULATE, KiReconstructorAccumulate),
    KV_FUNCTION(KI_CALL_BACK_RECON_RESET, KiReconstructorReset),
    KV_FUNCTION(KI_CALL_BACK_RECON_DESTROY, KiReconstructorDestroy),
    FT_OWN_KIND(KI_CALL_BACK_RECON_CREATE, KiReconstructorCreate),
    KvFunctionRow{0, "KiEntryFilter", reinterpret_cast<void *>(&ft_entry_values),
                  &KvVmStubFor<&ft_entry_values, "KiEntryFilter">::call},
};

KtStatus kv_ft_register_vm_stubs(KtFilterVars &v) noexcept { return kv_functions_register_once(v.registered, kFunctions); }

const KvCallBackTable kCallBacks = {.functions = kFunctions};

KtStatus ft_entry_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer_strict(kCallBacks, mode, id, cell);
}

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_FILTER, .name = "kifilter",
    .control_set = ft_entry_control_set, .control_get = ft_entry_control_get,
    .initialise = ft_entry_initialise, .execute = ft_entry_execute, .terminate = ft_entry_terminate,
    .update = ft_entry_update, .call_back = ft_entry_call_back,
};

}  // namespace

// Answers null before initialise and after terminate, without asking for a context that is not
// registered. The result is the calling thread's own record and must not be handed to another
// thread.
KvFtThread *kv_ft_thread() noexcept {
  return kv_ft_vars_static ? static_cast<KvFtThread *>(KiContext(KI_MODULE_FILTER)) : nullptr;
}

void kv_ft_release_spares(KvFtThread &t) noexcept {
  KtFilterVars *v = t.shared;
  for (KtPulsePoint *p = t.spare_points; p;) {
    // The link is read before the block goes back, because a freed block belongs to the pool and
    // its contents can no longer be relied on.
    KtPulsePoint *next = p->next;
    KiFreeListDeallocate(v->points, p);
    p = next;
  }
  for (KtPulseQuad *q = t.spare_quads; q;) {
    KtPulseQuad *next = q->next;
    KiFreeListDeallocate(v->quads, q);
    q = next;
  }
  // Emptying the heads makes a second release harmless; update, context deletion and terminate may
  // each call this for the same record.
  t.spare_points = nullptr, t.spare_quads = nullptr;
}

void kv_ft_release_scratch(KvFtThread &t) noexcept {
  KiDeallocate(t.scratch);
  t.scratch = nullptr, t.scratch_size = 0;
  // The content pointers are dropped together with the scratch block, so none is left over from
  // before the release.
  t.contents[0] = t.contents[1] = nullptr;
  t.offset_contents = nullptr;
}

extern "C" KtFilter *KiFilterCreate(KtPulseGenerator *g, KtReconstructor *r) noexcept {
  KvFtThread *t = kv_ft_thread();
  if (!t) return nullptr;
  auto *f = static_cast<KtFilter *>(KiFreeListAllocate(t->shared->filters));
  // The filter merely refers to the generator and reconstructor: KiFilterDestroy does not destroy
  // them, and they must live as long as the filter is used. Either may be null here, but
  // KiFilterExecute then refuses the filter.
  if (f) *f = KtFilter{g, r};
  return f;
}

extern "C" KtStatus KiFilterDestroy(KtFilter *f) noexcept {
  KvFtThread *t = kv_ft_thread();
  if (f && t) {
    // Otherwise current would point at a block the pool can hand out again. Only the calling
    // thread's record is looked at, so a filter should be destroyed on the thread that last ran
    // it.
    if (t->current == f) t->current = nullptr;
    KiFreeListDeallocate(t->shared->filters, f);
  }
  return KI_STATUS_OK;
}

extern "C" KtStatus KiFilterExecute(KtFilter *f, KtPulseMapFunc map, KtSCref ring, KtFilterShadeFunc shade,
                                    KtShadeContext c, void *shade_data) noexcept {
  KvFtThread *t = kv_ft_thread();
  if (!t || !f || !f->generator || !f->reconstructor || !map || !shade || !c) return KI_STATUS_BAD_ARGUMENT;
  t->current = f;
  KtShaderGlobals *g = KiShaderGetGlobals();
  KvFtSample saved;
  // Taken once, before any sample is mapped, so each restore in the loop brings back the caller's
  // sample and not the previous one.
  kv_ft_sample_get(c, g, saved);
  if (KtStatus s = KiPulseGeneratorReset(f->generator)) return s;
  if (KtStatus s = KiReconstructorReset(f->reconstructor)) return s;
  KtStatus running = KI_STATUS_OK;
  // The generator alone decides when the loop ends. A step that does not succeed is passed over,
  // so a generator must reach its finished state even when its steps fail.
  while (!KiPulseGeneratorFinished(f->generator)) {
    if (KiPulseGeneratorNext(f->generator, c) != KI_STATUS_OK) continue;
    if (map(c, ring) != KI_STATUS_OK) {
      // A sample that could not be mapped is reported as null, so the generator learns of it
      // without a shaded result; the status of a failed map is not kept.
      running |= KiPulseGeneratorFeedback(f->generator, nullptr);
      continue;
    }
    running |= shade(c, shade_data);
    // The first status other than OK sticks. If the third of four samples fails in shade, the
    // first two are accumulated, and the fourth is still mapped and shaded but neither accumulated
    // nor fed back.
    if (running == KI_STATUS_OK)
      running = KiReconstructorAccumulate(f->reconstructor, c) | KiPulseGeneratorFeedback(f->generator, c);
    // Undoes what map and shade did to the sample, so the next one starts from the caller's
    // values.
    kv_ft_sample_set(c, g, saved);
  }
  // Runs after the last restore, so that what it leaves in the context is not overwritten. It runs
  // after a failure too, on the samples accumulated up to then.
  return running | KiReconstructorValue(f->reconstructor, c);
}

// The host's way in: unlike ft_entry_values, it answers from the full descriptor, functions
// included.
extern "C" KtStatus KiEntryFilter(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}
