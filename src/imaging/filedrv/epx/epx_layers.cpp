/*
** The layers of "kidrvepx": their begins, rows and ends, the colour
** layer's head with its sun record, the depth layer's camera block and the
** material layer's table (see epx_private.h for the file's shape).
**
** A layer of one row keeps its strip offset and count in its IFD entries'
** value fields, where TIFF puts a single LONG (a pointer to a one-entry
** table would be read as the strip itself); the table space stays.
**
** The sun is found in the current light list through the shading and
** shader-database call-backs (those modules stand above this one).
*/
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "imaging/filedrv/epx/epx_private.h"
#include "imaging/filedrv/tiff/tiff_private.h"
#include "ki/control.h"
#include "ki/handles.h"
#include "ki/image_driver_ext.h"
#include "ki/memory.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/status.h"

namespace {

constexpr KtNat16 kShort = kTfShort, kLong = kTfLong, kAscii = kTfAscii, kRational = kTfRational;
constexpr uint64_t kLastOffset = UINT32_MAX;  // offsets are 32-bit fields
constexpr uint64_t kLayerIfdBytes = 2 + 12 * kEpLayerEntries + 4;  // 162
constexpr uint64_t kCameraBytes = 4 + 4 + 8 * kEpCameraDoubles + 4;  // 204
static_assert(kLayerIfdBytes == 162 && kCameraBytes == 204, "the layer IFD and camera block sizes");

KtStatus layer_size(const KtDriverChannelDesc &d, KvEpLayerSize &out) noexcept {
  const KvFdSides s = kv_fd_sides(KtNat32(d.x_min), KtNat32(d.x_max), KtNat32(d.y_min), KtNat32(d.y_max));
  if (s.empty()) return KI_STATUS_FILEDRV_UNKNOWN;
  if (s.width > kEpMaxSide || s.height > kEpMaxSide) return KI_STATUS_BAD_ARGUMENT;  // the sides' fields are 16-bit
  out = KvEpLayerSize{KtNat32(s.width), KtNat32(s.height), d.y_min};
  return KI_STATUS_OK;
}

// 8-bit indices while every material's index fits a byte (256 materials
// numbered from 0 do; the output renderer numbers from 1, so its 256th
// needs 16 bits, as its rows carry them).
KtNat32 material_bits(const KtOutputMaterialEntry *list, KtNat32 *count = nullptr) noexcept {
  KtNat32 n = 0, largest = 0;
  for (const KtOutputMaterialEntry *e = list; e; e = e->next) ++n, largest = e->index > largest ? e->index : largest;
  if (count) *count = n;
  return n <= 256 && largest <= 255 ? 8 : 16;
}

KtNat32 bytes_per_pixel(const KvEpVars &v, KtNat32 layer) noexcept {
  return layer == KI_OUTPUT_LAYER_COLOUR ? 3 : layer == KI_OUTPUT_LAYER_DEPTH ? 4 : v.index_bits / 8;
}

// The row at the stream's position, recorded in the layer's table; a row
// outside the layer, or one that would start past the 32-bit offsets,
// is refused and not written.
KtStatus write_row(KvEpVars &v, KtNat32 layer, KtInt32 y, const void *bytes, size_t n) noexcept {
  KvEpScanOffsets *t = v.table[layer];
  const int64_t k = int64_t{y} - v.size[layer].y_min;
  if (!t || k < 0 || k >= int64_t{t->rows}) return KI_STATUS_BAD_ARGUMENT;
  const off_t at = kv_ep_tell();
  if (at <= 0 || uint64_t(at) + n > kLastOffset) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus s = kv_ep_scan_offsets_set_scanline(t, KtNat32(k), at, KtNat32(n));
  return s | kv_ep_write_bytes(bytes, n);
}

// Rows that never came are written as zero rows, so every strip of the
// layer points at pixels.
KtStatus fill_missing(KvEpVars &v, KtNat32 layer) noexcept {
  KvEpScanOffsets *t = v.table[layer];
  if (!t) return KI_STATUS_OK;
  const uint64_t n = uint64_t{v.size[layer].width} * bytes_per_pixel(v, layer);
  KtStatus s = KI_STATUS_OK;
  for (KtNat32 r = 0; r < t->rows; ++r) {
    if (t->row[r].offset) continue;
    const off_t at = kv_ep_tell();
    if (at <= 0 || uint64_t(at) + n > kLastOffset) return s | KI_STATUS_BAD_ARGUMENT;
    s |= kv_ep_scan_offsets_set_scanline(t, r, at, KtNat32(n)) | kv_ep_write_zeros(n);
  }
  return s;
}

// The table of a layer whose IFD begins at ifd with `before` entries
// ahead of StripOffsets and StripByteCounts `gap` entries after it, its
// arrays at arrays: one row's offset and count go in the entries.
void place_arrays(KvEpScanOffsets *t, uint64_t ifd, uint64_t before, uint64_t gap, uint64_t arrays) noexcept {
  if (t->rows == 1)
    kv_ep_scan_offsets_reset_origin(t, off_t(ifd + 2 + 12 * before + 8), off_t(ifd + 2 + 12 * (before + gap) + 8));
  else
    kv_ep_scan_offsets_reset_origin(t, off_t(arrays), off_t(arrays + 4 * uint64_t{t->rows}));
}
KtNat32 array_field(const KvEpScanOffsets *t, uint64_t array, int which) noexcept {
  if (t->rows == 1) return KtNat32(which ? t->row[0].count : t->row[0].offset);
  return KtNat32(which ? array + 4 * uint64_t{t->rows} : array);
}

// ---- the sun record ----

template <class F>
F call_back(KtNat32 id) noexcept {
  return reinterpret_cast<F>(KiCallBackGet(id));
}

// The property-list text of the sun's direction, with its NUL; 0 when the
// buffer is missing.
size_t sun_text(char *text, const KtFloat d[3]) noexcept {
  char last[kEpSunLineSize];
  kv_fd_format(last, sizeof last, "<string>2 0.400000 %f/%f/%f 0.000000 0/0/0</string> </dict> </plist>\n",
               double(d[0]), double(d[1]), double(d[2]));
  const size_t n = kv_fd_format(
      text, kEpSunTextSize, "%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s", "<?xml version=\"1.0\"?>",
      "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">",
      "<plist version=\"1.0\">", "<dict>", "<key>Version</key>", "<integer>5</integer>", "<key>Shadows</key>", last);
  return n + 1;
}

// ---- the colour layer ----

KtStatus colour_begin(KvEpVars &v) noexcept {
  const KvEpLayerSize &size = v.size[KI_OUTPUT_LAYER_COLOUR];
  const uint64_t W = size.width, H = size.height;
  // The row buffers first: without them a row could not be written as asked.
  if (kv_fd_gamma_begin(v.gamma_row, size.width, v.common.gamma) != KI_STATUS_OK) return KI_STATUS_NO_MEMORY;
  KiDeallocate(v.float_row);
  v.float_row = static_cast<KtNat8 *>(KiAllocate(size_t(3 * W)));
  if (!v.float_row) {
    kv_fd_gamma_end(v.gamma_row);
    return KI_STATUS_NO_MEMORY;
  }
  KvTfHeadTexts texts;
  kv_tf_head_texts(texts, "kidrvepx");
  KtFloat direction[3] = {};
  char *sun = nullptr;
  size_t L = 0;
  KtStatus s = KI_STATUS_OK;
  if (get_sunlight_direction(direction)) {
    sun = static_cast<char *>(KiAllocate(kEpSunTextSize));
    if (sun) L = sun_text(sun, direction);
    else s |= KI_STATUS_NO_MEMORY;
  }
  const off_t here = kv_ep_tell();
  const uint64_t S = here < 0 ? 0 : uint64_t(here);
  const uint64_t n = 17 + (texts.description ? 1 : 0) + (texts.artist ? 1 : 0);
  const uint64_t V = S + 14 + 12 * n, d = texts.description ? std::strlen(texts.description) + 1 : 0;
  const uint64_t P = V + 6 + d, R = P + 8 * H, w = std::strlen(texts.software) + 1, D = R + 16 + w;
  const uint64_t a = texts.artist ? std::strlen(texts.artist) + 1 : 0, E = D + 20 + a;
  const uint64_t end = E + 8 + (sun ? 16 + L : 0);
  KvEpScanOffsets *table = here < 0 || end > kLastOffset ? nullptr : kv_ep_scan_offsets_create(0, 0, size.height);
  if (!table) {
    KiDeallocate(sun);
    kv_fd_gamma_end(v.gamma_row);
    return here < 0 ? KI_STATUS_FAIL : end > kLastOffset ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_NO_MEMORY;
  }
  kv_ep_scan_offsets_destroy(v.table[KI_OUTPUT_LAYER_COLOUR]);
  v.table[KI_OUTPUT_LAYER_COLOUR] = table;
  place_arrays(table, S + 8, texts.description ? 7 : 6, 3, P);
  v.start = off_t(S);

  s |= kv_ep_write_bytes("II", 2) | kv_ep_write_nat16(42) | kv_ep_write_nat32(KtNat32(S + 8));
  s |= kv_ep_write_nat16(KtNat16(n));
  s |= kv_ep_write_tag(254, kLong, 1, 0) | kv_ep_write_tag(256, kLong, 1, size.width) |
       kv_ep_write_tag(257, kLong, 1, size.height) | kv_ep_write_tag(258, kShort, 3, KtNat32(V)) |
       kv_ep_write_tag2(259, kShort, 1, 1, 0) | kv_ep_write_tag2(262, kShort, 1, 2, 0);
  if (texts.description)
    s |= kv_ep_write_tag(270, kAscii, KtNat32(d), kv_tf_text_field(texts.description, KtNat32(d), KtNat32(V + 6)));
  s |= kv_ep_write_tag(273, kLong, size.height, array_field(table, P, 0)) | kv_ep_write_tag2(277, kShort, 1, 3, 0) |
       kv_ep_write_tag(278, kLong, 1, 1) | kv_ep_write_tag(279, kLong, size.height, array_field(table, P, 1)) |
       kv_ep_write_tag(282, kRational, 1, KtNat32(R)) | kv_ep_write_tag(283, kRational, 1, KtNat32(R + 8)) |
       kv_ep_write_tag2(284, kShort, 1, 1, 0) | kv_ep_write_tag2(296, kShort, 1, 2, 0) |
       kv_ep_write_tag(305, kAscii, KtNat32(w), KtNat32(R + 16)) | kv_ep_write_tag(306, kAscii, 20, KtNat32(D));
  if (texts.artist) s |= kv_ep_write_tag(315, kAscii, KtNat32(a), kv_tf_text_field(texts.artist, KtNat32(a), KtNat32(D + 20)));
  s |= kv_ep_write_tag(KI_EPX_LAYER_TAG, kLong, 1, KtNat32(E));
  v.last_next_ifd = off_t(S + 10 + 12 * n);
  s |= kv_ep_write_nat32(0);
  s |= kv_ep_write_nat16(8) | kv_ep_write_nat16(8) | kv_ep_write_nat16(8);
  if (texts.description) s |= kv_ep_write_bytes(texts.description, size_t(d));
  s |= kv_ep_write_zeros(8 * H);  // the strip arrays, filled at the layer's end
  s |= kv_ep_write_nat32(v.resolution) | kv_ep_write_nat32(1) | kv_ep_write_nat32(v.resolution) |
       kv_ep_write_nat32(1);
  s |= kv_ep_write_bytes(texts.software, size_t(w)) | kv_ep_write_bytes(texts.date, 20);
  if (texts.artist) s |= kv_ep_write_bytes(texts.artist, size_t(a));
  s |= kv_ep_write_nat32(0) | kv_ep_write_nat16(1) | kv_ep_write_nat16(2);
  if (sun) {
    s |= kv_ep_write_nat32(1) | kv_ep_write_nat16(1) | kv_ep_write_nat16(0) |
         kv_ep_write_nat32(KtNat32(E + 8 + 16 + L)) | kv_ep_write_nat32(KtNat32(L)) | kv_ep_write_bytes(sun, L);
    KiDeallocate(sun);
  }
  v.flags |= kEpColourBegun;
  return s;
}

KtStatus write_layer_table(KvEpVars &v, KtNat32 layer) noexcept {
  KtStatus s = fill_missing(v, layer);
  s |= kv_ep_scan_offsets_write_ifd(v.table[layer], v.common.output);
  kv_ep_scan_offsets_destroy(v.table[layer]);
  v.table[layer] = nullptr;
  return s;
}

// ---- the depth and material layers: an IFD at their end ----

// The IFD of 13 entries at the stream's position, linked from the last
// one; the value area's start (V). BitsPerSample is bits.
KtStatus layer_ifd(KvEpVars &v, KtNat32 layer, KtNat32 bits, uint64_t value_bytes, uint64_t *value_at) noexcept {
  const KvEpLayerSize &size = v.size[layer];
  const uint64_t H = size.height;
  KvEpScanOffsets *t = v.table[layer];
  const off_t here = kv_ep_tell();
  if (here <= 0) return KI_STATUS_FAIL;
  const uint64_t I = uint64_t(here), V = I + kLayerIfdBytes;
  if (V + 8 * H + 24 + value_bytes > kLastOffset) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = v.last_next_ifd ? kv_ep_patch_nat32(v.last_next_ifd, KtNat32(I)) : KtStatus(KI_STATUS_OK);
  place_arrays(t, I, 4, 4, V);
  s |= kv_ep_write_nat16(KtNat16(kEpLayerEntries));
  s |= kv_ep_write_tag(256, kLong, 1, size.width) | kv_ep_write_tag(257, kLong, 1, size.height);
  if (layer == KI_OUTPUT_LAYER_MATERIAL) v.bits_field = off_t(I + 2 + 12 * 2 + 8);
  s |= kv_ep_write_tag2(258, kShort, 1, KtNat16(bits), 0) | kv_ep_write_tag2(259, kShort, 1, 1, 0) |
       kv_ep_write_tag(273, kLong, size.height, array_field(t, V, 0)) | kv_ep_write_tag2(274, kShort, 1, 1, 0) |
       kv_ep_write_tag2(277, kShort, 1, 1, 0) | kv_ep_write_tag(278, kLong, 1, 1) |
       kv_ep_write_tag(279, kLong, size.height, array_field(t, V, 1)) |
       kv_ep_write_tag(282, kRational, 1, KtNat32(V + 8 * H)) |
       kv_ep_write_tag(283, kRational, 1, KtNat32(V + 8 * H + 8)) | kv_ep_write_tag2(296, kShort, 1, 2, 0) |
       kv_ep_write_tag(KI_EPX_LAYER_TAG, kLong, 1, KtNat32(V + 8 * H + 16));
  v.last_next_ifd = off_t(I + 2 + 12 * kEpLayerEntries);
  s |= kv_ep_write_nat32(0);
  s |= kv_ep_write_zeros(8 * H);
  s |= kv_ep_write_nat32(v.resolution) | kv_ep_write_nat32(1) | kv_ep_write_nat32(v.resolution) |
       kv_ep_write_nat32(1);
  *value_at = V;
  return s;
}

// The camera record's fields in order: word (not written), projection
// flag, 24 doubles, code.
KtStatus camera_block(const KtOutputDepthCamera *c) noexcept {
  const KtOutputDepthCamera zero{};
  if (!c) c = &zero;
  const KtDouble *doubles[kEpCameraDoubles];
  size_t k = 0;
  for (const KtDouble &x : c->eye) doubles[k++] = &x;
  for (const auto &axis : c->axes)
    for (const KtDouble &x : axis) doubles[k++] = &x;
  for (const KtDouble &x : c->direction) doubles[k++] = &x;
  for (const auto &corner : c->corners)
    for (const KtDouble &x : corner) doubles[k++] = &x;
  doubles[k++] = &c->near_distance, doubles[k++] = &c->far_distance, doubles[k++] = &c->unit_scale;
  assert(k == kEpCameraDoubles);
  KtStatus s = kv_ep_write_nat32(0) | kv_ep_write_nat32(c->projection == 1 ? 1 : 0);
  for (const KtDouble *x : doubles) s |= kv_ep_write_double(*x);
  return s | kv_ep_write_nat32(KtNat32(c->unit_code));
}

KtStatus depth_end(KvEpVars &v, const KvEpChannelHandle &h, KtStatus result) noexcept {
  if (!(v.flags & kEpDepthBegun)) return result | KI_STATUS_EPX_NOT_BEGUN;
  v.flags &= ~kEpDepthBegun;
  KtNat32 rows = v.size[KI_OUTPUT_LAYER_DEPTH].height;
  if (!v.table[KI_OUTPUT_LAYER_DEPTH]) v.table[KI_OUTPUT_LAYER_DEPTH] = kv_ep_scan_offsets_create(0, 0, rows);
  if (!v.table[KI_OUTPUT_LAYER_DEPTH]) return result | KI_STATUS_NO_MEMORY;
  result |= fill_missing(v, KI_OUTPUT_LAYER_DEPTH);
  uint64_t V = 0;
  const KtStatus placed = layer_ifd(v, KI_OUTPUT_LAYER_DEPTH, 32, kCameraBytes, &V);
  if (KI_FAILED(placed) && !V) return result | placed;
  result |= placed;
  result |= kv_ep_write_nat32(1) | kv_ep_write_nat16(1) | kv_ep_write_nat16(0);
  v.camera_at = off_t(V + 8 * uint64_t{rows} + 24);
  result |= camera_block(static_cast<const KtOutputDepthCamera *>(h.desc.constant));
  return result | write_layer_table(v, KI_OUTPUT_LAYER_DEPTH);
}

KtStatus material_end(KvEpVars &v, const KvEpChannelHandle &h, KtStatus result) noexcept {
  if (!(v.flags & kEpMaterialBegun)) return result | KI_STATUS_EPX_NOT_BEGUN;
  v.flags &= ~kEpMaterialBegun;
  const auto *list = static_cast<const KtOutputMaterialEntry *>(h.desc.constant);
  KtNat32 rows = v.size[KI_OUTPUT_LAYER_MATERIAL].height, count = 0;
  material_bits(list, &count);
  uint64_t table_bytes = 8;
  for (const KtOutputMaterialEntry *e = list; e; e = e->next) table_bytes += 10 + (e->name ? std::strlen(e->name) : 0);
  if (!v.table[KI_OUTPUT_LAYER_MATERIAL]) v.table[KI_OUTPUT_LAYER_MATERIAL] = kv_ep_scan_offsets_create(0, 0, rows);
  if (!v.table[KI_OUTPUT_LAYER_MATERIAL]) return result | KI_STATUS_NO_MEMORY;
  result |= fill_missing(v, KI_OUTPUT_LAYER_MATERIAL);
  uint64_t V = 0;
  // The rows were written with the begin's index width: the IFD says so.
  const KtStatus placed = layer_ifd(v, KI_OUTPUT_LAYER_MATERIAL, v.index_bits, table_bytes, &V);
  if (KI_FAILED(placed) && !V) return result | placed;
  result |= placed;
  result |= kv_ep_write_nat32(2) | kv_ep_write_nat16(1) | kv_ep_write_nat16(0);
  const uint64_t header = V + 8 * uint64_t{rows} + 24, first = header + 8;
  v.material_header_at = off_t(header);
  if (!list) result |= KI_STATUS_FAIL;  // no table: its header says none
  result |= kv_ep_write_nat32(count) | kv_ep_write_nat32(list ? KtNat32(first) : 0);
  uint64_t at = first;
  for (const KtOutputMaterialEntry *e = list; e; e = e->next) {
    const char *name = e->name ? e->name : "";
    const size_t length = std::strlen(name);
    if (length > kEpLongestName) result |= KI_STATUS_UNKNOWN_ID;  // still written
    const uint64_t next = e->next ? at + 10 + length : 0;
    result |= kv_ep_write_nat32(KtNat32(next)) | kv_ep_write_nat16(e->index) | kv_ep_write_nat8(e->red) |
              kv_ep_write_nat8(e->green) | kv_ep_write_nat8(e->blue) | kv_ep_write_bytes(name, length + 1);
    at += 10 + length;
  }
  return result | write_layer_table(v, KI_OUTPUT_LAYER_MATERIAL);
}

// The driver's row buffer of a layer's numbers in file order.
KtNat8 *number_row(KvEpVars &v, size_t bytes) noexcept {
  if (bytes > v.number_capacity) {
    auto *grown = static_cast<KtNat8 *>(KiReallocate(v.number_row, bytes));
    if (!grown) return nullptr;
    v.number_row = grown, v.number_capacity = bytes;
  }
  return v.number_row;
}

}  // namespace

void kv_ep_forget_file(KvEpVars &v) noexcept {
  for (KvEpScanOffsets *&t : v.table) {
    kv_ep_scan_offsets_destroy(t);
    t = nullptr;
  }
  v.flags = 0;
  v.last_next_ifd = 0;
  v.bits_field = v.camera_at = v.material_header_at = 0;
  kv_fd_gamma_end(v.gamma_row);
  KiDeallocate(v.float_row);
  v.float_row = nullptr;
  KiDeallocate(v.number_row);
  v.number_row = nullptr;
  v.number_capacity = 0;
  v.writer.reset();
}

bool get_sunlight_direction(KtFloat direction[3]) noexcept {
  const auto list_get = call_back<KtShaderRef (*)()>(KI_CALL_BACK_SHADING_LIGHT_LIST_GET);
  const auto prototype_of = call_back<KtShaderPrototype (*)(KtShader)>(KI_CALL_BACK_SHADERDB_GET_SHADER_PROTOTYPE);
  const auto prototype_arg = call_back<KtStatus (*)(KtShaderPrototype, const char *, const KtData *, KtData *)>(
      KI_CALL_BACK_SHADERDB_PROTOTYPE_GET_ARG);
  const auto reset = call_back<KtStatus (*)(KtShader)>(KI_CALL_BACK_SHADERDB_RESET);
  const auto predefined = call_back<KtStatus (*)(KtShader, const char *, KtData *, KtBoolean *)>(
      KI_CALL_BACK_SHADERDB_GET_PREDEFINED_ARG);
  if (!list_get || !prototype_of || !prototype_arg || !reset || !predefined) return false;
  const KtShaderRef head = list_get();
  KtShader sun = nullptr;
  for (KtShaderRef r = head; r && !sun;) {
    const KtShaderPrototype p = r->shader ? prototype_of(r->shader) : nullptr;
    KtData name{};
    if (p && prototype_arg(p, "KVD:name", nullptr, &name) == KI_STATUS_OK && name.type == KI_TYPE_STRING &&
        name.value.str && std::strcmp(name.value.str, "sun") == 0)
      sun = r->shader;
    r = r->next;
    if (r == head) break;
  }
  if (!sun || reset(sun) != KI_STATUS_OK) return false;
  KtData d{};
  KtBoolean found = KI_FALSE;
  if (predefined(sun, "kidirection", &d, &found) != KI_STATUS_OK || !found) return false;
  for (int i = 0; i < 3; ++i) direction[i] = d.type == KI_TYPE_DOUBLE_VECTOR ? KtFloat(d.value.d[i]) : d.value.f[i];
  return true;
}

KtStatus kv_ep_image_begin_ext(const KtDriverChannelDesc *desc, KvEpChannelHandle *) noexcept {
  KvEpVars *v = kv_ep_vars();
  if (!v || !desc) return KI_STATUS_BAD_ARGUMENT;
  if (!v->common.output) return KI_STATUS_EPX_NO_STREAM;
  if (desc->channel >= kEpLayers) return KI_STATUS_OK;
  KvEpLayerSize size;
  if (const KtStatus s = layer_size(*desc, size)) return s;
  if (v->writer) v->writer->resync();  // the caller may have moved the stream since the last layer
  v->size[desc->channel] = size;
  switch (desc->channel) {
    case KI_OUTPUT_LAYER_COLOUR: return colour_begin(*v);
    case KI_OUTPUT_LAYER_DEPTH:
      kv_ep_scan_offsets_destroy(v->table[KI_OUTPUT_LAYER_DEPTH]);
      v->table[KI_OUTPUT_LAYER_DEPTH] = nullptr;
      v->flags |= kEpDepthBegun;
      return KI_STATUS_OK;
    default: {
      kv_ep_scan_offsets_destroy(v->table[KI_OUTPUT_LAYER_MATERIAL]);
      v->table[KI_OUTPUT_LAYER_MATERIAL] = nullptr;
      const auto *list = static_cast<const KtOutputMaterialEntry *>(desc->constant);
      if (list) {
        v->index_bits = material_bits(list);
        v->flags |= kEpMaterialBegun;
      }
      return KI_STATUS_OK;
    }
  }
}

KtStatus kv_ep_image_end_ext(KvEpChannelHandle *handle) noexcept {
  KvEpVars *v = kv_ep_vars();
  if (!v || !handle) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus result = v->flags & kEpColourBegun ? KtStatus(KI_STATUS_OK) : KI_STATUS_EPX_NOT_BEGUN;
  switch (handle->head.channel) {
    case KI_OUTPUT_LAYER_COLOUR: {
      if (result) return result;
      const KtStatus s = write_layer_table(*v, KI_OUTPUT_LAYER_COLOUR);
      kv_fd_gamma_end(v->gamma_row);
      KiDeallocate(v->float_row);
      v->float_row = nullptr;
      return s;
    }
    case KI_OUTPUT_LAYER_DEPTH: return depth_end(*v, *handle, result);
    case KI_OUTPUT_LAYER_MATERIAL: return material_end(*v, *handle, result);
    default: return result | KI_STATUS_UNKNOWN_ID;
  }
}

KtStatus kv_ep_image_ext(KvEpChannelHandle *handle, KtInt32, KtInt32 y, KtNat32 count, KtNat32 n,
                         const void *data) noexcept {
  KvEpVars *v = kv_ep_vars();
  if (!v || !handle) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 layer = handle->head.channel;
  if (layer >= kEpLayers || count != v->size[layer].width) return KI_STATUS_FAIL;
  if (layer != KI_OUTPUT_LAYER_MATERIAL && n != 1) return KI_STATUS_FAIL;
  // A layer that was not begun (a material layer without materials among
  // them) has no IFD to come: its rows are not written.
  constexpr KtNat32 kBegun[kEpLayers] = {kEpColourBegun, kEpDepthBegun, kEpMaterialBegun};
  if (!data || !(v->flags & kBegun[layer])) return KI_STATUS_BAD_ARGUMENT;
  if (layer != KI_OUTPUT_LAYER_COLOUR && !v->table[layer])  // made at the layer's first row
    v->table[layer] = kv_ep_scan_offsets_create(0, 0, v->size[layer].height);
  if (!v->table[layer]) return KI_STATUS_BAD_ARGUMENT;
  const size_t per = bytes_per_pixel(*v, layer), bytes = size_t{count} * per;
  // Bytes, and on a little-endian host the numbers too, are already in file order.
  if (per == 1 || layer == KI_OUTPUT_LAYER_COLOUR || std::endian::native == std::endian::little)
    return write_row(*v, layer, y, data, bytes);
  KtNat8 *row = number_row(*v, bytes);
  if (!row) return KI_STATUS_NO_MEMORY;
  for (KtNat32 i = 0; i < count; ++i) {  // the host's numbers, little-endian in the file
    KtNat8 *o = row + size_t{i} * per;
    if (per == 4) {
      KtNat32 x;
      std::memcpy(&x, static_cast<const KtNat8 *>(data) + 4 * size_t{i}, 4);
      o[0] = KtNat8(x), o[1] = KtNat8(x >> 8), o[2] = KtNat8(x >> 16), o[3] = KtNat8(x >> 24);
    } else {
      KtNat16 x;
      std::memcpy(&x, static_cast<const KtNat8 *>(data) + 2 * size_t{i}, 2);
      o[0] = KtNat8(x), o[1] = KtNat8(x >> 8);
    }
  }
  return write_row(*v, layer, y, row, bytes);
}

KtStatus kv_ep_scan_rgb_nat8(KtNat32 y, const KtNat8 *pixels) noexcept {
  KvEpVars *v = kv_ep_vars();
  if (!v || !pixels || !(v->flags & kEpColourBegun)) return KI_STATUS_BAD_ARGUMENT;
  const KtNat8 *row = kv_fd_gamma_apply(v->gamma_row, pixels);  // corrected into the driver's own buffer
  return write_row(*v, KI_OUTPUT_LAYER_COLOUR, KtInt32(y), row, size_t{v->size[KI_OUTPUT_LAYER_COLOUR].width} * 3);
}

// The caller's floats are only read: the corrected bytes go to the
// driver's own row.
KtStatus kv_ep_scan_rgb_float(KtNat32 y, const KtFloat *pixels) noexcept {
  KvEpVars *v = kv_ep_vars();
  if (!v || !pixels || !v->float_row || !(v->flags & kEpColourBegun)) return KI_STATUS_BAD_ARGUMENT;
  const size_t n = size_t{v->size[KI_OUTPUT_LAYER_COLOUR].width} * 3;
  const bool gamma = v->gamma_row.on && v->gamma_row.gamma > 0;
  const double power = gamma ? 1.0 / v->gamma_row.gamma : 1.0;
  for (size_t i = 0; i < n; ++i) {
    double c = pixels[i];
    if (gamma && c > 0) c = std::pow(c, power);
    v->float_row[i] = !(c > 0) ? 0 : c >= 1 ? 255 : KtNat8(KtInt32(c * 255 + 0.5));  // NaN is 0
  }
  return write_row(*v, KI_OUTPUT_LAYER_COLOUR, KtInt32(y), v->float_row, n);
}
