/*
** GPU programs of the real-time OpenGL renderer (module 111): the record
** of one GL material pass's program, its vertex and fragment descriptions,
** its parsed shaders, uniforms, uniform textures, GPU library shaders and
** decal layers, and the parse that fills them from an engine material and
** the scene's lights. The source generators and the passes only read what
** the parse leaves here.
**
** Everything runs on the thread that holds the module's current GL
** context; nothing is locked. Uniform values are whole typed cells.
** A literal uniform counts as changed only when it moves by at least
** 0.001 absolute, so small literals (0.0004 -> 0.0008) do not rebuild.
*/
#ifndef KI_OPENGL_PROGRAMS_H
#define KI_OPENGL_PROGRAMS_H

#include <stddef.h>

#include "ki/api.h"
#include "ki/containers.h"
#include "ki/handles.h"
#include "ki/parameter.h"
#include "ki/shading_environment.h"
#include "ki/status.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Languages of a program. */
#define KI_GL_PROGRAM_CG 1
#define KI_GL_PROGRAM_GLSL 2
#define KI_GL_CG_PROFILE_UNKNOWN 6145
/* Dirty bits: what changed since the build; bit 31 asks for a rebuild. */
#define KI_GL_PROGRAM_DIRTY_COLOUR 0x1u
#define KI_GL_PROGRAM_DIRTY_TRANSPARENCY 0x2u
#define KI_GL_PROGRAM_DIRTY_DISPLACEMENT 0x4u
#define KI_GL_PROGRAM_DIRTY_REFLECTANCE 0x8u
#define KI_GL_PROGRAM_DIRTY_TEXTURE_SPACE 0x10u
#define KI_GL_PROGRAM_DIRTY_SECOND_MASK 0x80u
#define KI_GL_PROGRAM_DIRTY_ALL 255u
#define KI_GL_PROGRAM_REBUILD 0x80000000u
/* Uniform parameter flags (parameter item 0). */
#define KI_GL_UNIFORM_CG 0x200u
#define KI_GL_UNIFORM_GLSL 0x400u
#define KI_GL_UNIFORM_TEXTURE 0x800u
#define KI_GL_UNIFORM_INTERNAL 0x1000u
#define KI_GL_UNIFORM_LITERAL 0x2000u
/* GPU type codes of a uniform. */
enum {
  KI_GL_TYPE_NONE = 0, KI_GL_TYPE_FLOAT, KI_GL_TYPE_FLOAT2, KI_GL_TYPE_FLOAT3, KI_GL_TYPE_FLOAT4,
  KI_GL_TYPE_FLOAT4X4, KI_GL_TYPE_SAMPLER1D, KI_GL_TYPE_SAMPLER2D, KI_GL_TYPE_SAMPLER3D,
  KI_GL_TYPE_SAMPLERCUBE, KI_GL_TYPE_SAMPLERRECT, KI_GL_TYPE_SHADOW2D
};
/* Feature-flag bits the parse and the passes read. */
#define KI_GL_FEATURE_PARSED 0x10023u     /* world position, normal, always */
#define KI_GL_FEATURE_ALWAYS 0x8000u      /* follows 0x10000 */
#define KI_GL_FEATURE_LIGHTS 0xE0000u
#define KI_GL_FEATURE_REFLECTS 0x1000000u
#define KI_GL_FEATURE_ENVIRONMENT_LIGHT 0x10000000u
#define KI_GL_FEATURE_DROPPABLE 0x40000000u
/* State-flag bits of a description. */
#define KI_GL_STATE_BASE_COLOUR 0x1u
#define KI_GL_STATE_BASE_TRANSPARENCY 0x2u
#define KI_GL_STATE_GLOBAL_REFLECTION 0x40u
#define KI_GL_STATE_ENVIRONMENT_REFLECTANCE 0x80u
#define KI_GL_STATE_GLOBAL_LIGHT_ENVIRONMENT 0x1000u
#define KI_GL_STATE_INITIAL 0x1040u

/* A GL texture made for a uniform; pbuffer -1 when it is no pixel buffer. */
typedef struct _KtOpenGLTexture {
  KtNat32 name;
  KtNat32 pixel_type;
  KtNat32 target;
  KtNat32 format;
  KtInt32 width, height, depth;
  KtInt32 reserved;
  KtInt32 pbuffer;
  KtBoolean depth_texture;
} KtOpenGLTexture;

/* One uniform of a parsed shader. */
typedef struct _KtOpenGLProgramAttribute {
  const char *parameter_name; /* borrowed from the definition */
  char *uniform_name;         /* "%s%d%s": prefix, instance number, parameter name */
  KtInt32 gpu_type;           /* KI_GL_TYPE_... */
  KtNat32 data_type;
  KtNat32 flags;              /* KI_GL_UNIFORM_... */
  KtNat32 kind;               /* parameter item 23 */
  KtNat32 id;                 /* parameter item 7: index among the shader's uniform values */
  KtData value;               /* a texture holds its KtOpenGLTexture in .ptr (type 11) */
} _KtOpenGLProgramAttribute;

/* One parsed shader. */
typedef struct _KtOpenGLProgramShader {
  char *function_name;
  KtInt32 instance;
  KtShader shader;
  _KtOpenGLProgramAttribute *uniforms;
  KtInt32 uniform_count;
  KtInt32 literal;
  KtBitfield features;        /* flag word 7 */
  const char *main_text;      /* code kind 2 (Cg) or 3 (GLSL) */
  const char *secondary_text; /* code kind 100 or 101, or null */
  KtEnvironment local_environment;
  KtInt32 global_environment;
  KtNat32 shader_id;          /* the shader's serial id when parsed: a later shader at its address is another */
} KtOpenGLProgramShader;

/* One GPU library shader, kept in the module's library cache. */
typedef struct _KtOpenGLProgramLibrary {
  const char *name; /* borrowed from the library's prototype */
  KtNat32 name_length;
  KtShader shader;  /* class 0x6F0001, owned */
  const char *cg_text;
  _KtOpenGLProgramAttribute *cg_uniforms;
  KtInt32 cg_uniform_count;
  const char *glsl_text;
  _KtOpenGLProgramAttribute *glsl_uniforms;
  KtInt32 glsl_uniform_count;
  KtBitfield features;
} KtOpenGLProgramLibrary;

/* A node of a program's library list (the library itself is the cache's). */
typedef struct _KtOpenGLLibraryNode {
  KtOpenGLProgramLibrary *library;
  struct _KtOpenGLLibraryNode *next;
} KtOpenGLLibraryNode;

/* The description of one program, vertex or fragment. */
typedef struct _KtOpenGLProgramInfo {
  KtOpenGLProgramShader *colour;
  KtOpenGLProgramShader *transparency;
  KtOpenGLProgramShader *texture_space;
  KtOpenGLProgramShader *displacement;
  KtOpenGLProgramShader *reflectance;
  KtOpenGLProgramShader *first_mask;
  KtOpenGLProgramShader *second_mask;
  KtOpenGLProgramShader **lights; /* borrowed from the module's program light list */
  KtInt32 light_count;
  _KtOpenGLProgramAttribute *shadow_matrices; /* borrowed, vertex description */
  KtInt32 shadow_matrix_count;
  KtOpenGLLibraryNode *libraries;
  KtEnvironment reflection_environment;
  KtEnvironment light_environment;
  char *source;
  size_t source_capacity, source_length, source_end;
  KtBitfield features;
  KtBitfield state;
  KtBitfield derived[3];
  KtInt32 pack_p, pack_local_n;
  KtShader colour_emulation;
  KtShader transparency_emulation;
  KtShader first_mask_emulation, second_mask_emulation;
  KtShader reflectance_emulation;
  KtShader sixth_emulation;
} KtOpenGLProgramInfo;

/* One decal layer: drawn by one pass of its own. */
typedef struct _KtGLDecalMat {
  KtMaterial material; /* a temporary material, owned */
  KtShader first_mask;
  KtShader second_mask;
  KtShader texture_space;
  KtShader decal;
} KtGLDecalMat;

/* The GPU program of one GL material pass. */
typedef struct _KtOpenGLProgram {
  KtOpenGLProgramInfo *vertex;   /* owned */
  KtOpenGLProgramInfo *fragment; /* owned */
  KtInt32 language;              /* KI_GL_PROGRAM_CG or KI_GL_PROGRAM_GLSL */
  void *cg_vertex_program;
  KtInt32 cg_vertex_profile;
  void *cg_fragment_program;
  KtInt32 cg_fragment_profile;
  uint32_t glsl_program;
  uint32_t glsl_shaders[2];
  KtInt32 parse_stamp;
  KtInt32 light_stamp;
  KtInt32 occlusion_at_build;
  KtShader material_texture_space;
  KtShader layer_texture_space;
  KtMaterial material;
  KtGLDecalMat *decal;  /* owned */
  KtInt32 reserved;
  KtNat32 dirty;
  KtInt32 displacement_excluded;
} KtOpenGLProgram;

/* ---- life cycle ---- */

/* A zeroed description with state flags 0x1040; null when memory runs out. */
KI_API KtOpenGLProgramInfo *gl_program_info_create(void) KI_NOEXCEPT;
/* Both descriptions made, everything else at its start (dirty mask 255);
   KI_STATUS_FATAL_NO_MEMORY when a description cannot be made. */
KI_API KtStatus gl_program_initialise(KtOpenGLProgram *program) KI_NOEXCEPT;
/* Releases what the program holds on the GL context of the id (0 the
   current one, negative the first); the record itself stays. */
KI_API KtStatus gl_program_reset(KtOpenGLProgram *program, KtInt32 context) KI_NOEXCEPT;
/* Resets and frees the record. */
KI_API KtStatus KvOpenGLProgramDestroy(KtOpenGLProgram *program, KtInt32 context) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLProgramInfoDestroy(KtOpenGLProgramInfo *info) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLProgramShaderDestroy(KtOpenGLProgramShader *shader) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLProgramAttributeDestroy(_KtOpenGLProgramAttribute *attribute) KI_NOEXCEPT;

/* Appends text to the description's source buffer, which grows by
   multiples of 2048 bytes; KI_REASON_NO_MEMORY (6) leaves the text as it was. */
KI_API KtStatus program_source_output(KtOpenGLProgramInfo *info, const char *text) KI_NOEXCEPT;

/* type "  " name ";\n"; "  " name " = " value ";\n"; "\n         uniform " type "  " name
   (the caller ends the parameter). Each the OR of its pieces' statuses. */
KI_API KtStatus output_global_var(KtOpenGLProgramInfo *info, const char *type, const char *name) KI_NOEXCEPT;
KI_API KtStatus init_global_var(KtOpenGLProgramInfo *info, const char *name, const char *value) KI_NOEXCEPT;
KI_API KtStatus output_uniform_param(KtOpenGLProgramInfo *info, const char *type, const char *name) KI_NOEXCEPT;
/* A call of the shader's function: its shadow coordinates, then its
   non-literal uniforms from the last to the first. */
KI_API KtStatus output_call_function(KtOpenGLProgramInfo *info, KtOpenGLProgramShader *shader) KI_NOEXCEPT;
/* SpecExp and gSCLightTypes assigned the reflectance's first uniform of
   kind 5 and 18; nothing when it has none. */
KI_API KtStatus output_specular_exponent(KtOpenGLProgramInfo *info, KtOpenGLProgramShader *reflectance) KI_NOEXCEPT;
KI_API KtStatus output_shadowcatcher_lighttypes(KtOpenGLProgramInfo *info,
                                                KtOpenGLProgramShader *reflectance) KI_NOEXCEPT;

/* ---- Cg texts ---- */

/* The fragment text, then the vertex text from the fragment's lights, each
   scrambled on its own when the module's obfuscation bits (control
   0x6F0402) are set; stops at the first failing status. */
KI_API KtStatus gl_program_source_build(KtOpenGLProgram *program) KI_NOEXCEPT;
/* The fragment text with the module's environments, scrambled; or as
   written with the given map kinds {reflection type, its distance kind,
   light type, its distance kind}. */
KI_API KtStatus fragment_program_source_build(KtOpenGLProgramInfo *fragment) KI_NOEXCEPT;
KI_API KtStatus kv_gl_cg_fragment_source_write(KtOpenGLProgramInfo *fragment, const KtInt32 *kinds) KI_NOEXCEPT;
/* The vertex text (its varyings word, derived word 2, is the fragment's),
   scrambled; or as written. */
KI_API KtStatus vertex_program_source_build(KtOpenGLProgramInfo *vertex, KtOpenGLProgramShader **lights,
                                            KtInt32 light_count) KI_NOEXCEPT;
KI_API KtStatus kv_gl_cg_vertex_source_write(KtOpenGLProgramInfo *vertex, KtOpenGLProgramShader **lights,
                                             KtInt32 light_count) KI_NOEXCEPT;
/* The names each Cg text's scramble keeps (malloc'd copies, freed by the
   caller one by one, then the list); KI_STATUS_FATAL_NO_MEMORY with nothing kept. */
KI_API KtStatus build_vertex_symbol_array(KtOpenGLProgramShader **lights, KtInt32 light_count, char ***list,
                                          KtInt32 *count) KI_NOEXCEPT;
KI_API KtStatus build_fragment_symbol_array(KtOpenGLProgramInfo *fragment, char ***list, KtInt32 *count) KI_NOEXCEPT;

/* ---- GLSL texts ---- */

/* The fragment text, then the vertex text, then both scrambled in one call
   when the module's obfuscation bits (control 0x6F0402) are set. */
KI_API KtStatus kv_gl_program_glsl_source_build(KtOpenGLProgram *program) KI_NOEXCEPT;
/* The fragment text with the module's environments, or with the given map
   kinds {reflection type, its distance kind, light type, its distance kind}. */
KI_API KtStatus glsl_fragment_program_source_build(KtOpenGLProgramInfo *fragment) KI_NOEXCEPT;
KI_API KtStatus kv_gl_glsl_fragment_source_write(KtOpenGLProgramInfo *fragment, const KtInt32 *kinds) KI_NOEXCEPT;
/* The vertex text; its varying mask (derived word 2) is the fragment's. */
KI_API KtStatus glsl_vertex_program_source_build(KtOpenGLProgramInfo *vertex, KtOpenGLProgramShader **lights,
                                                 KtInt32 light_count) KI_NOEXCEPT;
/* The names the scramble keeps (malloc'd copies, freed by the caller one by
   one, then the list); KI_STATUS_FATAL_NO_MEMORY with nothing kept. */
KI_API KtStatus build_glslang_symbol_array(KtOpenGLProgram *program, char ***list, KtInt32 *count) KI_NOEXCEPT;
KI_API KtInt32 count_glslang_symbols(KtOpenGLProgram *program) KI_NOEXCEPT;

/* ---- the parse ---- */

/* Fills the program's descriptions from the material, the layer's two
   masks and texture space (each may be null) and the program light list. */
KI_API KtStatus KvOpenGLProgramParseMaterial(KtMaterial material, KtShader first_mask, KtShader second_mask,
                                             KtShader layer_texture_space, KtOpenGLProgram *program) KI_NOEXCEPT;
/* A new parsed shader in *slot, or null (none, no text, dropped). */
KI_API KtStatus KvOpenGLProgramParseShader(KtShader shader, KtInt32 instance, KtInt32 language,
                                           KtOpenGLProgramShader **slot) KI_NOEXCEPT;
/* The shader's uniforms of the mask (0x200 Cg, 0x400 GLSL); an empty array
   is a first parse, a filled one has its values refreshed. */
KI_API KtStatus KvOpenGLProgramParseAttributes(KtShader shader, const char *prefix, KtInt32 instance, KtNat32 mask,
                                               KtInt32 *count, _KtOpenGLProgramAttribute **array) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLProgramParseAttribute(KtShader shader, const char *prefix, KtInt32 instance,
                                              KtBoolean reparse, KtParameterDef definition,
                                              _KtOpenGLProgramAttribute *attribute) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLProgramParseAttributeData(KtShader shader, KtParameterDef definition,
                                                  _KtOpenGLProgramAttribute *attribute) KI_NOEXCEPT;
/* The GPU type code of a uniform definition. */
KI_API KtInt32 kv_gl_derive_attr_type(KtShader shader, KtParameterDef definition) KI_NOEXCEPT;
/* "wrapped image" colour -> "WrappedImageColour", owned (KiDeallocate); null
   for another class or when memory runs out. */
KI_API char *convert_shader_name(KtShader shader) KI_NOEXCEPT;
/* 1 valid, 0 invalid; a program asking for a rebuild is rebuilt in place. */
KI_API KtInt32 KvOpenGLProgramIsValid(KtOpenGLProgram *program) KI_NOEXCEPT;

/* ---- lights ---- */

/* 0 ambient ... 9 environment by the exact prototype name; -1 unsupported. */
KI_API KtInt32 kv_gl_prog_light_supported(KtShader light) KI_NOEXCEPT;
/* The lights a program can take, appended to *accepted as new references. */
KI_API KtInt32 kv_gl_how_many_prog_lights(KtShaderRef list, KtShaderRef *accepted, KtInt32 *shadowed,
                                          KtBoolean *environment) KI_NOEXCEPT;
/* Parses the accepted lights into the given program light list fields. */
KI_API KtStatus KvOpenGLProgramParseLights(KtShaderRef accepted, KtOpenGLProgramShader ***parsed, KtInt32 count,
                                           _KtOpenGLProgramAttribute **shadow_matrices, KtInt32 shadowed,
                                           KtBitfield *features) KI_NOEXCEPT;
/* The module's program light list made again from a light ring: selection
   and parse (what the light-list setter runs). */
KI_API KtStatus KvOpenGLProgramLightsSet(KtShaderRef list) KI_NOEXCEPT;

/* ---- libraries ---- */

KI_API KtStatus kv_gl_generate_library_info(const char *name, KtOpenGLLibraryNode *node) KI_NOEXCEPT;
/* The list with the null-ended names added (noise graded, dump source never). */
KI_API KtOpenGLLibraryNode *kv_gl_prog_add_libs(KtOpenGLLibraryNode *list, char *const *names) KI_NOEXCEPT;
KI_API KtBitfield kv_gl_get_library_flags(const KtOpenGLLibraryNode *list) KI_NOEXCEPT;
/* Frees a list's nodes (not the libraries). */
KI_API void kv_gl_library_list_destroy(KtOpenGLLibraryNode *list) KI_NOEXCEPT;

/* ---- decal layers ---- */

/* The layer of one decal: its material, masks, texture space and decal. */
KI_API KtStatus KvGLBuildDecalLayer(KtGLDecalMat *layer, KtShader decal, KtShader texture_space) KI_NOEXCEPT;
/* The layers of a reflectance or colour decal material as a ring of
   KtGLDecalMat whose handle is the first layer made (null when the
   material is no such decal); *count the number of layers. */
KI_API _gref *KvGLParseProgReflectanceDecal(KtMaterial material, KtInt32 *count) KI_NOEXCEPT;
KI_API _gref *KvGLParseProgColourDecal(KtMaterial material, KtInt32 *count) KI_NOEXCEPT;
/* Frees the layer material and the record. */
KI_API KtStatus KvGLDecalMatDestroy(KtGLDecalMat *layer) KI_NOEXCEPT;

/* ---- effect workspace export ---- */

/* Writes the material's GLSL program as an effect workspace file: 0;
   KI_STATUS_ERROR_BAD_ARGUMENT for a null material or path, KI_STATUS_FAIL
   when no GL material is made or the file cannot be opened,
   KI_STATUS_ERROR_NOT_SUPPORTED when the material has no GLSL program. */
KI_API KtStatus KvExportMaterialToRenderMonkey(KtMaterial material, const char *path) KI_NOEXCEPT;

KI_END_DECLS

#endif
