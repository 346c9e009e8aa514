/*
** The interfaces module's global status (the stop a render style leaves
** behind), as the progressive passes read it. The interfaces module is
** above this library and has no call-back number for the read: it fills
** the slot with its getter at its initialise and empties it at its
** terminate. With the slot empty the status reads 0, as it does when no
** interfaces module runs.
*/
#ifndef KV_PX_INTERFACE_STATUS_H
#define KV_PX_INTERFACE_STATUS_H

#include "ki/api.h"
#include "ki/types.h"
#include "system/kit/late_slot.h"

using KvPxStatusRead = KtStatus (*)() noexcept;

// Exported for the tests too.
KI_API KvLateSlot<KvPxStatusRead> &kv_px_interface_status() noexcept;

#endif
