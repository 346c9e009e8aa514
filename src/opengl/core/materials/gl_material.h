/*
** The renderer's GL material records, private to src/opengl/core/:
** _KtOpenGLMaterial (the ready-to-draw form of one engine material, from
** free list 0x6F0002), its texture records, its pass operations, the
** path choice, the two caches keyed by the engine material and the pass
** protocol the primitive draw runs around each pass; and the procedural
** render context through which a pass says what per-vertex data it needs.
** Runs on the thread of the current GL context, without locks.
*/
#ifndef KV_GL_MATERIAL_H
#define KV_GL_MATERIAL_H

#include "ki/opengl.h"
#include "ki/transform.h"
#include "opengl/core/gl_module.h"

struct KtGLPrimProps;

using KvGLMatPassCount = KtNat32 (*)(KtOpenGLMaterial *record) noexcept;
using KvGLMatBeginPass = KtStatus (*)(KtOpenGLMaterial *record, KtNat32 pass, KtTransform transform,
                                      KtShader texture_space) noexcept;
using KvGLMatEndPass = KtStatus (*)(KtOpenGLMaterial *record, KtNat32 pass) noexcept;

struct KtGLMatProps {
  KtShader layer_texture_space;
  KtFloat s_scale, t_scale, s_offset, t_offset;
  KtNat32 texture;
  KtFloat colour_scale, transparency_scale, colour_ratio, transparency_ratio;
  KtInt32 colour_scale_larger;
  KtFloat matrix_scale, aspect;
  KtGLMatProps *next;
};

// Flags word bits.
constexpr KtBitfield KV_GL_MAT_TEXTURE = 0x1, KV_GL_MAT_TRANSPARENT = 0x2, KV_GL_MAT_DECAL = 0x4,
                     KV_GL_MAT_PLAIN_BASE = 0x20, KV_GL_MAT_NEVER_BLENDED = 0x100;

struct _KtOpenGLMaterial {
  KtMaterial material;
  KtShader texture_space;
  KtFloat base_colour[3];
  KtFloat ambient[4], diffuse[4], undivided_diffuse[4], specular[4], emission[4];
  KtFloat shininess;
  KtFloat flat_colour[3];
  KtFloat opacity;
  KtInt32 unlit;
  KtFloat ambient_factor, diffuse_factor, specular_factor;
  KtFloat raw_exponent;
  KtFloat environment_factor;
  KtEnvironment local_environment;
  KtInt32 use_global_environment;
  KtFloat mirror_factor;
  KtInt32 no_environment_reflection;
  KtShaderRef decals;
  KtInt32 context;
  KvGLMatPassCount num_passes;
  KvGLMatBeginPass begin_pass;
  KvGLMatEndPass end_pass;
  void **programs;
  KtInt32 program_count;
  void *glsl_override;
  KtGLMatProps *textures;
  KtInt32 pass_count;
  KtBitfield flags;
  KtInt32 path;
  KtInt32 pending;
  KtInt32 stamp;
  KtInt32 valid;
  KtInt32 use_count;
  void *effect;
  KtInt32 mipmapped;
};

// The procedural render context: what the pass being drawn needs.
struct KtGLTexCoordSet {
  KtNat32 unit, components, kind;
};
struct _KtOpenGLProcRenContext {
  KtNat32 pass;
  KtTransform inverse_model;
  KtInt32 cpu_lighting;
  KtFloat pass_colour[4];
  KtBitfield vertex_flags, requested_flags;
  KtOpenGLMaterial *material;
  KtInt32 two_sided, texture_space_count, texture_space_slot_count, first_layer, set_count;
  KtGLTexCoordSet **sets;
  void *slots;  // texture-space slots: made with their layer (none yet)
};
KtStatus kv_gl_create_proc_ren_context(_KtOpenGLProcRenContext **out) noexcept;
KtStatus kv_gl_reset_proc_ren_context(_KtOpenGLProcRenContext *c) noexcept;
KtStatus kv_gl_destroy_proc_ren_context(_KtOpenGLProcRenContext *c) noexcept;

// Life of the module's material state (free list, caches, default material).
KtStatus kv_gl_materials_create(KtGLModule *g) noexcept;
void kv_gl_materials_destroy(KtGLModule *g) noexcept;

KtStatus material_setup_default(KtOpenGLMaterial *record) noexcept;
KtStatus kv_gl_material_reset(KtOpenGLMaterial *record) noexcept;
KtStatus kv_gl_kero_material_convert(KtMaterial material, KtOpenGLMaterial *record) noexcept;
KtStatus kv_gl_material_get_gl(KtMaterial material, KtOpenGLMaterial *record) noexcept;
KtMaterial kv_gl_get_default_kv_mat() noexcept;
// The record of a primitive's material, bound to a slot of its GL record.
KtStatus kv_gl_material_convert(KtMaterial material, KtGLPrimProps *props, KtOpenGLMaterial **out) noexcept;
// The caches' operations, of the caches' own (C) function types.
KtInt32 kv_gl_material_compare(const void *material, const void *record);
KtStatus kv_gl_material_delete(void *record);
// A primitive slot lets go of its record (invalidation): deleted from its cache when unused.
KtStatus kv_gl_material_release(KtOpenGLMaterial *record, bool program_cache, bool keep) noexcept;
// The pass protocol of the primitive draw.
KtNat32 kv_gl_material_get_num_passes(KtOpenGLMaterial *record) noexcept;
_KtOpenGLProcRenContext *kv_gl_material_begin_pass(KtOpenGLMaterial *record, KtShader texture_space,
                                                   KtTransform transform, KtNat32 pass, KtNat32 *flags) noexcept;
KtStatus kv_gl_material_end_pass(KtOpenGLMaterial *record, KtNat32 pass) noexcept;
// Programmable shading's conversion (language 1 Cg, 2 GLSL).
KtStatus KvGLProgramConvert(KtMaterial material, KtOpenGLMaterial *record, KtNat32 language) noexcept;

#endif
