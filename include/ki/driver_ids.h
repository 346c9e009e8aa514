/*
** Ids owned by the image-driver module (module 26, "kidriver"): the driver
** controls (read and set on a driver, most forwarded by the module to the
** current driver), the module's own controls, the driver operation ids
** (which are also the module's call-backs for the current driver's
** operations), the function ids of its public calls (get only), the codec
** ids of images and the statuses of the driver model. Stable numbers:
** drivers, archives, plug-ins and bytecode address them by value.
** Constants only; compiles alone as C.
**
** System services send each diagnostic line to the current driver's text
** output, asked for with KiCallBackGet(KI_CALL_BACK_DRIVER_TEXT_OUTPUT):
** a KtDriverOpText of ki/image.h, `KtStatus (*)(const char *text)`, or null
** when the driver module is absent or the current driver has none.
*/
#ifndef KI_DRIVER_IDS_H
#define KI_DRIVER_IDS_H

#include "ki/ids.h"

/* ---- Driver controls (KiDriverGetControl; KiControlGet forwards the
   driver-kept ones to the current driver) ---- */

#define KI_CONTROL_DRIVER_NAME 0x1A0001u          /* KtString */
#define KI_CONTROL_DRIVER_DESCRIPTION 0x1A0002u   /* KtEnum */
#define KI_CONTROL_DRIVER_FILE_SUFFIX 0x1A0003u   /* KtString */
#define KI_CONTROL_DRIVER_TITLE 0x1A0004u         /* module: KtString */
#define KI_CONTROL_DRIVER_NBUFFERS 0x1A0005u      /* KtNat32 */
#define KI_CONTROL_DRIVER_BUFFER 0x1A0006u        /* pointer */
#define KI_CONTROL_DRIVER_GAMMA 0x1A0007u         /* KtFloat */
#define KI_CONTROL_DRIVER_CONVERSION 0x1A0008u    /* KtEnum: colour-reduction method */
#define KI_CONTROL_DRIVER_WIDTH 0x1A0009u         /* KtNat32 */
#define KI_CONTROL_DRIVER_HEIGHT 0x1A000Au        /* KtNat32 */
#define KI_CONTROL_DRIVER_BUFFERING 0x1A000Bu     /* module: KtBoolean */
#define KI_CONTROL_DRIVER_CLEAR 0x1A000Cu         /* module: KtBoolean, true */
#define KI_CONTROL_DRIVER_FILE 0x1A000Du          /* the output file of a file driver (pointer) */
#define KI_CONTROL_DRIVER_IMAGE 0x1A000Eu         /* the target image of "kidrvimg" (pointer) */
#define KI_CONTROL_DRIVER_XOFFSET 0x1A000Fu       /* KtNat32 */
#define KI_CONTROL_DRIVER_YOFFSET 0x1A0010u       /* KtNat32 */
#define KI_CONTROL_DRIVER_MODE 0x1A0011u          /* module: KtBitfield, 0 */
#define KI_CONTROL_DRIVER_WINDOW 0x1A0012u        /* pointer */
#define KI_CONTROL_DRIVER_COLOUR_MAP 0x1A0013u    /* pointer */
#define KI_CONTROL_DRIVER_RGB_BASE 0x1A0014u      /* KtInt32 */
#define KI_CONTROL_DRIVER_RGB_SIZE 0x1A0015u      /* KtInt32 */
#define KI_CONTROL_DRIVER_RGB_R_MULT 0x1A0016u    /* KtInt32 */
#define KI_CONTROL_DRIVER_RGB_G_MULT 0x1A0017u    /* KtInt32 */
#define KI_CONTROL_DRIVER_RGB_B_MULT 0x1A0018u    /* KtInt32 */
#define KI_CONTROL_DRIVER_DITHER_AMP 0x1A0019u    /* KtFloat */
#define KI_CONTROL_DRIVER_MAKE_CHILD 0x1A001Au    /* KtBoolean */
#define KI_CONTROL_DRIVER_GREYSCALE_MIN 0x1A001Bu /* KtInt32 */
#define KI_CONTROL_DRIVER_COMPRESSION 0x1A001Cu   /* KtEnum */
#define KI_CONTROL_DRIVER_SET_AT_ORIGIN 0x1A001Du /* module: KtBoolean */
#define KI_CONTROL_DRIVER_PALETTE_CELLS 0x1A001Eu /* KtInt32 */
#define KI_CONTROL_DRIVER_CAPABILITY 0x1A001Fu    /* KtBitfield */
#define KI_CONTROL_DRIVER_LOGICAL_UNITS 0x1A0020u /* KtEnum */
#define KI_CONTROL_DRIVER_SCALE 0x1A0021u         /* KtFloat */
#define KI_CONTROL_DRIVER_UNNAMED_POINTER 0x1A0022u /* pointer, no published name */
#define KI_CONTROL_DRIVER_RGB_R_MASK 0x1A0023u    /* KtNat32 */
#define KI_CONTROL_DRIVER_RGB_G_MASK 0x1A0024u    /* KtNat32 */
#define KI_CONTROL_DRIVER_RGB_B_MASK 0x1A0025u    /* KtNat32 */
#define KI_CONTROL_DRIVER_REFRESH_REQUEST 0x1A0026u /* KtBoolean, meaningful in real-time mode */
/* Asked of a file driver itself, never forwarded: its format's own name. */
#define KI_CONTROL_DRIVER_FORMAT_NAME 0x1A002Eu   /* KtString, multi-byte */
#define KI_CONTROL_DRIVER_FIRST KI_CONTROL_DRIVER_NAME
#define KI_CONTROL_DRIVER_LAST KI_CONTROL_DRIVER_REFRESH_REQUEST

/* ---- Module controls of the image objects ---- */

#define KI_CONTROL_DRIVER_DEFER_DECODE 0x1A002Fu    /* KtBoolean, false: archived images keep only their bytes */
#define KI_CONTROL_DRIVER_KEEP_COMPRESSED 0x1A0030u /* KtBoolean, false */
#define KI_CONTROL_DRIVER_SUB_IMAGE 0x1A0031u       /* KtBoolean, false */
#define KI_CONTROL_DRIVER_READ_GAMMA_MODE 0x1A0032u /* KtEnum, 0; 1: readers set the gamma */
#define KI_CONTROL_DRIVER_READ_GAMMA 0x1A0033u      /* KtFloat, 1.0; a set must exceed 1e-4 */
#define KI_CONTROL_DRIVER_GAMMA_OUTPUT 0x1A0034u    /* KtBoolean, false */
#define KI_CONTROL_DRIVER_SCAN_GAMMA 0x1A0035u      /* KtBoolean, false */
#define KI_CONTROL_DRIVER_TEXT_PUSH 0x1A0100u       /* KtBoolean, true */
/* Largest pixel block an image may ask for; a larger size is refused
   with KI_STATUS_BAD_ARGUMENT and nothing allocated. */
#define KI_CONTROL_DRIVER_IMAGE_BYTE_LIMIT 0x1A0101u /* KtNat32, KI_DRIVER_IMAGE_BYTE_LIMIT_DEFAULT */
#define KI_DRIVER_IMAGE_BYTE_LIMIT_DEFAULT 0x40000000u /* 1 GiB */

/* Progress of process 1, "Read Image". */
#define KI_PROGRESS_DRIVER_READ_IMAGE_BEGIN 0x1A0102u /* KtString: the name */
#define KI_PROGRESS_DRIVER_READ_IMAGE_END 0x1A0108u   /* no value */

/* ---- Driver operations (KI_ID(KI_MODULE_DRIVER, n)): the slots of a driver record and
   the module's call-backs of the current driver's operations ---- */

#define KI_DRIVER_OP_DISPLAY_BEGIN 0x1A0001u        /* () */
#define KI_DRIVER_OP_DISPLAY_END 0x1A0002u          /* () */
#define KI_DRIVER_OP_IMAGE_BEGIN 0x1A0003u          /* (x min, x max, y min, y max) */
#define KI_DRIVER_OP_IMAGE_END 0x1A0004u            /* () */
#define KI_DRIVER_OP_PRIMITIVE_BEGIN 0x1A0005u      /* (word) */
#define KI_DRIVER_OP_PRIMITIVE_END 0x1A0006u        /* () */
#define KI_DRIVER_OP_CLEAR 0x1A0007u                /* () */
#define KI_DRIVER_OP_COLOUR_INDEX 0x1A0008u         /* (index) */
#define KI_DRIVER_OP_BG_COLOUR_INDEX 0x1A0009u      /* (index) */
#define KI_DRIVER_OP_COLOUR_RGB_NAT8 0x1A000Au      /* (const KtNat8 rgb[3]) */
#define KI_DRIVER_OP_BG_COLOUR_RGB_NAT8 0x1A000Bu   /* (const KtNat8 rgb[3]) */
#define KI_DRIVER_OP_COLOUR_RGB_FLOAT 0x1A000Cu     /* (const KtFloat rgb[3]) */
#define KI_DRIVER_OP_BG_COLOUR_RGB_FLOAT 0x1A000Du  /* (const KtFloat rgb[3]) */
#define KI_DRIVER_OP_SCAN_INDEX 0x1A000Eu           /* (row, indices) */
#define KI_DRIVER_OP_SCAN_RGB_NAT8 0x1A000Fu        /* (row, const KtNat8 *rgb) */
#define KI_DRIVER_OP_SCAN_RGB_FLOAT 0x1A0010u       /* (row, const KtFloat *rgb) */
#define KI_DRIVER_OP_POINT2 0x1A0011u               /* (image point) */
#define KI_DRIVER_OP_POINT3 0x1A0012u               /* (world point) */
#define KI_DRIVER_OP_POINT4 0x1A0013u               /* (screen point) */
#define KI_DRIVER_OP_NONE 0x1A0014u                 /* names no operation */
#define KI_DRIVER_OP_GET_COLOUR_CELL 0x1A0015u      /* (rgb) -> colour index */
#define KI_DRIVER_OP_TEXT_INPUT 0x1A0016u           /* (buffer, size) -> characters read, -1 for none */
#define KI_DRIVER_OP_TEXT_OUTPUT 0x1A0017u          /* (const char *text) */
#define KI_DRIVER_OP_INPUT_DATA 0x1A0018u           /* (image being read) */
#define KI_DRIVER_OP_INPUT_TEST 0x1A0019u           /* (image being read) -> 0 when recognised */
#define KI_DRIVER_OP_CHECK_INTERRUPT 0x1A001Au      /* () -> KI_DRIVER_INTERRUPTED when interrupted */
#define KI_DRIVER_OP_GEOMETRY 0x1A001Bu             /* (pointer) */
#define KI_DRIVER_OP_LINE2 0x1A001Cu                /* (two image points) */
#define KI_DRIVER_OP_LINE3 0x1A001Du                /* (two world points) */
#define KI_DRIVER_OP_LINE4 0x1A001Eu                /* (two screen points) */
#define KI_DRIVER_OP_EDGE_FLAG 0x1A001Fu            /* (flag) */
#define KI_DRIVER_OP_IMAGE_TYPE 0x1A0020u           /* (type) -> 0 when taken */
#define KI_DRIVER_OP_POLYGON3 0x1A0021u             /* (three words) */
#define KI_DRIVER_OP_IMAGE_PRIMITIVE 0x1A0022u      /* (kind, count, data) */
#define KI_DRIVER_OP_REFRESH 0x1A0023u              /* () */
#define KI_DRIVER_OP_GET_POINTING_DEVICE 0x1A0024u  /* (state, x, y) */
#define KI_DRIVER_OP_NEXT_POINTING_DEVICE 0x1A0025u /* (state, x, y, changed) */
#define KI_DRIVER_OP_RESET 0x1A0026u                /* () */
#define KI_DRIVER_OP_RT_INITIALISE 0x1A002Bu        /* () */
#define KI_DRIVER_OP_RT_TERMINATE 0x1A002Cu         /* () */
#define KI_DRIVER_OP_SET_COLOUR_CELLS 0x1A002Du     /* (colours, cells, count) */
#define KI_DRIVER_OP_BIT_BLT 0x1A002Eu              /* (image) -> result word */
#define KI_DRIVER_OP_PRIM_GEOMETRY 0x1A002Fu        /* (pointer) */
#define KI_DRIVER_OP_EDGE_GEOMETRY 0x1A0030u        /* (two words) */
#define KI_DRIVER_OP_UPDATE 0x1A0031u               /* (image) */
#define KI_DRIVER_OP_SCAN_RGBA_FLOAT 0x1A0032u      /* (row, const KtFloat *rgba) */
#define KI_DRIVER_OP_LINE_THICKNESS 0x1A0033u       /* (float) */
#define KI_DRIVER_OP_LINE_PATTERN 0x1A0034u         /* (dash lengths, pairs) */
#define KI_DRIVER_OP_IMAGE_READ 0x1A0035u           /* no operation: the module's image-read call-back */
#define KI_DRIVER_OP_CHANNEL_IMAGE_BEGIN 0x1A0036u  /* (channel descriptor, check flag) */
#define KI_DRIVER_OP_CHANNEL_IMAGE_END 0x1A0037u    /* (channel kind) */
#define KI_DRIVER_OP_CHANNEL_SCAN 0x1A0038u         /* (kind, x, row, width, rows, pixels) */
#define KI_DRIVER_OP_CHANNEL_SUPPORTED 0x1A0039u    /* (kind) -> non-zero when supported */
#define KI_DRIVER_OP_SCAN_RGBA_NAT8 0x1A003Au       /* (row, const KtNat8 *rgba) */
#define KI_DRIVER_OP_FIRST KI_DRIVER_OP_DISPLAY_BEGIN
#define KI_DRIVER_OP_LAST KI_DRIVER_OP_SCAN_RGBA_NAT8
#define KI_DRIVER_OP_COUNT 58u                      /* KI_DRIVER_OP_FIRST..KI_DRIVER_OP_LAST */

/* Ids of a record's own functions for KiDriverGetCallBack and
   KiDriverSetCallBack; they name no operation. */
#define KI_DRIVER_SLOT_CONTROL_GET 0x1A0027u
#define KI_DRIVER_SLOT_CONTROL_SET 0x1A0028u
#define KI_DRIVER_SLOT_CALL_BACK 0x1A0029u
#define KI_DRIVER_SLOT_ENTRY 0x1A002Au

/* The current driver's text output, a `KtStatus (*)(const char *)` or null. */
#define KI_CALL_BACK_DRIVER_TEXT_OUTPUT KI_DRIVER_OP_TEXT_OUTPUT

/* ---- Function ids (KiCallBackGet, get only): each answers the public call named ---- */

#define KI_CALL_BACK_FN_DRIVER_COLOUR_INDEX 0x1A0040u /* KiDriverColourIndex */
#define KI_CALL_BACK_FN_DRIVER_BG_COLOUR_INDEX 0x1A045Du /* KiDriverBGColourIndex */
#define KI_CALL_BACK_FN_DRIVER_COLOUR_RGB_NAT8 0x1A0041u /* KiDriverColourRGBNat8 */
#define KI_CALL_BACK_FN_DRIVER_BG_COLOUR_RGB_NAT8 0x1A045Eu /* KiDriverBGColourRGBNat8 */
#define KI_CALL_BACK_FN_DRIVER_COLOUR_RGB_FLOAT 0x1A0042u /* KiDriverColourRGBFloat */
#define KI_CALL_BACK_FN_DRIVER_BG_COLOUR_RGB_FLOAT 0x1A045Cu /* KiDriverBGColourRGBFloat */
#define KI_CALL_BACK_FN_DRIVER_GEOMETRY 0x1A004Fu   /* KiDriverGeometry */
#define KI_CALL_BACK_FN_DRIVER_INPUT_DATA 0x1A004Cu /* KiDriverInputData */
#define KI_CALL_BACK_FN_DRIVER_INPUT_TEST 0x1A004Du /* KiDriverInputTest */
#define KI_CALL_BACK_FN_DRIVER_LINE2 0x1A0050u      /* KiDriverLine2 */
#define KI_CALL_BACK_FN_DRIVER_LINE3 0x1A0051u      /* KiDriverLine3 */
#define KI_CALL_BACK_FN_DRIVER_LINE4 0x1A0052u      /* KiDriverLine4 */
#define KI_CALL_BACK_FN_DRIVER_POINT2 0x1A0046u     /* KiDriverPoint2 */
#define KI_CALL_BACK_FN_DRIVER_POINT3 0x1A0047u     /* KiDriverPoint3 */
#define KI_CALL_BACK_FN_DRIVER_POINT4 0x1A0048u     /* KiDriverPoint4 */
#define KI_CALL_BACK_FN_DRIVER_SCAN_INDEX 0x1A0043u /* KiDriverScanIndex */
#define KI_CALL_BACK_FN_DRIVER_GET_COLOUR_CELL 0x1A0049u /* KiDriverGetColourCell */
#define KI_CALL_BACK_FN_DRIVER_TEXT_INPUT 0x1A004Au /* KiDriverTextInput */
#define KI_CALL_BACK_FN_DRIVER_IMAGE_TYPE 0x1A0054u /* KiDriverImageType */
#define KI_CALL_BACK_FN_DRIVER_EDGE_FLAG 0x1A0053u  /* KiDriverEdgeFlag */
#define KI_CALL_BACK_FN_DRIVER_POLYGON3 0x1A0055u   /* KiDriverPolygon3 */
#define KI_CALL_BACK_FN_DRIVER_REFRESH 0x1A0057u    /* KiDriverRefresh */
#define KI_CALL_BACK_FN_DRIVER_GET_POINTING_DEVICE 0x1A0459u /* KiDriverGetPointingDevice */
#define KI_CALL_BACK_FN_DRIVER_NEXT_POINTING_DEVICE 0x1A0458u /* KiDriverNextPointingDevice */
#define KI_CALL_BACK_FN_DRIVER_RESET 0x1A0058u      /* KiDriverReset */
#define KI_CALL_BACK_FN_DRIVER_RT_INITIALISE 0x1A0059u /* KiDriverRtInitialise */
#define KI_CALL_BACK_FN_DRIVER_RT_TERMINATE 0x1A005Au /* KiDriverRtTerminate */
#define KI_CALL_BACK_FN_DRIVER_SET_COLOUR_CELLS 0x1A005Bu /* KiDriverSetColourCells */
#define KI_CALL_BACK_FN_DRIVER_BIT_BLT 0x1A0457u    /* KiDriverBitBlt */
#define KI_CALL_BACK_FN_DRIVER_UPDATE 0x1A005Eu     /* KiDriverUpdate */
#define KI_CALL_BACK_FN_DRIVER_PRIM_GEOMETRY 0x1A005Cu /* KiDriverPrimGeometry */
#define KI_CALL_BACK_FN_DRIVER_EDGE_GEOMETRY 0x1A005Du /* KiDriverEdgeGeometry */
#define KI_CALL_BACK_FN_DRIVER_SCAN_RGBA_FLOAT 0x1A005Fu /* KiDriverScanRGBAFloat */
#define KI_CALL_BACK_FN_DRIVER_LINE_THICKNESS 0x1A0060u /* KiDriverLineThickness */
#define KI_CALL_BACK_FN_DRIVER_LINE_PATTERN 0x1A0061u /* KiDriverLinePattern */
#define KI_CALL_BACK_FN_DRIVER_CHANNEL_IMAGE_BEGIN 0x1A0062u /* KiDriverImageBeginExt */
#define KI_CALL_BACK_FN_DRIVER_CHANNEL_IMAGE_END 0x1A0063u /* KiDriverImageEndExt */
#define KI_CALL_BACK_FN_DRIVER_CHANNEL_SCAN 0x1A0064u /* KiDriverImageExt */
#define KI_CALL_BACK_FN_DRIVER_CHANNEL_SUPPORTED 0x1A0065u /* KiDriverChannelSupported */
#define KI_CALL_BACK_FN_DRIVER_DISPLAY_BEGIN 0x1A003Bu     /* KiDriverDisplayBegin */
#define KI_CALL_BACK_FN_DRIVER_DISPLAY_END 0x1A003Cu       /* KiDriverDisplayEnd */
#define KI_CALL_BACK_FN_DRIVER_IMAGE_BEGIN 0x1A003Du       /* KiDriverImageBegin */
#define KI_CALL_BACK_FN_DRIVER_IMAGE_END 0x1A003Eu         /* KiDriverImageEnd */
#define KI_CALL_BACK_FN_DRIVER_CLEAR 0x1A003Fu             /* KiDriverClear */
#define KI_CALL_BACK_FN_DRIVER_SCAN_RGB_NAT8 0x1A0044u     /* KiDriverScanRGBNat8 */
#define KI_CALL_BACK_FN_DRIVER_SCAN_RGB_FLOAT 0x1A0045u    /* KiDriverScanRGBFloat */
#define KI_CALL_BACK_FN_DRIVER_TEXT_OUTPUT 0x1A004Bu       /* KiDriverTextOutput */
#define KI_CALL_BACK_FN_DRIVER_CHECK_INTERRUPT 0x1A004Eu   /* KiDriverCheckInterrupt */
#define KI_CALL_BACK_FN_DRIVER_IMAGE_PRIMITIVE 0x1A0056u   /* KiDriverImagePrimitive */
#define KI_CALL_BACK_FN_DRIVER_SCAN_RGBA_NAT8 0x1A0066u    /* KiDriverScanRGBANat8 */
#define KI_CALL_BACK_FN_DRIVER_RESIZE_NOTIFY 0x1A041Au    /* KiDriverResizeNotify */
#define KI_CALL_BACK_FN_IMAGE_DUP 0x1A0433u               /* KiImageDup */
#define KI_CALL_BACK_FN_DRIVER_COPY_IMAGE 0x1A0435u       /* KiDriverCopyImage */
#define KI_CALL_BACK_FN_DRIVER_GET_CALL_BACK 0x1A043Fu     /* KiDriverGetCallBack */
#define KI_CALL_BACK_FN_DRIVER_SET_CALL_BACK 0x1A0440u     /* KiDriverSetCallBack */
#define KI_CALL_BACK_FN_IMAGE_DEALLOCATE_DATA 0x1A0441u    /* KiImageDeallocateData */
#define KI_CALL_BACK_FN_IMAGE_ALLOCATE_DATA 0x1A0442u      /* KiImageAllocateData */
#define KI_CALL_BACK_FN_IMAGE_DESTROY 0x1A0443u            /* KiImageDestroy */
#define KI_CALL_BACK_FN_KIRT_IMAGE_CREATE 0x1A0444u        /* KiKirtImageCreate */
#define KI_CALL_BACK_FN_DISPLAY_IMAGE_CREATE 0x1A0445u     /* KiDisplayImageCreate */
#define KI_CALL_BACK_FN_IMAGE_CREATE 0x1A0446u             /* KiImageCreate */
#define KI_CALL_BACK_FN_DRIVER_ENABLE 0x1A0449u            /* KiDriverEnable */
#define KI_CALL_BACK_FN_DRIVER_GET 0x1A044Au               /* KiDriverGet */
#define KI_CALL_BACK_FN_DRIVER_SET 0x1A044Bu               /* KiDriverSet */
#define KI_CALL_BACK_FN_DRIVER_FIND_FROM_NAME 0x1A044Cu    /* KiDriverFindFromName */
#define KI_CALL_BACK_FN_DRIVER_GET_LIST 0x1A044Du          /* KiDriverGetList */
#define KI_CALL_BACK_FN_DRIVER_DESTROY 0x1A044Eu           /* KiDriverDestroy */
#define KI_CALL_BACK_FN_DRIVER_CREATE 0x1A044Fu            /* KiDriverCreate */
#define KI_CALL_BACK_FN_IMAGE_READ 0x1A0450u               /* KiImageRead */
#define KI_CALL_BACK_FN_DRIVER_INDEX_FROM_RGB_NAT8 0x1A0451u /* KiDriverIndexFromRGBNat8 */
#define KI_CALL_BACK_FN_DRIVER_LINE_CLIP 0x1A0452u         /* KiDriverLineClip */
#define KI_CALL_BACK_FN_DRIVER_INIT_LINE_CLIP 0x1A0453u    /* KiDriverInitLineClip */
#define KI_CALL_BACK_FN_DRIVER_UPDATE_IMAGE_UTILS 0x1A0454u /* KiDriverUpdateImageUtils */
#define KI_CALL_BACK_FN_DRIVER_TERMINATE_IMAGE_UTILS 0x1A0455u /* KiDriverTerminateImageUtils */
#define KI_CALL_BACK_FN_DRIVER_PACKED_LINE_PATTERN 0x1A0456u /* KiDriverPackedLinePattern */
#define KI_CALL_BACK_FN_DRIVER_SET_IMAGE_SIZE 0x1A045Au    /* KiDriverSetImageSize */
#define KI_CALL_BACK_FN_DRIVER_INITIALISE_IMAGE_UTILS 0x1A045Bu /* KiDriverInitialiseImageUtils */
#define KI_CALL_BACK_FN_IMAGE_SET_DEPTH 0x1A0461u          /* KiImageSetDepth */
#define KI_CALL_BACK_FN_IMAGE_SET_ATTRIBUTE 0x1A0462u      /* KiImageSetAttribute */
#define KI_CALL_BACK_FN_IMAGE_GET_ATTRIBUTE 0x1A0463u      /* KiImageGetAttribute */
#define KI_CALL_BACK_FN_HDRI_IMAGE_CREATE 0x1A0464u        /* KiHDRIImageCreate */
#define KI_CALL_BACK_FN_IMAGE_CODEC_GET_CALL_BACK 0x1A0468u /* KiImageCodecGetCallBack */
#define KI_CALL_BACK_FN_IMAGE_CODEC_SET_CALL_BACK 0x1A0469u /* KiImageCodecSetCallBack */
#define KI_CALL_BACK_FN_IMAGE_DATA_BEGIN 0x1A046Au         /* KiImageDataBegin */
#define KI_CALL_BACK_FN_IMAGE_DATA_END 0x1A046Bu           /* KiImageDataEnd */
#define KI_CALL_BACK_FN_IMAGE_DATA_DECODE 0x1A046Cu        /* KiImageDataDecode */
#define KI_CALL_BACK_FN_DRIVER_GET_ENABLED 0x1A046Eu       /* KiDriverGetEnabled */

/* ---- Image codecs (KiImageCodecSetCallBack) and their property bits ---- */

#define KI_IMAGE_CODEC_RAW 1u
#define KI_IMAGE_CODEC_ZLIB 2u
#define KI_IMAGE_CODEC_JPEG 3u
#define KI_IMAGE_CODEC_OPENEXR 5u
#define KI_IMAGE_CODEC_HDR 6u

#define KI_IMAGE_CODEC_KEEP_COMPRESSED 0x1u /* the compressed form may stay beside the pixels */
#define KI_IMAGE_CODEC_DEFERRABLE 0x2u      /* decoding may wait until the pixels are needed */

/* Call-backs of the image-file driver modules that the codecs delegate to
   when those modules are installed: (compress, decompress) of each. */
#define KI_CALL_BACK_JPEG_DRIVER_COMPRESS 0x4F0401u
#define KI_CALL_BACK_JPEG_DRIVER_DECOMPRESS 0x4F0400u
#define KI_CALL_BACK_OPENEXR_DRIVER_COMPRESS 0x9D0401u
#define KI_CALL_BACK_OPENEXR_DRIVER_DECOMPRESS 0x9D0400u
#define KI_CALL_BACK_HDR_DRIVER_COMPRESS 0xA00401u
#define KI_CALL_BACK_HDR_DRIVER_DECOMPRESS 0xA00400u

/* Image primitive type bits (KiDriverImagePrimitive). */
#define KI_DRIVER_PRIMITIVE_KIND 0xE00u          /* bits 9-11: the kind */
#define KI_DRIVER_PRIMITIVE_POLYLINE 0x400u      /* kind 2: a polyline through the points */
#define KI_DRIVER_PRIMITIVE_IMAGE_POINTS 0x2u    /* data[0]: array of image-point pointers */
#define KI_DRIVER_PRIMITIVE_SCREEN_POINTS 0x4u   /* data[1]: array of screen-point pointers */
#define KI_DRIVER_PRIMITIVE_WORLD_POINTS 0x8u    /* data[3]: array of world-point pointers (the image drivers refuse them) */
#define KI_DRIVER_PRIMITIVE_PARAMETERS 0x1000u   /* data[2]: array of parameter-pair pointers */
/* The primitives of the image driver: kind & KI_DRIVER_PRIMITIVE_SHAPE. */
#define KI_DRIVER_PRIMITIVE_SHAPE 0xEE00u
#define KI_DRIVER_PRIMITIVE_POLYGON 0x200u        /* filled convex polygon, clockwise on the screen (also 0x600) */
#define KI_DRIVER_PRIMITIVE_CIRCLE 0x2000u        /* centre x, y, radius (KtInt32) */
#define KI_DRIVER_PRIMITIVE_FILLED_CIRCLE 0x2200u
#define KI_DRIVER_PRIMITIVE_ELLIPSE 0x4000u       /* centre x, y, radii a, b (KtInt32) */
#define KI_DRIVER_PRIMITIVE_FILLED_ELLIPSE 0x4200u
#define KI_DRIVER_PRIMITIVE_ARC 0x8000u           /* centre x, y, a, b, start, end degrees (KtFloat) */

/* Channel kinds of channel images. */
#define KI_DRIVER_CHANNEL_RGB_NAT8 0u
#define KI_DRIVER_CHANNEL_RGB_FLOAT 3u
#define KI_DRIVER_CHANNEL_RGBA_FLOAT 4u
#define KI_DRIVER_CHANNEL_RGBA_NAT8 5u

/* ---- Statuses and answers of the driver model ---- */

#define KI_DRIVER_INTERRUPTED 64u              /* check interrupt: the user interrupted */
#define KI_DRIVER_CAPABILITY_IMAGE 0x5E2Au     /* what "kidrvimg" reports */
/* Capability bits (KI_CONTROL_DRIVER_CAPABILITY) the driver model acts on. */
#define KI_DRIVER_CAPABILITY_GAMMA 0x1u           /* applies its GAMMA to nat8 scan lines */
#define KI_DRIVER_CAPABILITY_PRIMARY_DISPLAY 0x4u /* the primary display driver */
#define KI_DRIVER_CAPABILITY_ANY_ORDER 0x8u       /* takes scan lines in any order */
#define KI_DRIVER_CAPABILITY_GAMMA_BY_CONTROL 0x10u /* gamma only while KI_CONTROL_DRIVER_GAMMA_OUTPUT */
#define KI_STATUS_DRIVER_NO_ANSWER 0x100u      /* a driver keeps no such control */
#define KI_STATUS_DRIVER_NOT_DONE 0x102u       /* the operation does nothing here */
#define KI_STATUS_DRIVER_STACK_FAILED 34u      /* the driver cannot be made the one in use */
#define KI_STATUS_DRIVER_REFUSED 16u           /* a built-in driver cannot be destroyed */
#define KI_STATUS_DRIVER_NO_IMAGE_DATA 0x40000022u /* a codec is set but the image's bytes are gone */
#define KI_STATUS_DRIVER_CHANNEL_STATE 0x20000010u /* a channel image begun twice, or ended unbegun */
#define KI_STATUS_IMAGE_NOT_TRUE_COLOUR 0x100u     /* only a true-colour image becomes a display image */
#define KI_STATUS_IMAGE_BAD_FORMAT 0x40000000u     /* images compared in a format the module lacks */

#ifdef __cplusplus
static_assert(KI_CALL_BACK_DRIVER_TEXT_OUTPUT == KI_ID(KI_MODULE_DRIVER, 0x17),
              "text output is call-back 0x17 of the image-driver module");
static_assert(KI_DRIVER_OP_LAST - KI_DRIVER_OP_FIRST + 1 == KI_DRIVER_OP_COUNT, "one slot per operation id");
#endif

#endif
