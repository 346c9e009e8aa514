/*
** Private interface of the screen-buffer module (69, "kiscrbuf"): the
** buffer record with its plane records and pixel pipeline, the per-thread
** context, the diagnostics and what the module's topics share. Included by
** src/render/screenbuf/ only.
**
** Threads: buffers are made, copied and destroyed on one thread at a time.
** Each render thread holds its own copy of the current buffer's record
** (settings, sub-image, plane records) over the shared plane storage, and
** writes only its own rows. A record copy never frees, grows or converts
** that storage: such calls on a copy are refused.
*/
#ifndef KV_SB_SCREENBUF_PRIVATE_H
#define KV_SB_SCREENBUF_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "ki/free_list.h"
#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "ki/screen_buffer.h"
#include "ki/status.h"

constexpr KtInt32 kKvSbTag = 69;

// Diagnostics of the module.
enum : KtInt32 {
  KV_SB_MSG_CREATE_IMAGE_BAD = 674, KV_SB_MSG_COPY_IMAGE_BAD = 675, KV_SB_MSG_SCAN_NAT8_BAD = 677,
  KV_SB_MSG_SCAN_Z_BAD = 679, KV_SB_MSG_GET_SCAN_RGBA_BAD = 680, KV_SB_MSG_SET_SCAN_RGBA_BAD = 681,
  KV_SB_MSG_GET_SCAN_RGB_BAD = 682, KV_SB_MSG_SET_SCAN_RGB_BAD = 683, KV_SB_MSG_GET_PIXEL_BAD = 684,
  KV_SB_MSG_SET_PIXEL_BAD = 685, KV_SB_MSG_GET_SUB_IMAGE_BAD = 687, KV_SB_MSG_SET_SUB_IMAGE_BAD = 688,
  KV_SB_MSG_GET_CONTROL_BAD = 689, KV_SB_MSG_SET_CONTROL_BAD = 690, KV_SB_MSG_DESTROY_BAD = 693,
  KV_SB_MSG_COPY_BAD = 694, KV_SB_MSG_COPY_CONTENTS_BAD = 695, KV_SB_MSG_ALLOCATE_BAD = 696,
  KV_SB_MSG_CONTENTS_BAD = 697, KV_SB_MSG_CREATE_IMAGE_MEMORY = 698, KV_SB_MSG_RESIZE_MEMORY = 699,
  KV_SB_MSG_CREATE_MEMORY = 701, KV_SB_MSG_COPY_MEMORY = 702, KV_SB_MSG_COPY_CONTENTS_MEMORY = 703,
  KV_SB_MSG_ALLOCATE_MEMORY = 704, KV_SB_MSG_CREATE_IMAGE_NO_COLOUR = 705, KV_SB_MSG_COPY_IMAGE_NO_COLOUR = 706,
  KV_SB_MSG_CLEAR_BAD = 707, KV_SB_MSG_GET_PIXEL_EMPTY = 708, KV_SB_MSG_SET_PIXEL_EMPTY = 709,
  KV_SB_MSG_SET_PIXEL_TYPE = 713, KV_SB_MSG_CLEAR_TYPE = 714, KV_SB_MSG_IMAGE_DEPTH = 715,
  KV_SB_MSG_SUB_IMAGE_OUTSIDE = 716, KV_SB_MSG_SUB_IMAGE_X = 717, KV_SB_MSG_SUB_IMAGE_Y = 718,
  KV_SB_MSG_HEIGHT_ZERO = 719, KV_SB_MSG_WIDTH_ZERO = 720, KV_SB_MSG_NO_DEPTH = 721, KV_SB_MSG_NO_ALPHA = 722,
  KV_SB_MSG_NO_COUNTER = 723, KV_SB_MSG_UNKNOWN_CONTROL = KI_SCREEN_BUFFER_MSG_UNKNOWN_CONTROL,
  KV_SB_MSG_SCAN_READ = 726, KV_SB_MSG_SCAN_WRITE = 727, KV_SB_MSG_GET_PIXEL = 728, KV_SB_MSG_SET_PIXEL = 729,
  KV_SB_MSG_CLEAR = 730, KV_SB_MSG_COPY_IMAGE_NULL = 750, KV_SB_MSG_READ_IMAGE_NAME = 751,
  KV_SB_MSG_READ_IMAGE_UNREAD = 752, KV_SB_MSG_READ_IMAGE = 753, KV_SB_MSG_SCAN_ROW = 759,
  KV_SB_MSG_SET_PRECISION_BAD = 829, KV_SB_MSG_GET_PRECISION_BAD = 830, KV_SB_MSG_PRECISION_MEMORY = 831,
  KV_SB_MSG_ALPHA_RGBE = 832, KV_SB_MSG_DEPTH_PRECISION = 833, KV_SB_MSG_COUNTER_PRECISION = 834,
  KV_SB_MSG_SET_BAD = 691, KV_SB_MSG_DISPLAY_BAD = 692, KV_SB_MSG_DISPLAY_MEMORY = 700,
  KV_SB_MSG_SET_NO_COLOUR = 710, KV_SB_MSG_DISPLAY_EMPTY = 711, KV_SB_MSG_DISPLAY = 731,
  KV_SB_MSG_DEPTH_NO_BUFFER = 757, KV_SB_MSG_DEPTH_MISMATCH = 758,
  KV_SB_MSG_NOT_INITIALISED = KI_SCREEN_BUFFER_MSG_NOT_INITIALISED, KV_SB_MSG_READ_ONLY = KI_SCREEN_BUFFER_MSG_READ_ONLY,
};

// Reports diagnostic `number` with Nat32 arguments; answers status.
KtStatus kv_sb_report(KtStatus status, KtInt32 number, std::initializer_list<KtNat32> args = {}) noexcept;

// One standard plane.
struct KvSbPlane {
  KtNat32 components;  // 3 for colour but in RGBE, else 1
  KtNat32 pixels;      // of the allocated area; 0 while empty
  KtEnum format;       // KI_SCREEN_BUFFER_FLOAT, _RGBE, _NAT8, _WORD32
  KtNat32 stride;      // storage elements per row
  void *data;          // rows of the allocated area, owned by the buffer (or shared by copies)
};

enum { KV_SB_COLOUR, KV_SB_ALPHA, KV_SB_DEPTH, KV_SB_COUNTER, KV_SB_PLANES };

struct _KtScreenBuffer;
// Pipeline steps: an accumulation combines one pixel's colour (n: sample
// count); a stencil operation updates a counter; a test decides a pixel.
using KvSbAccumulate = void (*)(const _KtScreenBuffer *b, KtFloat *stored, const KtFloat *incoming, KtNat32 n);
using KvSbStencilOp = KtNat8 (*)(KtNat8 counter, KtNat8 value);
using KvSbStencilTest = bool (*)(KtNat8 counter, KtNat8 value);

struct KvSbPipeline {
  KvSbAccumulate accumulate;
  KvSbStencilOp stencil_pass;
  KvSbStencilOp stencil_fail;  // always none
  KvSbStencilTest stencil_test;
};

struct KvSbRect {
  KtNat32 x_min, x_max, y_min, y_max;
};

struct _KtScreenBuffer {
  KtInt32 tag;  // kKvSbTag while alive
  KtScreenBufferVal contents;
  KtNat32 width, height;
  KtBoolean depth_test;
  KtBoolean stencil_test;
  KtEnum stencil_function;
  KtNat8 stencil_reference, stencil_mask;
  uint64_t memory;        // record + planes + plane memory, reported saturated
  uint64_t plane_memory;  // extra planes charged here
  KtBitfield flags;
  KtEnum stencil_pass_op;
  KtEnum stencil_fail_op;
  KtBoolean accumulate;
  KtFloat accumulation_weight;
  KtEnum accumulation_function;
  KtBoolean alpha_blend;
  KvSbPlane planes[KV_SB_PLANES];  // colour, alpha, depth, counter
  KvSbRect sub_image;
  KvSbRect allocated;
  KvSbPipeline pipeline;
  KtNat32 next_plane_id;
  _KtScreenBuffer *next;
  // Not part of the settings: set in a render thread's record copy, whose
  // plane storage belongs to the original.
  _KtScreenBuffer *original;
};

// ---- the context (screenbuf_module.cpp) ----

struct KvSbScratch {
  void *storage;
  size_t capacity;
  bool in_use;
};

enum { KV_SB_OP_IMAGE_BEGIN, KV_SB_OP_IMAGE_END, KV_SB_OP_SCAN_NAT8, KV_SB_OP_SCAN_FLOAT, KV_SB_OP_SCAN_RGBA, KV_SB_OPS };

struct KvSbContext {
  KtDriver intercepted;        // the driver whose operations are replaced
  KtFunc saved[KV_SB_OPS];     // its operations as they were
  KtBoolean busy;              // the module itself drives the driver
  KtBoolean in_set;            // KiScreenBufferSet runs
  void *scanline_output;       // 0x52000C
  KtBoolean (*is_multithreading)(void) noexcept;  // 0x52000D
  KvSbScratch scratch[4];
  KtScreenBuffer current;      // the thread's current buffer (a record copy on a render thread)
  KtScreenBuffer own_record;   // a render thread's copy of its parent's current record
  KtBoolean no_driver;         // KI_CONTROL_SCRBUF_NO_DRIVER
  KtBoolean tone_clamp;        // KI_CONTROL_SCRBUF_TONE_CLAMP
  KtBoolean store_only;        // KI_CONTROL_SCRBUF_STORE_ONLY
  KtBoolean forward_only;      // KI_CONTROL_SCRBUF_FORWARD_ONLY
  KtNat32 region_bounds[4];    // the last bounds enquiry's answer
  bool copy;                   // a render thread's copy
};

// The calling thread's context, or null before initialise.
KvSbContext *kv_sb_context() noexcept;
// The module's process-wide state.
struct KvSbModule {
  KtFreeList records;  // KI_FREE_LIST_SCREEN_BUFFER
  _KtScreenBuffer *live;
  KtFreeList regions;  // KI_FREE_LIST_SCREEN_BUFFER_REGION
  KtFreeList spans;    // KI_FREE_LIST_SCREEN_BUFFER_SPAN: pages of span records, each owned by a region
  struct _KtScreenBufferRegion *regions_live;
  struct KvSbExtras *extras;  // descriptors and extra planes (extra_planes.cpp)
  KtBoolean bound;            // bytecode bindings registered
};
// Registers the bytecode bindings once (bindings.cpp).
// The module's functions, one row each: its call-backs and bytecode bindings.
std::span<const struct KvFunctionRow> kv_sb_functions() noexcept;
KtStatus kv_sb_register_vm_stubs(KvSbModule *m) noexcept;
// Bytes a pixel of the plane takes: its own unit size, else the
// descriptor's; 0 for an unknown plane or descriptor.
KtNat32 kv_sb_plane_unit_size(KtNat32 id, KtNat32 descriptor) noexcept;
KtStatus kv_sb_extras_create(KvSbModule *m) noexcept;
void kv_sb_extras_destroy(KvSbModule *m) noexcept;
// Block sizes of the region and span free lists: a region record, a page of span records.
KtNat32 kv_sb_region_record_size() noexcept;
KtNat32 kv_sb_span_page_size() noexcept;
// Frees every region still alive (terminate).
void kv_sb_regions_free_all(KvSbModule *m) noexcept;
KvSbModule *kv_sb_module() noexcept;

// A scratch block of at least `bytes` for the calling thread, or null when
// all four are in use or memory is short; give it back with the release.
void *kv_sb_scratch_take(size_t bytes, int *slot) noexcept;
void kv_sb_scratch_release(int slot) noexcept;
void kv_sb_scratch_free(KvSbContext *c) noexcept;

// ---- the buffer as render target (intercept.cpp) ----

// Makes the current buffer current again unless on a child thread or
// inside KiScreenBufferSet: interception follows a change of driver.
KtStatus kv_sb_update_driver() noexcept;
// Gives the driver back the operations still ours (terminate, destroy).
void kv_sb_drop_interception(KvSbContext *c) noexcept;
// Execute KI_EXECUTE_SCRBUF_RENDER_DEPTH.
KtStatus kv_sb_render_depth() noexcept;
// The farm's answer whether a farmed render runs; false without the farm.
KtBoolean kv_sb_mt_active() noexcept;

// ---- buffers (buffers.cpp) ----

inline bool kv_sb_valid(const _KtScreenBuffer *b) noexcept { return b && b->tag == kKvSbTag; }
// The byte size of a plane's storage for its pixel count, or 0 when it is
// too large (2^32 - 1 or more) or of an unknown format.
uint64_t kv_sb_plane_bytes(const KvSbPlane &p) noexcept;
// Allocates the selected planes over the whole buffer or, by the flags, the
// sub-image, cleared; on failure none of them is left.
KtStatus kv_sb_allocate(_KtScreenBuffer *b, KtScreenBufferVal mask) noexcept;
// clear false: the caller writes every byte of the new planes at once.
KtStatus kv_sb_allocate_area(_KtScreenBuffer *b, KtScreenBufferVal mask, KvSbRect area, bool clear = true) noexcept;
void kv_sb_deallocate(_KtScreenBuffer *b, KtScreenBufferVal mask) noexcept;
// Rebuilds the pipeline from the controls; KI_STATUS_NOT_SUPPORTED for a value it does not know.
KtStatus kv_sb_setup_pipeline(_KtScreenBuffer *b) noexcept;
void kv_sb_init_record(_KtScreenBuffer *b) noexcept;

// ---- pixel conversions (convert.cpp) ----

// Element size of a format in bytes (4 or 1), 0 for an unknown one.
size_t kv_sb_element_size(KtEnum format) noexcept;
// The float and byte conversions of one value into and out of a nat8 plane.
KtNat8 kv_sb_to_nat8(KtFloat v) noexcept;
// Reads `count` pixels of a plane row from column `column` as floats
// (components per pixel: 3 for colour, else 1); false for an unknown format.
bool kv_sb_read_floats(const KvSbPlane &p, KtNat32 row, KtNat32 column, KtNat32 count, KtFloat *out,
                       size_t out_stride) noexcept;
bool kv_sb_write_floats(KvSbPlane &p, KtNat32 row, KtNat32 column, KtNat32 count, const KtFloat *in,
                        size_t in_stride) noexcept;
bool kv_sb_read_bytes(const KvSbPlane &p, KtNat32 row, KtNat32 column, KtNat32 count, KtNat8 *out) noexcept;
bool kv_sb_write_bytes(KvSbPlane &p, KtNat32 row, KtNat32 column, KtNat32 count, const KtNat8 *in) noexcept;
// Sets the pixels of `rect` (plane rows and columns) to one float pixel.
void kv_sb_fill(KvSbPlane &p, KvSbRect rect, const KtFloat *value) noexcept;
// Components a float pixel of the plane has (3 for colour whatever its format).
inline KtNat32 kv_sb_float_components(int plane) noexcept { return plane == KV_SB_COLOUR ? 3 : 1; }

#endif
