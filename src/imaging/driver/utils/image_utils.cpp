/*
** Image utilities: a display with fewer than 24 bits, or its own pixel
** packing, gets every RGB colour as a display value. The set-up reads the
** driver's colour controls (each unusable one falls back to a default,
** diagnostic 466), builds three per-channel tables, picks a reduction
** method and may put a converter in front of the driver's RGB nat8 scan
** lines so that they arrive as lines of display values.
**
** All calls act on the driver whose operation runs: the top of the
** driver stack, the registered current driver standing in for the main
** thread's current-driver copy; what changes on the current driver is
** mirrored into the copy. A primary display (capability bit 4) publishes
** the parameters in effect for display images and the in-memory driver.
**
** No locks but the registry's around the published parameters: the record
** belongs to its driver, used on the thread that drives it.
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/driver/utils/image_utils.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/standard_renderer_ids.h"
#include "system/kit/cells.h"

namespace {

constexpr KtStatus kRefused = KI_STATUS_DRIVER_REFUSED;  // utilities in the wrong state
constexpr KtInt32 kDiagTwice = 464, kDiagNotUp = 465, kDiagDefault = 466, kDiagUnset = 467, kDiagUnsized = 473;

// The driver the utilities act for, and the copy that mirrors it (or null).
KtDriver running(KvIdContext *c, KtDriver *mirror) {
  const KtDriver d = kv_id_top_record(c);
  *mirror = d == c->current && d != &c->copy ? &c->copy : nullptr;
  return d;
}

void report_driver(KtStatus severity, KtInt32 number, KtDriver d) {
  KiDiagnosticBegin(severity, number, KI_MODULE_DRIVER);
  if (number == kDiagUnset || number == kDiagUnsized) KiDiagnosticString(d->name ? d->name : "");
  KiDiagnosticEnd();
}

// The running driver's utilities once set up; else the diagnostic and null.
KvIdImageUtils *ready(KtDriver *d, KtDriver *mirror, KtInt32 diagnostic) {
  KvIdContext *c = kv_id_vars();
  if (!c) return nullptr;
  *d = running(c, mirror);
  KvIdImageUtils *u = kv_id_utils(*d);
  if (u && (*d)->image_utilities_ready) return u;
  report_driver(KI_STATUS_WARNING, diagnostic, *d);
  return nullptr;
}

// One driver control read for the set-up.
struct Reader {
  KtDriver d;
  bool read(KtNat32 control, KtData *cell) const { return d->control_get(control, cell) == 0; }
  void fallback(KtNat32 control, const char *text) const {
    char name[48];
    const KvIdDriverControl *row = kv_id_driver_control(control);
    std::snprintf(name, sizeof name, "KI_CONTROL_DRIVER_%s", row && row->name ? row->name : "");
    KiDiagnosticBegin(KI_STATUS_DEBUG, kDiagDefault, KI_MODULE_DRIVER);
    KiDiagnosticString(name);
    KiDiagnosticString(d->name ? d->name : "");
    KiDiagnosticString(text);
    KiDiagnosticEnd();
  }
  // An integer control; a failed read (or a zero, when zero is refused) gives the default.
  KtInt32 integer(KtNat32 control, KtInt32 fallback_value, const char *text, bool zero_refused = true) const {
    KtData cell{};
    if (read(control, &cell) && !(zero_refused && cell.value.i32 == 0)) return cell.value.i32;
    fallback(control, text);
    return fallback_value;
  }
  // RGB_SIZE: a failed read or fewer than `least` levels gives the default.
  KtInt32 size(KtInt32 fallback_value, KtInt32 least, const char *text) const {
    KtData cell{};
    if (read(KI_CONTROL_DRIVER_RGB_SIZE, &cell) && cell.value.i32 >= least) return cell.value.i32;
    fallback(KI_CONTROL_DRIVER_RGB_SIZE, text);
    return fallback_value;
  }
  KtFloat gamma() const {
    KtData cell{};
    if (read(KI_CONTROL_DRIVER_GAMMA, &cell) && cell.value.f32 != 0.0f) return cell.value.f32;
    fallback(KI_CONTROL_DRIVER_GAMMA, "1.5");
    return 1.5f;
  }
  KtInt32 conversion() const {
    KtData cell{};
    return read(KI_CONTROL_DRIVER_CONVERSION, &cell) ? cell.value.i32 : -1;
  }
  KtFloat amplitude() const {
    KtData cell{};
    return read(KI_CONTROL_DRIVER_DITHER_AMP, &cell) ? cell.value.f32 : 0.0f;
  }
};

// The renderer applied gamma already: the scan-line renderer is up and
// writes other than bytes, and the float emulations are told to apply it.
bool gamma_applied() {
  KtData cell{};
  if (KiControlGet(KI_CONTROL_DRIVER_SCAN_GAMMA, &cell) != 0 || !cell.value.n32) return false;
  if (KiModuleIsInitialised(KI_MODULE_STANDARD_RENDERER, 0) != 0) return false;
  return KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &cell) == 0 && cell.value.n32 != KI_SCAN_LINE_PIXEL_RGB_NAT8;
}

// floor(255 (i / 255)^e + 0.5), clamped to 32 bits.
KtNat32 gamma_level(int i, double e) {
  const double v = std::floor(255.0 * std::pow(i / 255.0, e) + 0.5);
  return v <= 0 ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<KtNat32>(v);
}

bool tables(KvIdImageUtils *u, size_t entry, bool errors) {
  for (int k = 0; k < 3; ++k) {
    if (!(u->table[k] = KiAllocate(256 * entry))) return false;
    if (errors && !(u->error[k] = static_cast<KtInt32 *>(KiAllocate(256 * sizeof(KtInt32))))) return false;
  }
  return true;
}

KtNat8 *byte_table(KvIdImageUtils *u, int k) { return static_cast<KtNat8 *>(u->table[k]); }

KtNat32 get_rgb_index24(const KtNat8 *rgb, KtDriver d) {
  const KvIdImageUtils *u = kv_id_utils(d);
  return static_cast<const KtNat32 *>(u->table[0])[rgb[0]] + static_cast<const KtNat32 *>(u->table[1])[rgb[1]] +
         static_cast<const KtNat32 *>(u->table[2])[rgb[2]];
}
// R[r] + G[g] + B[b] of byte tables.
KtNat32 byte_sum(const KvIdImageUtils *u, const KtNat8 *rgb) {
  KtNat32 v = 0;
  for (int k = 0; k < 3; ++k) v += static_cast<const KtNat8 *>(u->table[k])[rgb[k]];
  return v;
}
KtNat32 get_rgb_index8(const KtNat8 *rgb, KtDriver d) {
  const KvIdImageUtils *u = kv_id_utils(d);
  return static_cast<KtNat32>(u->base) + byte_sum(u, rgb);
}
KtNat32 get_mono_index8(const KtNat8 *rgb, KtDriver d) { return byte_sum(kv_id_utils(d), rgb); }

// The method of an 8-bit palette (cube or packed): error diffusion unless
// the conversion asks otherwise.
KtStatus palette_method(const Reader &r, KvIdImageUtils *u, KtFloat amplitude) {
  KtDriver d = r.d;
  switch (u->conversion) {
    case 1: return kv_id_init_dither_rgb_method(d, 8, amplitude != 0.0f ? amplitude : 0.375f);
    case 3: return kv_id_init_fs_rgb_method(d, amplitude != 0.0f ? amplitude : 0.15f);
    case 6: return kv_id_init_nearest_rgb_method(d, 8);
    case 7: return kv_id_init_ord_dith_rgb_method(d);
    case 0: case 2: break;
    default: r.fallback(KI_CONTROL_DRIVER_CONVERSION, "\"KI_CONVERSION_FS_RGB\"");
  }
  u->conversion = KV_ID_CONVERSION_FS;
  return kv_id_init_fs_rgb_method(d, 0.0f);
}

KtStatus true_colour(const Reader &r, KvIdImageUtils *u, KtFloat *amplitude) {
  u->mult[0] = r.integer(KI_CONTROL_DRIVER_RGB_R_MULT, 65536, "256 * 256");
  u->mult[1] = r.integer(KI_CONTROL_DRIVER_RGB_G_MULT, 256, "256");
  u->mult[2] = r.integer(KI_CONTROL_DRIVER_RGB_B_MULT, 1, "1");
  u->gamma = r.gamma();
  u->conversion = r.conversion();
  *amplitude = r.amplitude();
  for (int k = 0; k < 3; ++k) u->step[k] = 1, u->levels[k] = 255;
  if (!tables(u, sizeof(KtNat32), false)) return KI_STATUS_NO_MEMORY;
  const double e = gamma_applied() ? 1.0 : 1.0 / u->gamma;
  for (int i = 0; i < 256; ++i) {
    const KtNat32 v = gamma_level(i, e);
    for (int k = 0; k < 3; ++k) static_cast<KtNat32 *>(u->table[k])[i] = v * static_cast<KtNat32>(u->mult[k]);
  }
  u->index = get_rgb_index24;
  if (u->conversion == 1) return kv_id_init_dither_rgb_method(r.d, 24, *amplitude != 0.0f ? *amplitude : 2.0f);
  if (u->conversion != 0 && u->conversion != 6)
    r.fallback(KI_CONTROL_DRIVER_CONVERSION, "\"KI_CONVERSION_NEAREST_RGB\"");
  u->conversion = KV_ID_CONVERSION_NEAREST;
  return kv_id_init_nearest_rgb_method(r.d, 24);
}

KtStatus colour_cube(const Reader &r, KvIdImageUtils *u, KtFloat *amplitude) {
  KtInt32 levels = r.size(6, 2, "6");
  u->mult[0] = r.integer(KI_CONTROL_DRIVER_RGB_R_MULT, 36, "6 * 6");
  u->mult[1] = r.integer(KI_CONTROL_DRIVER_RGB_G_MULT, 6, "6");
  u->mult[2] = r.integer(KI_CONTROL_DRIVER_RGB_B_MULT, 1, "1");
  u->base = r.integer(KI_CONTROL_DRIVER_RGB_BASE, 0, "0", false);
  u->conversion = r.conversion();
  *amplitude = r.amplitude();
  const KtInt32 n = levels - 1, step = 255 / n;
  if (!tables(u, 1, true)) return KI_STATUS_NO_MEMORY;
  for (int k = 0; k < 3; ++k) {
    u->levels[k] = n;
    u->step[k] = step;
    for (KtInt32 j = 0; j < 256; ++j) {
      const KtInt32 level = (j * n + 128) >> 8;
      byte_table(u, k)[j] = static_cast<KtNat8>(level * u->mult[k]);
      u->error[k][j] = j - level * step;
    }
  }
  u->index = get_rgb_index8;
  return palette_method(r, u, *amplitude);
}

KtStatus greyscale(const Reader &r, KvIdImageUtils *u) {
  KtInt32 levels = r.size(256, 2, "256");
  u->base = r.integer(KI_CONTROL_DRIVER_RGB_BASE, 0, "0", false);
  u->conversion = r.conversion();
  const KtInt32 n = levels - 1;
  if (!tables(u, 1, false)) return KI_STATUS_NO_MEMORY;
  static constexpr double kWeight[3] = {0.299, 0.587, 0.114};
  for (int k = 0; k < 3; ++k) {
    u->levels[k] = n;
    for (KtInt32 j = 0; j < 256; ++j)
      byte_table(u, k)[j] = static_cast<KtNat8>((n * static_cast<KtInt32>(j * kWeight[k]) + 128) >> 8);
  }
  u->index = get_mono_index8;
  if (u->conversion != 0 && u->conversion != KV_ID_CONVERSION_GREYSCALE)
    r.fallback(KI_CONTROL_DRIVER_CONVERSION, "\"KI_CONVERSION_GREYSCALE\"");
  u->conversion = KV_ID_CONVERSION_GREYSCALE;
  return kv_id_init_greyscale_method(r.d);
}

KtNat32 lowest_bit(KtNat32 v) { return v & (~v + 1); }

KtStatus packed8(const Reader &r, KvIdImageUtils *u, KtFloat *amplitude) {
  static constexpr KtNat32 kMaskControl[3] = {KI_CONTROL_DRIVER_RGB_R_MASK, KI_CONTROL_DRIVER_RGB_G_MASK,
                                              KI_CONTROL_DRIVER_RGB_B_MASK};
  static constexpr KtNat32 kMultControl[3] = {KI_CONTROL_DRIVER_RGB_R_MULT, KI_CONTROL_DRIVER_RGB_G_MULT,
                                              KI_CONTROL_DRIVER_RGB_B_MULT};
  static constexpr KtNat32 kMask[3] = {0xe0, 0x1c, 0x03};
  static const char *const kMaskText[3] = {"0xe0", "0x1c", "0x03"};
  for (int k = 0; k < 3; ++k) {
    u->mask[k] = static_cast<KtNat32>(r.integer(kMaskControl[k], static_cast<KtInt32>(kMask[k]), kMaskText[k]));
    KtNat32 m = u->mask[k];
    while (m && !(m & 1u)) m >>= 1;
    u->levels[k] = static_cast<KtInt32>(m);
  }
  for (int k = 0; k < 3; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(lowest_bit(u->mask[k])));
    u->mult[k] = r.integer(kMultControl[k], static_cast<KtInt32>(lowest_bit(u->mask[k])), text, false);
  }
  u->gamma = r.gamma();
  u->conversion = r.conversion();
  *amplitude = r.amplitude();
  if (!tables(u, 1, true)) return KI_STATUS_NO_MEMORY;
  const double e = 1.0 / u->gamma;
  for (int k = 0; k < 3; ++k) {
    const KtInt32 n = u->levels[k] > 0 ? u->levels[k] : 1;
    u->step[k] = 255 / n;
    for (int i = 0; i < 256; ++i) {
      const KtInt32 s = static_cast<KtInt32>(gamma_level(i, e) > 255 ? 255 : gamma_level(i, e));
      const KtInt32 level = (s * n + 128) >> 8;
      byte_table(u, k)[i] = static_cast<KtNat8>(level * u->mult[k]);
      u->error[k][i] = s - level * u->step[k];
    }
  }
  u->index = get_rgb_index8;
  return palette_method(r, u, *amplitude);
}

void free_record(KtDriver d, KtDriver mirror) {
  KvIdImageUtils *u = kv_id_utils(d);
  if (u) {
    for (int k = 0; k < 3; ++k) {
      KiDeallocate(u->table[k]);
      KiDeallocate(u->error[k]);
    }
    KiDeallocate(u->values);
    KiDeallocate(u);
  }
  d->image_utilities = nullptr;
  d->image_utilities_ready = 0;
  if (mirror) mirror->image_utilities = nullptr, mirror->image_utilities_ready = 0;
}

// RGB lines as display values, for the driver's own scan of values.
KtStatus rgb_nat8_to_index(KtNat32 row, const KtNat8 *pixels) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver mirror;
  KtDriver d = running(c, &mirror);
  KvIdImageUtils *u = kv_id_utils(d);
  if (!u || !d->image_utilities_ready || u->width == 0 || !u->values) {
    report_driver(KI_STATUS_WARNING, kDiagUnsized, d);
    return kRefused;
  }
  u->row = static_cast<KtInt32>(row);
  KtStatus s = u->convert(pixels, u->values, d);
  return s | d->scan_index(row, u->values);
}

}  // namespace

KtStatus kv_id_initialise_image_utils(KtInt32 type, bool install) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver mirror;
  KtDriver d = running(c, &mirror);
  if (d->image_utilities_ready) {
    report_driver(KI_STATUS_WARNING, kDiagTwice, d);
    return kRefused;
  }
  KvIdShared *s = c->shared;
  KtData cap{};
  const bool primary = d->control_get(KI_CONTROL_DRIVER_CAPABILITY, &cap) == 0 &&
                       (cap.value.n32 & KI_DRIVER_CAPABILITY_PRIMARY_DISPLAY);
  if (primary) {
    std::lock_guard<std::mutex> hold(s->lock);
    s->display.valid = 0;
    s->display.display_type = type;
  }
  if (type != KV_ID_DISPLAY_TRUE_COLOUR && type != KV_ID_DISPLAY_CUBE && type != KV_ID_DISPLAY_GREY &&
      type != KV_ID_DISPLAY_PACKED8)
    return KI_STATUS_DRIVER_NO_ANSWER;
  free_record(d, mirror);  // a record a failed set-up left
  auto *u = static_cast<KvIdImageUtils *>(KiAllocate(sizeof(KvIdImageUtils)));
  if (!u) return KI_STATUS_NO_MEMORY;
  std::memset(u, 0, sizeof *u);
  d->image_utilities = u;
  const Reader r{d};
  KtFloat amplitude = 0.0f;
  KtStatus status = type == KV_ID_DISPLAY_TRUE_COLOUR ? true_colour(r, u, &amplitude)
                    : type == KV_ID_DISPLAY_CUBE      ? colour_cube(r, u, &amplitude)
                    : type == KV_ID_DISPLAY_GREY      ? greyscale(r, u)
                                                      : packed8(r, u, &amplitude);
  if (status) {
    if (u->terminate) u->terminate(d);
    free_record(d, mirror);
    return status;
  }
  if (install) {
    u->saved_scan = d->scan_rgb_nat8;
    d->scan_rgb_nat8 = rgb_nat8_to_index;
    if (mirror) mirror->scan_rgb_nat8 = rgb_nat8_to_index;
  }
  d->image_utilities_ready = 1;
  if (mirror) mirror->image_utilities = u, mirror->image_utilities_ready = 1;
  if (primary) {
    std::lock_guard<std::mutex> hold(s->lock);
    KvIdDisplayParameters &p = s->display;
    p.gamma = u->gamma;
    p.dither_amplitude = amplitude;
    for (int k = 0; k < 3; ++k) p.multiplier[k] = u->mult[k], p.mask[k] = u->mask[k];
    p.rgb_size = u->levels[0] + 1;
    p.rgb_base = u->base;
    p.conversion = u->conversion;
    p.valid = 1;
  }
  return KI_STATUS_OK;
}

KtStatus kv_id_terminate_image_utils(bool restore) noexcept {
  KtDriver d, mirror;
  KvIdImageUtils *u = ready(&d, &mirror, kDiagNotUp);
  if (!u) return kRefused;
  if (restore && u->saved_scan) {
    d->scan_rgb_nat8 = u->saved_scan;
    if (mirror) mirror->scan_rgb_nat8 = u->saved_scan;
  }
  const KtStatus status = u->terminate ? u->terminate(d) : KI_STATUS_OK;
  free_record(d, mirror);
  return status;
}

KtStatus KiDriverInitialiseImageUtils(KtInt32 type) noexcept { return kv_id_initialise_image_utils(type, true); }

KtStatus KiDriverTerminateImageUtils(void) noexcept { return kv_id_terminate_image_utils(true); }

KtStatus KiDriverUpdateImageUtils(KtInt32 type, KtInt32 width, KtInt32 argument) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver mirror;
  KtDriver d = running(c, &mirror);
  // The converter stays in front of the scan lines: what it stands for moves over.
  auto saved = kv_id_utils(d) ? kv_id_utils(d)->saved_scan : nullptr;
  KtStatus status = kv_id_terminate_image_utils(false);
  status |= kv_id_initialise_image_utils(type, false);
  if (KvIdImageUtils *u = kv_id_utils(d)) u->saved_scan = saved;
  return status | KiDriverSetImageSize(width, argument);
}

KtStatus KiDriverSetImageSize(KtInt32 width, KtInt32 argument) noexcept {
  KtDriver d, mirror;
  KvIdImageUtils *u = ready(&d, &mirror, kDiagUnset);
  if (!u) return kRefused;
  if (width < 0) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(u->values);
  u->values = static_cast<KtNat32 *>(KiAllocate((size_t(width) + 1) * sizeof(KtNat32)));
  if (!u->values) {
    u->width = 0;  // the converter refuses rather than write through nothing
    return KI_STATUS_NO_MEMORY;
  }
  return u->size(width, argument, d);
}

KtNat32 KiDriverIndexFromRGBNat8(const KtNat8 *rgb) noexcept {
  KtDriver d, mirror;
  KvIdImageUtils *u = ready(&d, &mirror, kDiagUnset);
  return u && rgb ? u->index(rgb, d) : kRefused;
}
