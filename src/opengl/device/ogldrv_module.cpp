/*
** The OpenGL device layer's least layer (module 116, "kiogldrv"): the three
** settable call-backs through which an application tells the renderer's
** users that input is waiting and asks for, or answers, a timer event
** that leads to a redraw. Each is null until an application sets it. One
** process-wide record, made at initialise and freed at terminate.
*/
#include <new>

#include "ki/memory.h"
#include "ki/opengl.h"
#include "ki/status.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

struct KvGLDeviceModule {
  KtInt32 (*interaction_pending)(void *window) noexcept = nullptr;
  KtStatus (*send_timer_event)(void *window, KtNat32) noexcept = nullptr;
  KtStatus (*on_timer_event)(void *window, KtNat32) noexcept = nullptr;
};

KvGLDeviceModule *g_device = nullptr;

void *device_record() noexcept { return g_device; }

KtStatus device_initialise() noexcept {
  if (g_device) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KvGLDeviceModule));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_device = new (block) KvGLDeviceModule{};
  return KI_STATUS_OK;
}

KtStatus device_terminate() noexcept {
  if (!g_device) return KI_STATUS_OK;
  KiDeallocate(g_device);
  g_device = nullptr;
  return KI_STATUS_OK;
}

const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_GL_DEVICE_INTERACTION_PENDING, KvGLDeviceModule, interaction_pending),
    KV_SLOT(KI_CALL_BACK_GL_DEVICE_SEND_TIMER_EVENT, KvGLDeviceModule, send_timer_event),
    KV_SLOT(KI_CALL_BACK_GL_DEVICE_ON_TIMER_EVENT, KvGLDeviceModule, on_timer_event),
};
const KvCallBackTable kCallBacks = {.slots = kSlots, .record = device_record};

const KtModuleDescriptor kDeviceModule = {
    .id = KI_MODULE_INTERACTIVE, .name = "kiogldrv", .version = KV_SS_VERSION_8_3_8_1,
    .initialise = device_initialise, .terminate = device_terminate, .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

extern "C" KtStatus KiEntryOGLDrv(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kDeviceModule, query, answer);
}
