/*
** The shading module (5, "kishader"): its entry, the fixed lists of its
** initialise, terminate and update steps, and its one execute id.
**
** The step lists are data: a part of the module built later fills its
** row in place. Initialise and terminate run every row whatever the
** earlier rows answered and return the OR of their statuses; a failed
** initialise then terminates what it made. A row whose part is not built
** here answers 0.
*/
#include "kishader/shading_private.h"
#include "kishader/antialias/aa_context_private.h"
#include "kishader/bindings/bindings.h"
#include "kishader/lights/light_state.h"
#include "kishader/model_state/model_state_steps.h"
#include "kishader/pipeline/pipeline_private.h"
#include "kishader/pixels/pixels_private.h"
#include "kishader/shadows/shadows_private.h"
#include "kishader/tone/tone_private.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "ki/diagnostics.h"
#include "ki/shader.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/step_list.h"

// The ray-traced shadow renderer arrives with the lighting part.

namespace {

// Answers the program's queries about the shading module from one constant descriptor, which ties
// the step tables, the controls, the call-backs and the execute id together. The tables are walked
// by shared step-running templates that take them as template arguments, so adding a step means
// adding a row and no new control flow. Rows take no arguments: a step finds the calling thread's
// module context itself, or a small wrapper here fetches it and passes it on. That context is null
// before initialise, which makes the place of the vars rows, first to initialise and last to
// terminate, matter to the others.
constexpr KtNat32 kBuildTime = 0x50AB8333u;

struct Step {
  const char *name;
  // Since noexcept is part of the function type, a step that may throw does not convert to this
  // pointer and fails to compile. Failure travels in the status alone.
  KtStatus (*run)() noexcept;
};

KtStatus none() noexcept { return KI_STATUS_OK; }
// Parts with nothing to set up or release.
KtStatus kv_si_init_render_interface() noexcept { return KI_STATUS_OK; }
KtStatus kv_si_term_render_interface() noexcept { return KI_STATUS_OK; }
KtStatus kv_si_init_shader_list() noexcept { return KI_STATUS_OK; }
KtStatus kv_si_term_shader_list() noexcept { return KI_STATUS_OK; }
// The context is fetched when the row runs, not when the table is built, and is passed on
// unchecked, so it may be null if no context was made.
KtStatus init_materials() noexcept { return kv_si_init_materials(kv_si_context()); }
KtStatus term_materials() noexcept { return kv_si_term_materials(kv_si_context()); }
// The null test comes first because the step wants the address of a member inside the context.
// Later rows run even after vars has failed, so a null context can reach this point; it then
// counts as nothing to do.
KtStatus init_thread() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? kv_si_init_thread(&c->thread) : KI_STATUS_OK;
}
KtStatus term_thread() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? kv_si_term_thread(&c->thread) : KI_STATUS_OK;
}

// Initialise, in this order.
constexpr Step kInitialise[] = {
    {"vars", kv_si_init_vars},
    {"globals", kv_si_init_globals},
    {"events", kv_si_init_events},
    {"aacs", kv_si_init_aacs},
    {"string_table", kv_si_init_string_table},
    {"materials", init_materials},
    {"lights", kv_si_init_lights},
    {"render_interface", kv_si_init_render_interface},
    {"shader_list", kv_si_init_shader_list},
    {"props", kv_si_init_props},
    {"backgrounds", kv_si_init_backgrounds},
    {"foregrounds", kv_si_init_foregrounds},
    {"noise", kv_si_init_noise},
    {"shadows", kv_si_init_shadows},
    {"support_ray_trace", kv_si_init_support_ray_trace},
    {"texture_mapping", kv_si_init_texture_mapping},
    {"rendering", kv_si_init_rendering},
    {"env_mapping", kv_si_init_env_mapping},
    {"bump_mapping", kv_si_init_bump_mapping},
    {"tone", kv_si_init_tone},
    {"shade_context", kv_si_init_shade_context},
    {"sampl", kv_si_init_sampl},
    {"ligrp", kv_si_init_ligrp},
    {"thread", init_thread},
    {"reflection_classes", kv_si_init_reflection_classes},
    {"reflection_terms", kv_si_init_reflection_terms},
    {"model_state", kv_si_init_model_state},
    {"model_state_utils", kv_si_init_model_state_utils},
    {"pipeline", kv_si_init_pipeline},
    {"vertex", kv_si_init_vertex},
    {"light_sources", none},
};
// A lost or extra row stops the build. The terminate list has 32 rows, as plugin_lights appears
// only there, and it is not an exact mirror: aacs is set up fourth but released between sampl and
// shade_context, and materials comes before lights in both lists.
static_assert(std::size(kInitialise) == 31);

// Terminate, in this order; the module context goes last.
constexpr Step kTerminate[] = {
    {"light_sources", none},
    {"vertex", kv_si_term_vertex},
    {"pipeline", kv_si_term_pipeline},
    {"model_state_utils", kv_si_term_model_state_utils},
    {"model_state", kv_si_term_model_state},
    {"reflection_terms", kv_si_term_reflection_terms},
    {"reflection_classes", kv_si_term_reflection_classes},
    {"thread", term_thread},
    {"ligrp", kv_si_term_ligrp},
    {"sampl", kv_si_term_sampl},
    {"aacs", kv_si_term_aacs},
    {"shade_context", kv_si_term_shade_context},
    {"tone", kv_si_term_tone},
    {"bump_mapping", kv_si_term_bump_mapping},
    {"env_mapping", kv_si_term_env_mapping},
    {"rendering", kv_si_term_rendering},
    {"texture_mapping", kv_si_term_texture_mapping},
    {"support_ray_trace", kv_si_term_support_ray_trace},
    {"shadows", kv_si_term_shadows},
    {"noise", kv_si_term_noise},
    {"foregrounds", kv_si_term_foregrounds},
    {"backgrounds", kv_si_term_backgrounds},
    {"props", kv_si_term_props},
    {"shader_list", kv_si_term_shader_list},
    {"render_interface", kv_si_term_render_interface},
    {"materials", term_materials},
    {"lights", kv_si_term_lights},
    {"string_table", kv_si_term_string_table},
    {"plugin_lights", none},
    {"events", kv_si_term_events},
    {"globals", kv_si_term_globals},
    {"vars", kv_si_term_vars},
};

KtStatus update_pipeline() noexcept { return kv_si_update_pipeline(kv_si_context()); }

// Update, after every module is initialised.
constexpr Step kUpdate[] = {
    {"vars", kv_si_update_vars},
    {"lights", kv_si_update_lights},
    {"pipeline", update_pipeline},
    {"vm_stubs", kv_si_register_all_vm_stubs},
};
static_assert(std::size(kUpdate) == 4);


// The context itself serves as the sign that the module is up, so no separate flag has to be kept
// in step with it.
bool up() noexcept { return kv_si_context() != nullptr; }

// Any other id is refused before anything runs; for the accepted one the render's own status is
// passed back unchanged.
KtStatus si_entry_execute(KtNat32 id) noexcept {
  if (id != KI_EXECUTE_SHADING_RT_SHADOWS) return KI_STATUS_BAD_ARGUMENT;
  return kv_si_execute_rt_shadows();
}

// Process 1 is the number under which texture creation reports its progress. Other numbers give
// null, not an empty string.
const char *entry_process_string(KtNat32 process) noexcept { return process == 1 ? "Create Texture" : nullptr; }

KtStatus entry_call_back(KtNat32 set, KtNat32 id, KtData *cell) noexcept { return kv_si_call_back(set, id, cell); }

// kTerminate is used twice, to undo a failed initialise and for a normal terminate, so its rows
// must cope with parts that were never set up. Designated initialisers must follow the member
// order of the descriptor type.
const KtModuleDescriptor kShadingModule = {
    .id = KI_MODULE_SHADING, .name = "kishader", .build_time = kBuildTime,
    .control_set = kv_si_control_set, .control_get = kv_si_control_get,
    .initialise = kv_start_steps<kInitialise, kTerminate, up>, .execute = si_entry_execute,
    .terminate = kv_run_steps<kTerminate>, .update = kv_run_steps<kUpdate>, .call_back = entry_call_back,
    .process_name = entry_process_string,
};

}  // namespace

// A failed enquiry also gives 0, so a caller cannot tell it from a null shader. The name and
// parameter outputs are asked for but dropped.
KtNat32 kv_si_shader_get_class(KtShader shader) noexcept {
  if (!shader) return 0;
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  if (KI_FAILED(KiShaderEnquire(shader, &class_id, &name, &count, &names))) return 0;
  return class_id;
}

// The first argument is added even when null, while a null second is left out, so a null worth
// reporting must go first. Nothing is returned: the caller still has to answer its own status.
void kv_si_diagnostic(KtInt32 number, const void *first, const void *second) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_SHADING);
  KiDiagnosticGenericPtr(first);
  if (second) KiDiagnosticGenericPtr(second);
  KiDiagnosticEnd();
}

extern "C" KtStatus KiEntryShader(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kShadingModule, query, answer);
}
