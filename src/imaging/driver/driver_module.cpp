/*
** The image-driver module (26, "kidriver"): its entry, the context record
** with its per-thread copies, the module controls (a control table of the
** ones kept here, the other driver controls forwarded to the current
** driver), the call-backs (operation ids read and replace the current
** driver's operations) and the public calls' table (driver_bindings.cpp),
** which answers their call-back ids and binds them to bytecode.
**
** The main record owns the process-wide part (registry, image list,
** codecs, text lock); a render thread's copy points at it, starts its
** current driver from the null driver and owns its stack, emulation
** buffers and gamma table.
**
** Start-up order: context, driver stack, null driver, in-memory image
** driver, multiplexer, codecs; shut-down undoes it after destroying every
** image still listed.
*/
#include <cstdio>
#include <cstring>
#include <new>

#include "imaging/driver/driver_private.h"
#include "ki/context.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x509A8269u;
constexpr KtNat32 kStackStart = 5;

KvIdContext *g_main = nullptr;  // the record made by initialise

// ---- context ----

// A render thread's copy: the controls by value, its own current driver
// (starting from the null driver), stack, buffers and gamma table.
KtStatus kv_id_contx_copy(void *source, void **slot) {
  auto *c = static_cast<KvIdContext *>(KiAllocate(sizeof(KvIdContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memcpy(c, source, sizeof *c);
  std::memset(&c->copy, 0, sizeof c->copy);
  c->current = nullptr;
  c->mux_head = c->mux_tail = nullptr;
  c->binding = nullptr;
  c->bound_image = nullptr;  // the thread binds its own
  c->image_utilities_active = KI_FALSE;
  c->colour_cells = nullptr;
  c->row_buffer = nullptr;
  c->row_size = 0;
  c->point_buffer = nullptr;
  c->point_capacity = 0;
  c->mux_row = nullptr;
  c->mux_row_capacity = 0;
  std::memset(&c->channel, 0, sizeof c->channel);
  c->table_gamma = 0.0f;
  c->is_copy = 1;
  c->stack = static_cast<KtDriver *>(KiAllocate(2 * sizeof(KtDriver)));
  if (!c->stack) {
    KiDeallocate(c);
    return KI_STATUS_NO_MEMORY;
  }
  c->capacity = 2;
  c->stack[0] = c->top = &c->copy;
  c->depth = 1;
  kv_id_thread_start(c);
  *slot = c;
  return KI_STATUS_OK;
}

void free_buffers(KvIdContext *c) {
  kv_id_image_term_driver(c);  // bindings a thread left open
  kv_id_channel_release(c);
  KiDeallocate(c->row_buffer);
  KiDeallocate(c->point_buffer);
  KiDeallocate(c->mux_row);
  KiDeallocate(c->stack);
  c->row_buffer = nullptr;
  c->point_buffer = nullptr;
  c->mux_row = nullptr;
  c->mux_row_capacity = 0;
  c->stack = nullptr;
}

KtStatus kv_id_contx_delete(void *record) {
  auto *c = static_cast<KvIdContext *>(record);
  if (!c) return KI_STATUS_OK;
  if (c->shared) kv_id_thread_end(c);
  free_buffers(c);
  KiDeallocate(c);
  return KI_STATUS_OK;
}

KtStatus kv_id_contx_update(void *) { return KI_STATUS_OK; }

void kv_id_term_vars() {
  if (!g_main) return;
  KiDeallocate(g_main->title);
  free_buffers(g_main);
  if (KvIdShared *s = g_main->shared) {
    if (s->text_lock) KiThreadLockDestroy(s->text_lock);
    s->~KvIdShared();
    KiDeallocate(s);
  }
  KiDeallocate(g_main);
  g_main = nullptr;
  KiContextUnregister(KI_MODULE_DRIVER);
}

KtStatus kv_id_init_vars() {
  g_main = static_cast<KvIdContext *>(KiAllocate(sizeof(KvIdContext)));
  if (!g_main) return KI_STATUS_NO_MEMORY;
  std::memset(g_main, 0, sizeof *g_main);
  void *shared = KiAllocate(sizeof(KvIdShared));
  if (!shared) return KI_STATUS_NO_MEMORY;
  g_main->shared = new (shared) KvIdShared;
  KtStatus status = KiContextRegister(KI_MODULE_DRIVER, g_main, kv_id_contx_copy, kv_id_contx_delete, kv_id_contx_update);
  g_main->enable_32bpp = 1;
  g_main->text_push = KI_TRUE;
  g_main->image_byte_limit = KI_DRIVER_IMAGE_BYTE_LIMIT_DEFAULT;
  g_main->clear = KI_TRUE;
  g_main->read_gamma = 1.0f;
  g_main->image_read = kv_id_image_read;
  g_main->stack = static_cast<KtDriver *>(KiAllocate(kStackStart * sizeof(KtDriver)));
  if (!g_main->stack) status |= KI_STATUS_NO_MEMORY;
  g_main->capacity = g_main->stack ? kStackStart : 0;
  g_main->shared->text_lock = KiThreadLockCreate();
  if (!g_main->shared->text_lock) status |= KI_STATUS_NO_MEMORY;
  return status;
}

KtStatus driver_terminate() noexcept;

KtStatus driver_initialise() noexcept {
  if (g_main) return KI_STATUS_OK;
  KtStatus status = kv_id_init_vars();
  if (KI_FAILED(status)) {
    kv_id_term_vars();
    return status;
  }
  status |= kv_id_init_driver(g_main);
  status |= kv_id_init_kidrvnul(g_main);
  status |= kv_id_init_kidrvimg(g_main);
  status |= kv_id_init_vozoziro(g_main);
  status |= kv_id_init_image_codec(g_main);
  if (KI_FAILED(status)) driver_terminate();  // nothing stops a module whose start failed
  return status;
}

KtStatus driver_terminate() noexcept {
  if (!g_main) return KI_STATUS_OK;
  KvIdContext *c = g_main;
  {
    std::lock_guard<std::mutex> hold(c->shared->lock);
    c->shared->shutting_down = 1;
  }
  KtStatus status = kv_id_term_image_codec(c);
  status |= kv_id_term_vozoziro(c);
  status |= kv_id_term_kidrvimg(c);
  status |= kv_id_term_kidrvnul(c);
  kv_id_pop_driver(c);
  kv_id_term_images(c);
  kv_id_term_driver(c);
  kv_id_term_vars();
  return status;
}

// ---- module controls ----
// The module keeps a few controls itself (the rows below); the other
// driver controls go to the current driver, and any other id is reported
// and answered with success.

void report_control(KvIdContext *c, KtInt32 number, KtNat32 control) noexcept {
  char name[48];
  const KvIdDriverControl *row = kv_id_driver_control(control);
  if (row && control <= KI_CONTROL_DRIVER_SCALE)  // the later ones print as numbers
    std::snprintf(name, sizeof name, "KI_CONTROL_DRIVER_%s", row->name);
  else
    std::snprintf(name, sizeof name, "%#x", static_cast<unsigned>(control));
  const KtDriver named = control == KI_CONTROL_DRIVER_IMAGE ? c->shared->image_driver : &c->copy;
  KiDiagnosticBegin(KI_STATUS_WARNING, number, KI_MODULE_DRIVER);
  KiDiagnosticString(name);
  KiDiagnosticString(named && named->name ? named->name : "");
  KiDiagnosticEnd();
}

// The display gamma stays when the new one is not above 1e-4.
KtStatus set_read_gamma(void *record, const KtData *cell) noexcept {
  auto *c = static_cast<KvIdContext *>(record);
  if (!(cell->value.f32 > 1e-4f)) report_control(c, KV_ID_DIAG_SET_FAILED, KI_CONTROL_DRIVER_READ_GAMMA);
  else c->read_gamma = cell->value.f32;
  return KI_STATUS_OK;
}

// The title belongs to the main record; the set keeps a copy.
KtStatus set_title(void *record, const KtData *cell) noexcept {
  auto *c = static_cast<KvIdContext *>(record);
  if (c->is_copy) return KI_STATUS_FAIL;
  char *copy = nullptr;
  if (cell->value.str) {
    const size_t n = std::strlen(cell->value.str) + 1;
    copy = static_cast<char *>(KiAllocate(n));
    if (!copy) return KI_STATUS_NO_MEMORY;
    std::memcpy(copy, cell->value.str, n);
  }
  KiDeallocate(c->title);
  c->title = copy;
  return KI_STATUS_OK;
}

void *context_record() noexcept { return kv_id_vars(); }

const KvControlRow kControlRows[] = {
    KV_CONTROL_RULE_SET(KI_CONTROL_DRIVER_TITLE, KI_TYPE_STRING, KvIdContext, title, set_title),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_BUFFERING, KI_TYPE_BOOLEAN, KvIdContext, buffering),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_CLEAR, KI_TYPE_BOOLEAN, KvIdContext, clear),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_MODE, KI_TYPE_BITFIELD, KvIdContext, mode),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_SET_AT_ORIGIN, KI_TYPE_BOOLEAN, KvIdContext, set_at_origin),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_DEFER_DECODE, KI_TYPE_BOOLEAN, KvIdContext, defer_decode),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_KEEP_COMPRESSED, KI_TYPE_BOOLEAN, KvIdContext, keep_compressed),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_SUB_IMAGE, KI_TYPE_BOOLEAN, KvIdContext, sub_image),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_READ_GAMMA_MODE, KI_TYPE_ENUM, KvIdContext, gamma_mode),
    KV_CONTROL_RULE_SET(KI_CONTROL_DRIVER_READ_GAMMA, KI_TYPE_FLOAT, KvIdContext, read_gamma, set_read_gamma),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_GAMMA_OUTPUT, KI_TYPE_BOOLEAN, KvIdContext, gamma_output),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_SCAN_GAMMA, KI_TYPE_BOOLEAN, KvIdContext, scan_gamma),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_TEXT_PUSH, KI_TYPE_BOOLEAN, KvIdContext, text_push),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_IMAGE_BYTE_LIMIT, KI_TYPE_NAT32, KvIdContext, image_byte_limit),
};

const KvControlTable kControls = {
    .rows = kControlRows,
    .record = context_record,
    .unknown = KI_STATUS_FAIL,
    .read_only = KI_STATUS_FAIL,
};

KtStatus module_control(bool set, KtNat32 control, KtData *cell) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || !cell) return KI_STATUS_FAIL;
  if (kv_control_find(kControls, control))
    return set ? kv_control_set_answer(kControls, control, cell) : kv_control_get_answer(kControls, control, cell);
  if (kv_id_driver_control(control)) return kv_id_forward_control(c, set, control, cell);
  report_control(c, set ? KV_ID_DIAG_SET_FAILED : KV_ID_DIAG_GET_FAILED, control);
  return KI_STATUS_OK;
}

KtStatus control_set(KtNat32 control, KtData *cell) noexcept { return module_control(true, control, cell); }
KtStatus control_get(KtNat32 control, KtData *cell) noexcept { return module_control(false, control, cell); }

// ---- call-backs and bytecode bindings ----

// The public functions' table (driver_bindings.cpp) as call-back answers.
KvCallBackTable call_back_table() noexcept {
  size_t n = 0;
  const KvFunctionRow *rows = kv_id_functions(&n);
  return KvCallBackTable{.functions = std::span<const KvFunctionRow>(rows, n)};
}

// An operation id reads or replaces the current driver's operation; the
// function ids answer the public calls.
KtStatus call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  KtFunc f = nullptr;
  if (c && callback == KI_DRIVER_OP_IMAGE_READ) {  // the image reader others go through
    if (mode == KI_CALL_BACK_GET) {
      *cell = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(c->image_read));
      return KI_STATUS_OK;
    }
    if (mode == KI_CALL_BACK_SET) {
      c->image_read = cell->value.ptr ? reinterpret_cast<KtImage *(*)(const char *)>(cell->value.ptr) : kv_id_image_read;
      return KI_STATUS_OK;
    }
  }
  if (c && kv_id_get_operation(&c->copy, callback, &f)) {
    if (mode == KI_CALL_BACK_GET) {
      *cell = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(f));
      return KI_STATUS_OK;
    }
    if (mode == KI_CALL_BACK_SET) {
      auto function = reinterpret_cast<KtFunc>(cell->value.ptr);
      kv_id_set_operation(&c->copy, callback, function);
      if (callback == KI_DRIVER_OP_IMAGE_BEGIN && function != reinterpret_cast<KtFunc>(&kv_id_image_begin))
        c->copy.image_begun = 0;
      KiSystemUpdate();
      return KI_STATUS_OK;
    }
  }
  return kv_call_back_answer_strict(call_back_table(), mode, callback, cell);
}

KtStatus kv_id_update_vars() noexcept { return KI_STATUS_OK; }

// The bindings are registered once for all threads.
KtStatus driver_update() noexcept {
  KvIdShared *s = kv_id_shared();
  size_t n = 0;
  const KvFunctionRow *rows = kv_id_functions(&n);
  return kv_id_update_vars() |
         (s ? kv_functions_register_once(s->bindings_registered, std::span<const KvFunctionRow>(rows, n))
            : KI_STATUS_OK);
}

const char *process_name(KtNat32 process) noexcept { return process == 1 ? "Read Image" : nullptr; }

const KtModuleDescriptor kDriverModule = {
    .id = KI_MODULE_DRIVER, .name = "kidriver", .build_time = kBuildTime,
    .control_set = control_set, .control_get = control_get,
    .initialise = driver_initialise, .terminate = driver_terminate, .update = driver_update,
    .call_back = call_back, .process_name = process_name,
};

}  // namespace

KvIdContext *kv_id_vars() noexcept {
  if (!g_main) return nullptr;
  auto *c = static_cast<KvIdContext *>(KiContext(KI_MODULE_DRIVER));
  return c ? c : g_main;
}

KvIdShared *kv_id_shared() noexcept { return g_main ? g_main->shared : nullptr; }

void kv_id_report(KtStatus status, KtInt32 number) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_DRIVER);
  KiDiagnosticEnd();
}

KtStatus KiEntryDriver(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kDriverModule, query, answer);
}
