/*
** Declarations of the sub-module functions of sncore's layers (tree,
** entity types, session views, shader table), and the one macro that
** declares a sub-module's start, purge and stop. The other sub-modules
** declare theirs in their own private headers, which sesman_private.h
** includes. C++ only; included through sesman_private.h and by the types'
** and views' private headers.
*/
#ifndef KV_SN_SESMAN_SUB_MODULES_H
#define KV_SN_SESMAN_SUB_MODULES_H

#include "ki/status.h"

// kv_sn_<sub>_initialise, _purge and _terminate of one sub-module.
#define KV_SN_SUB_MODULE_DECLARE(sub)           \
  KtStatus kv_sn_##sub##_initialise() noexcept; \
  KtStatus kv_sn_##sub##_purge() noexcept;      \
  KtStatus kv_sn_##sub##_terminate() noexcept;

KV_SN_SUB_MODULE_DECLARE(tree)
KV_SN_SUB_MODULE_DECLARE(shade)  // the shader table (table/)
KV_SN_SUB_MODULE_DECLARE(shdes)  // shader descriptors (descriptor/)
KtStatus kv_sn_shade_update() noexcept;
KtStatus kv_sn_tree_update() noexcept;
// Destroys every entity the tree still has, placed or not; the stop runs it
// before any sub-module whose type data they hold stops.
void kv_sn_tree_destroy_entities() noexcept;

#endif
