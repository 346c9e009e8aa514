/*
** Colour-reduction methods: each turns a line of RGB bytes into one
** display value per pixel through the per-channel tables the image
** utilities built: nearest colour, random dither, error diffusion (with
** optional noise), ordered dither and greyscale. A method is three
** functions in the utilities' record and keeps its data there.
**
** Every per-pixel step is a table look-up and integer additions; error
** diffusion tabulates its weights per possible error and reuses its two
** error rows from line to line. The random table is the process's simple
** one: installing a random method refills it.
*/
#include <cmath>
#include <cstring>

#include "imaging/driver/utils/image_utils.h"
#include "ki/memory.h"
#include "ki/random.h"

namespace {

KvIdImageUtils *u_of(KtDriver d) { return kv_id_utils(d); }

KtInt32 clamp_byte(KtInt32 v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

const KtNat8 *bytes(const KvIdImageUtils *u, int ch) { return static_cast<const KtNat8 *>(u->table[ch]); }
const KtNat32 *words(const KvIdImageUtils *u, int ch) { return static_cast<const KtNat32 *>(u->table[ch]); }

// R[r] + G[g] + B[b], plus base for byte tables.
template <bool Words>
KtNat32 look_up(const KvIdImageUtils *u, KtInt32 r, KtInt32 g, KtInt32 b) {
  if constexpr (Words) return words(u, 0)[r] + words(u, 1)[g] + words(u, 2)[b];
  else return static_cast<KtNat32>(u->base + bytes(u, 0)[r] + bytes(u, 1)[g] + bytes(u, 2)[b]);
}

KtStatus record_width(KtInt32 width, KtInt32, KtDriver d) {
  u_of(d)->width = width;
  return KI_STATUS_OK;
}
KtStatus no_data(KtDriver) { return KI_STATUS_OK; }

// ---- nearest colour and greyscale ----

template <bool Words>
KtStatus near_conv(const KtNat8 *rgb, KtNat32 *values, KtDriver d) {
  const KvIdImageUtils *u = u_of(d);
  for (KtInt32 x = 0; x < u->width; ++x, rgb += 3) values[x] = look_up<Words>(u, rgb[0], rgb[1], rgb[2]);
  return KI_STATUS_OK;
}

// ---- random dither ----

struct Dither {
  KtFloat amplitude;
};

template <bool Words>
KtStatus dither_scanline(const KtNat8 *rgb, KtNat32 *values, KtDriver d) {
  const KvIdImageUtils *u = u_of(d);
  const KtFloat amplitude = static_cast<const Dither *>(u->method)->amplitude;
  KiSimpleRandomFloatReset();
  for (KtInt32 x = 0; x < u->width; ++x, rgb += 3) {
    const KtFloat dv = 2.0f * KiSimpleRandomFloat() - 1.0f;
    KtInt32 c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = clamp_byte(static_cast<KtInt32>(static_cast<KtFloat>(rgb[k]) +
                                             static_cast<KtFloat>(u->step[k]) * amplitude * dv + 0.5f));
    values[x] = look_up<Words>(u, c[0], c[1], c[2]);
  }
  return KI_STATUS_OK;
}

KtStatus dither_terminate(KtDriver d) {
  KvIdImageUtils *u = u_of(d);
  KiDeallocate(u->method);
  u->method = nullptr;
  KiSimpleRandomFloatTerminate();
  return KI_STATUS_OK;
}

// ---- error diffusion ----

struct Diffusion {
  KtInt32 *rows;       // two rows of (width + 2) pixels x 3 errors
  KtInt32 *current, *next;  // pixel 0 of each row; pixel -1 exists
  KtInt32 capacity;    // the width the rows were made for
  KtInt32 *weights[3]; // per channel 4 x (2 step + 1): 3/16, 5/16, 7/16 and the rest of e
  KtInt32 span[3];     // step of the channel
  KtFloat amplitude;
  bool noise;
};

KtInt32 &weight(Diffusion *f, int ch, int which, KtInt32 e) {
  const KtInt32 s = f->span[ch];
  return f->weights[ch][which * (2 * s + 1) + (e + s)];
}

KtStatus colour_image_start(KtInt32 width, KtInt32, KtDriver d) {
  KvIdImageUtils *u = u_of(d);
  auto *f = static_cast<Diffusion *>(u->method);
  if (width < 0) return KI_STATUS_BAD_ARGUMENT;
  if (width != f->capacity || !f->rows) {
    KiDeallocate(f->rows);
    f->rows = static_cast<KtInt32 *>(KiAllocate(size_t(width + 2) * 3 * 2 * sizeof(KtInt32)));
    f->capacity = f->rows ? width : 0;
    if (!f->rows) return KI_STATUS_NO_MEMORY;
  }
  f->current = f->rows + 3;
  f->next = f->rows + size_t(width + 2) * 3 + 3;
  std::memset(f->rows, 0, size_t(width + 2) * 3 * sizeof(KtInt32));
  u->width = width;
  return KI_STATUS_OK;
}

KtStatus colour_rgb_scanline(const KtNat8 *rgb, KtNat32 *values, KtDriver d) {
  const KvIdImageUtils *u = u_of(d);
  auto *f = static_cast<Diffusion *>(u->method);
  if (!f->rows || u->width > f->capacity) return KI_STATUS_OK;
  KtInt32 *cur = f->current, *nxt = f->next;
  std::memset(nxt - 3, 0, 9 * sizeof(KtInt32));  // pixels -1, 0 and 1
  KtFloat scale[3] = {0, 0, 0};
  if (f->noise) {
    KiSimpleRandomFloatReset();
    for (int k = 0; k < 3; ++k) scale[k] = static_cast<KtFloat>(u->step[k]) * f->amplitude;
  }
  for (KtInt32 x = 0; x < u->width; ++x, rgb += 3) {
    const KtFloat dv = f->noise ? 2.0f * KiSimpleRandomFloat() - 1.0f : 0.0f;
    KtInt32 c[3];
    for (int k = 0; k < 3; ++k) {
      KtInt32 v = rgb[k] + cur[3 * x + k];
      if (f->noise) v = static_cast<KtInt32>(static_cast<KtFloat>(v) + scale[k] * dv + 0.5f);
      c[k] = clamp_byte(v);
    }
    values[x] = look_up<false>(u, c[0], c[1], c[2]);
    for (int k = 0; k < 3; ++k) {
      KtInt32 e = u->error[k][c[k]];
      const KtInt32 s = f->span[k];
      e = e < -s ? -s : e > s ? s : e;
      cur[3 * (x + 1) + k] += weight(f, k, 2, e);
      nxt[3 * x + k] += weight(f, k, 1, e);
      nxt[3 * (x - 1) + k] += weight(f, k, 0, e);
      nxt[3 * (x + 1) + k] = weight(f, k, 3, e);  // the first write to that pixel
    }
  }
  f->current = nxt;
  f->next = cur;
  return KI_STATUS_OK;
}

KtStatus colour_terminate(KtDriver d) {
  KvIdImageUtils *u = u_of(d);
  auto *f = static_cast<Diffusion *>(u->method);
  if (f) {
    KiDeallocate(f->rows);
    for (KtInt32 *w : f->weights) KiDeallocate(w);
    KiDeallocate(f);
  }
  u->method = nullptr;
  KiSimpleRandomFloatTerminate();
  return KI_STATUS_OK;
}

// ---- ordered dither ----

struct Ordered {
  KtNat8 threshold[3][256];  // 16 x 16, at (x mod 16) x 16 + (y mod 16)
  KtInt32 value[3][256];     // the level value of each byte
  KtInt32 residual[3][256];  // the byte above its level
  KtInt32 maximum[3];
};

constexpr int kBase[4][4] = {{0, 14, 3, 13}, {11, 5, 8, 6}, {12, 2, 15, 1}, {7, 9, 4, 10}};

KtStatus order_scanline(const KtNat8 *rgb, KtNat32 *values, KtDriver d) {
  const KvIdImageUtils *u = u_of(d);
  const auto *o = static_cast<const Ordered *>(u->method);
  const KtInt32 y = u->row & 15;
  for (KtInt32 x = 0; x < u->width; ++x, rgb += 3) {
    const int at = (x & 15) * 16 + y;
    KtInt32 v = u->base;
    for (int k = 0; k < 3; ++k) {
      KtInt32 level = o->value[k][rgb[k]];
      if (o->threshold[k][at] < o->residual[k][rgb[k]] && level < o->maximum[k]) level += u->mult[k];
      v += level;
    }
    values[x] = static_cast<KtNat32>(v);
  }
  return KI_STATUS_OK;
}

KtStatus order_terminate(KtDriver d) {
  KvIdImageUtils *u = u_of(d);
  KiDeallocate(u->method);
  u->method = nullptr;
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_id_init_nearest_rgb_method(KtDriver d, KtInt32 bits) noexcept {
  KvIdImageUtils *u = u_of(d);
  u->size = record_width;
  u->convert = bits == 24 ? near_conv<true> : near_conv<false>;
  u->terminate = no_data;
  return KI_STATUS_OK;
}

KtStatus kv_id_init_greyscale_method(KtDriver d) noexcept { return kv_id_init_nearest_rgb_method(d, 8); }

KtStatus kv_id_init_dither_rgb_method(KtDriver d, KtInt32 bits, KtFloat amplitude) noexcept {
  KvIdImageUtils *u = u_of(d);
  auto *data = static_cast<Dither *>(KiAllocate(sizeof(Dither)));
  if (!data) return KI_STATUS_NO_MEMORY;
  data->amplitude = amplitude;
  u->method = data;
  KiSimpleRandomFloatInitialise(200);
  u->size = record_width;
  u->convert = bits == 24 ? dither_scanline<true> : dither_scanline<false>;
  u->terminate = dither_terminate;
  return KI_STATUS_OK;
}

KtStatus kv_id_init_fs_rgb_method(KtDriver d, KtFloat amplitude) noexcept {
  KvIdImageUtils *u = u_of(d);
  auto *f = static_cast<Diffusion *>(KiAllocate(sizeof(Diffusion)));
  if (!f) return KI_STATUS_NO_MEMORY;
  std::memset(f, 0, sizeof *f);
  u->method = f;
  u->size = colour_image_start;
  u->convert = colour_rgb_scanline;
  u->terminate = colour_terminate;
  for (int k = 0; k < 3; ++k) {
    const KtInt32 s = u->step[k] > 0 ? u->step[k] : 1;
    f->span[k] = s;
    f->weights[k] = static_cast<KtInt32 *>(KiAllocate(4 * size_t(2 * s + 1) * sizeof(KtInt32)));
    if (!f->weights[k]) return KI_STATUS_NO_MEMORY;  // the terminate frees what was made
    for (KtInt32 e = -s; e <= s; ++e) {
      const KtInt32 three = (3 * e + 8) / 16, five = (5 * e + 8) / 16, seven = (7 * e + 8) / 16;
      weight(f, k, 0, e) = three;
      weight(f, k, 1, e) = five;
      weight(f, k, 2, e) = seven;
      weight(f, k, 3, e) = e - three - five - seven;
    }
  }
  f->amplitude = amplitude;
  f->noise = amplitude > 0.0f;
  KiSimpleRandomFloatInitialise(100);
  return KI_STATUS_OK;
}

KtStatus kv_id_init_ord_dith_rgb_method(KtDriver d) noexcept {
  KvIdImageUtils *u = u_of(d);
  auto *o = static_cast<Ordered *>(KiAllocate(sizeof(Ordered)));
  if (!o) return KI_STATUS_NO_MEMORY;
  for (int k = 0; k < 3; ++k) {
    const KtInt32 n = u->levels[k] > 0 ? u->levels[k] : 1, m = u->mult[k], s = 255 / n > 0 ? 255 / n : 1;
    for (KtInt32 i = 0; i < 256; ++i) {
      o->value[k][i] = (i / s) * m;
      o->residual[k][i] = i - (i / s) * s;
    }
    o->residual[k][255] = 0;
    o->maximum[k] = m * n;
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y) {
        const int a = x % 4, c = x / 4, b = y % 4, dd = y / 4;
        const double t = 0.5 + (s - 1) * (kBase[a][b] / 16.0 + kBase[c][dd] / 256.0);
        o->threshold[k][x * 16 + y] = static_cast<KtNat8>(t);
      }
  }
  u->method = o;
  u->size = record_width;
  u->convert = order_scanline;
  u->terminate = order_terminate;
  return KI_STATUS_OK;
}
