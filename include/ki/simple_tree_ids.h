/*
** Ids owned by the simple-tree module (module 47): the tone call-backs that
** give procedural simple trees a plain material around an automatic set-up
** and their own back afterwards. The module is not built yet; a call-back
** that is not there answers null. Constants only; compiles alone as C.
*/
#ifndef KI_SIMPLE_TREE_IDS_H
#define KI_SIMPLE_TREE_IDS_H

#include "ki/ids.h"

/* Call-back numbers (KiCallBackGet); each answers the function named. */
#define KI_CALL_BACK_SIMPLE_TREE_PRE_TONE 0x2F0403u  /* KvSimpleTreePreTone(out hash table) */
#define KI_CALL_BACK_SIMPLE_TREE_POST_TONE 0x2F0404u /* KvSimpleTreePostTone(hash table) */

#ifdef __cplusplus
static_assert(KI_CALL_BACK_SIMPLE_TREE_POST_TONE == KI_ID(KI_MODULE_SIMPLE_TREE, 0x404), "simple-tree call-backs");
#endif

#endif
