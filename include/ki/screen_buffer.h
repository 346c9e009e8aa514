/*
** The screen buffers an automatic set-up renders into. The screen-buffer
** module is not built: its callers bind these functions weakly and fail
** cleanly while they are absent.
*/
#ifndef KI_SCREEN_BUFFER_H
#define KI_SCREEN_BUFFER_H

#include "ki/screen_buffer_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtScreenBuffer *KtScreenBuffer;

/* A new empty buffer, or null. */
KI_API KtScreenBuffer KiScreenBufferCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferDestroy(KtScreenBuffer buffer) KI_NOEXCEPT;
/* The current buffer, or null; set makes one (or none) current. */
KI_API KtScreenBuffer KiScreenBufferGet(void) KI_NOEXCEPT;
KI_API KtStatus KiScreenBufferSet(KtScreenBuffer buffer) KI_NOEXCEPT;
/* A control of one buffer (KI_CONTROL_SCREEN_BUFFER_SIZE). */
KI_API KtStatus KiScreenBufferSetControl(KtScreenBuffer buffer, KtNat32 control, const KtData *value) KI_NOEXCEPT;
/* x min, x max, y min, y max. */
KI_API KtStatus KiScreenBufferSetSubImage(KtScreenBuffer buffer, const KtNat32 rectangle[4]) KI_NOEXCEPT;
/* Allocates the planes of a plane set. */
KI_API KtStatus KiScreenBufferAllocateData(KtScreenBuffer buffer, KtNat32 planes) KI_NOEXCEPT;
/* Writes the buffer to a high-dynamic-range image file. */
KI_API KtStatus KvScreenBufferExportHDR(KtScreenBuffer buffer, const char *file) KI_NOEXCEPT;

KI_END_DECLS

/* The screen-buffer module is not part of the engine yet. Inside the engine
   these are weak references, declared weak here once: null until the module
   is linked, and every caller tests the function before it calls. */
#ifdef KI_BUILDING_ENGINE
#pragma weak KiScreenBufferAllocateData
#pragma weak KiScreenBufferCreate
#pragma weak KiScreenBufferDestroy
#pragma weak KiScreenBufferGet
#pragma weak KiScreenBufferSet
#pragma weak KiScreenBufferSetControl
#pragma weak KiScreenBufferSetSubImage
#pragma weak KvScreenBufferExportHDR
#endif

#endif
