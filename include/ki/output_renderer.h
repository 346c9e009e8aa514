/*
** The output renderer (module 132, "kirenout"): renders the current view
** as a layered image through a driver that takes channel images — the
** colour image and, beside it, per-pixel layers (depth, material number)
** gathered one scan line at a time by output channels.
**
** Channels are made by id and kept in a tree by id; the registered ones
** take part in every execute (KI_EXECUTE_OUTPUT_RENDERER). Channels are
** made, registered and destroyed only while no execute runs.
*/
#ifndef KI_OUTPUT_RENDERER_H
#define KI_OUTPUT_RENDERER_H

#include "ki/data.h"
#include "ki/image_driver_ext.h"
#include "ki/output_renderer_ids.h"
#include "ki/shading.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* One scan line of a channel's values. */
typedef struct _KtOutputBuffer {
  KtNat32 capacity; /* bytes */
  KtNat32 count;    /* elements inserted since the last reset */
  KtNat8 *data;     /* owned, from KiReallocate */
} KtOutputBuffer;

/* The layer description handed to the driver: the image rectangle, a flag
   word, the layer (KI_OUTPUT_LAYER_...) and the kind's constant information. */
typedef KtDriverChannelDesc KtOutputChannelImage;

typedef struct _KtOutputChannel KtOutputChannel;

/* A kind's operations. Scan-line begin gets (x, y, width - 1, rows). */
typedef KtStatus (*KtOutputScanLineBeginFunc)(KtOutputChannel *channel, KtInt32 x, KtInt32 y, KtInt32 width_less_one,
                                              KtInt32 rows);
typedef KtStatus (*KtOutputScanLineEndFunc)(KtOutputChannel *channel);
typedef KtStatus (*KtOutputPixelDataFunc)(KtOutputChannel *channel, KtShaderGlobals *globals);
typedef KtStatus (*KtOutputInfoFunc)(KtOutputChannel *channel, KtOutputChannelImage *image);

struct _KtOutputChannel {
  KtOutputChannel *next, *previous; /* the registered list */
  KtOutputChannel *next_active;     /* the active list of an execute */
  KtNat32 id;
  KtNat32 listed_channel; /* from the kind table; not used */
  KtNat32 element_size;   /* bytes a pixel */
  KtNat32 status;         /* KI_OUTPUT_CHANNEL_NEW at creation */
  KtOutputBuffer *buffer;
  void *data; /* the kind's: the depth holder, the material table */
  KtOutputChannelImage image;
  KtDriverChannelHandle *image_handle;
  KtOutputScanLineBeginFunc scan_line_begin;
  KtOutputScanLineEndFunc scan_line_end;
  KtOutputPixelDataFunc pixel_data;
  KtOutputInfoFunc constant_info;
  KtOutputInfoFunc release_info;
  KtNat32 image_open; /* a channel image begun and not ended yet */
};

/* The depth layer's camera (KtOutputDepthCamera) and the material
   layer's list (KtOutputMaterialEntry): ki/image_driver_ext.h. */

/* The module entry. */
KI_API KtStatus KiEntryOutputRenderer(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* Buffers: capacity, data, reset, insert (KI_STATUS_UNKNOWN_ID when the
   element would end past the capacity) and growth (never shrinks). */
KI_API KtStatus KiOutputBufferGetSize(KtOutputBuffer *buffer, KtNat32 *size) KI_NOEXCEPT;
KI_API KtStatus KiOutputBufferGetDataPtr(KtOutputBuffer *buffer, void **data) KI_NOEXCEPT;
KI_API KtStatus KiOutputBufferReset(KtOutputBuffer *buffer) KI_NOEXCEPT;
KI_API KtStatus KiOutputBufferInsert(KtOutputBuffer *buffer, const void *source, KtNat32 length) KI_NOEXCEPT;
KI_API KtStatus KiOutputBufferSetSize(KtOutputBuffer *buffer, KtNat32 size) KI_NOEXCEPT;

/* A new channel of the id, unregistered; null when the id exists (0
   always does) or memory runs out. */
KI_API KtOutputChannel *KiOutputChannelCreate(KtNat32 id) KI_NOEXCEPT;
/* Unregisters and frees the channel with its buffer. */
KI_API KtStatus KiOutputChannelDestroy(KtOutputChannel *channel) KI_NOEXCEPT;
/* 0 and the channel, or KI_STATUS_FAIL and null when absent (0 and null for id 0). */
KI_API KtStatus KiOutputChannelFindById(KtNat32 id, KtOutputChannel **channel) KI_NOEXCEPT;
/* Puts the channel at the front of the registered list; KI_STATUS_UNKNOWN_ID
   for a channel without its scan-line and pixel operations. */
KI_API KtStatus KiOutputChannelRegister(KtOutputChannel *channel) KI_NOEXCEPT;
KI_API KtStatus KiOutputChannelUnRegister(KtOutputChannel *channel) KI_NOEXCEPT;
KI_API KtStatus KiOutputChannelStatusGet(KtOutputChannel *channel, KtNat32 *status) KI_NOEXCEPT;
KI_API KtStatus KiOutputChannelStatusSet(KtOutputChannel *channel, KtNat32 status) KI_NOEXCEPT;
KI_API KtStatus KiOutputChannelDataGet(KtOutputChannel *channel, void **data) KI_NOEXCEPT;
KI_API KtStatus KiOutputChannelDataSet(KtOutputChannel *channel, void *data) KI_NOEXCEPT;
KI_API KtStatus KiOutputChannelBufferGet(KtOutputChannel *channel, KtOutputBuffer **buffer) KI_NOEXCEPT;
/* An operation by KI_OUTPUT_CHANNEL_SCAN_LINE_BEGIN .. RELEASE_INFO. */
KI_API KtStatus KiOutputChannelCallBackGet(KtOutputChannel *channel, KtNat32 which, KtFunc *function) KI_NOEXCEPT;
KI_API KtStatus KiOutputChannelCallBackSet(KtOutputChannel *channel, KtNat32 which, KtFunc function) KI_NOEXCEPT;
/* An argument by KI_OUTPUT_CHANNEL_ARG_...; pointers travel in the cell's pointer member. */
KI_API KtStatus KiOutputChannelGetArg(KtOutputChannel *channel, KtNat32 which, KtData *cell) KI_NOEXCEPT;
KI_API KtStatus KiOutputChannelSetArg(KtOutputChannel *channel, KtNat32 which, const KtData *cell) KI_NOEXCEPT;

KI_END_DECLS

#endif
