/*
** Ids of the full ray tracer (module 137) that other modules test for.
** The module itself is not built. Constants only; compiles alone as C.
*/
#ifndef KI_FULL_TRACER_IDS_H
#define KI_FULL_TRACER_IDS_H

#include "ki/ids.h"

/* Execute ids (KiExecuteGet). */
#define KI_EXECUTE_FULL_TRACER 0x890001u /* full ray trace */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_FULL_TRACER) == KI_MODULE_FULL_TRACER, "full ray tracer ids");
#endif

#endif
