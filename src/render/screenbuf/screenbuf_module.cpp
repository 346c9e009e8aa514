/*
** The screen-buffer module's frame (69, "kiscrbuf"): its entry, the module
** controls, the call-back table, the per-thread context and its copies,
** initialise, update and terminate, the current buffer and the scratch
** rows that combining writes use.
**
** The context is registered under module 69. A render thread's copy gets
** empty scratch rows and its own copy of the current buffer's record over
** the shared plane storage, so a worker may change its sub-image or
** controls without touching the other threads'; the copy marks itself so
** that nothing frees or grows the storage through it.
*/
#include <cstring>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "render/screenbuf/screenbuf_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

KvSbModule *g_module = nullptr;

// ---- module controls: Booleans of the calling thread's context ----

void *context_record() noexcept { return kv_sb_context(); }

const KvControlRow kModuleControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_SCRBUF_NO_DRIVER, KI_TYPE_BOOLEAN, KvSbContext, no_driver),
    KV_CONTROL_FIELD(KI_CONTROL_SCRBUF_TONE_CLAMP, KI_TYPE_BOOLEAN, KvSbContext, tone_clamp),
    KV_CONTROL_FIELD(KI_CONTROL_SCRBUF_STORE_ONLY, KI_TYPE_BOOLEAN, KvSbContext, store_only),
    KV_CONTROL_FIELD(KI_CONTROL_SCRBUF_FORWARD_ONLY, KI_TYPE_BOOLEAN, KvSbContext, forward_only),
};
const KvControlTable kModuleControlTable = {
    .rows = kModuleControls,
    .record = context_record,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .read_only = KI_STATUS_BAD_ARGUMENT,
};

KtStatus module_control_set(KtNat32 id, KtData *cell) noexcept {
  if (!kv_sb_context()) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_NOT_INITIALISED);
  return kv_control_set_answer(kModuleControlTable, id, cell);
}
KtStatus module_control_get(KtNat32 id, KtData *cell) noexcept {
  if (!kv_sb_context()) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_NOT_INITIALISED);
  return kv_control_get_answer(kModuleControlTable, id, cell);
}

// ---- call-backs: the module's one function list (function_list.inc,
// with its bytecode bindings in bindings.cpp) ----

static_assert(KI_CALL_BACK_SCREEN_BUFFER_TABLE + 0x3C == KI_CALL_BACK_SCREEN_BUFFER_CREATE, "table order");

const KvCallBackTable kCallBacks = {
    .functions = kv_sb_functions(),
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

KtStatus execute(KtNat32 id) noexcept {
  return id == KI_EXECUTE_SCRBUF_RENDER_DEPTH ? kv_sb_render_depth() : KI_STATUS_BAD_ARGUMENT;
}

// ---- the context ----

void fetch_farm_calls(KvSbContext *c) noexcept {
  c->scanline_output = KiCallBackGet(KI_CALL_BACK_MULTI_THREAD_SCANLINE_OUTPUT);
  c->is_multithreading =
      reinterpret_cast<KtBoolean (*)(void) noexcept>(KiCallBackGet(KI_CALL_BACK_MULTI_THREAD_MULTITHREADING));
}

KtStatus context_copy(void *source, void **slot) noexcept {
  auto *parent = static_cast<KvSbContext *>(source);
  auto *c = static_cast<KvSbContext *>(KiAllocate(sizeof(KvSbContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  *c = *parent;
  for (KvSbScratch &s : c->scratch) s = KvSbScratch{};
  c->copy = true;
  c->current = c->own_record = nullptr;
  *slot = c;
  if (kv_sb_valid(parent->current)) {
    auto *record = static_cast<_KtScreenBuffer *>(KiAllocate(sizeof(_KtScreenBuffer)));
    if (!record) return KI_STATUS_NO_MEMORY;  // the thread has no current buffer
    *record = *parent->current;
    record->original = parent->current->original ? parent->current->original : parent->current;
    record->next = nullptr;
    c->current = c->own_record = record;
  }
  return 0;
}

KtStatus context_delete(void *record) noexcept {
  auto *c = static_cast<KvSbContext *>(record);
  if (!c) return 0;
  kv_sb_scratch_free(c);
  if (c->own_record) {
    c->own_record->tag = 0;
    KiDeallocate(c->own_record);
  }
  KiDeallocate(c);
  return 0;
}

KtStatus context_update(void *) noexcept { return 0; }

KtStatus sb_terminate() noexcept;

KtStatus sb_initialise() noexcept {
  if (g_module) return KI_STATUS_OK;
  auto *c = static_cast<KvSbContext *>(KiAllocate(sizeof(KvSbContext)));
  auto *m = static_cast<KvSbModule *>(KiAllocate(sizeof(KvSbModule)));
  if (!c || !m) {
    KiDeallocate(c);
    KiDeallocate(m);
    return KI_STATUS_NO_MEMORY;
  }
  *c = KvSbContext{};
  *m = KvSbModule{};
  if (KtStatus s = KiContextRegister(KI_MODULE_SCREEN_BUFFER, c, context_copy, context_delete, context_update)) {
    KiDeallocate(c);
    KiDeallocate(m);
    return s;
  }
  fetch_farm_calls(c);
  m->records = KiFreeListCreate(KI_FREE_LIST_SCREEN_BUFFER, sizeof(_KtScreenBuffer));
  m->regions = KiFreeListCreate(KI_FREE_LIST_SCREEN_BUFFER_REGION, kv_sb_region_record_size());
  // Span pages are 4 KB, larger than a default list page holds: sixteen to a list page.
  m->spans = KiFreeListCreateVariable(KI_FREE_LIST_SCREEN_BUFFER_SPAN, kv_sb_span_page_size(), 16);
  g_module = m;
  const KtStatus extras = kv_sb_extras_create(m);
  if (m->records && m->regions && m->spans && !extras) return KI_STATUS_OK;
  sb_terminate();  // nothing stops a module whose start failed: its lists and context go here
  return KI_STATUS_NO_MEMORY;
}

KtStatus sb_update() noexcept {
  KvSbContext *c = kv_sb_context();
  if (!c) return KI_STATUS_OK;
  const KtStatus status = kv_sb_update_driver();
  fetch_farm_calls(c);
  return status | kv_sb_register_vm_stubs(g_module);
}

KtStatus sb_terminate() noexcept {
  KvSbModule *m = g_module;
  if (!m) return KI_STATUS_OK;
  KtStatus status = 0;
  for (_KtScreenBuffer *b = m->live; b; b = b->next) kv_sb_deallocate(b, KI_SCREEN_BUFFER_ALL_PLANES);
  m->live = nullptr;
  kv_sb_regions_free_all(m);
  kv_sb_extras_destroy(m);
  for (KtFreeList list : {m->records, m->regions, m->spans})
    if (list) status |= KiFreeListDestroy(list);
  if (auto *c = static_cast<KvSbContext *>(KiContext(KI_MODULE_SCREEN_BUFFER))) {
    kv_sb_drop_interception(c);
    c->current = nullptr;
    kv_sb_scratch_free(c);
    KiDeallocate(c);
  }
  status |= KiContextUnregister(KI_MODULE_SCREEN_BUFFER);
  KiDeallocate(m);
  g_module = nullptr;
  return status;
}

const KtModuleDescriptor kScreenBufferModule = {
    .id = KI_MODULE_SCREEN_BUFFER, .name = "kiscrbuf",
    .control_set = module_control_set, .control_get = module_control_get,
    .initialise = sb_initialise, .execute = execute, .terminate = sb_terminate, .update = sb_update,
    .call_back = kv_call_back_strict_from<kCallBacks>,
};

}  // namespace

KvSbContext *kv_sb_context() noexcept {
  return g_module ? static_cast<KvSbContext *>(KiContext(KI_MODULE_SCREEN_BUFFER)) : nullptr;
}

KvSbModule *kv_sb_module() noexcept { return g_module; }

KtStatus kv_sb_report(KtStatus status, KtInt32 number, std::initializer_list<KtNat32> args) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_SCREEN_BUFFER);
  for (KtNat32 a : args) KiDiagnosticNat32(a);
  KiDiagnosticEnd();
  return status;
}

extern "C" KtStatus KiEntryScreenBuffer(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kScreenBufferModule, query, answer);
}

// ---- scratch rows ----

void *kv_sb_scratch_take(size_t bytes, int *slot) noexcept {
  KvSbContext *c = kv_sb_context();
  if (!c) return nullptr;
  for (int i = 0; i < 4; ++i) {
    KvSbScratch &s = c->scratch[i];
    if (!s.in_use && s.storage && s.capacity >= bytes) {
      s.in_use = true;
      *slot = i;
      return s.storage;
    }
  }
  for (int i = 0; i < 4; ++i) {
    KvSbScratch &s = c->scratch[i];
    if (s.in_use) continue;
    void *grown = KiAllocate(bytes * 2);
    if (!grown) return nullptr;
    KiDeallocate(s.storage);
    s = KvSbScratch{grown, bytes * 2, true};
    *slot = i;
    return grown;
  }
  return nullptr;
}

void kv_sb_scratch_release(int slot) noexcept {
  if (KvSbContext *c = kv_sb_context(); c && slot >= 0 && slot < 4) c->scratch[slot].in_use = false;
}

void kv_sb_scratch_free(KvSbContext *c) noexcept {
  for (KvSbScratch &s : c->scratch) {
    KiDeallocate(s.storage);
    s = KvSbScratch{};
  }
}

// ---- the current buffer ----

KtScreenBuffer KiScreenBufferGet(void) noexcept {
  KvSbContext *c = kv_sb_context();
  return c ? c->current : nullptr;
}
