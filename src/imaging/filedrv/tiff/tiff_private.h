/*
** Private to the TIFF file driver module (40, "kidrvtif"): its one state
** record and the functions its files share, which the layered-container
** driver reuses (the IFD entry writer, the head texts, the stream position
** push and pop, input test, input data and image type).
**
** The writer (tiff_write.cpp) puts a little-endian baseline file of one
** row per strip at the stream's position S; all offsets in it are absolute
** positions of that stream. The reader (tiff_read.cpp, LZW in tiff_lzw.cpp)
** trusts no byte of a file: every count and offset is checked against the
** file's size before anything is read or allocated, an IFD chain is
** walked at most once per IFD, and every table index is checked.
**
** One image at a time from one thread: the record is unguarded.
*/
#ifndef KV_TF_TIFF_PRIVATE_H
#define KV_TF_TIFF_PRIVATE_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "imaging/filedrv/frame/byte_io.h"
#include "imaging/filedrv/frame/file_driver.h"
#include "ki/types.h"

// The reader's row decoders, as the check of an IFD chooses them.
enum class KvTfDecoder : KtNat8 {
  kNone,
  kGreyscale,     // t_greyscale_map
  kGreyscaleRle,  // t_greyscale_rle_map
  kMap,           // t_colour_map
  kMapRle,        // t_colour_rle_map
  kColour,        // t_colour_scan
  kColourRle,     // t_colour_rle_scan
  kColourLzw,     // t_colour_lzw_scan
};

constexpr KtNat32 kTfRowsUnset = 0xFFFFFFFFu;
constexpr int kTfMaxIfds = 1024;  // an IFD chain longer than this is refused

// What the reader keeps of the IFD being examined; cleared for every IFD.
struct KvTfDescription {
  KtNat32 width = 0, height = 0;
  KtNat16 bits_per_sample = 1, samples_per_pixel = 1;
  bool samples_seen = false;
  KtNat8 compression = 0;  // 0 none, 1 PackBits, 2 LZW
  KtInt32 photometric = -1;  // unset
  KtNat16 orientation = 1, planar = 1;
  KtNat32 rows_per_strip = kTfRowsUnset;
  std::vector<KtNat32> strip_offsets, strip_byte_counts;
  bool strip_offsets_seen = false;
  KtNat32 subfile_type = 0;
  KtNat16 threshholding = 1, cell_width = 0, cell_length = 0, predictor = 1;
  std::vector<KtNat8> colour_map;  // entry j of channel c at 3j + c
  std::string software, date_time, artist, host_computer;
};

struct KvTfVars {
  KvFdVars common;
  FILE *input = stdin;
  std::optional<off_t> saved_input, saved_output;  // one-deep saves of a position
  // writer, between image begin and image end
  std::optional<KvFdWriter> writer;
  KtNat32 width = 0, height = 0;
  KtInt32 y_min = 0;
  KtNat32 samples_written = 3;
  off_t strip_offsets_at = 0, strip_counts_at = 0;
  KtNat32 compression = 0;  // KI_CONTROL_DRIVER_COMPRESSION
  KtNat32 flag = 0;         // KI_CONTROL_TIFF_FLAG
  KtNat32 read_lzw = 0;     // KI_CONTROL_TIFF_READ_LZW
  KvFdGammaRow gamma_row;
  std::vector<KtNat8> packed;  // one PackBits row
  std::vector<KtNat8> tables;  // the strip tables as the file has them (images of two rows or more)
  // reader
  bool swap = false;
  KtNat16 byte_order = 0, version = 0;
  KtNat32 ifd_offset = 0;
  bool tested = false;
  std::string tested_name;
  bool alpha = false;  // RGBA rows delivered as RGBA (the image took depth 32)
  KtInt32 x_step = 1, y_step = 1;
  KtNat32 x_start = 0, y_start = 0;
  KvTfDecoder decoder = KvTfDecoder::kNone;
  double input_gamma = 1.0;
  KvTfDescription ifd;
  KtDriver driver = nullptr;
};

// The module's record; null while the module is not initialised.
KvTfVars *kv_tf_vars() noexcept;

// ---- byte order (input stream swapped by the file's mark; output "II") ----
KtStatus kv_tf_read_nat8(KtNat8 *value) noexcept;
KtStatus kv_tf_read_nat16(KtNat16 *value) noexcept;
KtStatus kv_tf_read_nat32(KtNat32 *value) noexcept;
KtStatus kv_tf_read_double(KtDouble *value) noexcept;
KtStatus kv_tf_write_nat8(KtNat8 value) noexcept;
KtStatus kv_tf_write_nat16(KtNat16 value) noexcept;
KtStatus kv_tf_write_nat32(KtNat32 value) noexcept;
KtStatus kv_tf_write_double(KtDouble value) noexcept;

// Saves the stream's position and seeks to an absolute offset; 0 without
// doing anything when a position is saved already, 2 when the position
// cannot be told or the seek fails. Pop seeks back and forgets it.
KtStatus kv_tf_push_input_fp(off_t offset) noexcept;
KtStatus kv_tf_pop_input_fp() noexcept;
KtStatus kv_tf_push_output_fp(off_t offset) noexcept;
KtStatus kv_tf_pop_output_fp() noexcept;

// The same rules on any stream with its own saved position (the
// layered-container driver keeps its own).
KtStatus kv_tf_push_position(FILE *f, std::optional<off_t> &saved, off_t offset) noexcept;
KtStatus kv_tf_pop_position(FILE *f, std::optional<off_t> &saved) noexcept;

// ---- what the writers of TIFF files share ----
constexpr KtNat16 kTfAscii = 2, kTfShort = 3, kTfLong = 4, kTfRational = 5;

// One 12-byte IFD entry; a SHORT of count 1 keeps its value in the
// field's first two bytes, the other two 0.
void kv_tf_write_entry(KvFdWriter &w, KtNat16 tag, KtNat16 type, KtNat32 count, KtNat32 value) noexcept;

// The value field of an ASCII entry of count bytes (its NUL included):
// a text of 4 bytes or fewer lies in the field itself, as readers look for
// it there; a longer one is at `offset`.
KtNat32 kv_tf_text_field(const char *text, KtNat32 count, KtNat32 offset) noexcept;

// The texts of a writer's head: Software ("<driver>: Ver. ..." with
// KI_ARCH or the banner, cut to its 140 bytes), the local date and time,
// the description (KI_CONTROL_DRIVER_TITLE, or null) and the artist
// (USER, or null).
struct KvTfHeadTexts {
  char software[140];
  char date[20];
  const char *description;
  const char *artist;
};
void kv_tf_head_texts(KvTfHeadTexts &t, const char *driver_name) noexcept;

// ---- the driver's operations ----
KtStatus kv_tf_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept;
KtStatus kv_tf_image_end() noexcept;
KtStatus kv_tf_scan_rgb_nat8(KtNat32 y, const KtNat8 *pixels) noexcept;
KtStatus kv_tf_input_test(KtImage *image) noexcept;
KtStatus kv_tf_input_data(KtImage *image) noexcept;
KtStatus kv_tf_image_type(KtNat32 kind) noexcept;

// The LZW rows of the described image, delivered through d (tiff_lzw.cpp).
KtStatus kv_tf_lzw_rows(KvTfVars &v, KvFdReader &r, KvFdDelivery &d) noexcept;
// Delivers decoded file row j (samples as the file has them) at the
// orientation's place; row is width x samples bytes.
KtStatus kv_tf_deliver_row(KvTfVars &v, KvFdDelivery &d, KtNat32 j, const KtNat8 *samples,
                           std::vector<KtNat8> &pixels) noexcept;

// Frees what the description holds (the strip tables, the map, the texts).
void kv_tf_free_tag_allocs(KvTfVars &v) noexcept;

#endif
