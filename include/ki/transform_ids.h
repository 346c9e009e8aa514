/*
** Ids owned by the transforms module (module 15, "kixform"): the free
** lists of transform records and of their matrix blocks. The module
** answers no controls and no call-backs. Constants only; compiles alone
** as C.
*/
#ifndef KI_TRANSFORM_IDS_H
#define KI_TRANSFORM_IDS_H

#include "ki/ids.h"

#define KI_FREE_LIST_TRANSFORM 0xF0001u        /* transform records */
#define KI_FREE_LIST_TRANSFORM_LINEAR 0xF0002u /* forward and inverse matrices of a linear transform */

#ifdef __cplusplus
static_assert(KI_FREE_LIST_TRANSFORM == KI_ID(KI_MODULE_TRANSFORM, 1), "transform free lists");
#endif

#endif
