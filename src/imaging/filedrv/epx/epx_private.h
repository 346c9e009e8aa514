/*
** Private to the layered container driver (module 131, "kidrvepx"): its
** one state record, the channel handles, the scan-offset tables and the
** writing functions its layers share.
**
** A file is one little-endian TIFF stream: the colour layer's head (header,
** IFD, value area, layer block and sun record) at the position S where its
** begin found the stream, every row of every layer appended where the
** stream stands when it comes (rows of the three layers interleave in any
** order), and at each depth or material layer's end its IFD with value
** area, linked from the IFD before it. A layer's strip arrays are filled
** from its scan-offset table at its end; rows that never came are written
** there as zero rows first, so every strip points at pixels. Offsets are
** absolute stream positions, computed in 64 bits: a row or IFD that would
** start past 2^32 - 1 is refused.
**
** One file at a time from one thread: the record is unguarded. The
** reading operations are the TIFF driver's (an EPX file reads as its
** colour layer). C++ only; included by src/imaging/filedrv/epx/.
*/
#ifndef KV_EP_EPX_PRIVATE_H
#define KV_EP_EPX_PRIVATE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "imaging/filedrv/frame/byte_io.h"
#include "imaging/filedrv/frame/file_driver.h"
#include "ki/epx_ids.h"
#include "ki/free_list.h"
#include "ki/image_driver_ext.h"
#include "ki/types.h"

constexpr KtNat32 kEpLayers = 3;  // colour, depth, material
constexpr KtNat32 kEpMaxSide = 65535;  // the sides' 16-bit fields
constexpr size_t kEpSunTextSize = 1000, kEpSunLineSize = 150;
constexpr KtNat32 kEpCameraDoubles = 24;
constexpr KtNat32 kEpLayerEntries = 13;  // depth and material IFDs
constexpr KtNat32 kEpLongestName = 255;  // a material name longer than this ORs 18 in

// Layer flags.
constexpr KtNat32 kEpColourBegun = 1, kEpDepthBegun = 2, kEpMaterialBegun = 4;

// Where each row of a layer lies, and where the layer's strip arrays go.
struct KvEpRow {
  off_t offset;  // 0: the row never came
  KtNat32 count;
};
struct KvEpScanOffsets {
  off_t offsets_at, counts_at;
  KtNat32 rows;
  KvEpRow *row;  // rows entries, zeroed at creation
};

struct KvEpChannelHandle;
using KvEpLayerBegin = KtStatus (*)(const KtDriverChannelDesc *desc, KvEpChannelHandle *handle) noexcept;
using KvEpLayerEnd = KtStatus (*)(KvEpChannelHandle *handle) noexcept;
using KvEpLayerScan = KtStatus (*)(KvEpChannelHandle *handle, KtInt32 x, KtInt32 y, KtNat32 count, KtNat32 n,
                                   const void *data) noexcept;

// One channel image being written; its channel id first, as the driver
// model reads a handle.
struct KvEpChannelHandle {
  KtDriverChannelHandle head;
  KvEpLayerBegin begin;
  KvEpLayerEnd end;
  KvEpLayerScan scan;
  KtDriverChannelDesc desc;
};
static_assert(offsetof(KvEpChannelHandle, head) == 0, "the channel id is the handle's first word");

// A layer's rectangle, from its begin.
struct KvEpLayerSize {
  KtNat32 width = 0, height = 0;
  KtInt32 y_min = 0;
};

struct KvEpVars {
  KvFdVars common;
  FILE *input = stdin;  // the driver reads nothing through it
  std::optional<off_t> saved_input, saved_output;
  std::optional<KvFdWriter> writer;  // on the output stream, made when a layer first writes
  off_t start = 0;                   // S, the colour layer's head
  KvEpLayerSize size[kEpLayers];
  KtNat32 flags = 0;
  KtNat32 index_bits = 8;  // the material layer's, from its begin
  KvEpScanOffsets *table[kEpLayers] = {};
  off_t last_next_ifd = 0;  // 0: none written yet
  off_t bits_field = 0, camera_at = 0, material_header_at = 0;
  KtFreeList handles = nullptr;
  KtNat32 resolution = 72;
  KvFdGammaRow gamma_row;
  KtNat8 *float_row = nullptr;  // the float path's bytes of one colour row
  KtNat8 *number_row = nullptr;  // a depth or material row in file order
  size_t number_capacity = 0;
  KtNat32 double_order[8] = {};  // memory position of each byte of a double, least significant first
  KtDriver driver = nullptr;
};

// The module's record; null while the module is not initialised.
KvEpVars *kv_ep_vars() noexcept;

// ---- writing functions of the format (output stream, "II" order; 0 or 2) ----
KtStatus kv_ep_write_nat8(KtNat8 value) noexcept;
KtStatus kv_ep_write_nat16(KtNat16 value) noexcept;
KtStatus kv_ep_write_nat32(KtNat32 value) noexcept;
KtStatus kv_ep_write_double(KtDouble value) noexcept;
KtStatus kv_ep_write_bytes(const void *data, size_t n) noexcept;
KtStatus kv_ep_write_zeros(uint64_t n) noexcept;
KtStatus kv_ep_write_tag(KtNat16 tag, KtNat16 type, KtNat32 count, KtNat32 value) noexcept;
KtStatus kv_ep_write_tag2(KtNat16 tag, KtNat16 type, KtNat32 count, KtNat16 value, KtNat16 pad) noexcept;
// The output stream's position (-1 when it cannot be told).
off_t kv_ep_tell() noexcept;
// Writes v at an absolute position and comes back; 0 or 2.
KtStatus kv_ep_patch_nat32(off_t at, KtNat32 v) noexcept;

// One-deep saves of the stream positions, by the TIFF driver's rules.
KtStatus kv_ep_push_output_fp(off_t offset) noexcept;
KtStatus kv_ep_pop_output_fp() noexcept;
KtStatus kv_ep_push_input_fp(off_t offset) noexcept;
KtStatus kv_ep_pop_input_fp() noexcept;

// ---- scan-offset tables ----
KvEpScanOffsets *kv_ep_scan_offsets_create(off_t offsets_at, off_t counts_at, KtNat32 rows) noexcept;
void kv_ep_scan_offsets_destroy(KvEpScanOffsets *table) noexcept;
KtStatus kv_ep_scan_offsets_reset_origin(KvEpScanOffsets *table, off_t offsets_at, off_t counts_at) noexcept;
KtStatus kv_ep_scan_offsets_set_scanline(KvEpScanOffsets *table, KtNat32 row, off_t offset, KtNat32 count) noexcept;
KtStatus kv_ep_scan_offsets_get_scanline(const KvEpScanOffsets *table, KtNat32 row, off_t *offset,
                                         KtNat32 *count) noexcept;
KtStatus kv_ep_scan_offsets_write_ifd(const KvEpScanOffsets *table, FILE *stream) noexcept;

// ---- the layers (epx_layers.cpp) ----
KtStatus kv_ep_image_begin_ext(const KtDriverChannelDesc *desc, KvEpChannelHandle *handle) noexcept;
KtStatus kv_ep_image_end_ext(KvEpChannelHandle *handle) noexcept;
KtStatus kv_ep_image_ext(KvEpChannelHandle *handle, KtInt32 x, KtInt32 y, KtNat32 count, KtNat32 n,
                         const void *data) noexcept;
KtStatus kv_ep_scan_rgb_nat8(KtNat32 y, const KtNat8 *pixels) noexcept;
KtStatus kv_ep_scan_rgb_float(KtNat32 y, const KtFloat *pixels) noexcept;
// Forgets the file: tables destroyed, flags cleared, no last next-IFD field.
void kv_ep_forget_file(KvEpVars &v) noexcept;

// The direction of the light named "sun" in the current light list:
// found (true) with its "kidirection".
bool get_sunlight_direction(KtFloat direction[3]) noexcept;

#endif
