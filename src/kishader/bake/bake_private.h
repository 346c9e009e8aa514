/*
** What the evaluation and the bakes share. Included by src/kishader/bake/.
*/
#ifndef KV_SI_BAKE_PRIVATE_H
#define KV_SI_BAKE_PRIVATE_H

#include "ki/shading_material.h"

// A material's shader of the class that may be averaged or baked (its flag
// word 0 is 1 after a reset), or null.
KtShader kv_si_bakeable_shader(KtMaterial material, KtNat32 class_id) noexcept;

#endif
