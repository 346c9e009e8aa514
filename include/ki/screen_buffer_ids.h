/*
** Ids of the screen-buffer module (69) that automatic set-up uses. The
** module is not built. Constants only; compiles alone as C.
*/
#ifndef KI_SCREEN_BUFFER_IDS_H
#define KI_SCREEN_BUFFER_IDS_H

#include "ki/ids.h"

/* Controls. */
#define KI_CONTROL_SCREEN_BUFFER_SIZE 0x450013u  /* per buffer: {13, address of width and height} */
#define KI_CONTROL_SCREEN_BUFFER_BATCH 0x450064u /* KtBoolean batch mode */
/* KtBoolean: an intercepting buffer stores farmed rows without passing them on. */
#define KI_CONTROL_SCRBUF_STORE_ONLY 0x450401u
/* KtBoolean: rows sent while it is true pass the buffers straight to the driver. */
#define KI_CONTROL_SCRBUF_PASS_THROUGH 0x450402u

/* Call-backs. */
#define KI_CALL_BACK_SCREEN_BUFFER_GET 0x450001u /* KiScreenBufferGet */

/* Plane sets of KiScreenBufferAllocateData. */
#define KI_SCREEN_BUFFER_PLANES_SETUP 5u
#define KI_SCREEN_BUFFER_PLANES_SETUP_NO_BACKGROUND 7u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CONTROL_SCREEN_BUFFER_SIZE) == KI_MODULE_SCREEN_BUFFER, "screen-buffer ids");
#endif

#endif
