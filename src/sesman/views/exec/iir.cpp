/*
** The incremental renderer's variant of the main render: the view keeps a
** per-pixel layer cache (an IIR object of module 114) and re-shades only
** what changed. One cache is current in the process: a view that finds
** another view's cache current destroys it and clears that owner's slot,
** so the owner is recorded (and forgotten when its view goes). A render
** that fails on a fresh cache discards it, so the next starts anew.
**
** The module is reached only through its call-backs. Runs on the updating
** thread; the owner lives in the execution framework's record.
*/
#include "ki/notify.h"
#include "ki/control.h"
#include "ki/entity_variables.h"
#include "ki/incremental_ids.h"
#include "ki/shader.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update/update_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kViewOrGeometryChanged = 0x60000u;
constexpr KtNat32 kTempImage = 0x4000u;  // view_int_flags: the update renders into a temporary image
constexpr KtNat32 kMemoryNote = 504;     // asks the application about the cache's memory limit
// The session's material entity being edited, and a material entity's
// engine material: what the IIR's edited-material control (0x720007) takes.
constexpr KtNat32 kSessionEditedMaterial = 0xC08803u, kEngineMaterial = 0x300001u;
constexpr const char *kFailed = "Session view update failed: \"%s\"\n";
constexpr const char *kLimitArgument = "IIR memory limit";

using Create = void *(*)() noexcept;
using Destroy = KtStatus (*)(void *) noexcept;
using Set = KtStatus (*)(void *) noexcept;
using Get = void *(*)() noexcept;

// Runs the common step with the memory-limit question installed and the method's limit argument kept.
KtStatus render(KtSessionViewData *v, KtNat32 flags) noexcept {
  KtShader shader = v->update_method ? static_cast<KtShader>(v->update_method->shader) : nullptr;
  KtData limit{};
  const bool saved = shader && KiShaderGetArg(shader, kLimitArgument, &limit) == KI_STATUS_OK;
  sn_sview_set_memory_limit(v);
  void *const hook = KiCallBackGet(KI_CALL_BACK_INCREMENTAL_MEMORY_LIMIT);
  const bool hooked = KiCallBackSet(KI_CALL_BACK_INCREMENTAL_MEMORY_LIMIT,
                                    reinterpret_cast<void *>(&sn_sview_iir_memory_limit)) == KI_STATUS_OK;
  const KtStatus s = sn_sview_execute(v, 0, flags);
  if (hooked) KiCallBackSet(KI_CALL_BACK_INCREMENTAL_MEMORY_LIMIT, hook);
  if (saved) KiShaderSetArg(shader, kLimitArgument, &limit);
  return s;
}

}  // namespace

KtStatus sn_sview_iir_memory_limit(void *, KtNat32 *limit, KtNat32 *decision) noexcept {
  KvSnViewUpdate *u = kv_sn_view_update_current();
  KtSessionViewData *v = u ? u->view : nullptr;
  if (!v || !limit || !decision) return KI_STATUS_BAD_ARGUMENT;
  KtData reply{};
  const KtRenderMethod *m = v->update_method;
  const KtNat32 answer = sn_sview_notify(v->entity, KI_NOTIFY_EVENT, kMemoryNote, &reply, v->entity,
                                         m ? m->execute : 0u, reinterpret_cast<void *>(v->iir), *limit,
                                         m ? m->shader : nullptr);
  if (answer == 6 || answer == 4) {
    *decision = answer == 6 ? 2 : 3;
    if (auto set = KvCallBackAs<Set>(KI_CALL_BACK_INCREMENTAL_SET)) set(nullptr);
    v->iir = 0;
    return KI_STATUS_OK;
  }
  *decision = 1;
  if (answer == 1) {
    if (reply.type != KI_TYPE_NULL) *limit = reply.value.n32;
  } else {
    *limit = 0;
  }
  return KI_STATUS_OK;
}

KtStatus kv_sn_session_view_execute_iir(KtNat32, KtSessionViewData *v) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  const auto create = KvCallBackAs<Create>(KI_CALL_BACK_INCREMENTAL_CREATE);
  const auto destroy = KvCallBackAs<Destroy>(KI_CALL_BACK_INCREMENTAL_DESTROY);
  const auto set = KvCallBackAs<Set>(KI_CALL_BACK_INCREMENTAL_SET);
  const auto get = KvCallBackAs<Get>(KI_CALL_BACK_INCREMENTAL_GET);
  if (!create || !destroy || !set || !get) {
    v->iir = 0;
    sn_sview_output(v->session, kFailed, "IIR not available");
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtSessionViewData **owner = kv_sn_exefw_iir_owner();
  if (void *current = get(); current && current != reinterpret_cast<void *>(v->iir)) {
    v->iir = 0;
    if (owner && *owner) (*owner)->iir = 0;
    destroy(current);
  }
  KtData edited{}, value{};
  if (v->session && kv_sn_entity_get_variable(v->session, kSessionEditedMaterial, &edited) == KI_STATUS_OK &&
      edited.value.ptr &&
      kv_sn_entity_get_variable(static_cast<KtEntity>(edited.value.ptr), kEngineMaterial, &value) == KI_STATUS_OK)
    KiControlSet(KI_CONTROL_INCREMENTAL_LAYERS, &value);
  if (v->iir) {
    if (const KtStatus s = set(reinterpret_cast<void *>(v->iir)); KI_FAILED(s)) return s;
    KtData mode = kv_cell_nat32((v->view_int_flags & kTempImage) && v->output_driver ? 1u : 3u);
    KiControlSet(KI_CONTROL_INCREMENTAL_OUTPUT, &mode);
    const KtStatus s = render(v, KV_SN_EXEC_BACKING_STORE);
    kv_sn_sview_backing_store_valid(v);
    return s;
  }
  sn_sview_output(v->session, "Create IIR cache\n");
  void *object = create();
  if (!object) {
    sn_sview_output(v->session, kFailed, "Initialise IIR cache");
    return KI_STATUS_NO_MEMORY;
  }
  if (owner) *owner = v;
  v->iir = reinterpret_cast<uintptr_t>(object);
  set(object);
  const KtNat32 changed = v->view_int_flags & kViewOrGeometryChanged ? KV_SN_EXEC_CLEAR : 0;
  const KtStatus s = render(v, KV_SN_EXEC_BACKING_STORE | KV_SN_EXEC_TRACK_ROWS | changed);
  if (s != KI_STATUS_OK) {
    destroy(object);
    v->iir = 0;
    set(nullptr);
  }
  return s;
}

void kv_sn_session_view_release_iir(KtSessionViewData *v) noexcept {
  if (!v || !v->iir) return;
  void *object = reinterpret_cast<void *>(v->iir);
  v->iir = 0;
  if (KtSessionViewData **owner = kv_sn_exefw_iir_owner(); owner && *owner == v) *owner = nullptr;
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  const KvSnIIRCalls *c = m ? &m->calls.iir : nullptr;
  if (!c || !c->destroy) return;
  if (c->get && c->set && c->get() == object) c->set(nullptr);
  c->destroy(object);
}
