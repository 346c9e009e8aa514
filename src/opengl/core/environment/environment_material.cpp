/*
** Materials of the "environment" reflectance in one textured pass: a
** sphere map with sphere-map texture generation for sphere,
** latitude-longitude and angular environments, a cube map with
** reflection-map generation turned into the environment's frame for cube
** environments. Without register combiners the map is added to the lit
** colour (GL_ADD where the context has it) and the "environment factor"
** is not applied. Runs on the thread of the current GL context.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

#include "ki/memory.h"
#include "ki/opengl_extensions.h"
#include "ki/shader.h"
#include "ki/shading_environment.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/core/materials/gl_material.h"

namespace {

// Ambient, diffuse and specular arrive already multiplied by their factors when the conversion
// found those arguments, so no scaling happens here. Shininess goes through the module's state
// cache, so it must not be set by a direct GL call.
void set_colours(KtGLModule *g, const KtOpenGLMaterial *r) noexcept {
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, r->ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, r->diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, r->specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, r->emission);
  kv_gl_state_shininess(g, r->shininess);
  glColor4fv(r->diffuse);  // what a frame without lighting shows under the map
}

// Shared tail of the begin pass: records the material as current, then resets the procedural
// render context; its status is the result.
KtStatus finish(KtGLModule *g, KtOpenGLMaterial *r) noexcept {
  g->current_material = r;
  return kv_gl_reset_proc_ren_context(static_cast<_KtOpenGLProcRenContext *>(g->proc_render_context));
}

}  // namespace

// A null local environment is passed on as it is, and the look-up answers with the module's
// default. The result can still be null when no record can be built.
KtGLEnvironmentMap *gl_env_get_environment(KtOpenGLMaterial *r) noexcept {
  return r->use_global_environment ? kv_gl_get_current_environment() : kv_gl_get_environment(r->local_environment);
}

// Fills the record from the shader's arguments over the defaults. Failures are OR-ed into the
// status rather than stopping the work, except a failed allocation, which returns before the pass
// functions are installed.
KtStatus kv_gl_env_material_convert(KtMaterial material, KtOpenGLMaterial *r) noexcept {
  if (!r) return KI_STATUS_FAIL;
  KtStatus status = material_setup_default(r);
  auto *t = static_cast<KtGLMatProps *>(KiAllocate(sizeof(KtGLMatProps)));
  if (!t) return status | KI_STATUS_NO_MEMORY;
  mat_props_setup_default(t);
  // The new texture properties go to the head of the record's list, keeping those already linked.
  t->next = r->textures, r->textures = t;
  r->material = material;
  KiMaterialReset(material);
  KtShader s = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  KtFloat average[3] = {1, 1, 1};
  // White stands in when no average colour can be had, so each factor then gives a plain grey.
  if (KI_FAILED(KiMaterialGetAverageColour(material, average))) average[0] = average[1] = average[2] = 1;
  KvGLApplyGamma(average);
  KtData d{};
  auto factor = [&](const char *name, KtFloat *field, KtFloat *rgb) {
    // An argument that is absent leaves both the field and the colour at their defaults. Otherwise
    // a factor of 0.5 with an average of (0.8, 0.4, 0.2) gives (0.4, 0.2, 0.1).
    if (KiShaderGetArg(s, name, &d) != KI_STATUS_OK) return;
    *field = d.value.f32;
    if (rgb)
      for (int k = 0; k < 3; ++k) rgb[k] = *field * average[k];
  };
  factor("ambient factor", &r->ambient_factor, r->ambient);
  factor("diffuse factor", &r->diffuse_factor, r->diffuse);
  factor("specular factor", &r->specular_factor, r->specular);
  factor("environment factor", &r->environment_factor, nullptr);
  if (KiShaderGetArg(s, "roughness", &d) == KI_STATUS_OK) {
    // Shininess is the reciprocal of roughness: 0.1 gives 10, and 0 takes 128 instead of dividing.
    // Fixed-function GL accepts at most 128, so 0.005 keeps 200 in raw_exponent but is clamped to
    // 128 for GL.
    r->shininess = d.value.f32 != 0 ? 1.0f / d.value.f32 : 128.0f;
    r->raw_exponent = r->shininess;
    r->shininess = std::clamp(r->shininess, 1.0f, 128.0f);
  }
  if (KiShaderGetArg(s, "use global environment", &d) == KI_STATUS_OK && d.value.n32) {
    r->use_global_environment = 1;
  } else {
    r->use_global_environment = 0;
    KtData e{};
    KiShaderGetArg(s, "local environment", &e);
    r->local_environment = e.value.ptr ? KiInterfaceGetEnvironment(static_cast<KtShader>(e.value.ptr)) : nullptr;
  }
  r->flags |= KV_GL_MAT_TEXTURE;
  r->pass_count = 1;
  r->num_passes = gl_env_material_num_pass;
  r->begin_pass = gl_env_material_begin_pass;
  r->end_pass = gl_env_material_end_pass;
  r->texture_space = KvGLMaterialGetTextureSpace(material);
  return status;
}

KtNat32 gl_env_material_num_pass(KtOpenGLMaterial *) noexcept { return 1; }

namespace {

// The map added to the lit colour (multiplied in the shadow material pass), perspective-correct.
void combine(const KtGLModule *g) noexcept {
  // With a lit colour of 0.7 and a map value of 0.5, GL_ADD gives 1 after clamping and GL_MODULATE
  // 0.35. The shadow material pass needs the product, because its colour is the environment
  // factor.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, !g->shadow_material_pass && hasARBTextureEnvAdd() ? GL_ADD : GL_MODULATE);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
}

}  // namespace

KtStatus gl_env_cube_material_begin_pass(KtOpenGLMaterial *, const KtGLEnvironmentMap *m) noexcept {
  KtGLModule *g = kv_gl();
  kv_gl_state_switch(g, KvGLStateSwitch::kTexturing, 0);
  // The cube target is enabled directly, outside the state cache, so the matching end pass has to
  // disable it itself.
  glEnable(GL_TEXTURE_CUBE_MAP_ARB);
  glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, m->texture);
  combine(g);
  for (GLenum c : {GL_S, GL_T, GL_R}) glTexGeni(c, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP_ARB);
  glEnable(GL_TEXTURE_GEN_S), glEnable(GL_TEXTURE_GEN_T), glEnable(GL_TEXTURE_GEN_R);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // GL applies the last multiplied matrix first: a reflection vector is turned by
  // inverse_rotation, then by the map's orientation. Swapping the two calls would turn it in the
  // wrong frame.
  glMultMatrixf(m->orientation);
  glMultMatrixf(g->inverse_rotation);  // eye-space reflections into the environment's frame
  glMatrixMode(GL_MODELVIEW);
  return KI_STATUS_OK;
}

KtStatus gl_env_sphere_material_begin_pass(KtOpenGLMaterial *, const KtGLEnvironmentMap *m) noexcept {
  KtGLModule *g = kv_gl();
  kv_gl_state_switch(g, KvGLStateSwitch::kTexturing, 1);
  glBindTexture(GL_TEXTURE_2D, m->texture);
  combine(g);
  glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP), glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
  glEnable(GL_TEXTURE_GEN_S), glEnable(GL_TEXTURE_GEN_T);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // Negates t, so the map is read upside down: 0.25 becomes -0.25, which a repeating texture reads
  // as 0.75.
  glScalef(1, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  return KI_STATUS_OK;
}

KtStatus gl_env_cube_material_end_pass(KtOpenGLMaterial *, const KtGLEnvironmentMap *) noexcept {
  glDisable(GL_TEXTURE_GEN_S), glDisable(GL_TEXTURE_GEN_T), glDisable(GL_TEXTURE_GEN_R);
  glDisable(GL_TEXTURE_CUBE_MAP_ARB);
  return KI_STATUS_OK;
}

KtStatus gl_env_sphere_material_end_pass(KtOpenGLMaterial *, const KtGLEnvironmentMap *) noexcept {
  glDisable(GL_TEXTURE_GEN_S), glDisable(GL_TEXTURE_GEN_T);
  kv_gl_state_switch(kv_gl(), KvGLStateSwitch::kTexturing, 0);
  return KI_STATUS_OK;
}

// The colours always (a frame without lights shows them under the map); the map when the record has one.
KtStatus gl_env_material_begin_pass(KtOpenGLMaterial *r, KtNat32, KtTransform, KtShader) noexcept {
  KtGLModule *g = kv_gl();
  if (g->shadow_texturing_suppressed) {
    set_colours(g, r);
    return finish(g, r);
  }
  if (g->shadow_material_pass) {
    const KtFloat e = r->environment_factor;
    glColor4f(e, e, e, 1);
    // The scaled map is added to what the frame already holds; the end pass puts the multiplying
    // blend back.
    glBlendFunc(GL_ONE, GL_ONE);
  } else {
    set_colours(g, r);
  }
  const KtGLEnvironmentMap *m = gl_env_get_environment(r);
  KtStatus status = KI_STATUS_OK;
  // A null record, one without a texture or one of type 0 binds nothing, leaving the colours
  // alone.
  if (m && m->texture && m->type == 1) status = gl_env_cube_material_begin_pass(r, m);
  else if (m && m->texture && m->type >= 2 && m->type <= 4) status = gl_env_sphere_material_begin_pass(r, m);
  return status | finish(g, r);
}

// Must see the same suppression and shadow flags as the begin pass, since they decide what there
// is to undo.
KtStatus gl_env_material_end_pass(KtOpenGLMaterial *r, KtNat32) noexcept {
  KtGLModule *g = kv_gl();
  if (g->shadow_texturing_suppressed) return KI_STATUS_OK;
  // Source times destination: a later fragment of 0.4 over 0.5 leaves 0.2.
  if (g->shadow_material_pass) glBlendFunc(GL_DST_COLOR, GL_ZERO);
  const KtGLEnvironmentMap *m = gl_env_get_environment(r);
  // A missing map takes the sphere branch too, which merely switches off generation and texturing
  // that were not turned on.
  return m && m->type == 1 ? gl_env_cube_material_end_pass(r, m) : gl_env_sphere_material_end_pass(r, m);
}
