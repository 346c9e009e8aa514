/*
** Stored shaders of the model state (shader_copies.cpp): copies with their
** shader-valued arguments, flat or as nested records, and their
** comparisons. Included by src/kishader/model_state/ only.
*/
#ifndef KV_SI_MODEL_STATE_SHADERS_H
#define KV_SI_MODEL_STATE_SHADERS_H

#include <vector>

#include "kishader/model_state/model_state_private.h"

// The shader-valued arguments of a shader whose flag word 4 allows them.
KtStatus kv_si_shader_children(KtShader shader, std::vector<KtShader> &out) noexcept;
// A copy carrying id; null when it cannot be made.
KtShader kv_si_copy_with_id(KtShader source, KtNat32 id) noexcept;
// A record holding copy (owned from then on) and copies of shader's
// shader-valued arguments, flat or nested; null on failure, the copy then
// still the caller's.
KtModelStateShaderCopy *kv_si_shader_copy_create(KtShader shader, KtShader copy, bool nested) noexcept;
// Releases the record, its children and nested records (the top copy too
// when release_copy).
void kv_si_shader_copy_destroy(KtModelStateShaderCopy *record, bool release_copy) noexcept;
// Flat comparison: answer SAME, DIFFERENT or UNDECIDED (a failing compare).
KtStatus kv_si_shader_copy_compare(const KtModelStateShaderCopy *left, const KtModelStateShaderCopy *right,
                                   KtNat32 *answer) noexcept;
// Background trees: {6, 1} when they differ, {6, 0} when not.
KtStatus si_recursively_compare_shader_states(const KtModelStateShaderCopy *left,
                                              const KtModelStateShaderCopy *right, KtData *result) noexcept;

#endif
