// C++ only.
/*
** What the Amber compound backgrounds ("two planes", "ray cube") share:
** the tone bits taken from the sub-shader that stands for them, and the
** guard that runs a sub-shader at most 16 deep on a thread, so that two
** compound backgrounds naming each other stop (diagnostic 1491, as the GL
** backgrounds stop the same chain) instead of recursing without end.
**
** Shading runs on any render thread: the depth is the thread's own (its
** Amber context record). Included by the files of this folder.
*/
#ifndef KV_AB_BACKGROUND_PRIVATE_H
#define KV_AB_BACKGROUND_PRIVATE_H

#include "ki/handles.h"
#include "ki/types.h"

constexpr KtNat32 kv_ab_background_depth = 16;
constexpr KtInt32 kv_ab_msg_background_too_deep = 1491;  // error of module 75: nested past the depth (a cycle?)

// The state word (flag word 4) asks for the tone treatment of the
// sub-shader's word: bit 2 kept (and 4 cleared) when it has 2, else 4;
// 16 always set. A null sub-shader reads as a word of 0.
void kv_ab_follow_tone_bits(KtShaderData &d, KtShader sub) noexcept;

// Runs the sub-shader on the thread's globals; past the depth it is
// skipped with diagnostic 1491 and "Cb" black. The sub-shader's status,
// or KI_STATUS_FAIL when skipped.
KtStatus kv_ab_run_background(KtShader sub, KtFloat *Cb) noexcept;

#endif
