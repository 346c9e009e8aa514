/*
** Program lights: the lights of the GL light list that a GPU program can
** take under the context's limits (total, shadowed, texture budget), and
** their parse into the module's program light list, which every program
** built until the next light list borrows. The same lights set again keep
** their records (their uniform values read again); other lights move the
** program stamp, so that every program is built again. Instance numbers count the
** lights of each class; shadowed classes get a "%s%d%sShadowMatrix"
** uniform each.
*/
#include <cstring>
#include <new>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_ids.h"
#include "opengl/programs/program.h"
#include "system/kit/cells.h"

namespace {

// A name's position here is its class number. shadowed_class, the switch in
// kv_gl_how_many_prog_lights and the test for 9 in KvOpenGLProgramParseLights use these positions
// as literals, so a name inserted or moved means changing them all.
constexpr const char *kClasses[] = {"ambient", "distant",   "point",       "spot", "eye", "sun", "projector",
                                    "goniometric", "real time ambient occlusion", "environment"};
constexpr KtInt32 kClassCount = KtInt32(std::size(kClasses));

// Distant, spot, sun and projector. The set has to match the cases that raise the shadow count in
// kv_gl_how_many_prog_lights, because that count sizes the matrix array filled for these classes.
bool shadowed_class(KtInt32 c) noexcept { return c == 1 || c == 3 || c == 5 || c == 6; }

// A budget that kv_gl_how_many_prog_lights spends: textures falls with each light that needs
// units, while shadowed stays fixed and is compared with a running count.
struct Limits {
  KtInt32 total, shadowed, textures;
};

// The limits of the language the context's programs use; none without Cg or GLSL.
bool limits(const KtGLModule *g, Limits *l) noexcept {
  const KtGLContextInfo *c = g->context;
  if (!c) return false;
  // Preference 0 leaves both languages open, 1 admits Cg alone and 2 GLSL alone.
  const KtEnum preference = g->program_language;
  const bool cg = c->cg_available && preference <= 1;
  // Vendor 1 takes Cg ahead of GLSL; the others take GLSL first and fall back to Cg. With both
  // available and preference 0, vendor 1 gets 6 lights, 3 of them shadowed, and another vendor
  // gets the context's own limits.
  if (c->vendor == 1 && cg) *l = {6, 3, c->light_texture_units};
  else if (c->glsl_available && (preference == 0 || preference == 2))
    *l = {c->max_program_lights, c->max_shadowed_program_lights, c->light_texture_units};
  else if (cg) *l = {6, 3, c->light_texture_units};
  else return false;
  return true;
}

// The module's occlusion light, made once.
KtShader occlusion_light(KtGLModule *g) noexcept {
  // A failed creation leaves ao_light null, so the next call tries again. Intensity and colour are
  // written only at creation; later changes to the module's fields don't reach the light from
  // here.
  if (!g->ao_light && (g->ao_light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "real time ambient occlusion"))) {
    const KtData intensity = kv_cell_float(g->ao_light_intensity);
    const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, g->ao_light_colour[0], g->ao_light_colour[1], g->ao_light_colour[2]);
    KiShaderSetArg(g->ao_light, "intensity", &intensity);
    KiShaderSetArg(g->ao_light, "colour", &colour);
  }
  return g->ao_light;
}

void accept(KtShaderRef *accepted, KtShader light) noexcept {
  if (KtShaderRef r = KiShaderReferenceCreate(light)) *accepted = KiShaderReferenceAppend(*accepted, r);
}

// The accepted ring holds the module's program lights, in order.
bool same_lights(const KtGLModule *g, KtShaderRef accepted, KtInt32 count) noexcept {
  if (KtNat32(count) != g->program_light_count) return false;
  // Two empty lists count as the same, so setting one repeatedly doesn't move the program stamp.
  if (count == 0) return true;
  if (!g->program_lights) return false;
  auto **lights = static_cast<KtOpenGLProgramShader **>(g->program_lights);
  KtShaderRef r = accepted;
  // The ring and the array are walked in step, the ring from its handle's successor. A slot left
  // null counts as different, so the next set parses the lights again.
  for (KtInt32 i = 0; i < count; ++i) {
    r = r->next;
    // By the serial id too: a new light may take a destroyed one's address.
    if (!lights[i] || lights[i]->shader != r->shader || lights[i]->shader_id != KiShaderGetId(r->shader)) return false;
  }
  return true;
}

KtStatus refresh_lights(KtGLModule *g) noexcept {
  auto **lights = static_cast<KtOpenGLProgramShader **>(g->program_lights);
  const KtNat32 mask = kv_gl_program_uniform_mask(kv_gl_program_language(g));
  KtStatus s = KI_STATUS_OK;
  // Each record passes its own function name and instance number, so the uniforms keep the names
  // that built programs already use. Statuses are or-ed: one failure doesn't stop the remaining
  // lights from being read.
  for (KtNat32 i = 0; i < g->program_light_count; ++i)
    if (KtOpenGLProgramShader *l = lights[i]; l && l->shader) {
      KiShaderReset(l->shader);
      s |= KvOpenGLProgramParseAttributes(l->shader, l->function_name, l->instance, mask, &l->uniform_count,
                                          &l->uniforms);
    }
  return s;
}

}  // namespace

void kv_gl_program_lights_release(KtGLModule *g) noexcept {
  auto **parsed = static_cast<KtOpenGLProgramShader **>(g->program_lights);
  for (KtNat32 i = 0; parsed && i < g->program_light_count; ++i) KvOpenGLProgramShaderDestroy(parsed[i]);
  KiDeallocate(parsed);
  kv_gl_attributes_destroy(static_cast<_KtOpenGLProgramAttribute *>(g->program_attributes),
                           KtInt32(g->program_attribute_count));
  // Cleared pointers and counts let this run again with nothing to free, as at module end after a
  // set that left no lights.
  g->program_lights = g->program_attributes = nullptr;
  g->program_light_count = g->program_attribute_count = 0;
  g->program_light_flags = 0;
}

extern "C" {

// Returns the index in kClasses, or -1 for a shader without a name or with one not listed. The
// match is exact, case included.
KtInt32 kv_gl_prog_light_supported(KtShader light) noexcept {
  const char *name = kv_gl_shader_name(light);
  if (name)
    for (KtInt32 i = 0; i < kClassCount; ++i)
      if (std::strcmp(name, kClasses[i]) == 0) return i;
  return -1;
}

// Accepts lights first come, first served, appending to *accepted, which the caller starts at null
// and later destroys. With limits of 6 lights, 3 shadowed and 4 texture units, projector, spot,
// spot leaves 0 units and 3 shadows; a following distant light is passed over, yet a point light
// after it is still taken.
KtInt32 kv_gl_how_many_prog_lights(KtShaderRef list, KtShaderRef *accepted, KtInt32 *shadowed,
                                   KtBoolean *environment) noexcept {
  KtGLModule *g = kv_gl_program_module();
  KtInt32 count = 0, shadows = 0;
  KtBoolean seen_environment = 0;
  Limits l{};
  if (g && accepted && limits(g, &l)) {
    if (g->ao_in_effect && g->ao_display == 2 && l.textures > 0)
      if (KtShader ao = occlusion_light(g)) {
        accept(accepted, ao);
        // Raising the total along with the count keeps the occlusion light from costing a listed
        // light its place: a limit of 6 becomes 7 with 1 used. It does cost a texture unit.
        ++l.total, --l.textures, ++count;
      }
    KtShaderRef r = list;
    if (r) do {
        r = r->next;
        // A full count ends the walk, whereas a light that merely lacks units or a shadow place is
        // skipped and the walk goes on.
        if (count >= l.total) break;
        KtShader light = r->shader;
        bool take = false;
        switch (kv_gl_prog_light_supported(light)) {
          // Ambient, point and eye lights use up only a place in the total.
          case 0: case 2: case 4: take = true; break;
          case 1: case 3: case 5:
            if ((take = shadows < l.shadowed && l.textures >= 1)) ++shadows, l.textures -= 1;
            break;
          case 6:
            if ((take = shadows < l.shadowed && l.textures >= 2)) ++shadows, l.textures -= 2;
            break;
          case 7: case 8:
            if ((take = l.textures >= 1)) l.textures -= 1;
            break;
          case 9:
            // One environment light at most is taken; a second is passed over even when units
            // remain.
            if ((take = !seen_environment && l.textures >= 1)) seen_environment = 1, l.textures -= 1;
            break;
          default: break;
        }
        if (take) accept(accepted, light), ++count;
      } while (r != list);
  }
  if (shadowed) *shadowed = shadows;
  if (environment) *environment = seen_environment;
  return count;
}

// The caller owns both arrays. A failed light still leaves them in place beside a non-zero status;
// they come back null when count is not positive or memory for them runs out.
KtStatus KvOpenGLProgramParseLights(KtShaderRef accepted, KtOpenGLProgramShader ***parsed, KtInt32 count,
                                    _KtOpenGLProgramAttribute **shadow_matrices, KtInt32 shadowed,
                                    KtBitfield *features) noexcept {
  KtGLModule *g = kv_gl_program_module();
  if (!g || !parsed || !shadow_matrices || !features) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *parsed = nullptr, *shadow_matrices = nullptr, *features = 0;
  if (count <= 0) return KI_STATUS_OK;
  *parsed = static_cast<KtOpenGLProgramShader **>(KiAllocate(size_t(count) * sizeof(KtOpenGLProgramShader *)));
  if (shadowed > 0)
    *shadow_matrices = static_cast<_KtOpenGLProgramAttribute *>(KiAllocate(size_t(shadowed) * sizeof(_KtOpenGLProgramAttribute)));
  if (!*parsed || (shadowed > 0 && !*shadow_matrices)) {
    KiDeallocate(*parsed), KiDeallocate(*shadow_matrices);
    *parsed = nullptr, *shadow_matrices = nullptr;
    return KI_REASON_NO_MEMORY;
  }
  // The loop below may fill fewer slots than count, so each starts null, which same_lights and
  // refresh_lights test for.
  for (KtInt32 i = 0; i < count; ++i) (*parsed)[i] = nullptr;
  // The allocation is raw memory; constructing every entry gives those that never receive a matrix
  // defined contents when the array is destroyed.
  for (KtInt32 i = 0; i < shadowed; ++i) new (&(*shadow_matrices)[i]) _KtOpenGLProgramAttribute{};
  const KtInt32 language = kv_gl_program_language(g);
  KtInt32 instances[kClassCount] = {}, matrices = 0, i = 0;
  KtStatus status = KI_STATUS_OK;
  KtShaderRef r = accepted;
  if (r) do {
      r = r->next;
      if (i >= count) break;
      KtShader light = r->shader;
      const KtInt32 cls = kv_gl_prog_light_supported(light);
      // Numbers run per class: spot, point, spot get 0, 0, 1.
      const KtInt32 instance = cls >= 0 ? instances[cls] : 0;
      KiShaderReset(light);
      const KtStatus s = KvOpenGLProgramParseShader(light, instance, language, &(*parsed)[i]);
      // The index advances even when the parse fails, keeping slots aligned with the ring as
      // same_lights expects.
      KtOpenGLProgramShader *slot = (*parsed)[i++];
      if (s || status) {  // after a failure the rest get no numbers, matrices or flags
        status |= s;
        continue;
      }
      if (!slot) continue;
      if (cls >= 0) ++instances[cls];
      if (shadowed_class(cls) && matrices < shadowed) {
        // The bound on matrices in the test above keeps this write inside the array whatever the
        // ring holds.
        _KtOpenGLProgramAttribute &m = (*shadow_matrices)[matrices++];
        if (!(m.uniform_name = kv_gl_uniform_name(slot->function_name, instance, "ShadowMatrix"))) status |= KI_REASON_NO_MEMORY;
        m.parameter_name = "ShadowMatrix";
        m.gpu_type = KI_GL_TYPE_NONE;
        m.data_type = KI_TYPE_FLOAT_ARRAY;
        m.flags = KI_GL_UNIFORM_INTERNAL | KI_GL_UNIFORM_GLSL | KI_GL_UNIFORM_CG;
        m.kind = 7;
        // The cell carries the light itself, not a matrix, although data_type announces a float
        // array.
        m.value = kv_cell_pointer(KI_TYPE_SHADER, light);
      }
      if (cls == 9) {
        const KtData global = kv_gl_shader_arg(light, "use global environment");
        // Only an explicit false switches to the light's own environment; an absent argument
        // leaves the slot as parsed. Without a shader in "environment" the local one becomes null.
        if (global.type != KI_TYPE_NULL && !global.value.boolean) {
          slot->global_environment = 0;
          const KtData e = kv_gl_shader_arg(light, "environment");
          slot->local_environment =
              e.type == KI_TYPE_SHADER && e.value.ptr ? KiInterfaceGetEnvironment(static_cast<KtShader>(e.value.ptr)) : nullptr;
        }
      }
      *features |= slot->features;
    } while (r != accepted);
  g->program_light_filter_size = g->shadow_filter_size;
  KtData quality{};
  kv_gl_control_get(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_QUALITY, &quality);
  g->program_light_samples = KtNat32(kv_gl_program_sample_count(quality.value.n32));
  return status;
}

KtStatus KvOpenGLProgramLightsSet(KtShaderRef list) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl_program_module();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  KtShaderRef accepted = nullptr;
  KtInt32 shadowed = 0;
  KtBoolean environment = 0;
  KtInt32 count = kv_gl_how_many_prog_lights(list, &accepted, &shadowed, &environment);
  // The eye's list is tried only when the given list yields nothing. The ring is still null then,
  // so the second call starts afresh.
  if (count == 0 && g->eye_reference && g->eye_reference != list)
    count = kv_gl_how_many_prog_lights(g->eye_reference, &accepted, &shadowed, &environment);
  // This stamp moves on every set, even of the same lights; program_stamp moves only when the
  // lights differ.
  ++g->light_list_stamp;
  if (same_lights(g, accepted, count)) {
    // The same lights in the same order: the programs keep them; only
    // their uniform values are read again, for the next begin pass.
    if (accepted) KiShaderReferenceDestroy(accepted, 0);
    return refresh_lights(g);
  }
  // Other lights: programs that borrowed the old list are built again.
  kv_gl_program_lights_release(g);
  // Programs borrow the records just released, so the stamp has to move even if the parse below
  // fails.
  ++g->program_stamp;
  KtOpenGLProgramShader **parsed = nullptr;
  _KtOpenGLProgramAttribute *matrices = nullptr;
  KtBitfield features = 0;
  const KtStatus status = KvOpenGLProgramParseLights(accepted, &parsed, count, &matrices, shadowed, &features);
  if (accepted) KiShaderReferenceDestroy(accepted, 0);
  if (!parsed && count > 0) return status;  // no memory: the module is left without program lights
  // A partly failed parse is installed too, with its status returned, so that
  // kv_gl_program_lights_release frees the arrays later.
  g->program_lights = parsed, g->program_light_count = KtNat32(count);
  g->program_attributes = matrices, g->program_attribute_count = KtNat32(shadowed);
  g->program_light_flags = features;
  return status;
}

}  // extern "C"
