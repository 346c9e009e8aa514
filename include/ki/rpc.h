/*
** The remote-call module (147, "kirpc"): installed and answering the module
** protocol, with no controls, call-backs or behaviour of its own.
*/
#ifndef KI_RPC_H
#define KI_RPC_H

#include "ki/ids.h"
#include "ki/module.h"
#include "ki/rpc_ids.h"

KI_BEGIN_DECLS

/* The module's entry. */
KI_API KtStatus KiEntryRPC(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
