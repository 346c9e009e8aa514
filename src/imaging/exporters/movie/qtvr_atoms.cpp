/*
** The movie file's one big-endian writer: the field writers over a stream
** (numbers, fixed point, the identity matrix, four-character types and
** the two text forms), atoms whose placeholder size is patched when they
** end, the movie's time, the tracks' shared atoms and the user-data texts,
** the sample table of a run and the view set-up around a run.
**
** Sizes and positions are 64-bit here; an atom or offset that does not fit
** its 32-bit field marks the run too large (the movie functions then
** refuse it), and a failed write, tell or seek marks the stream failed:
** no field is ever written wrapped. Called by the movie writers only, on
** the movie's thread.
*/
#include <unistd.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "imaging/exporters/movie/qtvr_private.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/jpeg_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/panorama_ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "system/kit/cells.h"
#include "system/kit/endian.h"
#include "system/kit/global_status.h"

namespace {

// The flag is only ever set here, so one failed write early in a movie still shows after later
// writes succeed. Without run variables there is nowhere to record it and the call does nothing.
void note_stream_failure() noexcept {
  if (KtQTVRVars *v = kv_qt_vars()) v->stream_failed = true;
}

// Every byte of the movie written in this file goes through here. A null stream or a short write
// raises the flag instead of returning an error, which is why the field writers return nothing and
// a caller looks at stream_failed once, after a series of them.
void put(FILE *stream, const void *bytes, size_t n) noexcept {
  if (!stream || std::fwrite(bytes, 1, n, stream) != n) note_stream_failure();
}

}  // namespace

void kv_qt_write_nat8(FILE *stream, KtNat32 value) noexcept {
  const unsigned char b = static_cast<unsigned char>(value);
  put(stream, &b, 1);
}
void kv_qt_write_nat16(FILE *stream, KtNat32 value) noexcept {
  unsigned char b[2];
  kv_ss_put_be16(b, static_cast<uint16_t>(value));
  put(stream, b, 2);
}
void kv_qt_write_nat32(FILE *stream, KtNat32 value) noexcept {
  unsigned char b[4];
  kv_ss_put_be32(b, value);
  put(stream, b, 4);
}
// Zeros go out in blocks of at most 64 bytes: a count of 150 becomes 64, 64 and 22. A count of 0
// writes nothing.
void kv_qt_write_reserved(FILE *stream, KtNat32 count) noexcept {
  static const unsigned char zeros[64] = {};
  while (count) {
    const KtNat32 n = count < sizeof zeros ? count : KtNat32(sizeof zeros);
    put(stream, zeros, n);
    count -= n;
  }
}
// Signed 8.8 fixed point, cut toward zero: 1.0 becomes 256 and goes out as 0x0100.
void kv_qt_write_fixed16(FILE *stream, KtDouble value) noexcept {
  kv_qt_write_nat16(stream, static_cast<KtNat32>(static_cast<int32_t>(value * 256.0)));
}
void kv_qt_write_fixed32(FILE *stream, KtDouble value) noexcept {
  const double scaled = std::trunc(value * 65536.0);
  // The clamp comes before the cast because converting an out-of-range double to int32_t is
  // undefined. In range, 72.0 becomes 72 * 65536, written as 0x00480000.
  const int32_t v = scaled >= 2147483647.0 ? INT32_MAX : scaled <= -2147483648.0 ? INT32_MIN : int32_t(scaled);
  kv_qt_write_nat32(stream, static_cast<KtNat32>(v));
}
void kv_qt_write_fixed_identity_matrix(FILE *stream) noexcept {
  // Row by row, the first two columns are 16.16 and the third is 2.30, so 1.0 is 0x00010000 on the
  // first two diagonal places but 0x40000000 on the last.
  static constexpr KtNat32 kIdentity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (KtNat32 word : kIdentity) kv_qt_write_nat32(stream, word);
}
void kv_qt_write_ostype(FILE *stream, const char *type) noexcept {
  char b[4] = {};
  // Stops at the terminator, so a type shorter than four characters is padded with zeros and a
  // null one gives four zero bytes; the field is four bytes wide in each case.
  for (int i = 0; i < 4 && type && type[i]; ++i) b[i] = type[i];
  put(stream, b, 4);
}
// A length byte, then the text. With a non-zero field the whole takes exactly that many bytes:
// "Photo - JPEG" in a field of 32 is the byte 12, 12 characters and 19 zeros. A field of 0 means
// no padding, so the result is as long as the text plus one.
void kv_qt_write_pstring(FILE *stream, const char *text, KtNat32 field) noexcept {
  size_t n = text ? std::strlen(text) : 0;
  if (n > 255) n = 255;                      // one length byte
  if (field && n > field - 1) n = field - 1;  // the field holds the length byte too
  kv_qt_write_nat8(stream, KtNat32(n));
  if (n) put(stream, text, n);
  if (field > n + 1) kv_qt_write_reserved(stream, KtNat32(field - n - 1));
}
// Here the length takes two bytes and a language code follows before the text. The length counts
// the text alone, not the four bytes ahead of it.
void kv_qt_write_inat_pstring(FILE *stream, const char *text, KtNat32 language) noexcept {
  size_t n = text ? std::strlen(text) : 0;
  if (n > 0xFFFF) n = 0xFFFF;  // the length field's reach
  kv_qt_write_nat16(stream, KtNat32(n));
  kv_qt_write_nat16(stream, language);
  if (n) put(stream, text, n);
}

// Returns the position of the size field, which the caller must hand to kv_qt_atom_end. The header
// is eight bytes, placeholder size and then type. A failed tell returns a negative start, which
// the matching end call recognises.
off_t kv_qt_atom_begin(FILE *stream, const char *type) noexcept {
  const off_t start = stream ? ftello(stream) : -1;
  if (start < 0) note_stream_failure();
  kv_qt_write_nat32(stream, KI_QTVR_ATOM_PLACEHOLDER);
  kv_qt_write_ostype(stream, type);
  return start;
}

// The size runs from the start of the header to the current position, header included: begun at
// 100 and ended at 120, the atom gets size 20 written at 100. Nested atoms must end innermost
// first, since each end takes the current position as its own last byte.
void kv_qt_atom_end(FILE *stream, off_t start) noexcept {
  const off_t end = stream ? ftello(stream) : -1;
  if (end < 0 || start < 0 || end < start) return note_stream_failure();
  const uint64_t size = uint64_t(end - start);
  if (size > kQtMaxField) {
    if (KtQTVRVars *v = kv_qt_vars()) v->too_large = true;
    return;  // the placeholder stays; the run refuses the movie
  }
  if (fseeko(stream, start, SEEK_SET) != 0) return note_stream_failure();
  kv_qt_write_nat32(stream, KtNat32(size));
  // Back to the end, so that the next atom follows this one instead of overwriting its type and
  // contents.
  if (fseeko(stream, end, SEEK_SET) != 0) note_stream_failure();
}

// Seconds since the start of 1904, the epoch of QuickTime time fields. mktime reads the date as
// local time, so the count is from local midnight; the base lies before 1970 and is negative, and
// subtracting it adds the 66 years.
KtNat32 kv_qt_get_time() noexcept {
  const time_t now = std::time(nullptr);
  std::tm epoch{};
  epoch.tm_year = 4, epoch.tm_mon = 0, epoch.tm_mday = 1, epoch.tm_isdst = -1;
  const time_t base = std::mktime(&epoch);
  // When mktime cannot represent 1904, the fixed distance is used instead: 24107 days from 1904 to
  // 1970, times 86400, counted in UTC.
  if (base == time_t(-1)) return KtNat32(uint64_t(now) + 2082844800u);
  return KtNat32(uint64_t(now - base));
}

namespace {
// Both bounds are inclusive, hence the one added: columns 0 to 639 are 640 wide. No current view,
// a failed query or reversed bounds give 0. It asks the current view, which between set-up and
// restore is the working copy.
KtNat32 sub_image_side(int low, int high) noexcept {
  KtNat32 r[4] = {};
  KtView view = KiViewGet();
  if (!view || KI_FAILED(KiViewGetSubImage(view, r)) || r[high] < r[low]) return 0;
  return r[high] - r[low] + 1;
}

// A null text leaves the atom out altogether, while an empty one still writes an atom with a zero
// length and language.
void user_text(FILE *stream, const char *type, const char *text) noexcept {
  if (!text) return;
  const off_t a = kv_qt_atom_begin(stream, type);
  kv_qt_write_inat_pstring(stream, text, 0);
  kv_qt_atom_end(stream, a);
}
}  // namespace

KtNat32 kv_qt_get_movie_width() noexcept { return sub_image_side(0, 1); }
KtNat32 kv_qt_get_movie_height() noexcept { return sub_image_side(2, 3); }

void kv_qt_write_copyright(FILE *stream) noexcept {
  // The literal is split because c is a hexadecimal digit and would otherwise be read as part of
  // the \xA9 escape.
  if (KtQTVRVars *v = kv_qt_vars()) user_text(stream, "\xA9" "cpy", v->copyright);
}
void kv_qt_write_info(FILE *stream) noexcept {
  if (KtQTVRVars *v = kv_qt_vars()) user_text(stream, "\xA9" "inf", v->info);
}
void kv_qt_write_credits(FILE *stream) noexcept {
  if (KtQTVRVars *v = kv_qt_vars()) user_text(stream, "\xA9" "src", v->credits);
}

// Makes a copy of the current view current, so that the run can change it freely, and straightens
// its up vector to be perpendicular to the line of sight. If the pinhole cannot be read or a
// vector has no length, the copy is used as it is and the call still succeeds.
KtStatus kv_qt_setup_state() noexcept {
  KtQTVRVars *v = kv_qt_vars();
  if (!v) return KI_STATUS_FAIL;
  v->saved_view = KiViewGet();
  v->working_view = KiViewCopy(v->saved_view);
  // With no copy made, the current view has not been changed, and kv_qt_restore_state sees the
  // null working view and does nothing.
  if (!v->working_view) return 4;
  KiViewSet(v->working_view);
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  if (KI_FAILED(KiViewGetPinhole(v->working_view, from, to, up, &projection, &dimension))) return KI_STATUS_OK;
  double d[3] = {double(from[0]) - to[0], double(from[1]) - to[1], double(from[2]) - to[2]};
  double u[3] = {up[0], up[1], up[2]};
  const auto normalise = [](double *p) {
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (l > 0) p[0] /= l, p[1] /= l, p[2] /= l;
    return l > 0;
  };
  const auto cross = [](const double *a, const double *b, double *out) {
    out[0] = a[1] * b[2] - a[2] * b[1], out[1] = a[2] * b[0] - a[0] * b[2], out[2] = a[0] * b[1] - a[1] * b[0];
  };
  if (!normalise(d) || !normalise(u)) return KI_STATUS_OK;
  double side[3], perpendicular[3];
  cross(d, u, side);
  // With d of unit length this is up minus its part along d. Looking from (0,0,10) to the origin
  // with up (0,1,1), d is (0,0,1) and the result, once normalised, is (0,1,0).
  cross(side, d, perpendicular);
  if (!normalise(perpendicular)) return KI_STATUS_OK;  // up along the line of sight: left as it is
  const KtVector fixed = {KtFloat(perpendicular[0]), KtFloat(perpendicular[1]), KtFloat(perpendicular[2])};
  // A failure here is returned with the working view already current, so the caller still needs
  // kv_qt_restore_state.
  return KiViewSetPinhole(v->working_view, from, to, fixed, projection, dimension);
}

// The saved view becomes current before the copy is destroyed, so the current view is never one
// already gone. Both pointers are then cleared, which makes a second call harmless, and the two
// statuses are combined so that neither failure is lost.
KtStatus kv_qt_restore_state() noexcept {
  KtQTVRVars *v = kv_qt_vars();
  if (!v || !v->working_view) return KI_STATUS_OK;
  const KtStatus s = KiViewSet(v->saved_view);
  const KtStatus d = KiViewDestroy(v->working_view);
  v->working_view = v->saved_view = nullptr;
  return s | d;
}

// ---- the run's sample table ----

bool kv_qt_add_sample(KtQTVRVars &v, uint64_t size) noexcept {
  // Checks the single sample and the running total, but only marks the run; the sample is still
  // entered, so false is left to mean that the table could not grow.
  if (size > kQtMaxField || v.sample_total + size > kQtMaxField) v.too_large = true;
  if (v.sample_count == v.sample_capacity) {
    // Starts at 64 entries and doubles, so the 65th sample grows the table to 128. If that fails,
    // the pointer, capacity, count and total keep their earlier values.
    const KtNat32 grown = v.sample_capacity ? v.sample_capacity * 2 : 64;
    auto *table = static_cast<KtNat32 *>(KiReallocate(v.sample_sizes, size_t(grown) * sizeof(KtNat32)));
    if (!table) return false;
    v.sample_sizes = table, v.sample_capacity = grown;
  }
  v.sample_sizes[v.sample_count++] = KtNat32(size);
  v.sample_total += size;
  return true;
}

// Clears the table and its counters together, so the next kv_qt_add_sample starts with a fresh
// allocation. The too_large and stream_failed marks are left alone.
void kv_qt_reset_samples(KtQTVRVars &v) noexcept {
  KiDeallocate(v.sample_sizes);
  v.sample_sizes = nullptr;
  v.sample_capacity = v.sample_count = v.total_frames = 0;
  v.sample_total = 0;
}

// Cuts off what an earlier, longer file left behind the current position: at 3200 in a file of
// 5000 bytes, the last 1800 go. The flush comes first so that fstat and ftruncate see the buffered
// bytes. Pipes and devices are left alone, as they have no length to cut.
void kv_qt_truncate_here(FILE *stream) noexcept {
  if (!stream || std::fflush(stream) != 0) return;
  const int fd = fileno(stream);
  struct stat st;
  const off_t end = ftello(stream);
  if (fd >= 0 && end >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > end)
    if (ftruncate(fd, end) != 0) note_stream_failure();
}

// ---- the tracks' shared atoms ----

void kv_qt_write_version_flags(FILE *stream) noexcept {
  kv_qt_write_nat8(stream, 0);
  kv_qt_write_reserved(stream, 3);
}

void kv_qt_write_track_header(FILE *stream, const KtQTVRVars &v, KtNat32 now, KtNat32 duration) noexcept {
  const off_t a = kv_qt_atom_begin(stream, "tkhd");
  kv_qt_write_nat8(stream, 0);
  kv_qt_write_reserved(stream, 2);
  // The last of the three flag bytes; the version and the two zero bytes above complete the
  // four-byte word.
  kv_qt_write_nat8(stream, v.track_flags);
  kv_qt_write_nat32(stream, now);
  // Creation and modification time, both the moment passed in, so one movie's atoms can carry the
  // same time.
  kv_qt_write_nat32(stream, now);
  kv_qt_write_nat32(stream, v.track_id);
  kv_qt_write_reserved(stream, 4);
  kv_qt_write_nat32(stream, duration);
  kv_qt_write_reserved(stream, 8);
  kv_qt_write_nat16(stream, 0);  // layer
  kv_qt_write_nat16(stream, 0);  // alternate group
  kv_qt_write_fixed16(stream, 1.0);
  kv_qt_write_reserved(stream, 2);
  kv_qt_write_fixed_identity_matrix(stream);
  kv_qt_write_fixed32(stream, v.track_width);
  kv_qt_write_fixed32(stream, v.track_height);
  kv_qt_atom_end(stream, a);
}

// One edit that plays the whole track: its duration, a media start of 0 and a rate of 1.0.
void kv_qt_write_edit_list(FILE *stream, KtNat32 duration) noexcept {
  const off_t edts = kv_qt_atom_begin(stream, "edts");
  const off_t elst = kv_qt_atom_begin(stream, "elst");
  kv_qt_write_version_flags(stream);
  kv_qt_write_nat32(stream, 1);
  kv_qt_write_nat32(stream, duration);
  kv_qt_write_nat32(stream, 0);
  kv_qt_write_fixed32(stream, 1.0);
  kv_qt_atom_end(stream, elst);
  kv_qt_atom_end(stream, edts);
}

void kv_qt_write_media_header(FILE *stream, KtNat32 now, KtNat32 duration, KtNat32 quality_field) noexcept {
  const off_t a = kv_qt_atom_begin(stream, "mdhd");
  kv_qt_write_version_flags(stream);
  kv_qt_write_nat32(stream, now);
  kv_qt_write_nat32(stream, now);
  // The time scale, in units per second: a duration of 1200 here is two seconds.
  kv_qt_write_nat32(stream, 600);
  kv_qt_write_nat32(stream, duration);
  kv_qt_write_nat16(stream, 0);
  kv_qt_write_nat16(stream, quality_field);
  kv_qt_atom_end(stream, a);
}

namespace {
// A handler atom: its component type and subtype, the manufacturer or
// zeros, reserved, the name.
void handler(FILE *stream, const char *type, const char *subtype, bool manufacturer, const char *name) noexcept {
  const off_t a = kv_qt_atom_begin(stream, "hdlr");
  kv_qt_write_version_flags(stream);
  kv_qt_write_ostype(stream, type);
  kv_qt_write_ostype(stream, subtype);
  if (manufacturer) kv_qt_write_ostype(stream, "appl");
  // Manufacturer and zeros make twelve bytes either way, 4 + 8 or 0 + 12, so the name starts 32
  // bytes into the atom in both forms.
  kv_qt_write_reserved(stream, manufacturer ? 8 : 12);
  kv_qt_write_pstring(stream, name, 0);
  kv_qt_atom_end(stream, a);
}
}  // namespace

void kv_qt_write_media_handler(FILE *stream, bool manufacturer) noexcept {
  handler(stream, "mhlr", "vide", manufacturer, "Apple Video Media Handler");
}
void kv_qt_write_data_handler(FILE *stream, bool manufacturer) noexcept {
  handler(stream, "dhlr", "alis", manufacturer, "Apple Alias Data Handler");
}

void kv_qt_write_video_media_header(FILE *stream) noexcept {
  const off_t a = kv_qt_atom_begin(stream, "vmhd");
  kv_qt_write_nat8(stream, 0);
  kv_qt_write_reserved(stream, 2);
  kv_qt_write_nat8(stream, 1);
  kv_qt_write_nat16(stream, 0x40);
  for (int i = 0; i < 3; ++i) kv_qt_write_nat16(stream, 0x8000);
  kv_qt_atom_end(stream, a);
}

void kv_qt_write_data_information(FILE *stream) noexcept {
  const off_t dinf = kv_qt_atom_begin(stream, "dinf");
  const off_t dref = kv_qt_atom_begin(stream, "dref");
  kv_qt_write_version_flags(stream);
  kv_qt_write_nat32(stream, 1);
  // The single reference is written by hand, not as an atom, because its size is fixed: four bytes
  // each for size, type and the version with flags. The flag value 1 that follows says that the
  // media lies in this same file.
  kv_qt_write_nat32(stream, 12);
  kv_qt_write_ostype(stream, "alis");
  kv_qt_write_nat32(stream, 1);
  kv_qt_atom_end(stream, dref);
  kv_qt_atom_end(stream, dinf);
}

void kv_qt_write_jpeg_entry(FILE *stream, KtNat32 width, KtNat32 height) noexcept {
  // Spatial quality: the JPEG quality on 0-1023, 869 when it cannot be read.
  KtNat32 quality = 869;
  KtData cell{};
  // Scales 0-100 to 0-1023 in whole numbers: 85 gives 86955 / 100 = 869, the same as the fallback,
  // and 100 gives 1023.
  if (KiControlGet(KI_CONTROL_JPEG_QUALITY, &cell) == KI_STATUS_OK) quality = cell.value.n32 * 1023 / 100;
  // The sample description has the same size-and-type start as an atom, so the atom functions
  // serve for it too. Its length comes to 86 bytes.
  const off_t a = kv_qt_atom_begin(stream, "jpeg");
  kv_qt_write_reserved(stream, 6);
  kv_qt_write_nat16(stream, 1);  // data reference
  kv_qt_write_nat16(stream, 0);
  kv_qt_write_nat16(stream, 0);
  kv_qt_write_ostype(stream, "appl");
  kv_qt_write_nat32(stream, 1023);  // temporal quality
  kv_qt_write_nat32(stream, quality);
  kv_qt_write_nat16(stream, width);
  kv_qt_write_nat16(stream, height);
  kv_qt_write_fixed32(stream, 72.0);
  kv_qt_write_fixed32(stream, 72.0);
  kv_qt_write_nat32(stream, 0);
  kv_qt_write_nat16(stream, 1);  // frames per sample
  kv_qt_write_pstring(stream, "Photo - JPEG", 32);
  kv_qt_write_nat16(stream, 24);
  // No colour table follows; the 24 before it is the depth.
  kv_qt_write_nat16(stream, 0xFFFF);
  kv_qt_atom_end(stream, a);
}

void kv_qt_write_sample_sizes(FILE *stream, const KtQTVRVars &v) noexcept {
  const off_t a = kv_qt_atom_begin(stream, "stsz");
  kv_qt_write_version_flags(stream);
  // A common sample size of 0 tells the reader that the sizes differ and are listed one by one
  // below.
  kv_qt_write_nat32(stream, 0);
  kv_qt_write_nat32(stream, v.sample_count);
  for (KtNat32 i = 0; i < v.sample_count; ++i) kv_qt_write_nat32(stream, v.sample_sizes[i]);
  kv_qt_atom_end(stream, a);
}

// Each sample is its own chunk, laid out in table order from the start of the file, with the gap
// after the first only. Sizes 1000 and 500 with a gap of 200 put the first three samples at 8,
// 1208 and 1708. The media data must therefore be the first atom in the file.
void kv_qt_write_chunk_offsets(FILE *stream, KtQTVRVars &v, KtNat32 gap) noexcept {
  const off_t a = kv_qt_atom_begin(stream, "stco");
  kv_qt_write_version_flags(stream);
  kv_qt_write_nat32(stream, v.sample_count);
  uint64_t offset = 8;  // behind the "mdat" header
  for (KtNat32 i = 0; i < v.sample_count; ++i) {
    if (offset > kQtMaxField) {
      v.too_large = true;
      // The table now has fewer entries than the count written above it, which is why the mark
      // must lead to the movie being refused.
      break;
    }
    kv_qt_write_nat32(stream, KtNat32(offset));
    offset += v.sample_sizes[i] + (i == 0 ? gap : 0);
  }
  kv_qt_atom_end(stream, a);
}

// ---- interrupts ----

void kv_qt_clear_interrupt() noexcept { KvSystemSetGlobalStatus(KvSystemGetGlobalStatus() & ~kQtInterrupted); }

// The driver's answer is kept in the global status, so an interrupt seen once is reported by each
// later call until the bit is cleared, even when the driver no longer signals it.
KtStatus kv_qt_check_interrupt() noexcept {
  if (KiDriverCheckInterrupt(nullptr)) kv_ss_global_status_raise(kQtInterrupted);
  return KvSystemGetGlobalStatus() & kQtInterrupted ? kQtInterrupted : KI_STATUS_OK;
}

KtStatus kv_qt_jpeg_stream(KtDriver jpeg, FILE *stream) noexcept {
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, stream);
  return KiDriverSetControl(jpeg, KI_CONTROL_DRIVER_FILE, &cell);
}

// Needs the samples already entered by kv_qt_add_sample, since sizes and offsets come from the
// table in v. The time entry uses n instead, so n has to agree with v.sample_count for the atoms
// to describe the same samples.
void kv_qt_write_jpeg_sample_table(FILE *stream, KtQTVRVars &v, KtNat32 width, KtNat32 height, KtNat32 n,
                                   KtNat32 duration, KtNat32 gap) noexcept {
  const off_t stbl = kv_qt_atom_begin(stream, "stbl");
  const off_t stsd = kv_qt_atom_begin(stream, "stsd");
  kv_qt_write_version_flags(stream);
  kv_qt_write_nat32(stream, 1);
  kv_qt_write_jpeg_entry(stream, width, height);
  kv_qt_atom_end(stream, stsd);
  const off_t stts = kv_qt_atom_begin(stream, "stts");
  kv_qt_write_version_flags(stream);
  // One entry: n samples that each last the given duration, so here it is the time of a single
  // sample, not of the track.
  for (KtNat32 word : {1u, n, duration}) kv_qt_write_nat32(stream, word);
  kv_qt_atom_end(stream, stts);
  const off_t stsc = kv_qt_atom_begin(stream, "stsc");
  kv_qt_write_version_flags(stream);
  // One entry, from chunk 1 on: one sample per chunk, using description 1. This is what lets the
  // chunk offsets list one position per sample.
  for (int i = 0; i < 4; ++i) kv_qt_write_nat32(stream, 1);
  kv_qt_atom_end(stream, stsc);
  kv_qt_write_sample_sizes(stream, v);
  kv_qt_write_chunk_offsets(stream, v, gap);
  kv_qt_atom_end(stream, stbl);
}
