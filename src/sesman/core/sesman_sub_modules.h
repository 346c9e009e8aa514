/*
** Declarations of the sub-module functions of sncore's layers (tree,
** entity types, session views, shader table). The other sub-modules
** declare theirs in their own private headers, which sesman_private.h
** includes. C++ only; included through sesman_private.h.
*/
#ifndef KV_SN_SESMAN_SUB_MODULES_H
#define KV_SN_SESMAN_SUB_MODULES_H

#include "ki/status.h"

KtStatus kv_sn_tree_initialise() noexcept;
KtStatus kv_sn_tree_purge() noexcept;
KtStatus kv_sn_tree_terminate() noexcept;
KtStatus kv_sn_tree_update() noexcept;

#endif
