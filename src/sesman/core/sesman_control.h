/*
** The control, call-back and execute answers of module 23 (controls.cpp)
** and the flag operations every flag word of the session manager is
** changed by (flags.cpp, KiFlagOperation). C++ only; included by the files of src/sesman.
*/
#ifndef KV_SN_SESMAN_CONTROL_H
#define KV_SN_SESMAN_CONTROL_H

#include "ki/sesman.h"
#include "ki/types.h"

KtStatus kv_sn_control_get(KtNat32 id, KtData *cell) noexcept;
KtStatus kv_sn_control_set(KtNat32 id, KtData *cell) noexcept;
KtStatus kv_sn_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_sn_execute(KtNat32 id) noexcept;

// Top two bits of a flag operation: replace (00), set (01), clear (10),
// toggle (11); the low 30 bits are the operand.
constexpr KtNat32 KV_SN_FLAG_OPERATION_BITS = 0xC0000000u;
constexpr KtNat32 KV_SN_FLAG_SET = 0x40000000u;
constexpr KtNat32 KV_SN_FLAG_CLEAR = 0x80000000u;
constexpr KtNat32 KV_SN_FLAG_TOGGLE = 0xC0000000u;

// Applies a flag operation to the word: 0.
KtStatus kv_sn_flags_set(KtNat32 *word, KtNat32 operation) noexcept;

// The module's update entry, for the second stage of the start.
KtStatus kv_sesman_update() noexcept;

#endif
