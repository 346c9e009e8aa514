/*
** The interfaces module (140, "kiitface"): its entry, its state record,
** its call-back table and its bytecode bindings.
**
** Initialise makes the state, declares the primitive property of attached
** interfaces, creates the classes "postprocess" and "realtime libs" and
** registers the built-in shaders; it runs after the shader database's,
** which creates the "interface" class. It also hands the progressive
** passes, below this library, the global-status getter they read.
** Terminate takes the getter back and frees the state. The update binds
** the module's functions to bytecode once the machine is up.
*/
#include <new>
#include <span>

#include "ki/builtin_shaders.h"
#include "ki/interfaces.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "render/irradiance/module/render_style_active.h"
#include "render/progressive/module/interface_status.h"
#include "shaders/interfaces/interfaces_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

#define KV_IF_BANNER "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"
constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DC10u;

KvIfState *g_state = nullptr;

// The bound functions in binding order: the module's own six, then the
// global-status setter and the active-style query. The rows with ids are
// the call-backs.
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(0, KiEntryInterfaces),
    KV_FUNCTION(KI_CALL_BACK_INTERFACES_RENDER_STYLE_EXECUTE, KiRenderStyleExecute),
    KV_FUNCTION(KI_CALL_BACK_INTERFACES_PRIMITIVE_SET, KiPrimitiveSetInterface),
    KV_FUNCTION(KI_CALL_BACK_INTERFACES_PRIMITIVE_GET, KiPrimitiveGetInterface),
    KV_FUNCTION(KI_CALL_BACK_INTERFACES_GET_CLASS, KiInterfaceGetClass),
    KV_FUNCTION(KI_CALL_BACK_INTERFACES_CREATE, KiInterfaceCreate),
    KV_FUNCTION(KI_CALL_BACK_INTERFACES_SET_GLOBAL_STATUS, KvInterfaceSetGlobalStatus),
    KV_FUNCTION(KI_CALL_BACK_INTERFACES_ACTIVE_STYLE, KvRenderStyleGetActive),
};
constexpr size_t kOwnBindings = 6;

// Get only; any other id, and a set, answer a null cell and a bad argument.
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
};

KtStatus kv_if_register_vm_stubs(KtNat32 &bound) noexcept {
  return kv_functions_register_once(bound, std::span(kFunctions).first(kOwnBindings));
}

// The stubs-bound flag is set only once every binding succeeded.
KtStatus kv_if_register_all_vm_stubs(KvIfState *s) noexcept {
  if (s->stubs_bound) return KI_STATUS_OK;
  KtNat32 own = 0, rest = 0;
  KtStatus status = kv_if_register_vm_stubs(own);
  status |= kv_functions_register_once(rest, std::span(kFunctions).subspan(kOwnBindings));
  s->stubs_bound = own && rest;
  return status;
}

KtStatus if_initialise() noexcept {
  if (g_state) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KvIfState));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_state = new (block) KvIfState;
  KtStatus status = kv_if_declare_property(g_state);
  status |= KiShaderClassCreate(KI_SHADER_CLASS_POSTPROCESS, "postprocess");
  status |= KiShaderClassCreate(KI_SHADER_CLASS_REALTIME_LIBS, "realtime libs");
  if (KI_FAILED(status)) {  // nothing stops a module whose start failed
    g_state->~KvIfState();
    KiDeallocate(g_state);
    g_state = nullptr;
    return status;
  }
  KiInitialiseShaders();  // a shader that failed is only absent: the status is not looked at
  kv_px_interface_status().fill(&KvInterfaceGetGlobalStatus);
  kv_ic_render_style_active().fill(&KvRenderStyleIsActive);
  return status;
}

KtStatus if_terminate() noexcept {
  if (!g_state) return KI_STATUS_OK;
  kv_px_interface_status().empty(&KvInterfaceGetGlobalStatus);
  kv_ic_render_style_active().empty(&KvRenderStyleIsActive);
  g_state->~KvIfState();
  KiDeallocate(g_state);
  g_state = nullptr;
  return KI_STATUS_OK;
}

KtStatus if_update() noexcept { return g_state ? kv_if_register_all_vm_stubs(g_state) : KI_STATUS_OK; }

const KtModuleDescriptor kInterfaces = {
    .id = KI_MODULE_INTERFACES, .name = "kiitface", .banner = KV_IF_BANNER, .version = kVersion,
    .build_time = kBuildTime, .initialise = if_initialise, .terminate = if_terminate, .update = if_update,
    .call_back = kv_call_back_strict_from<kCallBacks>,
};

}  // namespace

KvIfState *kv_if_state() noexcept { return g_state; }

extern "C" KtStatus KiEntryInterfaces(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kInterfaces, query, answer);
}
