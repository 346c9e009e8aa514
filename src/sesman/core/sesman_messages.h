// Private side of the session manager's message catalogue (sub-module
// msgs): its life-cycle operations. The calls are declared in
// ki/sesman_messages.h. Included by sesman_private.h; C++ only.
#ifndef KV_SN_MESSAGES_H
#define KV_SN_MESSAGES_H

#include "ki/sesman_messages.h"

// The messages slot, behind the module record.
struct KtSnMessages;

// Sub-module operations (KI_STATUS_BAD_ARGUMENT in the wrong state).
KtStatus kv_sn_msgs_initialise() noexcept;
KtStatus kv_sn_msgs_purge() noexcept;
KtStatus kv_sn_msgs_terminate() noexcept;
KtStatus kv_sn_msgs_update() noexcept;

#endif
