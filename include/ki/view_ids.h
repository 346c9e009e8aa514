/*
** Ids owned by the views module (module 9, "kiview"): the free lists of
** its records and its public diagnostic numbers. The module answers no
** controls and no call-backs. Constants only; compiles alone as C.
*/
#ifndef KI_VIEW_IDS_H
#define KI_VIEW_IDS_H

#include "ki/ids.h"

/* Free lists of the view records and their blocks. */
#define KI_FREE_LIST_VIEW 0x90001u
#define KI_FREE_LIST_VIEW_MATRICES 0x90002u
#define KI_FREE_LIST_VIEW_FLOAT_VECTORS 0x90003u
#define KI_FREE_LIST_VIEW_VECTORS 0x90004u
#define KI_FREE_LIST_VIEW_EVAL 0x90005u

/* Diagnostics of module 9. */
#define KI_VIEW_MSG_BAD_RESOLUTION 487 /* zero width, height or scale factor: the value */
#define KI_VIEW_MSG_BAD_ASPECT 488     /* pixel aspect of at most 1e-5: the value */
#define KI_VIEW_MSG_BAD_DIMENSION 489  /* view dimension out of range: the value */
#define KI_VIEW_MSG_ZERO_UP 496        /* up vector of zero length: its three components */

#ifdef __cplusplus
static_assert(KI_FREE_LIST_VIEW == KI_ID(KI_MODULE_VIEW, 1), "view free lists");
#endif

#endif
