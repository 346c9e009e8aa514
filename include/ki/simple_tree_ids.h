/*
** Ids owned by the simple-tree module (module 47, "kitree"): its controls,
** its call-back numbers (get only), its free lists, its archive element
** and data-object types. The shader database fetches the two tone
** call-backs, which give procedural simple trees a plain material around
** an automatic set-up and their own back afterwards. Constants only;
** compiles alone as C.
*/
#ifndef KI_SIMPLE_TREE_IDS_H
#define KI_SIMPLE_TREE_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_SIMPLE_TREE_PATH 0x2F0001u      /* KtString: searched first for tree pictures; copied */
#define KI_CONTROL_SIMPLE_TREE_EMPIRICAL 0x2F0002u /* KtBoolean: new trees and their quads are empirical */

/* Call-back numbers (KiCallBackGet); each answers the function named. */
#define KI_CALL_BACK_SIMPLE_TREE_GET_TYPES 0x2F0400u   /* KiSimpleTreeGetTypes */
#define KI_CALL_BACK_SIMPLE_TREE_ADD 0x2F0401u         /* KiSimpleTreeAdd */
#define KI_CALL_BACK_SIMPLE_TREE_CREATE 0x2F0402u      /* KiPrimitiveCreateSimpleTree */
#define KI_CALL_BACK_SIMPLE_TREE_PRE_TONE 0x2F0403u  /* KvSimpleTreePreTone(out hash table) */
#define KI_CALL_BACK_SIMPLE_TREE_POST_TONE 0x2F0404u /* KvSimpleTreePostTone(hash table) */

/* Free lists. */
#define KI_FREE_LIST_SIMPLE_TREE_RECORDS 0x2F0001u
#define KI_FREE_LIST_SIMPLE_TREE_TYPES 0x2F0002u

/* Archive element "Tree" and its version word. */
#define KI_TAG_SIMPLE_TREE 0x2F0001u
#define KI_TAG_SIMPLE_TREE_VERSION 0x7040000u

/* The procedural class of tree primitives. */
#define KI_SIMPLE_TREE_CLASS_NAME "KV:PROCEDURAL_SIMPLE_TREE"

#ifdef __cplusplus
static_assert(KI_CALL_BACK_SIMPLE_TREE_POST_TONE == KI_ID(KI_MODULE_SIMPLE_TREE, 0x404), "simple-tree call-backs");
static_assert(KI_TAG_SIMPLE_TREE == KI_ID(KI_MODULE_SIMPLE_TREE, 1), "simple-tree tags");
#endif

#endif
