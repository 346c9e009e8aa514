/*
** Ids of the wireframe renderer (module 10) that other modules test for.
** The module itself is not built. Constants only; compiles alone as C.
*/
#ifndef KI_WIREFRAME_IDS_H
#define KI_WIREFRAME_IDS_H

#include "ki/ids.h"

/* Execute id of a wireframe render, the default render method (KiExecuteGet). */
#define KI_EXECUTE_WIREFRAME 0xA0001u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_WIREFRAME) == KI_MODULE_WIREFRAME, "wireframe ids");
#endif

#endif
