/*
** The GL context records, indexed by the device's context id: made and
** probed on a context's first image, kept until terminate; and, at each
** image, the decisions they allow: GPU programs (and their language) and
** ambient occlusion, with warning 1466 once per context when occlusion
** was asked for but cannot run.
**
** The table grows in steps of 16 until the id fits (a single step would
** leave an id of capacity + 16 or more past its end). Each record owns
** its extension table; the probe runs with the new record current, so its
** has questions are the new context's (a question asked with another
** record current would stay in that record's table). Cg is there only
** when the application named a runtime (KvOGLDrvCgSetLibrary) that has
** every function of the table and the profiles; the dynamic-loop test
** is then a Cg fragment program looping a uniform count of times, and
** the GLSL one (which must link) as well where GLSL is there.
** Runs inside a device image, with the context current.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>
#include <new>
#include <string>

#include "ki/memory.h"
#include "ki/opengl_device.h"
#include "opengl/core/gl_module.h"

namespace {

constexpr KtInt32 kStep = 16;
constexpr KtBitfield kWarned = 0x2;
constexpr size_t kWarningLimit = 1024;

// Names outside the extension table, asked of the device each time.
bool listed(const char *extension) noexcept { return KiOGLDrvExtensionQuery(extension) == KI_STATUS_OK; }

KtInt32 integer(GLenum name) noexcept {
  GLint v = 0;
  glGetIntegerv(name, &v);
  return v;
}

bool fit(KtGLModule *g, KtInt32 id) noexcept {
  if (id < g->context_capacity) return true;
  KtInt32 capacity = g->context_capacity;
  while (capacity <= id) capacity += kStep;
  auto *grown = static_cast<KtGLContextInfo **>(KiAllocate(sizeof(KtGLContextInfo *) * size_t(capacity)));
  if (!grown) return false;
  std::memset(grown, 0, sizeof(KtGLContextInfo *) * size_t(capacity));
  std::memcpy(grown, g->contexts, sizeof(KtGLContextInfo *) * size_t(g->context_capacity));
  KiDeallocate(g->contexts);
  g->contexts = grown, g->context_capacity = capacity;
  return true;
}

const char *const kLoopVertex = "void main() { gl_Position = ftransform(); }\n";
const char *const kLoopFragment =
    "uniform float loopIdx;\n"
    "void main() {\n"
    "  vec4 colour = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "  for (float i = 0.0; i < loopIdx; i += 1.0) colour.rgb += vec3(0.01);\n"
    "  gl_FragColor = colour;\n"
    "}\n";

GLhandleARB compiled(GLenum kind, const char *text) noexcept {
  const GLhandleARB shader = KV_glCreateShaderObjectARB(kind);
  KV_glShaderSourceARB(shader, 1, &text, nullptr);
  KV_glCompileShaderARB(shader);
  return shader;
}

// Whether a GLSL fragment shader may loop a uniform number of times.
KtBoolean glsl_loops() noexcept {
  const GLhandleARB vertex = compiled(GL_VERTEX_SHADER_ARB, kLoopVertex);
  const GLhandleARB fragment = compiled(GL_FRAGMENT_SHADER_ARB, kLoopFragment);
  const GLhandleARB program = KV_glCreateProgramObjectARB();
  KV_glAttachObjectARB(program, vertex);
  KV_glAttachObjectARB(program, fragment);
  KV_glLinkProgramARB(program);
  GLint linked = 0;
  KV_glGetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &linked);
  KV_glDetachObjectARB(program, vertex);
  KV_glDetachObjectARB(program, fragment);
  KV_glDeleteObjectARB(vertex);
  KV_glDeleteObjectARB(fragment);
  KV_glDeleteObjectARB(program);
  return linked ? 1 : 0;
}

const char *const kCgLoopFragment =
    "float4 main(uniform float loopIdx) : COLOR {\n"
    "  float4 colour = float4(0.0, 0.0, 0.0, 1.0);\n"
    "  for (float i = 0.0; i < loopIdx; i += 1.0) colour.rgb += float3(0.01, 0.01, 0.01);\n"
    "  return colour;\n"
    "}\n";

// Every slot looked up by name; false, and the table cleared, unless all were found.
bool cg_resolve(KtGLCgTable *t) noexcept {
  bool all = true;
#define KV_GL_CG_LOOK_UP(name, type)                                          \
  {                                                                           \
    void *f = nullptr;                                                        \
    all = KvOGLDrvCgDLLGetFunction(#name, &f) == KI_STATUS_OK && all;         \
    t->name = reinterpret_cast<type>(f);                                      \
  }
  KV_GL_CG_FUNCTIONS(KV_GL_CG_LOOK_UP)
#undef KV_GL_CG_LOOK_UP
  if (!all) *t = {};
  return all;
}

// The runtime's functions and profiles, and its two contexts: the effect
// one with the runtime's GL states, managed textures and deferred setting.
bool cg_probe(KtGLContextInfo *c) noexcept {
  KtGLCgTable &t = c->cg;
  if (!cg_resolve(&t)) return false;
  if (!t.cgGLIsProfileSupported(KV_CG_PROFILE_ARBVP1) ||
      !(t.cgGLIsProfileSupported(KV_CG_PROFILE_FP30) || t.cgGLIsProfileSupported(KV_CG_PROFILE_FP40)))
    return false;
  c->cg_program_context = t.cgCreateContext();
  c->cg_effect_context = t.cgCreateContext();
  if (!c->cg_program_context || !c->cg_effect_context) return false;  // the record's destruction frees either
  t.cgGLRegisterStates(c->cg_effect_context);
  t.cgGLSetManageTextureParameters(c->cg_effect_context, 1);
  t.cgGLSetDebugMode(0);
  t.cgSetParameterSettingMode(c->cg_effect_context, KV_CG_DEFERRED_PARAMETER_SETTING);
  return true;
}

// Whether a Cg fragment program may loop a uniform number of times.
KtBoolean cg_loops(KtGLContextInfo *c) noexcept {
  const KtGLCgTable &t = c->cg;
  KtInt32 profile = t.cgGLGetLatestProfile(KV_CG_GL_FRAGMENT);
  if (profile == KV_CG_PROFILE_GP4FP) profile = KV_CG_PROFILE_FP40;
  void *program = t.cgCreateProgram(c->cg_program_context, KV_CG_SOURCE, kCgLoopFragment, profile, "main", nullptr);
  if (!program) {
    t.cgGetError();
    return 0;
  }
  t.cgDestroyProgram(program);
  return 1;
}

KtStatus kv_gl_create_gl_context(const KtGLModule *g, KtGLContextInfo *c) noexcept {
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, c->max_viewport);
  c->modelview_stack_depth = integer(GL_MAX_MODELVIEW_STACK_DEPTH);
  c->lights = integer(GL_MAX_LIGHTS);
  c->max_texture_size = integer(GL_MAX_TEXTURE_SIZE);
  c->clip_planes = integer(GL_MAX_CLIP_PLANES);
  if (c->clip_planes > 6) c->clip_planes = 6;
  GLboolean b = GL_FALSE;
  glGetBooleanv(GL_DOUBLEBUFFER, &b);
  c->double_buffer = b;
  b = GL_FALSE;
  glGetBooleanv(GL_STEREO, &b);
  c->stereo = b;
  c->version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  c->vendor = kv_gl_deduce_vendor(reinterpret_cast<const char *>(glGetString(GL_VENDOR)));
  KtData stencil{};
  const KtStatus status = KiOGLDrvContextGetData(6, &stencil);
  c->stencil_bits = stencil.value.i32;
  const bool multitexture = hasARBMultitexture();
  c->texture_units = multitexture ? integer(GL_MAX_TEXTURE_UNITS_ARB) : 1;
  if (multitexture && hasEXTTextureEnvCombine()) {
    c->shadow_bits |= 0x1;
    if (hasNVRegisterCombiners() && c->stencil_bits > 0) c->shadow_bits |= 0x2;
  }
  if (hasARBShadow() && hasARBDepthTexture()) c->shadow_bits |= 0x4;
  c->cg_available = hasNVTextureRectangle() && cg_probe(c);
  c->glsl_available = hasARBShadingLanguage100() && hasARBShaderObjects() &&
                      hasARBFragmentShader() && hasARBVertexShader();
  if (c->glsl_available) {
    c->varying_floats = integer(GL_MAX_VARYING_FLOATS_ARB);
    c->texture_image_units = integer(GL_MAX_TEXTURE_IMAGE_UNITS_ARB);
    c->varying_budget = c->varying_floats / 4 - 5;
    c->light_texture_units = c->texture_image_units - 8;
    KtNat32 least = KtNat32(c->varying_budget) < KtNat32(c->light_texture_units) ? KtNat32(c->varying_budget)
                                                                                : KtNat32(c->light_texture_units);
    c->max_shadowed_program_lights = KtInt32(least < 10 ? least : 10);
    c->max_program_lights = KtInt32(2 * least < 20 ? 2 * least : 20);
  } else {
    c->texture_image_units = 8, c->light_texture_units = 8;
    c->max_shadowed_program_lights = 3, c->max_program_lights = 6;
  }
  if (g->disable_programs) c->cg_available = c->glsl_available = 0;
  KtBoolean loops = c->cg_available ? cg_loops(c) : 1;
  if (c->glsl_available) loops = loops && glsl_loops();
  else if (!c->cg_available) loops = 0;
  c->dynamic_loops = loops;
  // The device makes EGL pbuffers sharing any context it made; on a context
  // of the caller's (mode 2) the pbuffer's creation fails and the shadow
  // maps fall back to the drawable.
  c->pixel_buffers = 1;
  c->depth_render_texture = listed("WGL_NV_render_depth_texture");
  hasEXTFramebufferMultisample();  // loads its entry point for the shadow passes; the answer stays in the table
  return status;
}

// Warning 1466: what occlusion lacks on this context, once per context.
void occlusion_warning(KtGLModule *g, KtGLContextInfo *c) noexcept {
  if (c->flags & kWarned) return;
  struct Need {
    bool missing;
    const char *text;
  } const needs[] = {
      {!hasEXTFramebufferObject(), "No Framebuffer Objects"},
      {!hasARBColorBufferFloat(), "No Floating point Renderbuffers"},
      {!hasATIDrawBuffers(), "No Multiple Render Target support"},
      {!hasEXTFramebufferBlit(), "No Framebuffer Blit capability"},
      {!c->dynamic_loops, "No Dynamic loops allowed in shaders"},
      {!g->programs_in_effect, "Programmable Shading not enabled"},
  };
  std::string text;
  for (const Need &n : needs)
    if (n.missing) text += std::string("        ") + n.text + "\n";
  if (text.size() > kWarningLimit) text.resize(kWarningLimit);
  kv_gl_report(KI_STATUS_WARNING, KV_GL_DIAG_PROGRAMS_LIMITED, text.c_str());
  c->flags |= kWarned;
}

void decide(KtGLModule *g, KtGLContextInfo *c) noexcept {
  const bool cg = c->cg_available, glsl = c->glsl_available;
  const KtEnum p = g->program_language;
  g->programs_in_effect = g->programmable_shading && (cg || glsl);
  if (g->programs_in_effect) {
    const bool cg_ok = cg && (p == 0 || p == 1), glsl_ok = glsl && (p == 0 || p == 2);
    if (c->vendor == 1 ? cg_ok : !glsl_ok && cg_ok) g->program_language_in_effect = 1;
    else if (glsl_ok) g->program_language_in_effect = 2;
  }
  if (g->programs_in_effect && c->dynamic_loops) {
    if (!g->ao_mode) {
      g->ao_in_effect = 0;
      return;
    }
    if (hasEXTFramebufferObject() && hasATIDrawBuffers() && hasARBColorBufferFloat() &&
        hasEXTFramebufferBlit()) {
      g->ao_in_effect = g->ao_mode;
      return;
    }
  }
  g->ao_in_effect = 0;
  if (g->ao_mode) occlusion_warning(g, c);
}

}  // namespace

extern "C" KtInt32 kv_gl_deduce_vendor(const char *vendor) noexcept {
  if (!vendor) return 0;
  if (std::strncmp(vendor, "NVIDIA", 6) == 0) return 1;
  if (std::strncmp(vendor, "3Dlabs", 6) == 0) return 3;
  if (std::strncmp(vendor, "ATI", 3) == 0) return 2;
  return 0;
}

KtStatus kv_gl_set_gl_context(KtGLModule *g) noexcept {
  kv_gl_forget_dead_names(g);
  const KtInt32 id = g->current_context_id < 0 ? 0 : g->current_context_id;
  if (!fit(g, id)) return KI_STATUS_NO_MEMORY;
  if (!g->contexts[id]) {
    auto *c = static_cast<KtGLContextInfo *>(KiAllocate(sizeof(KtGLContextInfo)));
    if (!c) return KI_STATUS_NO_MEMORY;
    new (c) KtGLContextInfo{};  // every field zero, no owner yet
    // Without its table a record would answer every question from null:
    // no record then, and the entry stays empty.
    if (!(c->extensions = CreateExtensionPtrs())) {
      KiDeallocate(c);
      return KI_STATUS_FAIL;
    }
    c->owner = std::this_thread::get_id();
    g->contexts[id] = c;
    KtGLContextInfo *previous = g->context;
    g->context = c;
    const KtStatus s = kv_gl_create_gl_context(g, c);
    g->context = previous;
    if (s) return s;
  }
  g->context = g->contexts[id];
  decide(g, g->context);
  return KI_STATUS_OK;
}

void kv_gl_destroy_gl_context(KtGLContextInfo *c) noexcept {
  if (!c) return;
  if (c->cg.cgDestroyContext)
    for (void *context : {c->cg_program_context, c->cg_effect_context})
      if (context) c->cg.cgDestroyContext(context);
  DeleteExtensionPtrs(c->extensions);
  KiDeallocate(c);
}

extern "C" KtStatus KiOpenGLInvalidateState(KtNat32 flags) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_OK;
  if (flags & 0x3u) g->cache_dirty |= 0x3E0u;
  if (flags & 0x4u) g->cache_dirty |= 0x9Cu;
  if (flags & 0x8u) g->cache_dirty |= 0x1u;
  if (flags & 0x10u) {
    g->cache_dirty = 0xFFFFFFFFu;
    if (g->contexts[0]) {
      if (g->context == g->contexts[0]) g->context = nullptr;
      kv_gl_destroy_gl_context(g->contexts[0]);
      g->contexts[0] = nullptr;
    }
    if (--g->default_context > 0) g->default_context = -1;
  }
  return KI_STATUS_OK;
}
