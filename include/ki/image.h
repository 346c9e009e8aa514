/*
** Images, image codecs and image drivers of the image-driver module (26,
** "kidriver").
**
** A KtImage is the engine's in-memory picture: pixel rows with a depth,
** an image rectangle, a gamma, named attributes and, optionally, the
** still-encoded bytes of the pixels with the id of the codec that decodes
** them. Images belong to the module: every image is on its one image list,
** shared by all threads, and whatever is left there is freed when the
** module terminates.
**
** Drivers are the destinations of pixels. A driver is known through its
** entry function; KiDriverCreate turns it into an opaque KtDriver record
** holding one function per driver operation, those the driver lacks
** filled with emulations built on the ones it has or with the null
** driver "kidrvnul"'s. Drivers are registered once for all threads; each
** thread has its own current driver, multiplexed list and driver stack.
** The module builds the null driver, the in-memory image driver
** "kidrvimg", which draws into the image bound with
** KI_CONTROL_DRIVER_IMAGE, and the multiplexer "vozoziro". Display
** images take the archive format until a primary display publishes its
** parameters (its image utilities publish them); the multiplexer's
** fan-out is not built.
*/
#ifndef KI_IMAGE_H
#define KI_IMAGE_H

#include <stdio.h>

#include "ki/collection.h"
#include "ki/driver_ids.h"
#include "ki/handles.h"
#include "ki/thread.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* ---- images ---- */

/* Image formats (the record's Format field). */
typedef enum KiImageKind {
  KI_IMAGE_KIND_TRUE_COLOUR = 0, /* 3 bytes RGB; depth 32 adds alpha */
  KI_IMAGE_KIND_DISPLAY = 1,     /* the display's own pixel format */
  KI_IMAGE_KIND_8BIT = 2,        /* one byte per pixel */
  KI_IMAGE_KIND_HDR = 3          /* floats: depth 32 one, 96 RGB, 128 RGBA */
} KiImageKind;

#define KI_IMAGE_SAMPLING_REGULAR 1u
#define KI_IMAGE_SAMPLING_SAMPLED 2u
#define KI_IMAGE_SHARE_MARKER 0xDEADBEEFu

/* Bit of the flag word: the gamma of the image was taken from the archive
   reader's display gamma. */
#define KI_IMAGE_FLAG_GAMMA_FROM_READER 0x1u

/* The image record. Pointers are host pointers; rows of Data are
   RowOffset bytes apart, top row first. */
struct _KtImage {
  FILE *FilePtr;          /* the open file while the image is read */
  char *FileName;         /* owned */
  KtNat32 Width;
  KtNat32 Height;
  void *Data;             /* pixel rows; null while the image holds no decoded pixels */
  KtNat32 Depth;          /* bits per pixel */
  KtInt32 XMin;           /* image rectangle, inclusive */
  KtInt32 XMax;
  KtInt32 YMin;
  KtInt32 YMax;
  KtNat32 RowOffset;      /* bytes per row */
  KtInt32 XOffset;        /* position of the image, carried along */
  KtInt32 YOffset;
  KtNat32 Format;         /* KiImageKind */
  KtNat32 Sampling;       /* 1 regular grid, 2 positions given by Samples */
  KtFloat *Samples;       /* owned */
  KtNat32 SampleCount;    /* 32-bit values in Samples */
  KtCollection Attributes;/* "img attr", made on first use; elements KtImageAttr */
  void *CompressedData;   /* owned; the encoded pixels */
  KtNat32 CompressedSize;
  KtNat32 DataAccessCount;/* nesting of KiImageDataBegin */
  KtNat32 CodecId;        /* codec of CompressedData; 0 none */
  KtDouble Gamma;         /* 1.0 at creation */
  KtNat32 ShareMarker;    /* KI_IMAGE_SHARE_MARKER while shared by reference count */
  KtNat32 RefCount;
  KtLock Lock;            /* guards ShareMarker and RefCount */
  void *OwnedData;        /* the block KiImageAllocateData made; Data != OwnedData is the caller's */
  KtNat32 Flags;          /* KI_IMAGE_FLAG_... */
};

/* One attribute: a named collection element followed by its value. A string
   value holds an owned copy; an array value's block is owned from the set on. */
typedef struct _KtImageAttr {
  KtNat32 tag;            /* KI_KIND_NAMED (0x1100) */
  KtNat32 id;
  char *name;             /* owned copy */
  KtData value;
} KtImageAttr;

#define KI_IMAGE_ATTRIBUTES_NAME "img attr"

#ifdef __cplusplus
static_assert(offsetof(KtImageAttr, name) == offsetof(KtNamedCollectable, name),
              "an attribute is a named collection element");
static_assert(offsetof(struct _KtImage, Gamma) % 8 == 0, "gamma is a double");
#endif

/* A new image of format 0, depth 24, gamma 1.0, no size and no pixels; null without memory. */
KI_API KtImage *KiImageCreate(void) KI_NOEXCEPT;
/* A display image: format 1 with the primary display's depth (24 for a
   true-colour display, else 8); format 0 (diagnostic 643) when the display
   publishes no parameters, or 637 for a display type the module lacks. */
KI_API KtImage *KiDisplayImageCreate(void) KI_NOEXCEPT;
/* A new image of format 2, depth 8. */
KI_API KtImage *KiKirtImageCreate(void) KI_NOEXCEPT;
/* A new image of format 3, depth 96 (three floats). */
KI_API KtImage *KiHDRIImageCreate(void) KI_NOEXCEPT;
/* Drops one reference of a shared image, else frees it with its pixels,
   name, samples, attributes and compressed bytes; 16 for a pointer that is
   not an image of the module (whichever thread made it). */
KI_API KtStatus KiImageDestroy(KtImage *image) KI_NOEXCEPT;
/* A new image holding deep copies of the image's settings, pixels, name,
   encoded bytes and attributes, in *copy; KI_STATUS_BAD_ARGUMENT for null
   arguments, KI_STATUS_NO_MEMORY (nothing made) when memory runs out. */
KI_API KtStatus KiImageDup(KtImage *image, KtImage **copy) KI_NOEXCEPT;
/* Adds a reference to a shared image; 0. */
KI_API KtStatus KvImageAddRef(KtImage *image) KI_NOEXCEPT;
/* Non-zero when the pointer is an image of the module, made on any thread. */
KI_API KtBoolean KvImageIsKnown(const KtImage *image) KI_NOEXCEPT;
/* Sets the depth before pixels are allocated; 32 only while 32-bit images
   are enabled; KI_STATUS_BAD_ARGUMENT for null or a refused depth. */
KI_API KtStatus KiImageSetDepth(KtImage *image, KtNat32 depth) KI_NOEXCEPT;
/* Stores whether 32-bit images are allowed; returns the previous setting. */
KI_API int KvImageEnable32BPP(int enable) KI_NOEXCEPT;
/* Allocates Width x Height x ((Depth + 7) / 8) bytes of pixels, sets the
   image rectangle and RowOffset, drops compressed bytes; KI_STATUS_UNKNOWN_ID for an unknown
   image or a zero size, KI_STATUS_NO_MEMORY without memory (or a size that does not fit). */
KI_API KtStatus KiImageAllocateData(KtImage *image) KI_NOEXCEPT;
/* Frees the module's pixels, else the compressed bytes; KI_STATUS_UNKNOWN_ID when
   there is neither. */
KI_API KtStatus KiImageDeallocateData(KtImage *image) KI_NOEXCEPT;
/* Begins one counted access to the pixels, decoding compressed bytes
   first; KI_STATUS_DRIVER_NO_IMAGE_DATA when a codec is set but the bytes are gone. */
KI_API KtStatus KiImageDataBegin(KtImage *image) KI_NOEXCEPT;
/* Ends one access; the last one gives decoded pixels up again when the
   module keeps images compressed. */
KI_API KtStatus KiImageDataEnd(KtImage *image) KI_NOEXCEPT;
/* Decodes for good: KiImageDataBegin, then the compressed bytes go. */
KI_API KtStatus KiImageDataDecode(KtImage *image) KI_NOEXCEPT;
/* Stores a copy of value under name in the image's attributes. */
KI_API KtStatus KiImageSetAttribute(KtImage *image, const char *name, const KtData *value) KI_NOEXCEPT;
/* Copies the named attribute into value (a string refers to the image's
   copy); KI_STATUS_FAIL when absent. */
KI_API KtStatus KiImageGetAttribute(KtImage *image, const char *name, KtData *value) KI_NOEXCEPT;
/* Field accessors. Getters answer 0 (null) for a null image; setters
   answer KI_STATUS_BAD_ARGUMENT for one. Storing a size or a rectangle
   never touches the pixels. */
KI_API FILE *KiImageGetFilePtr(const KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiImageSetFilePtr(KtImage *image, FILE *file) KI_NOEXCEPT;
KI_API const char *KiImageGetFileName(const KtImage *image) KI_NOEXCEPT;
/* Stores a copy of name (null for a null name or without memory). */
KI_API KtStatus KiImageSetFileName(KtImage *image, const char *name) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetWidth(const KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiImageSetWidth(KtImage *image, KtNat32 width) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetHeight(const KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiImageSetHeight(KtImage *image, KtNat32 height) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetDepth(const KtImage *image) KI_NOEXCEPT;
/* The pixels, decoding compressed bytes for good first. */
KI_API void *KiImageGetData(KtImage *image) KI_NOEXCEPT;
/* Attaches pixels of the caller's (never freed by the image) and drops the
   compressed bytes; the old pixels are not freed. */
KI_API KtStatus KiImageSetData(KtImage *image, void *data) KI_NOEXCEPT;
KI_API void *KiImageGetDataFast(const KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiImageSetDataFast(KtImage *image, void *data) KI_NOEXCEPT;
KI_API KtInt32 KiImageGetXMin(const KtImage *image) KI_NOEXCEPT;
KI_API KtInt32 KiImageGetXMax(const KtImage *image) KI_NOEXCEPT;
KI_API KtInt32 KiImageGetYMin(const KtImage *image) KI_NOEXCEPT;
KI_API KtInt32 KiImageGetYMax(const KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiImageSetXMin(KtImage *image, KtInt32 value) KI_NOEXCEPT;
KI_API KtStatus KiImageSetXMax(KtImage *image, KtInt32 value) KI_NOEXCEPT;
KI_API KtStatus KiImageSetYMin(KtImage *image, KtInt32 value) KI_NOEXCEPT;
KI_API KtStatus KiImageSetYMax(KtImage *image, KtInt32 value) KI_NOEXCEPT;
KI_API KtStatus KiImageGetRegion(const KtImage *image, KtInt32 *x_min, KtInt32 *x_max, KtInt32 *y_min,
                                 KtInt32 *y_max) KI_NOEXCEPT;
KI_API KtStatus KiImageSetRegion(KtImage *image, KtInt32 x_min, KtInt32 x_max, KtInt32 y_min,
                                 KtInt32 y_max) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetRowOffset(const KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiImageSetRowOffset(KtImage *image, KtNat32 row_offset) KI_NOEXCEPT;
KI_API KtInt32 KiImageGetXOffset(const KtImage *image) KI_NOEXCEPT;
KI_API KtInt32 KiImageGetYOffset(const KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiImageSetXOffset(KtImage *image, KtInt32 value) KI_NOEXCEPT;
KI_API KtStatus KiImageSetYOffset(KtImage *image, KtInt32 value) KI_NOEXCEPT;
KI_API KtStatus KiImageGetXYOffset(const KtImage *image, KtInt32 *x, KtInt32 *y) KI_NOEXCEPT;
KI_API KtStatus KiImageSetXYOffset(KtImage *image, KtInt32 x, KtInt32 y) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetFormat(const KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiImageSetFormat(KtImage *image, KtNat32 format) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetSampling(const KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiImageSetSampling(KtImage *image, KtNat32 sampling) KI_NOEXCEPT;
KI_API KtStatus KiImageGetSamples(const KtImage *image, KtFloat **samples, KtNat32 *count) KI_NOEXCEPT;
/* The array (from KiAllocate) becomes the image's; the old one is freed. */
KI_API KtStatus KiImageSetSamples(KtImage *image, KtFloat *samples, KtNat32 count) KI_NOEXCEPT;
KI_API KtDouble KiImageGetGamma(const KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiImageSetGamma(KtImage *image, KtDouble gamma) KI_NOEXCEPT;
/* Takes the depth (24 or 32) of a true-colour image that has no pixels yet;
   the third argument is not used. */
KI_API KtStatus KiImageSetArchiveFmtDepth(KtImage *image, KtNat32 depth, KtInt32 unused) KI_NOEXCEPT;

/* Pixel accessors: byte pixels at x x bytes + y x RowOffset, the lowest
   byte least significant. The plain ones decode compressed bytes first (the
   setters for good); the Fast twins assume pixels are present. Nothing is
   checked but the clip variants' rectangle (unsigned compare). */
KI_API KtNat32 KiImageGetPixel8(KtImage *image, KtInt32 x, KtInt32 y) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetPixel24(KtImage *image, KtInt32 x, KtInt32 y) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetPixel32(KtImage *image, KtInt32 x, KtInt32 y) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetPixel(KtImage *image, KtInt32 x, KtInt32 y) KI_NOEXCEPT;
KI_API KtStatus KiImageSetPixel(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value) KI_NOEXCEPT;
KI_API KtStatus KiImageSetClipPixel(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value) KI_NOEXCEPT;
KI_API KtStatus KiImageGetPixelRGBFloat(KtImage *image, KtInt32 x, KtInt32 y, KtFloat *rgb) KI_NOEXCEPT;
KI_API KtStatus KiImageSetPixelRGBFloat(KtImage *image, KtInt32 x, KtInt32 y, const KtFloat *rgb) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetPixel8Fast(const KtImage *image, KtInt32 x, KtInt32 y) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetPixel24Fast(const KtImage *image, KtInt32 x, KtInt32 y) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetPixel32Fast(const KtImage *image, KtInt32 x, KtInt32 y) KI_NOEXCEPT;
KI_API KtNat32 KiImageGetPixelFast(const KtImage *image, KtInt32 x, KtInt32 y) KI_NOEXCEPT;
KI_API KtStatus KiImageSetPixelFast(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value) KI_NOEXCEPT;
KI_API KtStatus KiImageSetClipPixelFast(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value) KI_NOEXCEPT;
KI_API KtStatus KiImageGetPixelRGBFloatFast(const KtImage *image, KtInt32 x, KtInt32 y, KtFloat *rgb) KI_NOEXCEPT;
KI_API KtStatus KiImageSetPixelRGBFloatFast(KtImage *image, KtInt32 x, KtInt32 y, const KtFloat *rgb) KI_NOEXCEPT;

/* ---- pixel operations ---- */

/* One pixel as three floats (bytes / 255), coordinates wrapping around the
   image; an 8-bit pixel reads (value / 255, 0, 0). The status of the data access. */
KI_API KtStatus KiImageGetPixelExt(KtImage *image, unsigned x, unsigned y, float rgb[3]) KI_NOEXCEPT;
/* Stores one pixel (bytes rounded from 0..1, clamped); decodes the image for good. */
KI_API KtStatus KiImageSetPixelExt(KtImage *image, unsigned x, unsigned y, const float rgb[3]) KI_NOEXCEPT;
/* Re-encodes the pixels from the image's Gamma to gamma and stores it;
   KI_STATUS_ERROR_NOT_SUPPORTED for null or a gamma not above 1e-4. */
KI_API KtStatus KiImageApplyGamma(KtImage *image, double gamma) KI_NOEXCEPT;
/* *equal: same format and size, bytes within 1, floats within 1e-6 relative. */
KI_API KtStatus KiImageCompare(KtImage *a, KtImage *b, int *equal) KI_NOEXCEPT;
/* A sampled HDR image (Sampling 2) bilinearly on the regular grid of
   columns 0..180 and rows 0..360; method 0 only, the other two unused. A
   regular image gives 0 and no result. */
KI_API KtStatus KiImageResample(KtImage *image, int method, double parameter, int option,
                                KtImage **result) KI_NOEXCEPT;
/* A display image of a true-colour image (pixels present), drawn through "kidrvimg";
   a display image is duplicated; another format gives KI_STATUS_IMAGE_NOT_TRUE_COLOUR. */
KI_API KtStatus KiImageToDisplayFmt(KtImage *image, KtImage **result) KI_NOEXCEPT;
/* A new HDR image of width x height, resized by area averaging. */
KI_API KtStatus KiHDRIImageResize(KtImage *image, int width, int height, KtImage **result) KI_NOEXCEPT;
/* Blurs a 96-bit HDR image in place with a tent of radii rx, ry; edges wrap
   or keep their brightness. */
KI_API KtStatus KiHDRIImageBlur(KtImage *image, int radius_x, int radius_y, int wrap_x, int wrap_y) KI_NOEXCEPT;
/* Saturates (factor > 0) or desaturates each pixel of a 96-bit HDR image; factor clamped to -1..1. */
KI_API KtStatus KiHDRIImageSaturate(KtImage *image, float factor) KI_NOEXCEPT;
/* Area-averaging resize of packed float rows of 1-4 channels. */
KI_API KtStatus KvHDRIImageDataResize(const float *source, int source_width, int source_height,
                                      float *destination, int width, int height, int channels) KI_NOEXCEPT;

/* Reads an image file by name along the image search path through the
   module's image-read call-back (KI_DRIVER_OP_IMAGE_READ); null when no
   file driver reads it. */
KI_API KtImage *KiImageRead(const char *file_name) KI_NOEXCEPT;
/* Reads an image from the open file (the caller's, left open) or, when
   file is null, from the file of that name along the search path: the
   registered file driver whose suffix matches and that recognises the
   file, else the first that recognises it. Null, with diagnostic 517 (not
   found) or 518 (no reader, a failed read, or a file past the image byte
   limit), when none reads it. */
KI_API KtImage *KiImageReadFromFile(FILE *file, const char *name) KI_NOEXCEPT;

/* ---- image codecs ---- */

/* (image, uncompressed size, out new block (KiAllocate), out size) -> status. */
typedef KtStatus (*KtImageCompressFunc)(KtImage *image, KtNat32 size, void **block, KtNat32 *block_size);
/* (block, block size, image, uncompressed size) -> status; fills the image's pixels. */
typedef KtStatus (*KtImageDecompressFunc)(const void *block, KtNat32 block_size, KtImage *image,
                                          KtNat32 size);

/* Appends a codec; KI_STATUS_FAIL when the id is taken, 6 without memory. */
KI_API KtStatus KiImageCodecSetCallBack(KtInt32 id, KtImageCompressFunc compress,
                                        KtImageDecompressFunc decompress) KI_NOEXCEPT;
/* The codec's two functions (outputs may be null); KI_STATUS_DRIVER_NOT_DONE for an unknown id (outputs nulled). */
KI_API KtStatus KiImageCodecGetCallBack(KtInt32 id, KtImageCompressFunc *compress,
                                        KtImageDecompressFunc *decompress) KI_NOEXCEPT;
/* KI_STATUS_BAD_ARGUMENT for an unknown id. */
KI_API KtStatus KvImageCodecSetProperties(KtInt32 id, KtBitfield properties) KI_NOEXCEPT;
/* The property bits; 0 for an unknown id. */
KI_API KtBitfield KvImageCodecGetProperties(KtInt32 id) KI_NOEXCEPT;
/* The name of the driver whose files are the codec's compressed form (kept, not copied). */
KI_API KtStatus KvImageCodecSetDriverName(KtInt32 id, const char *name) KI_NOEXCEPT;
/* The first codec whose driver name is the driver's name; 0 for none. */
KI_API KtInt32 KvImageCodecFromDriver(KtDriver driver) KI_NOEXCEPT;

/* ---- drivers ---- */

/* The data of an image primitive: count pointers to image points (two
   KtInt32) and, with KI_DRIVER_PRIMITIVE_SCREEN_POINTS, count pointers to
   screen points (four floats, homogeneous). Circles, ellipses and arcs read
   their parameters from the record the first image-vertex pointer names.
   With KI_DRIVER_PRIMITIVE_PARAMETERS, parameters holds a pointer to a
   parameter pair (two floats) per point; with
   KI_DRIVER_PRIMITIVE_WORLD_POINTS, world_vertices holds count pointers to
   world points (three floats) and screen_vertices is null. */
typedef struct KtImagePrimitiveData {
  const KtInt32 *const *image_vertices;
  const KtFloat *const *screen_vertices;
  const KtFloat *const *parameters;
  const KtFloat *const *world_vertices;
} KtImagePrimitiveData;

/* Operation signatures (the driver is the one on top of the module's driver stack). */
typedef KtStatus (*KtDriverOpVoid)(void);
typedef KtStatus (*KtDriverOpWord)(KtNat32 word);
typedef KtStatus (*KtDriverOpBounds)(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max);
typedef KtStatus (*KtDriverOpColour)(const KtNat8 *rgb);
typedef KtStatus (*KtDriverOpScanNat8)(KtNat32 row, const KtNat8 *pixels);
typedef KtStatus (*KtDriverOpScanFloat)(KtNat32 row, const KtFloat *pixels);
typedef KtStatus (*KtDriverOpText)(const char *text);

/* A driver's control get and set: (control, cell) -> status. */
typedef KtStatus (*KtDriverControlFunc)(KtNat32 control, KtData *cell);
/* A driver's call-back: (0 get / 1 set, operation id, in/out function word). */
typedef KtStatus (*KtDriverCallBackFunc)(KtNat32 set, KtNat32 operation, KtFunc *function);
/* A driver entry answers queries 1 (control set), 2 (control get), 6 (name) and 12 (call-back). */
typedef KtStatus (*KtDriverEntry)(KtNat32 query, KtData *answer);

/* KtDriver (ki/handles.h) is opaque: a driver's functions are read and
   replaced through KiDriverGetCallBack and KiDriverSetCallBack. */

/* A record for the entry; null for a null entry or without memory. The
   first driver created that is not built in becomes current. */
KI_API KtDriver KiDriverCreate(KtDriverEntry entry) KI_NOEXCEPT;
/* Unlinks and frees a driver; a current one gives way to the null driver;
   KI_STATUS_DRIVER_REFUSED for the built-in drivers, KI_STATUS_BAD_ARGUMENT for an unknown one. */
KI_API KtStatus KiDriverDestroy(KtDriver driver) KI_NOEXCEPT;
/* The current driver. */
KI_API KtDriver KiDriverGet(void) KI_NOEXCEPT;
/* Ends the previous driver's display, makes driver current and begins its
   display; KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus KiDriverSet(KtDriver driver) KI_NOEXCEPT;
/* KiDriverSet(driver) and then KiDriverSetCallBack(driver, operation, function)
   with one system update for both, the operation's function before the set in
   *previous (when not null); the OR of the two statuses. */
KI_API KtStatus KvDriverSetWithCallBack(KtDriver driver, KtNat32 operation, KtFunc function, KtFunc *previous) KI_NOEXCEPT;
/* The registered driver of that name (exact), newest first; null for none. */
KI_API KtDriver KiDriverFindFromName(const char *name) KI_NOEXCEPT;
/* The names of the registered drivers, oldest first, in a block the caller
   frees with KiDeallocate (null when there are none). */
KI_API KtStatus KiDriverGetList(const char ***names, KtNat32 *count) KI_NOEXCEPT;
/* A driver's control (null: the current driver). */
KI_API KtStatus KiDriverGetControl(KtDriver driver, KtNat32 control, KtData *cell) KI_NOEXCEPT;
/* Sets a driver's control; the value's type must be the one the driver reports (else 444, KI_STATUS_BAD_ARGUMENT). */
KI_API KtStatus KiDriverSetControl(KtDriver driver, KtNat32 control, KtData *cell) KI_NOEXCEPT;
/* The driver's function for an operation (null: the current driver); null for no operation. */
KI_API KtFunc KiDriverGetCallBack(KtDriver driver, KtNat32 operation) KI_NOEXCEPT;
/* Replaces one operation; KI_STATUS_BAD_ARGUMENT for an id that names none. */
KI_API KtStatus KiDriverSetCallBack(KtDriver driver, KtNat32 operation, KtFunc function) KI_NOEXCEPT;

/* Operation calls: each makes the driver (null: the current one) the driver
   in use for the call, runs its operation and answers its result;
   KI_STATUS_DRIVER_STACK_FAILED when the module's driver stack cannot grow.
   Image points are two KtInt32 (x, y), world points three floats, screen
   points four (homogeneous). */
KI_API KtStatus KiDriverCheckInterrupt(KtDriver driver) KI_NOEXCEPT;
KI_API KtStatus KiDriverClear(KtDriver driver) KI_NOEXCEPT;
KI_API KtStatus KiDriverColourIndex(KtDriver driver, KtNat32 index) KI_NOEXCEPT;
KI_API KtStatus KiDriverBGColourIndex(KtDriver driver, KtNat32 index) KI_NOEXCEPT;
KI_API KtStatus KiDriverColourRGBNat8(KtDriver driver, const KtNat8 *rgb) KI_NOEXCEPT;
KI_API KtStatus KiDriverBGColourRGBNat8(KtDriver driver, const KtNat8 *rgb) KI_NOEXCEPT;
KI_API KtStatus KiDriverColourRGBFloat(KtDriver driver, const KtFloat *rgb) KI_NOEXCEPT;
KI_API KtStatus KiDriverBGColourRGBFloat(KtDriver driver, const KtFloat *rgb) KI_NOEXCEPT;
KI_API KtStatus KiDriverDisplayBegin(KtDriver driver) KI_NOEXCEPT;
KI_API KtStatus KiDriverDisplayEnd(KtDriver driver) KI_NOEXCEPT;
KI_API KtStatus KiDriverGeometry(KtDriver driver, const void *geometry) KI_NOEXCEPT;
KI_API KtStatus KiDriverImageBegin(KtDriver driver, KtNat32 x_min, KtNat32 x_max, KtNat32 y_min,
                                   KtNat32 y_max) KI_NOEXCEPT;
KI_API KtStatus KiDriverImageEnd(KtDriver driver) KI_NOEXCEPT;
KI_API KtStatus KiDriverInputData(KtDriver driver, KtImage *image) KI_NOEXCEPT;
/* 0 when the driver recognises the image's open file; the file's position is kept. */
KI_API KtStatus KiDriverInputTest(KtDriver driver, KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiDriverLine2(KtDriver driver, const KtInt32 *a, const KtInt32 *b) KI_NOEXCEPT;
KI_API KtStatus KiDriverLine3(KtDriver driver, const KtFloat *a, const KtFloat *b) KI_NOEXCEPT;
KI_API KtStatus KiDriverLine4(KtDriver driver, const KtFloat *a, const KtFloat *b) KI_NOEXCEPT;
KI_API KtStatus KiDriverPoint2(KtDriver driver, const KtInt32 *p) KI_NOEXCEPT;
KI_API KtStatus KiDriverPoint3(KtDriver driver, const KtFloat *p) KI_NOEXCEPT;
KI_API KtStatus KiDriverPoint4(KtDriver driver, const KtFloat *p) KI_NOEXCEPT;
KI_API KtStatus KiDriverScanIndex(KtDriver driver, KtNat32 row, const KtNat32 *indices) KI_NOEXCEPT;
KI_API KtStatus KiDriverScanRGBFloat(KtDriver driver, KtNat32 row, const KtFloat *pixels) KI_NOEXCEPT;
KI_API KtStatus KiDriverScanRGBNat8(KtDriver driver, KtNat32 row, const KtNat8 *pixels) KI_NOEXCEPT;
KI_API KtStatus KiDriverScanRGBANat8(KtDriver driver, KtNat32 row, const KtNat8 *pixels) KI_NOEXCEPT;
/* The colour index of the colour (r, g, b). */
KI_API KtNat32 KiDriverGetColourCell(KtDriver driver, const KtNat8 *rgb) KI_NOEXCEPT;
/* Reads one line: its length, -1 when nothing could be read. */
KI_API KtInt32 KiDriverTextInput(KtDriver driver, char *buffer, KtNat32 size) KI_NOEXCEPT;
/* Writes text whole (under the module's text lock). */
KI_API KtStatus KiDriverTextOutput(KtDriver driver, const char *text) KI_NOEXCEPT;
/* 0 when the driver takes images of the type. */
KI_API KtStatus KiDriverImageType(KtDriver driver, KtNat32 type) KI_NOEXCEPT;
KI_API KtStatus KiDriverEdgeFlag(KtDriver driver, KtNat32 flag) KI_NOEXCEPT;
KI_API KtStatus KiDriverPolygon3(KtDriver driver, KtNat32 a, KtNat32 b, const void *c) KI_NOEXCEPT;
/* Type bits 0xE00: kind (0x400 polyline); 0x2: data[0] is an array of image-point
   pointers, 0x4: data[1] an array of screen-point pointers. */
KI_API KtStatus KiDriverImagePrimitive(KtDriver driver, KtNat32 type, KtNat32 count, const void *data) KI_NOEXCEPT;
KI_API KtStatus KiDriverRefresh(KtDriver driver) KI_NOEXCEPT;
KI_API KtStatus KiDriverGetPointingDevice(KtDriver driver, KtNat32 *state, KtInt32 *x, KtInt32 *y) KI_NOEXCEPT;
KI_API KtStatus KiDriverNextPointingDevice(KtDriver driver, KtNat32 *state, KtInt32 *x, KtInt32 *y,
                                           KtNat32 *changed) KI_NOEXCEPT;
KI_API KtStatus KiDriverReset(KtDriver driver) KI_NOEXCEPT;
KI_API KtStatus KiDriverRtInitialise(KtDriver driver) KI_NOEXCEPT;
KI_API KtStatus KiDriverRtTerminate(KtDriver driver) KI_NOEXCEPT;
KI_API KtStatus KiDriverSetColourCells(KtDriver driver, const void *colours, void *cells, KtNat32 count) KI_NOEXCEPT;
/* The image the driver shows in real-time mode; null when it has none or
   cannot be pushed. */
KI_API KtImage *KiDriverBitBlt(KtDriver driver, KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiDriverUpdate(KtDriver driver, KtImage *image) KI_NOEXCEPT;
KI_API KtStatus KiDriverPrimGeometry(KtDriver driver, const void *geometry) KI_NOEXCEPT;
KI_API KtStatus KiDriverEdgeGeometry(KtDriver driver, const void *geometry, KtNat32 word) KI_NOEXCEPT;
KI_API KtStatus KiDriverLineThickness(KtDriver driver, KtFloat thickness) KI_NOEXCEPT;
/* Dash lengths, on and off alternating from on, and the number of pairs. */
KI_API KtStatus KiDriverLinePattern(KtDriver driver, const KtFloat *dashes, KtInt32 pairs) KI_NOEXCEPT;
/* Sends a 32-bit on/off pattern as dash lengths (runs x scale / 32). */
KI_API KtStatus KiDriverPackedLinePattern(KtDriver driver, KtNat32 pattern, KtFloat scale) KI_NOEXCEPT;
/* Stores the clip rectangle (inclusive) of the driver in use; 0. */
KI_API KtStatus KiDriverInitLineClip(KtInt32 x_min, KtInt32 x_max, KtInt32 y_min, KtInt32 y_max) KI_NOEXCEPT;
/* Clips the segment p0-p1 in place: 1 when some of it is visible, else 0. */
KI_API KtInt32 KiDriverLineClip(KtInt32 *p0, KtInt32 *p1) KI_NOEXCEPT;
/* Sets WIDTH and HEIGHT of the current driver through the module controls; 0. */
KI_API KtStatus KiDriverResizeNotify(KtNat32 width, KtNat32 height) KI_NOEXCEPT;
/* Adds a driver to the output, through the multiplexer "vozoziro". */
KI_API KtStatus KiDriverEnable(KtDriver driver) KI_NOEXCEPT;
/* The multiplexed drivers in a new array (KiDeallocate), null when none. */
KI_API KtStatus KiDriverGetEnabled(KtNat32 *count, KtDriver **drivers) KI_NOEXCEPT;
/* Writes a whole image to the driver (null: the current one, else enabled
   first): image begin, one row per scan line top first, image end.
   KI_STATUS_UNKNOWN_ID without an image, KI_STATUS_FAIL for a driver taking
   no raster images, KI_STATUS_DRIVER_NOT_DONE for a layout or depth it cannot copy. */
KI_API KtStatus KiDriverCopyImage(KtDriver driver, KtImage *image) KI_NOEXCEPT;
/* Image utilities of the running driver (the one on top of the driver
   stack): display values for RGB colours. Display types: 1 true colour,
   3 colour cube, 4 greyscale, 6 packed 8-bit; another gives
   KI_STATUS_DRIVER_NO_ANSWER. Calls in the wrong state give
   KI_STATUS_DRIVER_REFUSED and a diagnostic. */
/* Sets the utilities up and puts a converter in front of RGB nat8 scan
   lines (they reach the driver's index scan as display values). */
KI_API KtStatus KiDriverInitialiseImageUtils(KtInt32 type) KI_NOEXCEPT;
/* Sets them up again for another type, keeping the converter, and sizes them. */
KI_API KtStatus KiDriverUpdateImageUtils(KtInt32 type, KtInt32 width, KtInt32 argument) KI_NOEXCEPT;
/* Puts the scan lines back and frees the utilities. */
KI_API KtStatus KiDriverTerminateImageUtils(void) KI_NOEXCEPT;
/* Prepares lines of width pixels. */
KI_API KtStatus KiDriverSetImageSize(KtInt32 width, KtInt32 argument) KI_NOEXCEPT;
/* The display value of one colour (three bytes); KI_STATUS_DRIVER_REFUSED without utilities. */
KI_API KtNat32 KiDriverIndexFromRGBNat8(const KtNat8 *rgb) KI_NOEXCEPT;
/* Gamma on the first three bytes of count pixels stride bytes apart (in may be out); 0. */
KI_API KtStatus KvDriverScanlineApplyGammaNat8(KtNat8 *out, const KtNat8 *in, KtNat32 count, KtNat32 stride,
                                               KtFloat gamma) KI_NOEXCEPT;

/* The entry of the image-driver module (26, "kidriver"). */
KI_API KtStatus KiEntryDriver(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
