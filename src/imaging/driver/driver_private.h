/*
** Private state of the image-driver module (26): the context record (one
** per thread once render threads exist), the image nodes, the codec
** table, the in-memory image driver's bindings, and the helpers the
** module's files share. Nothing here is seen outside src/imaging.
*/
#ifndef KV_ID_DRIVER_PRIVATE_H
#define KV_ID_DRIVER_PRIVATE_H

#include "ki/image.h"
#include "ki/status.h"

// Diagnostics of module 26.
constexpr KtInt32 KV_ID_DIAG_CONTROL_READ = 204;
constexpr KtInt32 KV_ID_DIAG_CONTROL_TYPE = 444;
constexpr KtInt32 KV_ID_DIAG_MAKE_CURRENT = 460;
constexpr KtInt32 KV_ID_DIAG_FREE_FOREIGN = 494;
constexpr KtInt32 KV_ID_DIAG_REPLACE_FOREIGN = 495;
constexpr KtInt32 KV_ID_DIAG_NOT_ENABLED = 574;
constexpr KtInt32 KV_ID_DIAG_SET_FAILED = 585;
constexpr KtInt32 KV_ID_DIAG_NO_IMAGE = 588;
constexpr KtInt32 KV_ID_DIAG_OUTSIDE_IMAGE = 589;
constexpr KtInt32 KV_ID_DIAG_CLAMPED = 590;
constexpr KtInt32 KV_ID_DIAG_GET_FAILED = 591;

// An image and the two links of the creating thread's image list.
struct KvIdImageNode {
  KvIdImageNode *prev;
  KvIdImageNode *next;
  KtImage image;
};

struct KvIdCodec {
  KtInt32 id;
  KtImageCompressFunc compress;
  KtImageDecompressFunc decompress;
  KtBitfield properties;
  const char *driver_name;
};

// One display binding of "kidrvimg"; bindings nest with display begin/end.
struct KtImageDriverState {
  KtImage *image;
  KtInt32 x_origin;
  KtInt32 y_origin;
  KtNat8 colour[4];
  KtNat8 background[4];
  KtNat32 width;
  KtNat32 height;
  KtBoolean origin_mode;
  KtImageDriverState *previous;
};

struct KvIdContext {
  // driver registry
  KtNat32 driver_count;
  KtDriver drivers;             // newest first
  struct _KtDriver copy;        // whole copy of the current driver's record
  KtDriver current;
  KtDriver null_driver;
  KtDriver image_driver;
  KtNat32 auto_set;             // a created driver has become current by itself
  // driver stack: its bottom is always &copy
  KtDriver *stack;
  KtDriver top;
  KtNat32 capacity;
  KtNat32 depth;
  // images of this thread
  KvIdImageNode *image_head;
  KvIdImageNode *image_tail;
  int enable_32bpp;
  // codecs (shared by the thread copies)
  KvIdCodec *codecs;
  KtNat32 codec_count;
  // module controls
  KtBoolean defer_decode;
  KtBoolean keep_compressed;
  KtBoolean buffering;
  KtBoolean clear;
  KtBoolean set_at_origin;
  char *title;                  // owned by the main record
  KtBitfield mode;
  KtBoolean text_push;
  KtBoolean sub_image;
  KtEnum gamma_mode;
  KtFloat read_gamma;
  KtBoolean gamma_output;
  KtBoolean scan_gamma;
  volatile int interrupted;
  // "kidrvimg"
  KtImageDriverState *binding;
  // scan conversion buffer (shared by the thread copies' own growth)
  KtNat8 *row_buffer;
  size_t row_size;
  KtNat32 shutting_down;
  KtNat32 is_copy;
  KtNat32 bindings_registered;
};

// The calling thread's context, or null when the module is not started.
KvIdContext *kv_id_vars() noexcept;

// Driver stack (driver_registry.cpp). Push answers null when it cannot grow.
KtDriver kv_id_push_driver(KvIdContext *c, KtDriver driver) noexcept;
KtDriver kv_id_pop_driver(KvIdContext *c) noexcept;
// The operation slot of an id, or null for an id that names no operation.
KtFunc *kv_id_operation_slot(KtDriver driver, KtNat32 operation) noexcept;
void kv_id_term_drivers(KvIdContext *c) noexcept;
// Reads one driver control as the module does for KiControlGet: the driver's
// answer, else the control's default and diagnostic 591.
KtStatus kv_id_forward_control(KvIdContext *c, bool set, KtNat32 control, KtData *cell) noexcept;

// One driver control: its name after KI_CONTROL_DRIVER_ (null for the two
// without a published one), its type and the value a failed forwarded read
// answers.
struct KvIdDriverControl {
  KtNat32 id;
  const char *name;
  KtNat32 type;
  KtNat32 fallback;
};
// The row of a driver control, null for any other id.
const KvIdDriverControl *kv_id_driver_control(KtNat32 control) noexcept;

// Built-in drivers. Each entry answers its name, control functions and
// call-back; every other query is the module's answer.
struct KvIdBuiltInDriver {
  const char *name;
  KtDriverControlFunc control_set;
  KtDriverControlFunc control_get;
  KtDriverCallBackFunc call_back;
  KtStatus (*life)() = nullptr;  // initialise and terminate; null: the module's
};
KtStatus kv_id_built_in_entry(const KvIdBuiltInDriver &driver, KtNat32 query, KtData *answer) noexcept;
KtStatus kv_id_init_kidrvnul(KvIdContext *c) noexcept;
KtStatus kv_id_term_kidrvnul(KvIdContext *c) noexcept;
KtFunc kv_id_null_operation(KtNat32 operation) noexcept;
KtStatus kv_id_init_kidrvimg(KvIdContext *c) noexcept;
KtStatus kv_id_term_kidrvimg(KvIdContext *c) noexcept;
KtStatus kv_id_image_control_variable(bool set, KtNat32 control, KtData *cell) noexcept;

// Images (image_objects.cpp).
void kv_id_term_images(KvIdContext *c) noexcept;
bool kv_id_image_known(KvIdContext *c, const KtImage *image) noexcept;
// Width x Height x ((Depth + 7) / 8), or false when it does not fit 32 bits.
bool kv_id_image_byte_size(const KtImage *image, KtNat32 *size) noexcept;

// Codecs (image_codecs.cpp, jpeg_codec.cpp).
KtStatus kv_id_init_image_codec(KvIdContext *c) noexcept;
KtStatus kv_id_term_image_codec(KvIdContext *c) noexcept;
KtStatus kv_id_jpeg_compress(KtImage *image, void **block, KtNat32 *size) noexcept;
KtStatus kv_id_jpeg_decompress(const void *block, KtNat32 size, KtImage *image) noexcept;
// Reads the image-module gamma controls into the image after a decode.
void kv_id_apply_read_gamma(KvIdContext *c, KtImage *image) noexcept;

// Forwarding of a farm worker's image read and destruction to the farmer
// (driver_ext.cpp): false when the call is the thread's own to make.
bool kv_id_forward_image_read(const char *file_name, KtImage **image) noexcept;
bool kv_id_forward_image_destroy(KtImage *image, KtStatus *status) noexcept;

// Reports diagnostic number of module 26 with status and no arguments.
void kv_id_report(KtStatus status, KtInt32 number) noexcept;

#endif
