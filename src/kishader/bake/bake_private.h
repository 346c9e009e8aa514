/*
** What the evaluation and the bakes share. Included by src/kishader/bake/.
*/
#ifndef KV_SI_BAKE_PRIVATE_H
#define KV_SI_BAKE_PRIVATE_H

#include "ki/shading_context.h"
#include "ki/shading_material.h"

// A material's shader of the class that may be averaged or baked (its flag
// word 0 is 1 after a reset), or null.
KtShader kv_si_bakeable_shader(KtMaterial material, KtNat32 class_id) noexcept;
bool kv_si_bakeable(KtShader shader) noexcept;

// A background sample's pixel (column x, row y) and normalised screen
// position in the context.
void kv_si_place_on_screen(KtShadeContext c, KtInt32 x, KtInt32 y, KtFloat xi, KtFloat yi) noexcept;

#endif
