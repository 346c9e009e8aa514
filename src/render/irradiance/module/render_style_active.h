/*
** Whether a render style is executing, as the irradiance cache asks it.
** The interfaces module is above this library and has no call-back number
** for the answer: it fills the slot at its initialise and empties it at
** its terminate. With the slot empty no render style is active.
*/
#ifndef KV_IC_RENDER_STYLE_ACTIVE_H
#define KV_IC_RENDER_STYLE_ACTIVE_H

#include "ki/api.h"
#include "ki/types.h"
#include "system/kit/late_slot.h"

using KvIcStyleActive = KtNat32 (*)() noexcept;

KI_API KvLateSlot<KvIcStyleActive> &kv_ic_render_style_active() noexcept;

#endif
