// The Quartz images and tones per sample against plain peers:
//   "wrapped image" over a 1024 x 1024 RGB image (placed once per unit
//   square) against OpenImageIO's TextureSystem on a tiled, mip-mapped
//   file of the same texels, periodic in both directions, at the same
//   (s, t) and footprints (1 to 64 texels a side):
//     point: the preview entry (the nearest texel) against its closest-
//       texel lookup without mip-mapping (target: at most 1.5 times
//       slower, ratio >= 0.67);
//     area.sat / area.mip: the full entry, the footprint's box handed to
//       the area samplers as an eye sample's (area_footprint.h), over the
//       summed-area texture the default anti-aliasing mode makes and over
//       a mip-map, against the peer's trilinear lookup of the same
//       footprint (ratio >= 0.67).
//     Before the timings one line gives the mean difference of the two
//     sides' results at the same lookups (point: 0 when both read the same
//     texel).
//   "white balance" (RGB to XYZ to cone space, scaled, and back, with the
//     non-negative clip) through its shading entry, against a plain loop of
//     the same steps: the working space's matrices, the CAT02 pair, the
//     three cone factors of the same whites, each stage rounded to floats
//     and negatives clipped towards grey (at most 2 times slower: ratio >=
//     0.5). Before the timings one line counts the samples whose colour
//     differs from the loop's (0: the same formula).
// 10^4 samples per iteration at x1 (10^4, 10^5, 10^6). Times are per sample.
// The image part is built where OpenImageIO is found (VELUM_BENCH_OIIO).
#ifdef VELUM_BENCH_OIIO
#include <cmath>
#include <cstdio>
#include <memory>
#endif
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "ki/colour.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading_ids.h"
#include "shaders/quartz/tone/white_balance.h"
#include "system/kit/cells.h"
#ifdef VELUM_BENCH_OIIO
#include "ki/image.h"
#include "area_footprint.h"
#include "oiio_texture_peer.h"
#endif

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr double kRendered = 3200, kTarget = 6500;

struct Samples {
  explicit Samples(int scale) : count(size_t(10000) * scale), work(double(count)), rgb(3 * count) {
    velum_bench::Lcg lcg;
    for (KtFloat &c : rgb) c = KtFloat(lcg.next());
    balance = KiShaderCreate(KI_SHADER_CLASS_TONE, "white balance");
    if (!balance) return;
    KtData r = kv_cell_double(kRendered), t = kv_cell_double(kTarget);
    KiShaderSetArg(balance, "rendered white temperature", &r);
    KiShaderSetArg(balance, "target white temperature", &t);
    KiShaderReset(balance);
  }
  ~Samples() {
    if (balance) KiShaderDestroy(balance);
  }
  size_t count;
  double work;
  std::vector<KtFloat> rgb;
  KtShader balance = nullptr;
};

void VelumWhiteBalance(benchmark::State &state, Samples &d) {
  if (!d.balance) return state.SkipWithError("no white balance tone");
  KtShaderGlobals g{};
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      g.Co[0] = d.rgb[3 * i], g.Co[1] = d.rgb[3 * i + 1], g.Co[2] = d.rgb[3 * i + 2];
      KvShaderPerformExecution(d.balance, &g, KI_SHADER_ENTRY_FULL);
      benchmark::DoNotOptimize(g.Co);
    }
}

// The loop's stages: a row vector times a matrix (the working space's, row
// by row) or a matrix times a column (CAT02's), in doubles, rounded to floats.
inline void RowTimes(const KtFloat in[3], const double *m, KtFloat out[3]) {
  for (int j = 0; j < 3; ++j) out[j] = KtFloat(in[0] * m[j] + in[1] * m[3 + j] + in[2] * m[6 + j]);
}
inline void Times(const double m[3][3], const KtFloat in[3], KtFloat out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = KtFloat(m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2]);
}

// The plain loop: the cone factors of the two whites, then every colour.
struct PlainBalance {
  PlainBalance() {
    KvColourWorkingMatrices(&to_xyz, &to_rgb);
    KtFloat rendered[3], target[3], lr[3], lt[3];
    KiColourTemperatureToXYZ(kRendered, rendered);
    KiColourTemperatureToXYZ(kTarget, target);
    Times(kv_quartz_tone::kCat02, rendered, lr);
    Times(kv_quartz_tone::kCat02, target, lt);
    const float luminance = rendered[1] / target[1];
    for (int i = 0; i < 3; ++i) f[i] = 1.0f * luminance * (lt[i] / lr[i]) + 1 - 1.0f;
  }
  void operator()(const KtFloat *c, KtFloat out[3]) const {
    KtFloat xyz[3], lms[3];
    RowTimes(c, to_xyz, xyz);
    Times(kv_quartz_tone::kCat02, xyz, lms);
    for (int i = 0; i < 3; ++i) lms[i] *= f[i];
    Times(kv_quartz_tone::kCat02Inverse, lms, xyz);
    RowTimes(xyz, to_rgb, out);
    if (out[0] < 0 || out[1] < 0 || out[2] < 0) KiColourClipNonNegative(out);
  }
  const double *to_xyz = nullptr, *to_rgb = nullptr;
  KtFloat f[3];
};

void PeerBalance(benchmark::State &state, Samples &d) {
  const PlainBalance balance;
  KtFloat out[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      balance(&d.rgb[3 * i], out);
      benchmark::DoNotOptimize(out);
    }
}

// How many samples the shader and the plain loop colour differently.
void PrintBalanceAgreement() {
  Samples d(1);
  if (!d.balance) return;
  const PlainBalance balance;
  KtShaderGlobals g{};
  size_t differ = 0;
  for (size_t i = 0; i < d.count; ++i) {
    KtFloat theirs[3];
    balance(&d.rgb[3 * i], theirs);
    g.Co[0] = d.rgb[3 * i], g.Co[1] = d.rgb[3 * i + 1], g.Co[2] = d.rgb[3 * i + 2];
    KvShaderPerformExecution(d.balance, &g, KI_SHADER_ENTRY_FULL);
    differ += std::memcmp(g.Co, theirs, sizeof theirs) != 0;
  }
  std::printf("quartz.white_balance: %zu of %zu samples differ from the plain loop's\n", differ, d.count);
}

#ifdef VELUM_BENCH_OIIO
constexpr KtNat32 kSide = 1024;

// The image once for every workload: two "wrapped image" instances over it
// (a summed-area texture, the default mode's, and a mip-map) and the
// peer's texture file of the same texels.
struct Picture {
  Picture() : rgb(Pixels()), peer(rgb.data(), kSide, 3) {
    image = KiImageCreate();
    if (!image) return;
    image->Width = image->Height = kSide;
    if (KiImageAllocateData(image) != KI_STATUS_OK) return;
    for (KtNat32 y = 0; y < kSide; ++y)
      std::memcpy(static_cast<KtNat8 *>(image->Data) + size_t(y) * image->RowOffset, &rgb[size_t(y) * kSide * 3],
                  size_t(kSide) * 3);
    for (KtNat32 mode : {0xF7Fu, 0xF7Eu}) {  // bit 0: summed-area tables, else mip-maps
      KtData cell = kv_cell_word(KI_TYPE_BITFIELD, mode);
      KiControlSet(KI_CONTROL_SHADING_AA_MODE, &cell);
      KtShader &s = mode & 1 ? sat : mip;
      s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
      if (!s) continue;
      const KtData source = kv_cell_pointer(KI_TYPE_POINTER, image);
      KiShaderSetArg(s, "image", &source);
      KiShaderReset(s);
    }
    KtData cell = kv_cell_word(KI_TYPE_BITFIELD, 0xF7Fu);
    KiControlSet(KI_CONTROL_SHADING_AA_MODE, &cell);
    KtData x{};
    KtBoolean found = KI_FALSE;
    ok = sat && mip && KiShaderGetPredefinedArg(sat, "wrapped x resolution", &x, &found) == KI_STATUS_OK &&
         x.value.i32 == KtInt32(kSide) && peer.ok();
  }
  ~Picture() {
    if (sat) KiShaderDestroy(sat);
    if (mip) KiShaderDestroy(mip);
    if (image) KiImageDestroy(image);
  }
  // Waves that repeat with the image, and a little noise: footprints of
  // different places average to different colours.
  static std::vector<KtNat8> Pixels() {
    std::vector<KtNat8> rgb(size_t(kSide) * kSide * 3);
    const double step = 2 * std::acos(-1.0) / kSide;
    for (size_t i = 0; i < rgb.size(); ++i) {
      const double x = double(i / 3 % kSide), y = double(i / 3 / kSide), k = double(i % 3 + 1);
      const double v = 127.5 + 60 * std::sin(step * x * (2 + k)) + 55 * std::cos(step * y * (6 - k));
      rgb[i] = KtNat8(v + double(((i * 2654435761u) >> 24) & 15) - 7.5);
    }
    return rgb;
  }
  std::vector<KtNat8> rgb;
  velum_bench::OiioTexturePeer peer;
  KtImage *image = nullptr;
  KtShader sat = nullptr, mip = nullptr;
  bool ok = false;
};

std::unique_ptr<Picture> g_picture;  // made after the engine starts, gone before it stops
Picture &Shared() {
  if (!g_picture) g_picture = std::make_unique<Picture>();
  return *g_picture;
}

// One workload: `count` lookups, their footprints 1 to 64 texels a side.
struct Lookups {
  explicit Lookups(int scale) : count(size_t(10000) * scale), work(double(count)) {
    velum_bench::Lcg lcg;
    for (size_t i = 0; i < count; ++i)
      s.push_back(KtFloat(lcg.next())), t.push_back(KtFloat(lcg.next())),
          width.push_back(KtFloat((1 + 63 * lcg.next()) / kSide));
  }
  size_t count;
  double work;
  std::vector<KtFloat> s, t, width;
  velum_bench::AreaFootprint slots;  // the footprint of each full-entry lookup
};

// Lookup i of workload w on either side, its colour into rgb; ok() when
// both sides (and, for areas, the footprint) are there.
struct Sides {
  Picture &p = Shared();
  KtShaderGlobals *g = KiShaderGetGlobals();
  OIIO::TextureSystem::Perthread *thread = p.peer.system->get_perthread_info();
  OIIO::TextureSystem::TextureHandle *handle = p.peer.system->get_texture_handle(p.peer.name);
  bool ok(const Lookups &w, bool area) const { return p.ok && g && handle && (!area || w.slots.ok()); }
  void velum(const Lookups &w, size_t i, KtShader s, KtNat32 entry, KtFloat *rgb) const {
    const KtFloat h = 0.5f * w.width[i];
    KtDouble *box = velum_bench::FootprintSlots::box;
    box[0] = w.s[i] - h, box[1] = w.s[i] + h, box[2] = w.t[i] - h, box[3] = w.t[i] + h;
    g->s = w.s[i], g->t = w.t[i], g->ds = g->dt = w.width[i];
    KvShaderPerformExecution(s, g, entry);
    for (int k = 0; k < 3; ++k) rgb[k] = g->Co[k];
  }
  void peer(const Lookups &w, size_t i, const OIIO::TextureOpt &o, bool point, KtFloat *rgb) const {
    const float d = point ? 0.0f : w.width[i];
    p.peer.system->texture(handle, thread, const_cast<OIIO::TextureOpt &>(o), w.s[i], w.t[i], d, 0, 0, d, 3, rgb);
  }
};

template <bool kPoint, bool kSat>
void VelumImage(benchmark::State &state, Lookups &w) {
  const Sides sides;
  if (!sides.ok(w, !kPoint)) return state.SkipWithError("no wrapped image, texture or footprint");
  KtShader s = kSat ? sides.p.sat : sides.p.mip;
  const KtNat32 entry = kPoint ? KI_SHADER_ENTRY_PREVIEW : KI_SHADER_ENTRY_FULL;
  for (auto _ : state) {
    KtFloat sum = 0, rgb[3];
    for (size_t i = 0; i < w.count; ++i) sides.velum(w, i, s, entry, rgb), sum += rgb[0];
    benchmark::DoNotOptimize(sum);
  }
}

template <bool kPoint>
void PeerImage(benchmark::State &state, Lookups &w) {
  const Sides sides;
  if (!sides.ok(w, false)) return state.SkipWithError("no peer texture");
  const OIIO::TextureOpt o = velum_bench::OiioTexturePeer::Options(kPoint);
  for (auto _ : state) {
    KtFloat sum = 0, rgb[3];
    for (size_t i = 0; i < w.count; ++i) sides.peer(w, i, o, kPoint, rgb), sum += rgb[0];
    benchmark::DoNotOptimize(sum);
  }
}

// The two sides' mean difference per channel over 10^4 lookups, as a
// check that they read the same texels at the same places.
void PrintAgreement() {
  const Sides sides;
  Lookups w(1);
  if (!sides.ok(w, true)) {
    std::fprintf(stderr, "shaders_quartz_images: the wrapped images or the peer texture could not be made\n");
    return;
  }
  const struct {
    const char *name;
    KtShader shader;
    bool point;
  } runs[] = {{"point", sides.p.sat, true}, {"area.sat", sides.p.sat, false}, {"area.mip", sides.p.mip, false}};
  for (const auto &r : runs) {
    const OIIO::TextureOpt o = velum_bench::OiioTexturePeer::Options(r.point);
    double sum = 0;
    for (size_t i = 0; i < w.count; ++i) {
      KtFloat ours[3], theirs[3];
      sides.velum(w, i, r.shader, r.point ? KI_SHADER_ENTRY_PREVIEW : KI_SHADER_ENTRY_FULL, ours);
      sides.peer(w, i, o, r.point, theirs);
      for (int k = 0; k < 3; ++k) sum += std::fabs(double(ours[k]) - theirs[k]);
    }
    std::printf("quartz.wrapped_image.%s: mean |velum - peer| %.5f per channel over %zu lookups\n", r.name,
                sum / (3.0 * double(w.count)), w.count);
  }
}
#endif

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
#ifdef VELUM_BENCH_OIIO
  PrintAgreement();
  const Measure point{"quartz.wrapped_image.point", Unit::kItems, "lookup", ">= 0.67"};
  const Measure sat{"quartz.wrapped_image.area.sat", Unit::kItems, "lookup", ">= 0.67"};
  const Measure mip{"quartz.wrapped_image.area.mip", Unit::kItems, "lookup", ">= 0.67"};
  for (int scale : velum_bench::kScales) {
    auto lookups = MakeData<Lookups>(scale);
    Compare(point, lookups, scale, VelumImage<true, true>, PeerImage<true>);
    Compare(sat, lookups, scale, VelumImage<false, true>, PeerImage<false>);
    Compare(mip, lookups, scale, VelumImage<false, false>, PeerImage<false>);
  }
#endif
  PrintBalanceAgreement();
  const Measure balance{"quartz.white_balance", Unit::kItems, "sample", ">= 0.5"};
  for (int scale : velum_bench::kScales) {
    auto samples = MakeData<Samples>(scale);
    Compare(balance, samples, scale, VelumWhiteBalance, PeerBalance);
  }
  const int rc = velum_bench::Run(argc, argv, "shaders_quartz_images");
#ifdef VELUM_BENCH_OIIO
  g_picture.reset();
#endif
  return rc;
}
