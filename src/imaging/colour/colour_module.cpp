/*
** The colour utilities module (81, "kicolour"): its entry, the per-thread
** context, the control that installs a colour-space interface shader, the
** function table (call-backs and bytecode bindings from one list) and the
** module's warnings.
**
** Initialise registers the context (the built-in list has registered the
** "colour space" prototype); the first update creates the module's own
** "colour space" instance, whose space becomes the working one, and
** terminate destroys it. A control set changes only the calling thread's
** context; render threads copy the context when they start. No locks.
**
** The shaders are the shader database's and the interfaces module's, whose
** libraries stand above this one: reached by their call-back numbers.
*/
#include <cstring>

#include "imaging/colour/colour_private.h"
#include "ki/control.h"
#include "ki/context.h"
#include "ki/diagnostics.h"
#include "ki/interfaces_calls.h"
#include "ki/memory.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50ab82e1u;
constexpr const char *kInterfaceData = "interface data";

KvClContext *kv_cl_vars_static = nullptr;  // the main thread's record, between initialise and terminate

KtStatus context_copy(void *source, void **slot) noexcept {
  auto *c = static_cast<KvClContext *>(KiAllocate(sizeof(KvClContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memcpy(c, source, sizeof *c);
  *slot = c;
  return KI_STATUS_OK;
}

KtStatus context_delete(void *context) noexcept {
  if (context) KiDeallocate(context);
  return KI_STATUS_OK;
}

KtStatus context_update(void *) noexcept { return KI_STATUS_OK; }

KtStatus colour_initialise() noexcept {
  if (kv_cl_vars_static) return KI_STATUS_OK;
  auto *c = static_cast<KvClContext *>(KiAllocate(sizeof(KvClContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  *c = KvClContext{};
  if (KtStatus s = KiContextRegister(KI_MODULE_COLOUR, c, context_copy, context_delete, context_update)) {
    KiDeallocate(c);
    return s;
  }
  kv_cl_vars_static = c;
  return KI_STATUS_OK;
}

// The shader database's calls, by their call-back numbers: the colour
// utilities stand below it and spell the types the numbers stand for.
using ShaderGetArg = KtStatus (*)(KtShader, const char *, KtData *) noexcept;
using ShaderDestroy = KtStatus (*)(KtShader) noexcept;
using ShaderHasCapability = KtStatus (*)(KtShader, KtNat32, KtBoolean *) noexcept;

// The space held by a shader's "interface data", or null.
KtStatus space_of(KtShader shader, ColourSpace **space) noexcept {
  KtData cell{};
  *space = nullptr;
  auto get_arg = KvCallBackAs<ShaderGetArg>(KI_CALL_BACK_SHADERDB_GET_ARG);
  if (!get_arg) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (KtStatus s = get_arg(shader, kInterfaceData, &cell)) return s;
  *space = static_cast<ColourSpace *>(cell.value.ptr);
  return KI_STATUS_OK;
}

const KvFunctionRow kFunctions[] = {
    // in the bytecode machine's registration order
    KV_FUNCTION(KI_CALL_BACK_COLOUR_RGB_NAT8_TO_RGBE, KiColourRGBNat8ToRGBEInt32),
    KV_FUNCTION(KI_CALL_BACK_COLOUR_RGBE_TO_RGB_NAT8, KiColourRGBEInt32ToRGBNat8),
    KV_FUNCTION(KI_CALL_BACK_COLOUR_RGBE_TO_RGB_FLOAT, KiColourRGBEInt32ToRGBFloat),
    KV_FUNCTION(KI_CALL_BACK_COLOUR_RGB_FLOAT_TO_RGBE, KiColourRGBFloatToRGBEInt32),
    KV_FUNCTION(KI_CALL_BACK_COLOUR_HSV_TO_RGB, KiColourHSVToRGBFloat),
    KV_FUNCTION(KI_CALL_BACK_COLOUR_RGB_TO_HSV, KiColourRGBFloatToHSV),
    KV_FUNCTION(KI_CALL_BACK_COLOUR_HLS_TO_RGB, KiColourHLSToRGBFloat),
    KV_FUNCTION(KI_CALL_BACK_COLOUR_RGB_TO_HLS, KiColourRGBFloatToHLS),
    KV_FUNCTION_NO_RESULT(KI_CALL_BACK_COLOUR_RGB_TO_XYZ, KiColourRGBFloatToXYZ),
    KV_FUNCTION_NO_RESULT(KI_CALL_BACK_COLOUR_XYY_TO_XYZ, KiColourxyYToXYZ),
    KV_FUNCTION_NO_RESULT(KI_CALL_BACK_COLOUR_XYZ_TO_XYY, KiColourXYZToxyY),
    KV_FUNCTION_NO_RESULT(KI_CALL_BACK_COLOUR_XYZ_TO_RGB_CLAMP_NON_NEGATIVE, KiColourXYZToRGBFloatClampNonNegative),
    KV_FUNCTION_NO_RESULT(KI_CALL_BACK_COLOUR_XYZ_TO_RGB_CLAMP_FULL, KiColourXYZToRGBFloatClampFull),
    KV_FUNCTION_NO_RESULT(KI_CALL_BACK_COLOUR_TEMPERATURE_TO_XYZ, KiColourTemperatureToXYZ),
    KV_FUNCTION_NO_RESULT(KI_CALL_BACK_COLOUR_CLIP_NON_NEGATIVE, KiColourClipNonNegative),
    KV_FUNCTION_NO_RESULT(KI_CALL_BACK_COLOUR_CLIP, KiColourClip),
    KV_FUNCTION(0, KiEntryColourUtilities),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_COLOUR_SATURATE, KvColourSaturate),
};

const KvCallBackTable kCallBacks = {.functions = kFunctions};

// The bytecode bindings, once all of them registered (a failure retries at
// the next update).
KtStatus kv_cl_register_vm_stubs(KvClContext *c) noexcept { return kv_functions_register_once(c->registered, kFunctions); }

// Bindings first, then the default instance.
KtStatus colour_update() noexcept {
  KvClContext *c = kv_cl_context();
  if (!c) return KI_STATUS_OK;
  KtStatus status = kv_cl_register_vm_stubs(c);
  if (c->default_instance) return status;
  auto create = KvInterfaceCalls::fetch().create;
  KtShader instance = create ? create("colour space") : nullptr;
  if (!instance) return KI_STATUS_NO_MEMORY;
  c->default_instance = instance;
  ColourSpace *space = nullptr;
  if (KtStatus s = space_of(instance, &space)) return s;
  if (!space) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  c->space = space;
  return status;
}

KtStatus colour_terminate() noexcept {
  if (!kv_cl_vars_static) return KI_STATUS_OK;
  KvClContext *c = kv_cl_vars_static;
  if (c->default_instance) {
    KtShader instance = c->default_instance;
    c->default_instance = nullptr;
    c->space = nullptr;  // it goes with the instance
    auto destroy = KvCallBackAs<ShaderDestroy>(KI_CALL_BACK_SHADERDB_DESTROY);
    if (KtStatus s = destroy ? destroy(instance) : KI_STATUS_MODULE_NOT_INITIALISED) return s;
  }
  KiDeallocate(c);
  kv_cl_vars_static = nullptr;
  return KiContextUnregister(KI_MODULE_COLOUR);
}

// ---- the control ----

void *context_record() noexcept { return kv_cl_context(); }

KtStatus get_space_shader(const void *record, KtData *cell) noexcept {
  cell->value.ptr = static_cast<const KvClContext *>(record)->installed;
  return KI_STATUS_OK;
}

KtStatus set_space_shader(void *record, const KtData *cell) noexcept {
  auto *c = static_cast<KvClContext *>(record);
  if (cell->type != KI_TYPE_SHADER) return KI_STATUS_BAD_ARGUMENT;
  KtShader shader = static_cast<KtShader>(cell->value.ptr);
  KtBoolean has = 0;
  auto has_capability = KvCallBackAs<ShaderHasCapability>(KI_CALL_BACK_SHADERDB_HAS_CAPABILITY);
  if (!has_capability) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (KtStatus s = has_capability(shader, KI_COLOUR_SPACE_CAPABILITY, &has)) return s;
  if (!has) {
    kv_cl_warn(KV_CL_MSG_NOT_A_SPACE);
    return KI_STATUS_BAD_ARGUMENT;
  }
  c->installed = shader;
  ColourSpace *space = nullptr;
  if (KtStatus s = space_of(shader, &space)) return s;
  if (!space) {
    kv_cl_warn(KV_CL_MSG_NO_SPACE_DATA);
    if (c->default_instance)
      if (KtStatus s = space_of(c->default_instance, &space)) return s;
    if (!space) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  }
  c->space = space;
  return KI_STATUS_OK;
}

const KvControlRow kControls[] = {
    kv_control_host_only(KV_CONTROL_RULES(KI_CONTROL_COLOUR_SPACE, KI_TYPE_SHADER, get_space_shader, set_space_shader)),
};

const KvControlTable kControlTable = {.rows = kControls, .record = context_record};

const KtModuleDescriptor kColourModule = {
    .id = KI_MODULE_COLOUR, .name = "kicolour", .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = colour_initialise, .terminate = colour_terminate, .update = colour_update,
    .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

KvClContext *kv_cl_context() noexcept {
  return kv_cl_vars_static ? static_cast<KvClContext *>(KiContext(KI_MODULE_COLOUR)) : nullptr;
}

void kv_cl_warn(KtInt32 message) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_WARNING, message, KI_MODULE_COLOUR);
  KiDiagnosticEnd();
}

extern "C" KtStatus KiEntryColourUtilities(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kColourModule, query, answer);
}
