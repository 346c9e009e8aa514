/*
** Ids of the incremental re-shading module (114) that other modules test
** for: the execute ids of its renders. The module itself is not built.
** Constants only; compiles alone as C.
*/
#ifndef KI_INCREMENTAL_IDS_H
#define KI_INCREMENTAL_IDS_H

#include "ki/ids.h"

/* Execute ids (KiExecuteGet). 5 and 6 trace rays; 1, 5 and 6 are special
   renders; 4 and 5 trace alpha rays in vertex shading. */
#define KI_EXECUTE_INCREMENTAL_1 0x720001u
#define KI_EXECUTE_INCREMENTAL_4 0x720004u
#define KI_EXECUTE_INCREMENTAL_5 0x720005u
#define KI_EXECUTE_INCREMENTAL_6 0x720006u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_INCREMENTAL_1) == KI_MODULE_INCREMENTAL, "incremental re-shading ids");
#endif

#endif
