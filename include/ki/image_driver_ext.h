/*
** Channel images and RGBA float scan lines of the image-driver module (26):
** a driver may take, beside its colour image, images of other channels
** (layers such as depth or material) through operations
** KI_DRIVER_OP_CHANNEL_IMAGE_BEGIN .. KI_DRIVER_OP_CHANNEL_SUPPORTED. A
** driver without them answers KI_STATUS_DRIVER_NOT_DONE.
*/
#ifndef KI_IMAGE_DRIVER_EXT_H
#define KI_IMAGE_DRIVER_EXT_H

#include "ki/driver_ids.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* What a channel image covers: its rectangle, a flag word, the channel and
   the layer's constant information (a record of the channel's maker, or null). */
typedef struct KtDriverChannelDesc {
  KtInt32 x_min, x_max, y_min, y_max;
  KtNat32 flags;
  KtNat32 channel;
  void *constant;
} KtDriverChannelDesc;

/* A channel image's handle: a record whose first word is its channel. */
typedef struct KtDriverChannelHandle {
  KtNat32 channel;
} KtDriverChannelHandle;

/* The channel data of the layers a render sends (the output renderer
   fills them, a layered driver writes them). The depth layer's camera: */
typedef struct _KtOutputDepthCamera {
  KtInt32 reserved;
  KtInt32 projection; /* 0 perspective, 1 otherwise */
  KtDouble eye[3];
  KtDouble axes[3][3];     /* screen x, screen y (upward), view-plane normal */
  KtDouble direction[3];   /* the view direction in the axes */
  KtDouble corners[2][3];  /* the sub-image's first and last pixel on the window plane, from the eye, in the axes */
  KtDouble near_distance, far_distance;
  KtDouble unit_scale;
  KtInt32 unit_code;
} KtOutputDepthCamera;

/* One material of the material layer's list (highest index first). */
typedef struct _KtOutputMaterialEntry {
  struct _KtOutputMaterialEntry *next;
  KtNat16 index; /* from 1 */
  KtNat8 red, green, blue;
  char *name;
} KtOutputMaterialEntry;

/* The same records by the names the layers' drivers know them by. */
typedef KtOutputDepthCamera KtOutputCameraRecord;
typedef KtOutputMaterialEntry KtOutputMaterialList;

/* The operations' signatures. */
typedef KtStatus (*KtDriverOpChannelBegin)(const KtDriverChannelDesc *desc, KtDriverChannelHandle **handle);
typedef KtStatus (*KtDriverOpChannelEnd)(KtDriverChannelHandle *handle);
typedef KtStatus (*KtDriverOpChannelScan)(KtDriverChannelHandle *handle, KtInt32 x, KtInt32 y, KtNat32 width,
                                          KtNat32 height, const void *data);
typedef KtNat32 (*KtDriverOpChannelSupported)(KtNat32 channel);

/* Begins a channel image on the driver (null: the current one). With a
   handle cell, a channel the driver does not support answers 0 and begins
   nothing. KI_STATUS_DRIVER_STACK_FAILED when the driver cannot be made the one in use. */
KI_API KtStatus KiDriverImageBeginExt(KtDriver driver, const KtDriverChannelDesc *desc,
                                      KtDriverChannelHandle **handle) KI_NOEXCEPT;
/* Ends a channel image; with a handle, only for a supported channel. */
KI_API KtStatus KiDriverImageEndExt(KtDriver driver, KtDriverChannelHandle *handle) KI_NOEXCEPT;
/* Writes a block (one scan line when height is 1) of a channel image. */
KI_API KtStatus KiDriverImageExt(KtDriver driver, KtDriverChannelHandle *handle, KtInt32 x, KtInt32 y,
                                 KtNat32 width, KtNat32 height, const void *data) KI_NOEXCEPT;
/* The driver's answer whether it takes the channel, in *supported; 0. */
KI_API KtStatus KiDriverChannelSupported(KtDriver driver, KtNat32 channel, KtBoolean *supported) KI_NOEXCEPT;
/* Runs the driver's scan RGBA float operation (null: the current driver). */
KI_API KtStatus KiDriverScanRGBAFloat(KtDriver driver, KtNat32 row, const KtFloat *pixels) KI_NOEXCEPT;

KI_END_DECLS

#endif
