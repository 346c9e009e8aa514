/*
** Whether a built program still stands: its parse stamp, the displacement
** option it was built under, the environment maps its reflectance and its
** environment light were built for (state bits recorded after the build),
** and its dirty mask. A program asking for a rebuild is rebuilt in place,
** keeping its address, its language and its decal layer.
*/
#include "ki/shader.h"
#include "ki/shading_environment.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program.h"

namespace {

struct MapBits {
  KtBitfield kind[5];      // by map kind 1-4 (0 unused)
  KtBitfield distance[3];  // by distance kind 0-2
};
constexpr MapBits kReflection = {{0, 0x8, 0x4, 0x20, 0x10}, {0x8000, 0x2000, 0x20000}};
constexpr MapBits kLight = {{0, 0x200, 0x100, 0x800, 0x400}, {0x10000, 0x4000, 0x40000}};

bool matches(const KtGLEnvironmentMap *m, KtBitfield state, const MapBits &bits) noexcept {
  if (!m || m->type < 1 || m->type > 4) return false;
  if (!(state & bits.kind[m->type])) return false;
  return m->distance_kind < 0 || m->distance_kind > 2 || (state & bits.distance[m->distance_kind]);
}

KtGLEnvironmentMap *map_of(KtEnvironment e) noexcept {
  return e ? kv_gl_get_environment(e) : kv_gl_get_current_environment();
}

// The reflectance's environment choice read again from the material.
void refresh_reflectance(KtOpenGLProgram *p) noexcept {
  KtOpenGLProgramInfo *f = p->fragment;
  KtShader r = KiMaterialGetShader(p->material, KI_SHADER_CLASS_REFLECTANCE);
  if (!r || !f->reflectance) return;
  f->reflectance->shader = r;
  if (!kv_gl_shader_is_type(r, "environment") && !kv_gl_shader_is_type(r, "car paint")) return;
  const KtData global = kv_gl_shader_arg(r, "use global environment");
  if (global.type == KI_TYPE_NULL || global.value.boolean) {
    f->state |= KI_GL_STATE_GLOBAL_REFLECTION;
    return;
  }
  f->state &= ~KI_GL_STATE_GLOBAL_REFLECTION;
  const KtData local = kv_gl_shader_arg(r, "local environment");
  f->reflection_environment =
      local.type == KI_TYPE_SHADER && local.value.ptr ? KiInterfaceGetEnvironment(static_cast<KtShader>(local.value.ptr)) : nullptr;
}

// The program built again (parse and compile), on a program at its start.
KtStatus rebuild(KtOpenGLProgram *p) noexcept {
  KtMaterial material = p->material;
  KtGLDecalMat *layer = p->decal;
  p->decal = nullptr;  // detached so that the reset keeps it
  if (layer && KvGLBuildDecalLayer(layer, layer->decal, nullptr)) {
    p->decal = layer;
    return KI_STATUS_FAIL;
  }
  const KtInt32 language = p->language;
  KtStatus status = gl_program_reset(p, 0);
  if (!status) status = gl_program_initialise(p);
  p->language = language;
  p->decal = layer;
  if (status) return status;
  return layer ? KvGLProgramBuild(p, layer->material, layer->first_mask, layer->second_mask, layer->texture_space)
               : KvGLProgramBuild(p, material, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" KtInt32 KvOpenGLProgramIsValid(KtOpenGLProgram *p) noexcept {
  KtGLModule *g = kv_gl_program_module();
  if (!g || !p || !p->fragment || p->parse_stamp != KtInt32(g->program_stamp)) return 0;
  if (KtBoolean(p->displacement_excluded) != (g->program_validity_option ? 1u : 0u)) {
    if (p->displacement_excluded) return 0;
    KtShader d = p->material ? KiMaterialGetShader(p->material, KI_SHADER_CLASS_DISPLACEMENT) : nullptr;
    if (d && !kv_gl_shader_is_type(d, "none")) return 0;
  }
  KtOpenGLProgramInfo *f = p->fragment;
  if (f->features & KI_GL_FEATURE_REFLECTS) {
    if (f->reflectance && (p->dirty & KI_GL_PROGRAM_DIRTY_REFLECTANCE)) refresh_reflectance(p);
    KtEnvironment e = f->reflection_environment;
    if (f->state & KI_GL_STATE_GLOBAL_REFLECTION) {
      const bool own = f->reflectance && kv_gl_shader_is_type(f->reflectance->shader, "environment");
      e = !own && g->reflect_background && g->reflection_environment
              ? static_cast<KtEnvironment>(g->reflection_environment)
              : nullptr;
    }
    if (!matches(map_of(e), f->state, kReflection)) return 0;
  }
  if (f->features & KI_GL_FEATURE_ENVIRONMENT_LIGHT) {
    const KtEnvironment e = (f->state & KI_GL_STATE_GLOBAL_LIGHT_ENVIRONMENT) ? nullptr : f->light_environment;
    if (!matches(map_of(e), f->state, kLight)) return 0;
  }
  if (!(p->dirty & KI_GL_PROGRAM_REBUILD)) return 1;
  return rebuild(p) == KI_STATUS_OK ? 1 : 0;
}
