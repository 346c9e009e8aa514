/*
** Reading another module's control as a plain 32-bit word, with the value
** to use when the control cannot be read (its module is not installed).
*/
#ifndef KV_SS_CONTROL_WORD_H
#define KV_SS_CONTROL_WORD_H

#include "ki/control.h"

inline KtNat32 kv_ss_control_word(KtNat32 control, KtNat32 fallback) noexcept {
  KtData cell{};
  return KiControlGet(control, &cell) == 0 ? cell.value.n32 : fallback;
}

#endif
