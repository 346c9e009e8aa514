/*
** GLSL material passes: one program object per pass, compiled and linked
** from the generated texts through the ARB shader-object wrappers, its
** uniforms set by semantic kind or by value type, its samplers bound to
** units in one fixed order (lights, the six slots, libraries, environment
** map, environment light) at the compile and at every begin pass alike,
** and the per-frame uniforms set at each begin pass.
**
** A failed compile or link deletes the program and both shader objects.
** A uniform the driver optimised away is skipped. Runs on the thread of
** the module's current GL context; the dummy texture is module state.
*/
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ki/opengl_extensions.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program.h"

namespace {

// Compiles a program's two generated texts into a GL program object and feeds it uniforms and
// textures, once at the compile and again at each begin pass. Both paths run set_uniforms, then
// bind_samplers, then bind_environments, sharing one unit counter that starts at 0, so the
// environments take the units after the ordinary samplers. The uniform setters act on whichever
// program is in use, so the program must be made current before any of them is called. The begin
// pass resends only lights and slots that changed, tracked by the light stamp and the dirty bits,
// and then clears those bits. The placeholder textures are cached in the module together with the
// context that owns them.
constexpr KtNat32 kKindEnvironmentMap = 6, kKindOcclusion = 14;
const GLfloat kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool shader_objects(const KtGLModule *g) noexcept { return g && g->context && g->context->glsl_available; }

// A null name gives -1, the same answer GL gives for a uniform it does not know, so callers need a
// single test for both.
GLint at(GLhandleARB object, const char *name) noexcept { return name ? KV_glGetUniformLocationARB(object, name) : -1; }

// The object serves only to look up the location; the value goes to the program in use, so the two
// must be the same. Counts other than 1 and 3 are sent as four floats, and v must then hold four.
void set_floats(GLhandleARB object, const char *name, const GLfloat *v, int n) noexcept {
  const GLint l = at(object, name);
  if (l < 0) return;
  if (n == 1) KV_glUniform1fvARB(l, 1, v);
  else if (n == 3) KV_glUniform3fvARB(l, 1, v);
  else KV_glUniform4fvARB(l, 1, v);
}
void set_matrix(GLhandleARB object, const char *name, const GLfloat *m, bool transpose) noexcept {
  const GLint l = at(object, name);
  if (l >= 0) KV_glUniformMatrix4fvARB(l, 1, transpose ? GL_TRUE : GL_FALSE, m);
}
void set_sampler(GLhandleARB object, const char *name, GLint unit) noexcept {
  const GLint l = at(object, name);
  if (l >= 0) KV_glUniform1iARB(l, unit);
}
GLint next_unit(GLint *unit) noexcept {
  // Returns the current unit and moves the counter on: with the counter at 3, unit 3 becomes
  // active and the counter reads 4. The caller's next glBindTexture therefore lands on the
  // returned unit.
  const GLint u = (*unit)++;
  KV_glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + u));
  return u;
}

KtStatus set_shader(GLhandleARB object, const KtOpenGLProgramShader *s) noexcept {
  return s ? gl_glsl_program_set_attributes(object, s->uniform_count, s->uniforms) : KtStatus(KI_STATUS_OK);
}
KtStatus bind_shader(GLhandleARB object, const KtOpenGLProgramShader *s, const KtOpenGLProgramInfo *f,
                     GLint *unit) noexcept {
  return s ? glsl_bind_samplers_to_texture_units(object, s->uniform_count, s->uniforms, f, unit)
           : KtStatus(KI_STATUS_OK);
}

// Lights, then slots by the mask's bits (all at the compile), then libraries.
KtStatus set_uniforms(KtOpenGLProgram *p, bool lights, KtNat32 slots) noexcept {
  const GLhandleARB o = p->glsl_program;
  const KtOpenGLProgramInfo *f = p->fragment;
  KtStatus s = KI_STATUS_OK;
  if (lights) {
    for (KtInt32 i = 0; i < f->light_count; ++i) s |= set_shader(o, f->lights[i]);
    // The shadow matrices belong to the vertex program but depend on the lights, so they are sent
    // under the same condition.
    s |= gl_glsl_program_set_attributes(o, p->vertex->shadow_matrix_count, p->vertex->shadow_matrices);
  }
  KtOpenGLProgramShader *slot[6];
  kv_gl_program_slots(f, slot);
  for (int i = 0; i < 6; ++i)
    if (slots & kv_gl_program_slot_dirty[i]) s |= set_shader(o, slot[i]);
  // No dirty bit covers the libraries, so their uniforms are sent on every call.
  for (const KtOpenGLLibraryNode *n = f->libraries; n; n = n->next)
    if (n->library) s |= gl_glsl_program_set_attributes(o, n->library->glsl_uniform_count, n->library->glsl_uniforms);
  return s;
}

// Samplers from unit 0 in the fixed order; the unit counter goes on for the environments.
KtStatus bind_samplers(KtOpenGLProgram *p, GLint *unit) noexcept {
  const GLhandleARB o = p->glsl_program;
  const KtOpenGLProgramInfo *f = p->fragment;
  KtStatus s = KI_STATUS_OK;
  for (KtInt32 i = 0; i < f->light_count; ++i) s |= bind_shader(o, f->lights[i], f, unit);
  KtOpenGLProgramShader *slot[6];
  kv_gl_program_slots(f, slot);
  // The slots are bound whatever their dirty bits say, since texture bindings belong to the
  // context and other drawing may have replaced them.
  for (KtOpenGLProgramShader *sh : slot) s |= bind_shader(o, sh, f, unit);
  for (const KtOpenGLLibraryNode *n = f->libraries; n; n = n->next)
    if (n->library)
      s |= glsl_bind_samplers_to_texture_units(o, n->library->glsl_uniform_count, n->library->glsl_uniforms, f, unit);
  return s;
}

KtStatus bind_environments(KtOpenGLProgram *p, GLint *unit) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (p->fragment->features & KI_GL_FEATURE_REFLECTS) s |= glsl_bind_environment_map(p, unit);
  if (p->fragment->features & KI_GL_FEATURE_ENVIRONMENT_LIGHT) s |= glsl_bind_environment_light(p, unit);
  // Leaves unit 0 active, so that texture calls made afterwards do not act on the last
  // environment's unit.
  KV_glActiveTextureARB(GL_TEXTURE0_ARB);
  return s;
}

GLhandleARB shader_object(GLhandleARB program, GLenum stage, const char *text) noexcept {
  if (!text) return 0;
  const GLhandleARB s = KV_glCreateShaderObjectARB(stage);
  if (!s) return 0;
  KV_glAttachObjectARB(program, s);
  KV_glShaderSourceARB(s, 1, &text, nullptr);
  return s;
}

void report(const char *what, GLhandleARB object) noexcept {
  char text[1200];
  // The temporary log lives until the end of this statement, long enough for its text to be
  // copied. A longer message is cut to 1199 characters.
  std::snprintf(text, sizeof text, "%s: %s", what, KvGLInfoLog(object).text);
  kv_gl_report(KV_GL_COMPILE_FAILED, KV_GL_DIAG_GL_ERROR, text);
}

bool compiled(GLhandleARB s) noexcept {
  if (!s) return true;  // a stage without text
  KV_glCompileShaderARB(s);
  GLint ok = 0;
  KV_glGetObjectParameterivARB(s, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
  if (!ok) report("a GPU program's text did not compile", s);
  return ok != 0;
}

void delete_objects(KtOpenGLProgram *p) noexcept {
  const KtGLModule *g = kv_gl();
  // GL only marks a shader for deletion while it is attached, and frees it once the program goes,
  // so deleting the shaders first is allowed. While the module is forgetting its objects, the
  // handles are just zeroed without a GL call. Zeroing also makes a second call do nothing.
  for (uint32_t *o : {&p->glsl_shaders[0], &p->glsl_shaders[1], &p->glsl_program}) {
    if (*o && !(g && g->forgetting)) KV_glDeleteObjectARB(*o);
    *o = 0;
  }
}

// Environment uniforms under one family of names.
KtStatus bind_environment(KtOpenGLProgram *p, const KtGLEnvironmentMap *m, const KvGLEnvironmentNames &n,
                          GLint *unit) noexcept {
  const GLhandleARB o = p->glsl_program;
  // Without a map the unit still gets a defined state: the cube target with texture 0 and an
  // identity orientation.
  const GLint u = next_unit(unit);
  const GLuint texture = m ? m->texture : 0;
  const KtInt32 type = m ? m->type : 1;
  glBindTexture(type == 1 ? GL_TEXTURE_CUBE_MAP_ARB : GL_TEXTURE_2D, texture);
  set_sampler(o, n.sampler, u);
  // The placed test rejects null, which is what makes reading the map inside this block valid.
  if (kv_gl_environment_placed(m)) {
    set_floats(o, n.centre, m->centre, 3);
    // The shader wants a radius while the map stores its full size, so a size of 10 is sent as 5.
    const GLfloat r = 0.5f * m->size;
    set_floats(o, n.radius, &r, 1);
    if (m->distance_kind == 2) set_floats(o, n.horizon, &m->horizon_position, 1);
  }
  if (type == 2) set_matrix(o, "ViewMatrix", kv_gl()->model, false);
  set_matrix(o, n.orientation, m ? m->orientation : kIdentity, false);
  return KI_STATUS_OK;
}

}  // namespace

extern "C" {

KtStatus gl_glsl_program_set_attribute(GLhandleARB object, const _KtOpenGLProgramAttribute *a) noexcept {
  const KtGLModule *g = kv_gl();
  // The status 0x100 says that nothing could be set, for want of shader objects, a program or an
  // attribute, or because the attribute is a literal. The array version masks this bit out.
  if (!shader_objects(g) || !object || !a || (a->flags & KI_GL_UNIFORM_LITERAL)) return 0x100u;
  if (a->flags & KI_GL_UNIFORM_TEXTURE) return KI_STATUS_OK;  // samplers are bound apart
  const GLint l = at(object, a->uniform_name);
  if (l < 0) return KI_STATUS_OK;
  GLfloat v[4] = {0, 0, 0, 0};
  int n = 1;
  switch (a->kind) {
    case kKindEnvironmentMap: case kKindOcclusion: return KI_STATUS_OK;
    case 7: {
      GLfloat m[16];
      // Without a usable shadow map the identity is sent, so the uniform never keeps the matrix of
      // an earlier light.
      std::memcpy(m, kIdentity, sizeof m);
      if (const KtGLShadowMap *map = kv_gl_uniform_shadow_map(a))
        std::copy(map->light_view_projection, map->light_view_projection + 16, m);
      KV_glUniformMatrix4fvARB(l, 1, GL_FALSE, m);
      return KI_STATUS_OK;
    }
    case 8: v[0] = kv_gl_uniform_shadow_texel(a); break;
    // These kinds hold integers but are sent as floats; the next group is reduced to a flag, where
    // a value of 5 becomes 1.0.
    case 9: case 11: case 15: v[0] = GLfloat(a->value.value.n32); break;
    case 10: case 19: v[0] = a->value.value.n32 ? 1.0f : 0.0f; break;
    case 12: case 13: case 16: case 17: v[0] = kv_gl_uniform_module_value(g, a->kind); break;
    default:
      switch (a->value.type) {
        case KI_TYPE_FLOAT: v[0] = a->value.value.f32; break;
        case KI_TYPE_COLOUR: case KI_TYPE_POINT: case KI_TYPE_VECTOR:
          n = 3, std::memcpy(v, a->value.value.f, 3 * sizeof(GLfloat));
          break;
        case KI_TYPE_HPOINT: n = 4, std::memcpy(v, a->value.value.f, 4 * sizeof(GLfloat)); break;
        // A value type without a float form here is skipped and still reported as success.
        default: return KI_STATUS_OK;
      }
  }
  if (n == 1) KV_glUniform1fvARB(l, 1, v);
  else if (n == 3) KV_glUniform3fvARB(l, 1, v);
  else KV_glUniform4fvARB(l, 1, v);
  return KI_STATUS_OK;
}

KtStatus gl_glsl_program_set_attributes(GLhandleARB object, KtInt32 count, const _KtOpenGLProgramAttribute *a) noexcept {
  KtStatus s = KI_STATUS_OK;
  // Masking 0x100 keeps a literal in the array from making the whole set look failed, while other
  // status bits still accumulate. A null array or a count of 0 gives KI_STATUS_OK.
  for (KtInt32 i = 0; a && i < count; ++i) s |= gl_glsl_program_set_attribute(object, &a[i]) & ~0x100u;
  return s;
}

KtNat32 glsl_get_dummy_texture(GLenum target) noexcept {
  KtGLModule *g = kv_gl();
  if (target != GL_TEXTURE_2D || !g) return 0;
  const KtNat32 id = KtNat32(g->current_context_id);
  // The cached name is reused only in the context it was made in. After a change of context the
  // old texture is deleted under its own context id and a new one is made.
  if (g->dummy_texture && g->dummy_texture_context == id) return g->dummy_texture;
  if (g->dummy_texture) kv_gl_delete_texture(g->dummy_texture, KtInt32(g->dummy_texture_context));
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  // Null data allocates the 2 by 2 image without filling it, so its texels are undefined.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  g->dummy_texture = t, g->dummy_texture_context = id;
  return t;
}

KtNat32 glsl_get_lit_shadow_map() noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return 0;
  const KtNat32 id = KtNat32(g->current_context_id);
  if (g->lit_shadow_map && g->lit_shadow_map_context == id) return g->lit_shadow_map;
  if (g->lit_shadow_map) kv_gl_delete_texture(g->lit_shadow_map, KtInt32(g->lit_shadow_map_context));
  GLuint t = 0;
  // A single texel at depth 1, the far plane, stands for a shadow map with no occluder: a point at
  // depth 0.7 lies in front of it and counts as lit.
  const GLfloat far_plane = 1;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, 1, 1, 0, GL_DEPTH_COMPONENT, GL_FLOAT, &far_plane);
  kv_gl_depth_texture_compare_linear(GL_TEXTURE_2D);
  g->lit_shadow_map = t, g->lit_shadow_map_context = id;
  return t;
}

KtStatus kv_gl_glsl_compile(KtOpenGLProgram *p) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl_program_module();
  if (!g || !p || !p->fragment || !p->vertex) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The texts are built before the old objects are deleted, so a failure here leaves the previous
  // GL program in place.
  if (const KtStatus s = kv_gl_program_glsl_source_build(p)) return s;
  delete_objects(p);
  const GLhandleARB program = shader_objects(g) ? KV_glCreateProgramObjectARB() : 0;
  if (!program) return KV_GL_NO_PROGRAM_OBJECT;
  p->glsl_program = program;
  p->glsl_shaders[0] = shader_object(program, GL_VERTEX_SHADER_ARB, p->vertex->source);
  p->glsl_shaders[1] = shader_object(program, GL_FRAGMENT_SHADER_ARB, p->fragment->source);
  bool ok = compiled(p->glsl_shaders[0]);
  // compiled() stands on the left of the && so that the fragment text is compiled, and its errors
  // reported, even when the vertex text has failed.
  ok = compiled(p->glsl_shaders[1]) && ok;
  if (ok) {
    KV_glLinkProgramARB(program);
    GLint linked = 0;
    KV_glGetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    if (!(ok = linked != 0)) report("a GPU program did not link", program);
  }
  if (!ok) {
    delete_objects(p);
    return KV_GL_COMPILE_FAILED;
  }
  // Uniforms can be set only on the program in use, so the caller's program is remembered here and
  // restored once the setup is done.
  GLint previous = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
  KV_glUseProgramObjectARB(program);
  // A new program object starts with its uniforms at zero, so everything is sent regardless of the
  // dirty bits.
  KtStatus status = set_uniforms(p, true, KI_GL_PROGRAM_DIRTY_ALL);
  GLint unit = 0;
  status |= bind_samplers(p, &unit);
  status |= bind_environments(p, &unit);
  KV_glUseProgramObjectARB(GLhandleARB(previous));
  // Validation judges the program against the current GL state, so it has to follow the sampler
  // setup. Before that all samplers would point at unit 0, and samplers of different types sharing
  // a unit fail validation.
  KV_glValidateProgramARB(program);
  GLint valid = 0;
  KV_glGetObjectParameterivARB(program, GL_OBJECT_VALIDATE_STATUS_ARB, &valid);
  const KvGLInfoLog log(program);
  const bool software = std::strstr(log.text, "run in software") != nullptr;
  // The program is discarded only if the log has text and either validation failed or the driver
  // reports software rendering while the compile option is off. With an empty log the program is
  // kept.
  if (log.text[0] && (!valid || (software && !g->glsl_compile_option))) {
    report("a GPU program did not validate", program);
    delete_objects(p);
    status |= KV_GL_COMPILE_FAILED;
  }
  return status;
}

}  // extern "C"

KtStatus glsl_bind_samplers_to_texture_units(GLhandleARB o, KtInt32 count, const _KtOpenGLProgramAttribute *array,
                                             const KtOpenGLProgramInfo *f, GLint *unit) noexcept {
  for (KtInt32 i = 0; array && i < count; ++i) {
    const _KtOpenGLProgramAttribute &a = array[i];
    if (a.kind == kKindEnvironmentMap) {
      // Environment and occlusion samplers take a unit even if the driver dropped the uniform;
      // only the ordinary textures below are checked for a location first.
      const GLint u = next_unit(unit);
      const KtGLEnvironmentMap *m = kv_gl_program_environment(f ? f->reflection_environment : nullptr);
      // A map that is missing or has no texture falls back to the cube target, where texture 0 is
      // then bound.
      const bool cube = !m || !m->texture || m->type == 1;
      glBindTexture(cube ? GL_TEXTURE_CUBE_MAP_ARB : GL_TEXTURE_2D, m ? m->texture : 0);
      set_sampler(o, a.uniform_name, u);
    } else if (a.kind == kKindOcclusion) {
      const GLint u = next_unit(unit);
      glBindTexture(GL_TEXTURE_2D, 0);  // the occlusion pass binds its own buffer
      set_sampler(o, a.uniform_name, u);
    } else if ((a.flags & KI_GL_UNIFORM_TEXTURE) && at(o, a.uniform_name) >= 0) {
      // The location check comes before this, so a sampler the driver removed uses up no unit.
      const GLint u = next_unit(unit);
      const GLenum target = a.gpu_type == KI_GL_TYPE_SAMPLER1D   ? GL_TEXTURE_1D
                            : a.gpu_type == KI_GL_TYPE_SAMPLER3D ? GL_TEXTURE_3D
                                                                 : GL_TEXTURE_2D;
      const auto *t = static_cast<const KtOpenGLTexture *>(a.value.value.ptr);
      if (!t || !t->name) {
        const bool shadow = a.gpu_type == KI_GL_TYPE_SHADOW2D;
        // The placeholder getters may bind a new texture themselves, but as arguments they run
        // before this bind, which therefore decides what stays on the unit. A shadow sampler gets
        // the fully lit map, so a missing shadow map darkens nothing.
        glBindTexture(target, shadow ? glsl_get_lit_shadow_map() : glsl_get_dummy_texture(target));
      } else {
        glBindTexture(target, t->name);
        if (t->depth_texture) kv_gl_depth_texture_compare_linear(target);
      }
      set_sampler(o, a.uniform_name, u);
    }
  }
  return KI_STATUS_OK;
}

KtStatus glsl_bind_environment_map(KtOpenGLProgram *p, GLint *unit) noexcept {
  const KtGLModule *g = kv_gl();
  bind_environment(p, kv_gl_program_environment(p->fragment->reflection_environment), kv_gl_reflection_names, unit);
  // With the environment reflectance state bit set, the intensity is fixed at 1; otherwise the
  // module's value applies.
  const GLfloat intensity = (p->fragment->state & KI_GL_STATE_ENVIRONMENT_REFLECTANCE) ? 1.0f : g->environment_intensity;
  set_floats(p->glsl_program, "EnvironmentIntensity", &intensity, 1);
  return KI_STATUS_OK;
}

KtStatus glsl_bind_environment_light(KtOpenGLProgram *p, GLint *unit) noexcept {
  return bind_environment(p, kv_gl_program_environment(p->fragment->light_environment), kv_gl_environment_light_names,
                          unit);
}

KtNat32 kv_gl_glsl_material_num_pass(KtOpenGLMaterial *r) noexcept { return r ? KtNat32(r->program_count) : 0; }

KtStatus kv_gl_glsl_material_begin_pass(KtOpenGLMaterial *r, KtNat32 pass, KtTransform, KtShader space) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl_program_module();
  KtStatus status = KvGLProgramBeginPass(r, pass, KV_GL_PASS_GLSL, space);
  KtOpenGLProgram *p = kv_gl_pass_program(r, pass);
  // A program without a GL object still gets its render properties, and no uniform is touched.
  // Without any program, only the status of the common begin is returned.
  if (!p || !p->glsl_program) return status | (p ? KvGLProgramSetRenderProps(p) : KtStatus(KI_STATUS_OK));
  const GLhandleARB o = p->glsl_program;
  const KvGLPassValues values = kv_gl_pass_values(g);
  // A material kept bound by the deferred end pass keeps its program and values.
  const bool kept = g->material_reuse && g->reused_material == r;
  if (!kept) {
    KV_glUseProgramObjectARB(o);
    // Lights are resent only when the list has moved on since this program last saw it: a stamp of
    // 4 against a list at 5 sends them once and stores 5.
    const bool lights = p->light_stamp != KtInt32(g->light_list_stamp);
    status |= set_uniforms(p, lights, p->dirty);
    if (lights) p->light_stamp = KtInt32(g->light_list_stamp);
    // Cleared only after both readers are done: the common begin has re-parsed the dirty slots,
    // and set_uniforms has sent them.
    p->dirty = 0;
    // Counting restarts at 0 on each pass, so every sampler gets the unit it had at the compile.
    GLint unit = 0;
    status |= bind_samplers(p, &unit);
    if (shader_objects(g)) {
      set_floats(o, "eyePosition", g->eye, 3);
      if (p->fragment->features & 0x800000u) set_floats(o, "eyeVector", g->view_direction, 3);
      const GLfloat viewport[4] = {GLfloat(g->viewport_x), GLfloat(g->viewport_y), g->width_f, g->height_f};
      set_floats(o, "gViewport", viewport, 4);
      set_matrix(o, "TransViewMatrix", g->model, true);
      set_matrix(o, "InvViewMatrix", g->inverse_model, false);
      const GLfloat shadows = kv_gl_program_shadows_on(g);
      set_floats(o, "AreShadowsOn", &shadows, 1);
      status |= bind_environments(p, &unit);
      set_floats(o, "GammaParams", values.gamma, 4);
    } else {
      status |= KI_STATUS_NOT_SUPPORTED;
    }
  }
  // From here on the uniforms are sent for a kept program too, since the instance scale, the
  // mirror and the requested flags can differ from one draw to the next.
  set_floats(o, "VertParams", values.vert, 4);
  set_floats(o, "NoLocalTrans", g->instance_scale, 3);
  set_floats(o, "PrimParams", values.prim, 4);
  GLfloat m[16];
  std::memcpy(m, kIdentity, sizeof m);
  // Unless the mirror callback supplied a matrix, the identity is sent, which clears a mirror left
  // by an earlier draw.
  if (values.mirrored)
    for (int i = 0; i < 16; ++i) m[i] = GLfloat(values.mirror[i]);
  set_matrix(o, "fMirrorTransform", m, false);
  set_matrix(o, "MirrorTransform", m, false);
  // GL does the transposing, so the same array serves for both forms.
  set_matrix(o, "TransposeMirrorTransform", m, true);
  return status | KvGLProgramSetRenderProps(p);
}

KtStatus kv_gl_glsl_material_end_pass(KtOpenGLMaterial *r, KtNat32 pass) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  // Program 0 returns GL to fixed-function drawing before the common end restores the remaining
  // state.
  if (shader_objects(kv_gl())) KV_glUseProgramObjectARB(0);
  return KvGLProgramEndPass(r, pass);
}
