/*
** Faceting a whole primitive list on the render farm's workers: the farmer
** hands out the list's primitives one by one, each worker facets the
** surfaces it gets with the faceter's function and merges the contents
** made on its thread into the main registry. The farm is reached by its
** call-back ids (it lives above this area). The facet function and the
** busy word are set before the workers start and only read while they
** run; the merges are serialised by the geometry model. Without workers
** the list is faceted on the calling thread, same results. A farmed list
** asks about interrupts after each primitive, so a user interrupt stops it.
*/
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "geometry/model/model_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/faceter_ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/containers.h"
#include "ki/multi_thread_ids.h"

// The farm's types as its interface declares them (the farm stands above
// this area, so its header is not included), at file scope as there: the
// functions are called through pointers of exactly their own types.
typedef struct _KtMultiThreadTask *KtMultiThreadTask;
typedef KtStatus (*KtMultiThreadHandler)(KtInt32 code, void *buffer, void *data);
typedef KtStatus (*KtMultiThreadWorkerHandler)(KtInt32 code, void *packet, void *data);
typedef KtStatus (*KtMultiThreadThreadFunc)(void *argument);
typedef KtStatus (*KtMultiThreadDataFunc)(void *data);

namespace {

constexpr KtInt32 kMsgNoFarm = 883;

// The farm's functions, by their place in its table.
struct Farm {
  KtMultiThreadTask (*task_list)(_gref *) noexcept;
  KtStatus (*task_destroy)(KtMultiThreadTask) noexcept;
  KtStatus (*begin)(KtMultiThreadTask) noexcept;
  KtStatus (*end)() noexcept;
  KtStatus (*farmer_begin)(KtMultiThreadThreadFunc) noexcept;
  KtStatus (*farmer)(KtMultiThreadHandler, void *) noexcept;
  KtStatus (*farmer_end)() noexcept;
  KtStatus (*worker_begin)(KtMultiThreadDataFunc, void *) noexcept;
  KtStatus (*worker)(KtMultiThreadWorkerHandler, void *) noexcept;
  KtStatus (*worker_end)(KtMultiThreadDataFunc, void *, KtStatus) noexcept;
  KtBoolean (*threading)() noexcept;
};
template <class F>
bool fetch(F &f, KtNat32 n) noexcept {
  f = reinterpret_cast<F>(KiCallBackGet(KI_CALL_BACK_MULTI_THREAD_TABLE + n));
  return f != nullptr;
}
bool fetch_farm(Farm &f) noexcept {
  // Every slot fetched, none skipped by an earlier miss.
  const bool got[] = {fetch(f.task_list, 0x0C),    fetch(f.task_destroy, 0x0B), fetch(f.begin, 0x19),
                      fetch(f.end, 0x18),          fetch(f.farmer_begin, 0x23), fetch(f.farmer, 0x21),
                      fetch(f.farmer_end, 0x22),   fetch(f.worker_begin, 0x1E), fetch(f.worker, 0x1C),
                      fetch(f.worker_end, 0x1D),   fetch(f.threading, 0x15)};
  for (bool g : got)
    if (!g) return false;
  return true;
}

struct FarmerMessage {
  void *thread;
  KtPrim primitive;
};

// The primitive takes the main registry's contents of its layout; its
// records follow when the worker's registry ends. A primitive left on the
// worker's contents would outlive them.
KtStatus merge(KtPrim p) noexcept {
  return p && p->contents ? KiContentsThreadMerge(&p->contents, p->contents) : KI_STATUS_OK;
}

KtStatus facet_one(KtPrim p) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->list_facet || !p || KI_PRIM_KIND(KiPrimitiveGetFlags(p)) != KI_PRIM_KIND_SURFACE) return KI_STATUS_OK;
  const KtStatus status = v->list_facet(p, KiContentsGetDefault());
  merge(p);
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_FACETS, &cell) == KI_STATUS_OK && cell.value.ptr)
    if (KtPrim facets = *static_cast<KtPrim *>(cell.value.ptr)) merge(facets);
  return status;
}

KtStatus worker_message_handler(KtInt32, void *packet, void *) noexcept {
  KtPrim p = nullptr;
  std::memcpy(&p, packet, sizeof p);
  return facet_one(p);
}

KtStatus worker_thread(void *) noexcept {
  Farm f{};
  if (!fetch_farm(f)) return KI_STATUS_FAIL;
  KtSurfVars *v = kv_sf_vars();
  KtStatus s = f.worker_begin(nullptr, nullptr);
  if (!KI_FAILED(s)) s |= f.worker(worker_message_handler, v ? &v->list_busy : nullptr);
  return f.worker_end(nullptr, nullptr, s);
}

// glibc's %p would print "0x0x…": the prefix is written once.
KtStatus farmer_message_handler(KtInt32, void *buffer, void *) noexcept {
  FarmerMessage m{};
  if (buffer) std::memcpy(&m, buffer, sizeof m);
  char text[96];
  std::snprintf(text, sizeof text, "Thread: 0x%" PRIxPTR ": Primitive: 0x%" PRIxPTR "\n",
                reinterpret_cast<uintptr_t>(m.thread), reinterpret_cast<uintptr_t>(m.primitive));
  if (auto out = reinterpret_cast<KtStatus (*)(KtDriver, const char *)>(KiCallBackGet(KI_CALL_BACK_FN_DRIVER_TEXT_OUTPUT)))
    out(nullptr, text);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus KvInitialiseSurfThread() noexcept { return KI_STATUS_OK; }
KtStatus KvTerminateSurfThread() noexcept { return KI_STATUS_OK; }

KtStatus KvSurfaceFacetPrimitiveList(KtPrimRef list, KtStatus (*facet)(KtPrim, KtContents)) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!list) return KI_STATUS_OK;
  if (!v || !facet) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->list_facet = facet;
  v->list_busy = 1;
  Farm f{};
  // A farm that is not started, or that answers none of its calls, facets nothing.
  if (KiModuleIsInitialised(KI_MODULE_MULTI_THREAD, 0) != KI_STATUS_OK || !fetch_farm(f)) {
    KiDiagnosticBegin(KI_STATUS_FAIL, kMsgNoFarm, KI_MODULE_SURFACES);
    KiDiagnosticEnd();
    v->list_busy = 0;
    return KI_STATUS_FAIL;
  }
  KtMultiThreadTask task = f.task_list(reinterpret_cast<_gref *>(list));
  if (!task) {
    v->list_busy = 0;
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  KtStatus status = f.begin(task);
  if (status == KI_STATUS_OK && f.threading()) {
    // A worker asks the farmer's driver about interrupts after every
    // primitive: a list is short next to the farm's period, which counts
    // scan lines, and would be faceted whole before the first request.
    KtData period{};
    const bool kept = KiControlGet(KI_CONTROL_MULTI_THREAD_CHECK_PERIOD, &period) == KI_STATUS_OK;
    KtData each{};
    each.type = KI_TYPE_NAT32;
    each.value.n32 = 1;
    if (kept) KiControlSet(KI_CONTROL_MULTI_THREAD_CHECK_PERIOD, &each);
    status = f.farmer_begin(worker_thread);
    if (status == KI_STATUS_OK) status |= f.farmer(farmer_message_handler, &v->list_busy);
    status |= f.farmer_end();
    if (kept) KiControlSet(KI_CONTROL_MULTI_THREAD_CHECK_PERIOD, &period);
  } else {
    status = KI_STATUS_OK;  // no workers: the list is faceted here
    long n = 0;
    KtPrimRef r = list->next;
    do {
      status |= facet_one(r->primitive);
      r = r->next;
    } while (r && r != list->next && ++n < kKvSfMaxWalk);
  }
  status |= f.end();
  status |= f.task_destroy(task);
  v->list_busy = 0;
  return status;
}
