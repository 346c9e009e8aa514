/*
** Cg material passes: one vertex and one fragment Cg program per pass,
** compiled from the generated Cg texts through the context record's Cg
** table, their uniforms uploaded by semantic kind or by value type, and
** the three pass call-backs the conversion installs for language 1.
**
** The runtime is an outside library: every call goes through the table
** of the current GL context record. A parameter the compiled program
** lacks comes back null and is left alone. Profiles are on only inside a
** pass (and for the compile's first upload). With the dump switch the
** texts and the compiled programs go to new files (mode 0600, never over
** an existing file or through a link) named by the dump prefix.
** Runs on the thread of the module's current GL context; the error
** counter is process-wide.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "opengl/core/environment/gl_environment.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program.h"

namespace {

constexpr KtNat32 kKindEnvironmentMap = 6;
constexpr size_t kDumpNameLimit = 255;
const KtFloat kIdentityF[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const KtDouble kIdentityD[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::atomic<KtNat32> cg_errors{0};  // counted, never read back; relaxed: a count, no order

// One Cg program's parameters by name; every set is dropped for a name the
// program does not have, and the whole stage for a missing program.
struct Stage {
  const KtGLCgTable *t;
  KvCgHandle program;

  KvCgHandle at(const char *name) const noexcept {
    return t && program && name ? t->cgGetNamedParameter(program, name) : nullptr;
  }
  void floats(const char *name, const KtFloat *v, int n) const noexcept {
    if (KvCgHandle h = at(name))
      (n == 1 ? t->cgGLSetParameter1fv : n == 3 ? t->cgGLSetParameter3fv : t->cgGLSetParameter4fv)(h, v);
  }
  void one(const char *name, KtFloat v) const noexcept { floats(name, &v, 1); }
  void matrix(const char *name, const KtFloat *m, bool rows) const noexcept {
    if (KvCgHandle h = at(name)) (rows ? t->cgGLSetMatrixParameterfr : t->cgGLSetMatrixParameterfc)(h, m);
  }
  void matrix(const char *name, const KtDouble *m, bool rows) const noexcept {
    if (KvCgHandle h = at(name)) (rows ? t->cgGLSetMatrixParameterdr : t->cgGLSetMatrixParameterdc)(h, m);
  }
  void texture(const char *name, KtNat32 texture) const noexcept {
    if (KvCgHandle h = at(name)) t->cgGLSetTextureParameter(h, texture);
  }
  void enable(const char *name) const noexcept {
    if (KvCgHandle h = at(name)) t->cgGLEnableTextureParameter(h);
  }
  void disable(const char *name) const noexcept {
    if (KvCgHandle h = at(name)) t->cgGLDisableTextureParameter(h);
  }
};

Stage vertex_stage(const KtOpenGLProgram *p) noexcept { return {kv_gl_cg(), p->cg_vertex_program}; }
Stage fragment_stage(const KtOpenGLProgram *p) noexcept { return {kv_gl_cg(), p->cg_fragment_program}; }

KtStatus upload(KvCgHandle program, const _KtOpenGLProgramAttribute *a, KtInt32 count) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (KtInt32 i = 0; a && i < count; ++i) s |= KvOpenGLProgramSetAttribute(program, &a[i]);
  return s;
}
KtStatus upload(KvCgHandle program, const KtOpenGLProgramShader *s) noexcept {
  return s ? upload(program, s->uniforms, s->uniform_count) : KtStatus(KI_STATUS_OK);
}

// Lights (fragment) and their shadow matrices (vertex).
KtStatus upload_lights(const KtOpenGLProgram *p) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (KtInt32 i = 0; i < p->fragment->light_count; ++i) s |= upload(p->cg_fragment_program, p->fragment->lights[i]);
  return s | upload(p->cg_vertex_program, p->vertex->shadow_matrices, p->vertex->shadow_matrix_count);
}
// The six slots whose dirty bit is in the mask (fragment).
KtStatus upload_slots(const KtOpenGLProgram *p, KtNat32 mask) noexcept {
  KtOpenGLProgramShader *slot[6];
  kv_gl_program_slots(p->fragment, slot);
  KtStatus s = KI_STATUS_OK;
  for (int i = 0; i < 6; ++i)
    if (mask & kv_gl_program_slot_dirty[i]) s |= upload(p->cg_fragment_program, slot[i]);
  return s;
}

// Texture parameters of the lights and the six slots, on or off (fragment).
KtStatus switch_textures(const KtOpenGLProgram *p, bool on) noexcept {
  const KtOpenGLProgramInfo *f = p->fragment;
  auto one = [&](const KtOpenGLProgramShader *s) {
    return on ? KvOpenGLProgramEnableTexAttributes(p->cg_fragment_program, s)
              : KvOpenGLProgramDisableTexAttributes(p->cg_fragment_program, s);
  };
  KtStatus s = KI_STATUS_OK;
  for (KtInt32 i = 0; i < f->light_count; ++i) s |= one(f->lights[i]);
  KtOpenGLProgramShader *slot[6];
  kv_gl_program_slots(f, slot);
  for (const KtOpenGLProgramShader *sh : slot) s |= one(sh);
  return s;
}

// An environment's uniforms under one family of names (fragment); its map's kind.
KtInt32 set_environment(const Stage &f, const KtGLEnvironmentMap *m, const KvGLEnvironmentNames &n) noexcept {
  f.texture(n.sampler, m ? m->texture : 0);
  f.enable(n.sampler);
  if (kv_gl_environment_placed(m)) {
    f.floats(n.centre, m->centre, 3);
    f.one(n.radius, 0.5f * m->size);
    if (m->distance_kind == 2) f.one(n.horizon, m->horizon_position);
  }
  f.matrix(n.orientation, m ? m->orientation : kIdentityF, true);
  return m ? m->type : 0;
}

void profiles(const KtGLCgTable *t, const KtOpenGLProgram *p, bool on) noexcept {
  for (KtInt32 profile : {p->cg_vertex_profile, p->cg_fragment_profile})
    (on ? t->cgGLEnableProfile : t->cgGLDisableProfile)(profile);
}

// One program made; 939 twice (error text, listing) when it is not.
KvCgHandle create(const KtGLCgTable *t, void *context, const char *text, KtInt32 profile, const char *entry,
                  const char **arguments) noexcept {
  KvCgHandle program = t->cgCreateProgram(context, KV_CG_SOURCE, text, profile, entry, arguments);
  const KtInt32 error = CheckCgError();
  if (!program || error) {
    const char *what = t->cgGetErrorString(error);
    kv_gl_report(KI_SEVERITY_WARNING, KV_GL_DIAG_GL_ERROR, what ? what : "");
    const char *listing = t->cgGetLastListing(context);
    kv_gl_report(KI_SEVERITY_WARNING, KV_GL_DIAG_GL_ERROR, listing ? listing : "");
  }
  return program;
}

// A new dump file of that name, only ours to read: never an existing file
// or one a link points at (the folder may be shared); null otherwise.
FILE *dump_create(const char *name) noexcept {
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE *f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!f && fd >= 0) ::close(fd);
  return f;
}

// A pair of texts into prefix + the two suffixes; nothing unless both open.
// The prefix must be a plain name in the current folder (the control
// refuses others; checked again here, where the files are made).
void dump_pair(const char *prefix, const char *vertex_suffix, const char *vertex, const char *fragment_suffix,
               const char *fragment) noexcept {
  if (!prefix || !*prefix || std::strchr(prefix, '/') || std::strstr(prefix, "..")) return;
  char names[2][kDumpNameLimit + 1];
  if (std::snprintf(names[0], sizeof names[0], "%s%s", prefix, vertex_suffix) > int(kDumpNameLimit) ||
      std::snprintf(names[1], sizeof names[1], "%s%s", prefix, fragment_suffix) > int(kDumpNameLimit))
    return;
  FILE *files[2] = {dump_create(names[0]), nullptr};
  if (files[0] && !(files[1] = dump_create(names[1]))) {
    std::fclose(files[0]);
    ::unlink(names[0]);  // ours: made just now
    return;
  }
  const char *texts[2] = {vertex, fragment};
  for (int i = 0; i < 2; ++i)
    if (files[0] && files[1] && texts[i]) std::fwrite(texts[i], 1, std::strlen(texts[i]), files[i]);
  for (FILE *f : files)
    if (f) std::fclose(f);
}

void destroy_programs(const KtGLCgTable *t, KtOpenGLProgram *p) noexcept {
  for (void **program : {&p->cg_vertex_program, &p->cg_fragment_program}) {
    if (*program) t->cgDestroyProgram(*program);
    *program = nullptr;
  }
}

}  // namespace

extern "C" {

KtInt32 CheckCgError(void) noexcept {
  const KtGLCgTable *t = kv_gl_cg();
  const KtInt32 error = t ? t->cgGetError() : 0;
  if (error) cg_errors.fetch_add(1, std::memory_order_relaxed);
  return error;
}

KtStatus kv_gl_cg_compile(KtOpenGLProgram *p) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl_program_module();
  if (!g || !p || !p->fragment || !p->vertex) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtGLCgTable *t = kv_gl_cg();
  if (!t) return KI_STATUS_NOT_SUPPORTED;
  if (gl_program_source_build(p)) return KI_STATUS_FAIL;  // before any Cg call
  destroy_programs(t, p);  // a rebuild in place replaces the last pair
  void *context = g->context->cg_program_context;
  p->cg_vertex_profile = KV_CG_PROFILE_ARBVP1;
  p->cg_fragment_profile = t->cgGLGetLatestProfile(KV_CG_GL_FRAGMENT);
  const char *arguments[] = {"-posinv", nullptr};
  p->cg_vertex_program = create(t, context, p->vertex->source, p->cg_vertex_profile, "mainVertexShader", arguments);
  p->cg_fragment_program =
      create(t, context, p->fragment->source, p->cg_fragment_profile, "mainFragmentShader", nullptr);
  if (g->debug && g->debug_prefix) {
    dump_pair(g->debug_prefix, "_VERT_CG.txt", p->vertex->source, "_FRAG_CG.txt", p->fragment->source);
    if (p->cg_vertex_program && p->cg_fragment_program)
      dump_pair(g->debug_prefix, "_VERT_CG_ASM.txt",
                t->cgGetProgramString(p->cg_vertex_program, KV_CG_COMPILED_PROGRAM), "_FRAG_CG_ASM.txt",
                t->cgGetProgramString(p->cg_fragment_program, KV_CG_COMPILED_PROGRAM));
  }
  if (!p->cg_vertex_program || !p->cg_fragment_program) {
    CheckCgError();
    return KI_STATUS_FAIL;
  }
  t->cgGLEnableProfile(p->cg_vertex_profile);
  t->cgGLLoadProgram(p->cg_vertex_program);
  t->cgGLBindProgram(p->cg_vertex_program);
  t->cgGLEnableProfile(p->cg_fragment_profile);
  t->cgGLLoadProgram(p->cg_fragment_program);
  t->cgGLBindProgram(p->cg_fragment_program);
  CheckCgError();
  KtStatus status = upload_lights(p) | upload_slots(p, KI_GL_PROGRAM_DIRTY_ALL);
  for (const KtOpenGLLibraryNode *n = p->fragment->libraries; n; n = n->next)
    if (n->library) status |= upload(p->cg_fragment_program, n->library->cg_uniforms, n->library->cg_uniform_count);
  profiles(t, p, false);
  return status;
}

KtStatus KvOpenGLProgramSetAttribute(void *program, const _KtOpenGLProgramAttribute *a) noexcept {
  const KtGLModule *g = kv_gl();
  if (!g || !a || (a->flags & KI_GL_UNIFORM_LITERAL)) return KI_STATUS_OK;  // a literal is in the text
  const Stage s{kv_gl_cg(), program};
  const char *name = a->uniform_name;
  switch (a->kind) {
    case kKindEnvironmentMap: {
      const KtGLEnvironmentMap *m = kv_gl_program_environment(nullptr);
      s.texture(name, m ? m->texture : 0);
      return KI_STATUS_OK;
    }
    case 7: {
      const KtGLShadowMap *map = kv_gl_uniform_shadow_map(a);
      s.matrix(name, map ? map->light_view_projection : kIdentityD, false);
      return KI_STATUS_OK;
    }
    case 8: s.one(name, kv_gl_uniform_shadow_texel(a)); return KI_STATUS_OK;
    case 9: case 11: case 15: s.one(name, KtFloat(a->value.value.n32)); return KI_STATUS_OK;
    case 10: case 19: s.one(name, a->value.value.n32 ? 1.0f : 0.0f); return KI_STATUS_OK;
    case 12: case 13: case 16: case 17: s.one(name, kv_gl_uniform_module_value(g, a->kind)); return KI_STATUS_OK;
    default: break;
  }
  switch (a->value.type) {
    case KI_TYPE_FLOAT: s.floats(name, &a->value.value.f32, 1); break;
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: s.floats(name, a->value.value.f, 3); break;
    case KI_TYPE_HPOINT: s.floats(name, a->value.value.f, 4); break;
    case KI_TYPE_FLOAT_ARRAY:
      // A matrix is 16 floats: a shorter array would be read past its end.
      if (a->value.value.array.count >= 16 && a->value.value.array.data)
        s.matrix(name, static_cast<const KtFloat *>(a->value.value.array.data), true);
      break;
    case KI_TYPE_GENERIC_PTR: {
      const auto *texture = static_cast<const KtOpenGLTexture *>(a->value.value.ptr);
      if (!(a->flags & KI_GL_UNIFORM_TEXTURE) || !texture) break;
      if (texture->depth_texture && texture->name) {
        if (hasARBMultitexture()) KV_glActiveTextureARB(GL_TEXTURE0_ARB);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, texture->name);
        kv_gl_depth_texture_compare_linear(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, GLuint(bound));
      }
      s.texture(name, texture->name);
      break;
    }
    default: break;
  }
  return KI_STATUS_OK;
}

KtStatus KvOpenGLProgramSetAttributes(void *program, const KtOpenGLProgramShader *shader) noexcept {
  return upload(program, shader);
}

KtStatus KvOpenGLProgramEnableTexAttributes(void *program, const KtOpenGLProgramShader *shader) noexcept {
  if (!shader) return KI_STATUS_OK;
  const Stage s{kv_gl_cg(), program};
  KtStatus status = KI_STATUS_OK;
  for (KtInt32 i = 0; shader->uniforms && i < shader->uniform_count; ++i) {
    const _KtOpenGLProgramAttribute &a = shader->uniforms[i];
    if (!(a.flags & KI_GL_UNIFORM_TEXTURE)) continue;
    if (a.kind == kKindEnvironmentMap) status |= upload(program, shader);  // the map may have been rebuilt
    s.enable(a.uniform_name);
  }
  return status;
}

KtStatus KvOpenGLProgramDisableTexAttributes(void *program, const KtOpenGLProgramShader *shader) noexcept {
  const Stage s{kv_gl_cg(), program};
  for (KtInt32 i = 0; shader && shader->uniforms && i < shader->uniform_count; ++i)
    if (shader->uniforms[i].flags & KI_GL_UNIFORM_TEXTURE) s.disable(shader->uniforms[i].uniform_name);
  return KI_STATUS_OK;
}

}  // extern "C"

KtNat32 kv_gl_cg_material_num_pass(KtOpenGLMaterial *r) noexcept {
  return kv_gl_glsl_material_num_pass(r);  // one program a pass in either language
}

KtStatus kv_gl_cg_material_begin_pass(KtOpenGLMaterial *r, KtNat32 pass, KtTransform, KtShader space) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl_program_module();
  KtStatus status = KvGLProgramBeginPass(r, pass, KV_GL_PASS_CG, space);
  KtOpenGLProgram *p = kv_gl_pass_program(r, pass);
  const KtGLCgTable *t = kv_gl_cg();
  if (!p || !t || !p->cg_vertex_program || !p->cg_fragment_program)
    return status | (p ? KvGLProgramSetRenderProps(p) : KtStatus(KI_STATUS_OK));
  const Stage v = vertex_stage(p), f = fragment_stage(p);
  const KtOpenGLProgramInfo *info = p->fragment;
  const KvGLPassValues values = kv_gl_pass_values(g);  // the mirror call-back once a pass
  // A material kept bound by the deferred end pass keeps its programs and values.
  if (!(g->material_reuse && g->reused_material == r)) {
    t->cgGLEnableProfile(p->cg_vertex_profile);
    t->cgGLBindProgram(p->cg_vertex_program);
    t->cgGLEnableProfile(p->cg_fragment_profile);
    t->cgGLBindProgram(p->cg_fragment_program);
    v.floats("eyePosition", g->eye, 3);
    f.floats("eyePosition", g->eye, 3);
    if (info->features & 0x800000u) f.floats("eyeVector", g->view_direction, 3);
    f.one("AreShadowsOn", kv_gl_program_shadows_on(g));
    v.matrix("ViewMatrix", g->model, true);
    KtInt32 kinds[2] = {0, 0};
    if (info->features & KI_GL_FEATURE_REFLECTS) {
      kinds[0] = set_environment(f, kv_gl_program_environment(info->reflection_environment), kv_gl_reflection_names);
      f.one("EnvironmentIntensity",
            (info->state & KI_GL_STATE_ENVIRONMENT_REFLECTANCE) ? 1.0f : g->environment_intensity);
    }
    if (info->features & KI_GL_FEATURE_ENVIRONMENT_LIGHT)
      kinds[1] = set_environment(f, kv_gl_program_environment(info->light_environment), kv_gl_environment_light_names);
    if (kinds[0] == 2 || kinds[1] == 2) f.matrix("ViewMatrix", g->model, true);  // a sphere map is seen from the eye
    v.matrix("InvViewMatrix", g->inverse_model, false);
    f.floats("GammaParams", values.gamma, 4);
    if (p->light_stamp != KtInt32(g->light_list_stamp)) {
      status |= upload_lights(p);
      p->light_stamp = KtInt32(g->light_list_stamp);
    }
    if (p->dirty) status |= upload_slots(p, p->dirty);
    p->dirty = 0;
    status |= switch_textures(p, true);
    for (const KtOpenGLLibraryNode *n = info->libraries; n; n = n->next) {
      const KtOpenGLProgramLibrary *l = n->library;
      for (KtInt32 i = 0; l && l->cg_uniforms && i < l->cg_uniform_count; ++i) {
        const _KtOpenGLProgramAttribute &a = l->cg_uniforms[i];
        if (a.flags & KI_GL_UNIFORM_TEXTURE) f.enable(a.uniform_name);
        else if (a.kind == 12 || a.kind == 13) status |= KvOpenGLProgramSetAttribute(p->cg_fragment_program, &a);
      }
    }
  }
  f.floats("PrimParams", values.prim, 4);
  v.floats("VertParams", values.vert, 4);
  v.floats("NoLocalTrans", g->instance_scale, 3);
  if (values.mirrored) {
    f.matrix("fMirrorTransform", values.mirror, false);
    v.matrix("MirrorTransform", values.mirror, false);
    v.matrix("TransposeMirrorTransform", values.mirror, true);
  } else {
    f.matrix("fMirrorTransform", kIdentityF, false);
    v.matrix("MirrorTransform", kIdentityF, false);
    v.matrix("TransposeMirrorTransform", kIdentityF, false);
  }
  return status | KvGLProgramSetRenderProps(p);
}

KtStatus kv_gl_cg_material_end_pass(KtOpenGLMaterial *r, KtNat32 pass) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtOpenGLProgram *p = kv_gl_pass_program(r, pass);
  const KtGLCgTable *t = kv_gl_cg();
  KtStatus status = KI_STATUS_OK;
  if (p && t && p->cg_vertex_program && p->cg_fragment_program) {
    const Stage f = fragment_stage(p);
    status |= switch_textures(p, false);
    for (const KtOpenGLLibraryNode *n = p->fragment->libraries; n; n = n->next) {
      const KtOpenGLProgramLibrary *l = n->library;
      for (KtInt32 i = 0; l && l->cg_uniforms && i < l->cg_uniform_count; ++i)
        if (l->cg_uniforms[i].flags & KI_GL_UNIFORM_TEXTURE) f.disable(l->cg_uniforms[i].uniform_name);
    }
    if (p->fragment->features & KI_GL_FEATURE_REFLECTS) f.disable(kv_gl_reflection_names.sampler);
    if (p->fragment->features & KI_GL_FEATURE_ENVIRONMENT_LIGHT) f.disable(kv_gl_environment_light_names.sampler);
    profiles(t, p, false);
  }
  return status | KvGLProgramEndPass(r, pass);
}
