/*
** The post-process list and its run: setting the calling thread's list
** after testing every node, the run of execute ids 0x440001 and 0x440002
** over the current screen buffer, and the binding of "Bi"/"Bo" for the
** shader whose turn it is.
**
** A run walks the ring from the node after the handle, so the handle's
** node runs last; it stops at the first shader that leaves a status. Only
** the outermost run on a thread clears the global status word and names
** no running shader at its end: a nested run (a shader that runs a list
** itself) keeps an earlier interrupt or failure and its caller's shader.
** Separate output ("Bo" a copy of "Bi") is made on the running thread and
** written back at the shader's end; the main thread keeps that buffer as
** its spare until the list changes, so the next separate output of the
** list is copied into planes it already has (no allocation, no page
** faults) and is the same copy. The variable filter always works into a
** separate output, since its workers would read rows others have written;
** the fixed filter always works in place ("Bo" is "Bi"), since its row cache
** holds every row a window reads before that row is written.
*/
#include <atomic>
#include <cstring>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shaderdb_ids.h"
#include "render/postprocess/postprocess_private.h"
#include "system/kit/cells.h"

KtStatus kv_sp_exec_init_shader_globals(KtScreenBuffer buffer, KtPostprocessContext *c) noexcept;
KtStatus kv_sp_exec_term_shader_globals(KtPostprocessContext *c) noexcept;
KtStatus kv_sp_exec_postprocess(KtNat32 id) noexcept;

namespace {

// The shader's class and name; false when it cannot be described.
bool describe(KtShader shader, KtNat32 *cls, const char **name) noexcept {
  KtNat32 count = 0;
  const char *const *args = nullptr;
  *cls = 0;
  *name = nullptr;
  return shader && KiShaderEnquire(shader, cls, name, &count, &args) == KI_STATUS_OK;
}

KtNat32 mode_of(KtShader shader) noexcept {
  auto *d = static_cast<KtShaderData *>(KiShaderGetData(shader));
  return d ? static_cast<KtNat32>(KvShaderDataGetMode(d)) : 0;
}

// Method 2 writes a separate output and method 1 works in place, whatever
// their mode says (the same picture either way).
KtNat32 output_kind_of(KtNat32 mode) noexcept {
  const KtNat32 method = mode & KI_POSTPROCESS_METHOD_MASK;
  if (method == KI_POSTPROCESS_METHOD_VARIABLE) return KI_POSTPROCESS_OUTPUT_SEPARATE;
  if (method == KI_POSTPROCESS_METHOD_FIXED) return 0;
  return mode & KI_POSTPROCESS_OUTPUT_MASK;
}

void report_phase(const KtPostprocessContext *c, KtNat32 kind) noexcept {
  kv_sp_progress_report(KtNat32(c->phase) << 8 | kind, kv_cell(KI_TYPE_NULL));
}

// One shader's turn (steps 1-9 of the run); the status it leaves.
KtStatus run_shader(KtPostprocessContext *c, KtScreenBuffer buffer, KtShader shader, KtNat32 slot) noexcept {
  KtNat32 cls = 0;
  const char *name = nullptr;
  c->running = shader;
  if (!describe(shader, &cls, &name)) {
    kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_NOT_DESCRIBED);
    return KI_STATUS_FAIL;
  }
  if (cls != KI_SHADER_CLASS_POSTPROCESS) {
    kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_WRONG_CLASS, name);
    return KI_STATUS_FAIL;
  }
  kv_sp_report(KI_STATUS_INFO, KV_SP_MSG_SHADER_BEGINS, name, KI_MODULE_SCREEN_BUFFER);
  KtStatus size = KI_STATUS_OK;
  const KtNat32 w = kv_sp_buffer_word(buffer, KI_CONTROL_SCREEN_BUFFER_WIDTH, &size);
  const KtNat32 h = kv_sp_buffer_word(buffer, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &size);
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (g) {
    g->Fwidth = 2 * w + 1;
    g->Fheight = 2 * h + 1;
  }
  c->bi_slot = static_cast<KtScreenBuffer *>(KiShaderFindGlobalAddress("Bi"));
  c->bo_slot = static_cast<KtScreenBuffer *>(KiShaderFindGlobalAddress("Bo"));
  KtStatus s = kv_sp_exec_init_shader_globals(buffer, c);
  if (s == KI_STATUS_OK) {
    c->width = w;
    c->height = h;
    size |= KiScreenBufferGetSubImage(buffer, c->sub_image);
    KiShaderExecuteEntry(shader, KI_SHADER_ENTRY_UNIFORMS, nullptr);
    s = size | c->exec_status;
    if (s == KI_STATUS_OK) {
      const KtStatus again = describe(shader, &cls, &name) ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_FAIL);
      kv_sp_progress_report(KI_PROGRESS_POSTPROCESS_SHADER_BEGIN, kv_cell_string(name ? name : ""));
      KtData record[4]{};
      KtStatus method = KI_STATUS_OK;
      switch (mode_of(shader) & KI_POSTPROCESS_METHOD_MASK) {
        case KI_POSTPROCESS_METHOD_FIXED: method = kv_sp_fixed_filter(c, shader, slot, record); break;
        case KI_POSTPROCESS_METHOD_VARIABLE: method = kv_sp_mt_exec(kv_sp_variable_filter, shader, slot, record); break;
        case KI_POSTPROCESS_METHOD_WHOLE: method = KiShaderExecuteEntry(shader, slot, record); break;
        default: method = KI_STATUS_BAD_ARGUMENT; break;
      }
      s = method | again;
      kv_sp_progress_report(KI_PROGRESS_POSTPROCESS_SHADER_END, kv_cell(KI_TYPE_NULL));
    }
  }
  s |= c->exec_status | kv_sp_global_status(c);
  s |= kv_sp_exec_term_shader_globals(c);
  return s;
}

}  // namespace

KtStatus KiPostprocessListSet(KtShaderRef list) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  for (KtShaderRef n = list ? list->next : nullptr; n; n = n == list ? nullptr : n->next) {
    KtNat32 cls = 0;
    const char *name = nullptr;
    if (!n->shader) return kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_BAD_ELEMENT, "KI_NULL_SHADER");
    if (!describe(n->shader, &cls, &name)) return kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_NOT_DESCRIBED);
    if (cls != KI_SHADER_CLASS_POSTPROCESS) return kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_BAD_ELEMENT, name);
  }
  // The same list set again (as a caller does before every frame) keeps
  // the spare planes; they fit any list of the buffer's size.
  if (list && list == c->list) return KI_STATUS_OK;
  c->list = list;
  if (c->spare_bo) KiScreenBufferDestroy(c->spare_bo);
  c->spare_bo = nullptr;
  kv_sp_work_release(c);
  return KI_STATUS_OK;
}

void *kv_sp_work_take(size_t size) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  void *block = nullptr;
  if (c && c->spare_work && c->spare_work_size >= size) {
    block = c->spare_work;
    c->spare_work = nullptr, c->spare_work_size = 0;
  } else {
    block = KiAllocate(size ? size : 1);
  }
  if (block) std::memset(block, 0, size);
  return block;
}

void kv_sp_work_give(void *block, size_t size) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!block) return;
  if (!c || c->copy || c->spare_work_size > size) return KiDeallocate(block);
  kv_sp_work_release(c);
  c->spare_work = block, c->spare_work_size = size;
}

void kv_sp_work_release(KtPostprocessContext *c) noexcept {
  KiDeallocate(c->spare_work);
  c->spare_work = nullptr, c->spare_work_size = 0;
}

KtShaderRef KiPostprocessListGet(void) noexcept {
  const KtPostprocessContext *c = kv_sp_context();
  return c ? c->list : nullptr;
}

KtStatus kv_sp_exec_init_shader_globals(KtScreenBuffer buffer, KtPostprocessContext *c) noexcept {
  if (!c->bi_slot || !c->bo_slot) return KI_STATUS_BAD_ARGUMENT;  // a thread without shading globals
  *c->bi_slot = buffer;
  c->output_kind = output_kind_of(mode_of(c->running));
  if (c->output_kind != KI_POSTPROCESS_OUTPUT_SEPARATE) {
    *c->bo_slot = buffer;
    return KI_STATUS_OK;
  }
  if (c->copy && KiThreadIsChild()) {
    // A worker writes the main thread's output through a view of its own,
    // so the sub-images it sets are nobody else's.
    KtScreenBuffer shared_bo = c->shared && c->shared->main ? c->shared->main->own_bo : nullptr;
    if (!shared_bo) return KI_STATUS_BAD_ARGUMENT;
    c->own_bo = KvScreenBufferViewCreate(shared_bo);
    if (!c->own_bo) return KI_STATUS_NO_MEMORY;
    c->own_bo_view = 1;
    *c->bo_slot = c->own_bo;
    return KI_STATUS_OK;
  }
  KtScreenBuffer out = c->spare_bo;
  c->spare_bo = nullptr;
  if (out && KI_FAILED(KiScreenBufferCopyContents(out, buffer))) KiScreenBufferDestroy(out), out = nullptr;
  if (!out) out = KiScreenBufferCopy(buffer);
  if (!out) return KI_STATUS_NO_MEMORY;
  c->own_bo = out;
  c->own_bo_view = 0;
  *c->bo_slot = out;
  return KI_STATUS_OK;
}

KtStatus kv_sp_exec_term_shader_globals(KtPostprocessContext *c) noexcept {
  if (c->output_kind != KI_POSTPROCESS_OUTPUT_SEPARATE || !c->own_bo) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  if (c->own_bo_view) {
    s |= KvScreenBufferViewDestroy(c->own_bo);
  } else {
    s |= KiScreenBufferCopyContents(*c->bi_slot, c->own_bo);
    if (c->spare_bo || c->copy) s |= KiScreenBufferDestroy(c->own_bo);
    else c->spare_bo = c->own_bo;
  }
  c->own_bo = nullptr;
  if (c->bo_slot) *c->bo_slot = c->bi_slot ? *c->bi_slot : nullptr;
  return s;
}

KtStatus kv_sp_exec_postprocess(KtNat32 id) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  const bool outermost = c->depth == 0;
  if (outermost && c->global_status) std::atomic_ref<KtStatus>(*c->global_status).store(0);
  if (!c->list) return kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_NO_LIST);
  KtScreenBuffer buffer = KiScreenBufferGet();
  if (!buffer) return kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_NO_BUFFER);
  const bool full = id == KI_EXECUTE_POSTPROCESS_FULL;
  const KtInt32 saved_phase = c->phase;
  const KtShader saved_running = c->running;
  const KtNat32 saved_kind = c->output_kind;
  const KtNat32 slot = full ? KI_SHADER_ENTRY_FULL : KI_SHADER_ENTRY_PREVIEW;
  c->phase = full ? KI_POSTPROCESS_PHASE_FULL : KI_POSTPROCESS_PHASE_PREVIEW;
  report_phase(c, KI_PROGRESS_POSTPROCESS_BEGIN);
  c->exec_status = KI_STATUS_OK;
  KtBoolean old_batch = 0;
  kv_sp_switch_batch_mode(c->batch_mode, &old_batch);
  KtStatus status = KI_STATUS_OK;
  // A nested run works on the globals of its caller's shader: they come back.
  KtScreenBuffer *const bi_slot = c->bi_slot, *const bo_slot = c->bo_slot;
  const KtScreenBuffer saved_bi = bi_slot ? *bi_slot : nullptr, saved_bo = bo_slot ? *bo_slot : nullptr;
  const KtScreenBuffer saved_own = c->own_bo;
  const KtBoolean saved_view = c->own_bo_view;
  c->own_bo = nullptr;
  kv_sp_report(KI_STATUS_INFO, KV_SP_MSG_RUN_BEGINS, nullptr, KI_MODULE_SCREEN_BUFFER);
  ++c->depth;
  const KtShaderRef list = c->list;
  for (KtShaderRef n = list->next;; n = n->next) {
    status = run_shader(c, buffer, n->shader, slot);
    if (status != KI_STATUS_OK || n == c->list || n == list) break;
  }
  --c->depth;
  c->running = outermost ? nullptr : saved_running;
  c->output_kind = saved_kind;
  c->own_bo = saved_own;
  c->own_bo_view = saved_view;
  c->bi_slot = bi_slot;
  c->bo_slot = bo_slot;
  if (!outermost && bi_slot && bo_slot) {
    *bi_slot = saved_bi;
    *bo_slot = saved_bo;
  }
  kv_sp_report(KI_STATUS_INFO, status ? KV_SP_MSG_RUN_FAILED : KV_SP_MSG_RUN_ENDS, nullptr, KI_MODULE_SCREEN_BUFFER);
  KtBoolean ignored = 0;
  kv_sp_switch_batch_mode(old_batch, &ignored);
  // A nested run leaves the display to the outermost one.
  if (outermost) status |= KiScreenBufferDisplay(buffer);
  report_phase(c, KI_PROGRESS_POSTPROCESS_END);
  if (!outermost) c->phase = saved_phase;
  return status;
}
