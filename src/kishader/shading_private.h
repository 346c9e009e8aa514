/*
** Private records of the shading module: the module context (one per
** thread that renders; the main one made at initialise), the material
** record and the module's diagnostic numbers.
*/
#ifndef KV_SI_SHADING_PRIVATE_H
#define KV_SI_SHADING_PRIVATE_H

#include "ki/free_list.h"
#include "ki/material.h"
#include "ki/shading_ids.h"
#include "ki/thread.h"

// Diagnostics of module 5.
#define KV_SI_MSG_MATERIAL_DESTROY_NULL 237
#define KV_SI_MSG_MATERIAL_SET_NULL 238
#define KV_SI_MSG_MATERIAL_GET_NULL 239
#define KV_SI_MSG_MATERIAL_BAD_CLASS 240   // set with a null shader or a class no slot holds
#define KV_SI_MSG_MATERIAL_GET_CLASS 241
#define KV_SI_MSG_AVERAGE_COLOUR_NULL 300
#define KV_SI_MSG_BAD_BACKGROUND 360
#define KV_SI_MSG_NOT_A_LIGHT 990

// Execution modes handed to the shader database: 3 runs the full entry.
#define KV_SI_EXECUTE_PREVIEW 2u
#define KV_SI_EXECUTE_FULL 3u

// A material: one shader per class slot, each holding one use.
struct _KtMaterial {
  KtNat32 has_transparency;
  KtNat32 has_displacement;
  KtShader colour;
  KtShader transparency;
  KtShader reflectance;
  KtShader displacement;
  KtShader texture_space;
  KtShader pipeline;
  KtShader vertex;
  KtFloat average_colour[3];
  KtNat32 reference_count;
  KtNat32 id;
};

// The module's state as one thread sees it. Copies for worker threads share
// the key and the material free list with the main context.
struct KvShadingContext {
  KtThreadKey globals_key;          // KiShaderGlobalsTSD: the thread's current block
  KtShaderGlobals *first_block;     // owned
  KtShaderGlobals *current_block;
  KtNat32 execution_mode;
  KtFloat dPdu[3];                  // constants the derivative globals point at
  KtFloat dPdv[3];
  KtFreeList materials;
  KtMaterial default_material;      // made on first use
  KtNat32 next_material_id;
  KtShader background;              // not owned
  KtShaderRef light_list;           // not owned
  KtShader pipeline;                // control KI_CONTROL_SHADING_PIPELINE; not owned
  KtBoolean detach_textures;        // control KI_CONTROL_SHADING_DETACH_TEXTURES
};

// The calling thread's module context, null before initialise.
KvShadingContext *kv_si_context() noexcept;
// The shader's class id, 0 for null.
KtNat32 kv_si_shader_class(KtShader shader) noexcept;
// Reports a diagnostic of module 5 with status KI_STATUS_BAD_ARGUMENT and up to two
// arguments.
void kv_si_diagnostic(KtInt32 number, const void *first, const void *second) noexcept;

// Globals: a new block for the context (creation values); null without memory.
KtShaderGlobals *kv_si_globals_create(KvShadingContext *context) noexcept;
// A copy of source owned by context, its pointer globals on its own storage.
KtShaderGlobals *kv_si_globals_copy(KvShadingContext *context, const KtShaderGlobals *source) noexcept;
KtStatus kv_si_shader_globals_reset(KvShadingContext *context, KtShaderGlobals *block) noexcept;

// Materials: module steps.
KtStatus kv_si_init_materials(KvShadingContext *context) noexcept;
KtStatus kv_si_term_materials(KvShadingContext *context) noexcept;

#endif
