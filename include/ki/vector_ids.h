/*
** Ids of the hidden-line vector renderer (module 25) that render methods
** read: its execute and the edge controls its interface arguments follow.
** The module itself is not built. Constants only; compiles alone as C.
*/
#ifndef KI_VECTOR_IDS_H
#define KI_VECTOR_IDS_H

#include "ki/ids.h"

/* Execute (KiExecute). */
#define KI_EXECUTE_VECTOR 0x190001u

/* Controls (KiControlGet). */
#define KI_CONTROL_VECTOR_EDGES 0x190001u          /* bit field: the edges drawn */
#define KI_CONTROL_VECTOR_VISIBLE_EDGES 0x190002u
#define KI_CONTROL_VECTOR_INTERSECTIONS 0x190006u
#define KI_CONTROL_VECTOR_EDGE_OPTIONS 0x19001Au   /* bit 0x400000: leave out marked edges */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_VECTOR) == KI_MODULE_VECTOR, "vector renderer ids");
#endif

#endif
