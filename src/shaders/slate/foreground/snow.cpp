/*
** "snow" foreground: two layers of soft discs of the flake colour over the
** finished image, a far layer of small flakes drawn first and a near layer
** of large ones, scattered over a grid of cells in image coordinates. A
** cell's flake sits at an offset of up to half the jitter in each
** direction; its centre is 60 % flake colour, fading in the squared
** distance to the untouched colour at its rim, which a noise roughens.
** Cells whose (row x 230 + column) share one of 127 slots share the slot's
** flag and offsets.
**
** The offsets are one table for every instance, drawn from the "random
** seed" of the first instance loaded; each instance's flake record holds
** its slot flags, drawn at every uniforms run from its seed | 0x4a0000.
** Both draw from generators of their own and leave the shared generator
** where drawing from it would have left it. A negative cell number (which
** the image coordinates never give) still finds a slot in [0, 126].
**
** Registration: main thread, start-up. LOAD, UNIFORMS and UNLOAD outside
** rendering (the shared table under its own lock); shading on any render
** thread (reads only, writes the pixel's "Co").
*/
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "ki/random.h"
#include "ki/shader_kit_tables.h"
#include "ki/shading.h"
#include "shaders/slate/slate_frame.h"
#include "system/kit/never.h"

namespace {

using namespace slate;

constexpr int kSlots = 127;
constexpr KtInt32 kFlagSeedBits = 0x4a0000;

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "near scale", 0.1, KI_VERSION_KERO56, 58, FromZero()),
    FloatParam(kLocal, "far scale", 0.02, KI_VERSION_KERO56, 59, FromZero()),
    FloatParam(kLocal, "flake size", 0.4, KI_VERSION_KERO56, 60, FromZero(), Limits(0, 10)),
    FloatParam(kLocal, "flake density", 0.4, KI_VERSION_KERO56, 61, Limits(0, 1)),
    FloatParam(kLocal, "noise amplitude", 0.2, KI_VERSION_KERO56, 62, Limits(0, 1)),
    FloatParam(kLocal, "noise scale", 0.03, KI_VERSION_KERO56, 63, FromZero(), Limits(0, 5)),
    ColourParam("flake colour", Colour(1, 1, 1), KI_VERSION_KERO56, 64),
    RangedParam(kLocal, "random seed", Int(0), KI_VERSION_KERO60, 65, Limits(-10000000, 10000000, false, false)),
    // Older versions.
    Local(kLocal, "random seed", Int(0), KI_VERSION_KERO56, 66),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kSeedHistory[] = {kArg("random seed"), kArg("random seed", 1)};
constexpr HistorySpec kHistories[] = {{kSeedHistory}};

enum class Uni { near_cells, far_cells, record, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_POINTER)};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// The per-slot offsets, from -0.5 to below 0.5; the last slot's y offset is entry 127.
using Offsets = std::array<KtFloat, 128>;
static_assert(std::tuple_size_v<Offsets> == kSlots + 1);
constinit SharedTable<Offsets> indices;
thread_local KtInt32 first_seed = 0;  // the seed of the load that builds the table (the builder runs on its thread)

bool draw_offsets(Offsets &t) noexcept {
  Drand48 g(first_seed);
  for (KtFloat &v : t) v = g.Float() - 0.5f;
  KvRandomInitialiseAndSkip(first_seed, KtInt32(t.size()));
  return true;
}

struct FlakeRecord {
  KtFloat radius2, jitter, noise_weight, noise_frequency;
  KtFloat colour[3];
  KtNat8 flags[kSlots];
  const Offsets *offsets;  // this instance's use of the shared table, or null
};

FlakeRecord *record_of(const KtShaderData &d) noexcept { return UniformPointer<FlakeRecord>(d, Uni::record); }

KtStatus snow_load(KtShaderData &d) noexcept {
  first_seed = ArgInt(d, kArg("random seed"));
  const Offsets *offsets = indices.Hold(draw_offsets);
  MakeRecord<FlakeRecord>(d, Uni::record);
  if (FlakeRecord *r = record_of(d)) r->offsets = offsets;
  else if (offsets) indices.Release();  // no record to keep the use in
  return KI_STATUS_OK;
}

KtStatus snow_unload(KtShaderData &d) noexcept {
  if (FlakeRecord *r = record_of(d); r && r->offsets) indices.Release();
  FreeRecord(d, Uni::record);
  return KI_STATUS_OK;
}

KtStatus snow_uniforms(KtShaderData &d) noexcept {
  d.flags[4] = 2;
  KtFloat colour[3];
  std::memcpy(colour, ArgTriple(d, kArg("flake colour")), sizeof colour);
  KiShadeApplyGlobalGamma(colour);
  FlakeRecord *r = record_of(d);
  if (!r) return KI_STATUS_OK;
  const KtInt32 seed = ArgInt(d, kArg("random seed")) | kFlagSeedBits;
  const KtFloat size = ArgFloat(d, kArg("flake size")), density = ArgFloat(d, kArg("flake density"));
  r->radius2 = size * (size * 0.25f);
  r->jitter = 1 - size;
  SetUniformFloat(d, Uni::near_cells, GuardedReciprocal(ArgFloat(d, kArg("near scale")), 1e-4, 1));
  SetUniformFloat(d, Uni::far_cells, GuardedReciprocal(ArgFloat(d, kArg("far scale")), 1e-4, 1));
  Drand48 g(seed);
  for (KtNat8 &flag : r->flags) flag = density > g.Float() ? 1 : 0;
  KvRandomInitialiseAndSkip(seed, kSlots);
  std::memcpy(r->colour, colour, sizeof colour);
  const KtFloat amplitude = ArgFloat(d, kArg("noise amplitude"));
  r->noise_weight = amplitude * amplitude;
  r->noise_frequency = GuardedReciprocal(ArgFloat(d, kArg("noise scale")), 1e-4, 1);
  return KI_STATUS_OK;
}

// Blends one layer of k x k cells' flakes into the colour at (xi, yi).
void snow_func(KtFloat colour[3], const FlakeRecord &r, KtFloat xi, KtFloat yi, KtFloat k) noexcept {
  if (!r.offsets) return;
  const Offsets &offsets = *r.offsets;
  const KtFloat X = KtFloat(double(xi) * k), Y = KtFloat(double(yi) * k);
  // In double: a huge or negative cell number neither overflows nor leaves the table.
  const int slot = TableIndex(std::trunc(double(Y)) * 230 + std::trunc(double(X)), kSlots);
  KV_HOT_ASSERT(slot >= 0 && slot < kSlots);  // offsets[slot + 1] is then within the table too
  if (!r.flags[slot]) return;
  const double fx = Frac(X + r.jitter * offsets[slot]), fy = Frac(Y + r.jitter * offsets[slot + 1]);
  const KtFloat d2 = KtFloat((0.5 - fx) * (0.5 - fx) + (0.5 - fy) * (0.5 - fy));
  if (!(d2 < r.radius2)) return;
  const KtFloat w = KiNoise2(xi * r.noise_frequency, yi * r.noise_frequency) * r.noise_weight + d2;
  KtFloat A;
  if (w < 0) A = 0.4f;
  else if (w < r.radius2) A = 0.4f + 0.6f * w / r.radius2;
  else return;
  for (int i = 0; i < 3; ++i) colour[i] = r.colour[i] + (colour[i] - r.colour[i]) * A;
}

KtStatus snow_shade(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const FlakeRecord *r = record_of(d);
  if (!r) return KI_STATUS_OK;
  const KtFloat xi = std::bit_cast<KtFloat>(g.xi), yi = std::bit_cast<KtFloat>(g.yi);
  snow_func(g.Co, *r, xi, yi, UniformFloat(d, Uni::far_cells));
  snow_func(g.Co, *r, xi, yi, UniformFloat(d, Uni::near_cells));
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "xi", "yi"};

constexpr ShaderSpec kSnow =
    SlateShader("snow", KI_SHADER_CLASS_FOREGROUND, {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms,
                kGlobals, Shading<snow_shade, snow_uniforms, snow_load, snow_unload>(), {});

}  // namespace

KV_SHADER_ENTRIES(snow_foreground, kSnow)
KtStatus kvs_snow_foreground() noexcept { return RegisterShader(KV_SHADER(snow_foreground)); }
