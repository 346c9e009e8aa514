/*
** The seed pass of feature-following anti-aliasing: every pixel of the
** current buffer's sub-image whose clipped 3x3 neighbourhood has a
** weighted colour variance above the threshold squared gets the seed mark
** (0xB0) in its stencil. Each colour is read once; the neighbourhood sums
** come from three rows of horizontal sums used in rotation, so the pass
** is linear in the pixels. On request the colours become a contrast
** picture and the image or its stencil goes to the display.
**
** Also the false-colour palette that propagation shows its stencil with.
** Runs on the list run's thread, as a whole-buffer shader; takes no lock.
*/
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/colour.h"
#include "ki/diagnostics.h"
#include "ki/image.h"
#include "render/postprocess/ffaa/ffaa_private.h"
#include "system/kit/cells.h"

namespace {

// The pass's working record, one a call.
struct KtSeedImage {
  KtFloat squared_threshold;
  KtInt32 update_rgb;
  KtInt32 update_stencil;
  KtScreenBuffer buffer;
  KvSpScanLine scan_line;
  KtNat8 *(*converter)(KtNat8 *, const KtFloat *) noexcept;
  KtNat32 current_row, next_row;
  KtFloat sums[3];
  KtFloat square_sum;
  std::vector<KtFloat> colour_rows;  // 3 rows of width x 3
  std::vector<KtFloat> square_rows;  // 3 rows of width
  std::vector<KtNat8> display_line;
  KtNat8 palette[768];
  KtNat32 sub[4];  // x min, x max, y min, y max
};

KtNat32 width_of(const KtSeedImage &r) noexcept { return r.sub[1] - r.sub[0] + 1; }

}  // namespace

// A pixel's colour into out; out unchanged (and 684 reported) when it cannot be read.
KtFloat *kv_sp_seed_image_get_col(KtSeedImage *r, KtNat32 x, KtNat32 y, KtFloat out[3]) noexcept {
  KtData cell{};
  if (KiScreenBufferGetPixel(r->buffer, KI_SCREEN_BUFFER_RGB, x, y, &cell) != KI_STATUS_OK) {
    kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_PIXEL_READ);
    return out;
  }
  std::memcpy(out, cell.value.f, 3 * sizeof(KtFloat));
  return out;
}

// XORs value into the pixel's stencil and answers the new value (value 0 reads).
KtNat32 kv_sp_seed_image_stencil_xor(KtSeedImage *r, KtNat32 x, KtNat32 y, KtNat32 value) noexcept {
  KtData cell{};
  if (KiScreenBufferGetPixel(r->buffer, KI_SCREEN_BUFFER_COUNTER, x, y, &cell) != KI_STATUS_OK) {
    kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_PIXEL_READ);
    return 0;
  }
  const KtData updated = kv_cell_nat32(cell.value.n32 ^ value);
  if (value && KiScreenBufferSetPixel(r->buffer, KI_SCREEN_BUFFER_COUNTER, x, y, &updated) != KI_STATUS_OK) {
    kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_PIXEL_WRITE);
    return 0;
  }
  return updated.value.n32;
}

// The contrast picture's pixel: the colour's hue and saturation at value sqrt|variance|.
void control_update_rgb(KtSeedImage *r, KtNat32 x, KtFloat colour[3], KtFloat variance, KtFloat hsv[3]) noexcept {
  if (!r->update_rgb && !r->update_stencil) return;
  const KtFloat v = std::sqrt(std::fabs(variance));
  kv_sp_seed_image_get_col(r, x, r->current_row, colour);
  KtFloat out[3] = {v, v, v};
  if (KiColourRGBFloatToHSV(colour, hsv) == KI_STATUS_OK) {
    hsv[2] = v;
    KiColourHSVToRGBFloat(hsv, out);
  }
  const KtData cell = kv_cell_triple(KI_TYPE_COLOUR, out[0], out[1], out[2]);
  if (KiScreenBufferSetPixel(r->buffer, KI_SCREEN_BUFFER_RGB, x, r->current_row, &cell) != KI_STATUS_OK)
    kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_PIXEL_WRITE);
}

// The whole sub-image to the display: the colours, then the stencil in false colour.
KtStatus seed_image_flush(KtSeedImage *r) noexcept {
  if (kv_sp_is_batch_mode() || !r->scan_line) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  const KtNat32 w = width_of(*r);
  if (r->update_rgb)
    for (KtNat32 y = r->sub[2]; y <= r->sub[3]; ++y) {
      KtNat8 *at = r->display_line.data();
      for (KtNat32 x = 0; x < w; ++x) {
        KtFloat c[3] = {0, 0, 0};
        at = r->converter(at, kv_sp_seed_image_get_col(r, r->sub[0] + x, y, c));
      }
      s |= r->scan_line(y, r->display_line.data());
    }
  if (r->update_stencil)
    for (KtNat32 y = r->sub[2]; y <= r->sub[3]; ++y) {
      for (KtNat32 x = 0; x < w; ++x)
        std::memcpy(&r->display_line[3 * x], &r->palette[3 * (kv_sp_seed_image_stencil_xor(r, r->sub[0] + x, y, 0) & 0xFF)], 3);
      s |= r->scan_line(y, r->display_line.data());
    }
  return s;
}

void kv_sp_ffaa_palette(KtNat8 palette[768]) noexcept {
  palette[0] = palette[1] = palette[2] = 0;
  for (int i = 1; i < 256; ++i) {
    const KtFloat hsv[3] = {KtFloat(i) * 1.40625f, 1.0f, 1.0f};
    KtFloat rgb[3] = {0, 0, 0};
    KiColourHSVToRGBFloat(hsv, rgb);
    pixel_to_KvNat8(palette + 3 * i, rgb);
  }
}

KtStatus kv_sp_seed_image(KtDouble threshold, KtInt32 update_rgb, KtInt32 update_stencil) noexcept {
  KtSeedImage r{};
  r.scan_line = reinterpret_cast<KvSpScanLine>(KiDriverGetCallBack(KiDriverGet(), KI_DRIVER_OP_SCAN_RGB_NAT8));
  r.buffer = KiScreenBufferGet();
  KtScreenBufferVal planes = 0;
  if (!r.buffer || KiScreenBufferCheckContents(r.buffer, &planes) != KI_STATUS_OK || !(planes & KI_SCREEN_BUFFER_COUNTER))
    return KI_STATUS_FAIL;
  r.squared_threshold = KtFloat(threshold * threshold);
  r.update_rgb = update_rgb, r.update_stencil = update_stencil;
  r.converter = pixel_to_KvNat8;
  if (KiScreenBufferGetSubImage(r.buffer, r.sub) != KI_STATUS_OK || r.sub[0] > r.sub[1] || r.sub[2] > r.sub[3])
    return KI_STATUS_OK;  // nothing to visit
  const size_t w = width_of(r);
  try {
    r.colour_rows.assign(3 * w * 3, 0.0f);
    r.square_rows.assign(3 * w, 0.0f);
    r.display_line.assign(w * 3, 0);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  kv_sp_ffaa_palette(r.palette);
  std::vector<KtFloat> line;
  try {
    line.resize(w * 3);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  // Row y's horizontal sums of the clipped 1x3 windows into slot y % 3.
  auto read_row = [&](KtNat32 y) {
    const KtFloat *direct = KvScreenBufferRowFloats(r.buffer, KI_SCREEN_BUFFER_RGB, y, 0);
    if (direct) std::memcpy(line.data(), direct + size_t(r.sub[0]) * 3, w * 3 * sizeof(KtFloat));
    else
      for (size_t x = 0; x < w; ++x) kv_sp_seed_image_get_col(&r, r.sub[0] + KtNat32(x), y, &line[3 * x]);
    KtFloat *cs = &r.colour_rows[(y % 3) * w * 3], *qs = &r.square_rows[(y % 3) * w];
    for (size_t x = 0; x < w; ++x) {
      r.sums[0] = r.sums[1] = r.sums[2] = 0, r.square_sum = 0;
      for (size_t k = x ? x - 1 : 0; k <= x + 1 && k < w; ++k) {
        for (int c = 0; c < 3; ++c) r.sums[c] += line[3 * k + c];
        r.square_sum += kv_sp_weighted_square(&line[3 * k]);
      }
      std::memcpy(cs + 3 * x, r.sums, sizeof r.sums);
      qs[x] = r.square_sum;
    }
  };
  read_row(r.sub[2]);
  r.next_row = r.sub[2] + 1;
  for (KtNat32 y = r.sub[2]; y <= r.sub[3]; ++y) {
    r.current_row = y;
    if (y + 1 <= r.sub[3]) read_row(y + 1);  // one row ahead of the row being finished
    const KtNat32 y0 = y > r.sub[2] ? y - 1 : y, y1 = y < r.sub[3] ? y + 1 : y;
    const KtFloat rows = KtFloat(y1 - y0 + 1);
    for (size_t x = 0; x < w; ++x) {
      KtFloat S[3] = {0, 0, 0}, Q = 0;
      for (KtNat32 yy = y0; yy <= y1; ++yy) {
        const KtFloat *cs = &r.colour_rows[(yy % 3) * w * 3 + 3 * x];
        for (int c = 0; c < 3; ++c) S[c] += cs[c];
        Q += r.square_rows[(yy % 3) * w + x];
      }
      const KtFloat N = rows * KtFloat((x + 1 < w ? x + 1 : x) - (x ? x - 1 : x) + 1);
      const KtFloat variance = (N * Q - kv_sp_weighted_square(S)) / (N * N);
      const KtNat32 px = r.sub[0] + KtNat32(x);
      if (KtDouble(variance) > KtDouble(r.squared_threshold)) {
        const KtNat32 s = kv_sp_seed_image_stencil_xor(&r, px, y, 0);
        kv_sp_seed_image_stencil_xor(&r, px, y, ~s & KI_FFAA_SEED_MARK);
      }
      KtFloat colour[3] = {0, 0, 0}, hsv[3];
      control_update_rgb(&r, px, colour, variance, hsv);
    }
    r.next_row = y + 2;
    if (y % 16 == 0 || y == r.sub[3]) seed_image_flush(&r);
  }
  return KI_STATUS_OK;
}
