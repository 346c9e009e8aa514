/*
** Ids of the filter module (98) that other modules reach late-bound. The
** module itself is not built; while it is absent its call-backs are null.
** Constants only; compiles alone as C.
*/
#ifndef KI_FILTER_IDS_H
#define KI_FILTER_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet). */
#define KI_CALL_BACK_FILTER_EXECUTE 0x620002u /* filter execution */
#define KI_CALL_BACK_FILTER_QUERY 0x620003u   /* pixel-polygon queries need it bound */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_FILTER_EXECUTE) == KI_MODULE_FILTER, "filter ids");
#endif

#endif
