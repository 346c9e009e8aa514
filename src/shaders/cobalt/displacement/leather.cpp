/*
** "leather" and "local leather": one family of displacements that bend
** the shading normal into grained leather. The relief is a height built of
** four layers: a cellular grain (the distance to the border between
** jittered cells of a 4 x 4 x 4 neighbourhood, shaped by a smooth step),
** a rough turbulence, soft folds of fractal noise, and a curvy warp of
** the cells. "leather" takes it at the world position "Pw", "local
** leather" at the object position "P"; otherwise the two are one shader.
**
** The permutation (seed 0) and the jitter (seed 29) are fixed by their
** seeds and drawn from private generators, the shared one left where
** drawing them there would leave it. Without a record the uniforms do
** nothing and the normal is left alone. The GPU texts draw an approximation
** of the relief (27 cells, no border-direction correction, no scale) and
** share one utility text, the height function ("wrapped leather" has its
** own, a three-dimensional variant with cell hashes of its own).
**
** Registration: main thread, start-up. Load, unload and uniforms run on the
** thread that changes the instance; shading on any render thread (it only
** reads the record and the thread's own globals, and lends its height
** function a cell grid on its own stack through a thread-local pointer).
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/cobalt_ids.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_kit_tables.h"
#include "ki/shading.h"
#include "ki/shading_bump.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_cobalt_gpu_texts.h"
#include "shaders/cobalt/displacement/leather.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtNat32 kLiteral = kGpuUniform | 0x2000;  // written into the GPU text as a literal

// The family's parameters: "leather" at its first release, "local leather" at 7.5.
template <bool kLocalLeather>
constexpr auto Params() {
  constexpr KtVersion v = kLocalLeather ? KI_VERSION_KERO75 : KI_VERSION_KERO56;
  std::array<ParamSpec, kLocalLeather ? 14 : 15> p{};
  p[0] = StandardTemplate(KI_PARAM_SCALE_ID, 58, Float(0.5), kLocalLeather ? KI_VERSION_KERO75 : KI_VERSION_KERO71);
  p[1] = FloatParam(kLocal, "cell amplitude", 0.06, v, 59, Limits(0, 0.2));
  p[2] = FloatParam(kLocal, "irregularity", 0.4, v, 60, Limits(0, 1));
  p[3] = FloatParam(kLocal, "smooth min", -0.4, v, 61, Limits(-1, 0));
  p[4] = FloatParam(kLocal, "smooth max", 0.3, v, 62, Limits(0, 1));
  p[5] = FloatParam(kLocal, "rough amplitude", 0.03, v, 63, Limits(0, 0.5));
  p[6] = RangedParam(kLocal, "rough detail", Int(3), v, 64, Limits(1, 6));
  p[7] = FloatParam(kLocal, "rough frequency", 1, v, 65, Limits(1, 6));
  p[8] = FloatParam(kLocal, "curve amplitude", 0.4, v, 66, Limits(0, 1));
  p[9] = RangedParam(kLocal, "curve detail", Int(4), v, 67, Limits(1, 6));
  p[10] = FloatParam(kLocal, "curve frequency", 1, v, 68, Limits(0, 4));
  p[11] = FloatParam(kLocal, "fold amplitude", 0.7, v, 69, Limits(0, 1));
  p[12] = RangedParam(kLocal, "fold detail", Int(3), v, 70, Limits(1, 6));
  p[13] = FloatParam(kLocal, "fold frequency", 0.07, v, 71, Limits(0, 0.5));
  if constexpr (!kLocalLeather)
    p[14] = FloatParam(kLocal, "scale", 15, KI_VERSION_KERO56, 72, Limits(0, kUnbounded, true, false));
  return p;
}
constexpr auto kLeatherParams = Params<false>();
constexpr auto kLocalParams = Params<true>();
constexpr ParamIndices kArg{kLocalParams};  // the same rows in both
constexpr ParamIndices kLeatherArg{kLeatherParams};
constexpr KtNat32 kScaleHistory[] = {kLeatherArg(KI_PARAM_SCALE_ID), kLeatherArg("scale")};
constexpr HistorySpec kHistories[] = {{kScaleHistory}};

enum class Slot { record, param0, param1, param2, param3, curve_detail, rough_detail, fold_detail, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_GENERIC_PTR),
    {kGpuUniform, KI_TYPE_HPOINT, "Param0", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param2", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param3", {}},
    {kLiteral, KI_TYPE_FLOAT, "fractal_curve_detail", {}},
    {kLiteral, KI_TYPE_FLOAT, "fractal_rough_detail", {}},
    {kLiteral, KI_TYPE_FLOAT, "fractal_fold_detail", {}},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr KtInt32 kPermutationSeed = 0, kJitterSeed = 29;

KtLeatherData *record(const KtShaderData &d) noexcept { return UniformPointer<KtLeatherData>(d, Slot::record); }

// The family's tables, drawn from generators of their own; the shared one
// is left where drawing them there would leave it.
void fill_permutation(KtInt32 *permutation) noexcept {
  Drand48 g(kPermutationSeed);
  for (KtInt32 i = 0; i < 256; ++i) permutation[i] = i;
  for (int i = 0; i < 256; ++i) {
    const KtFloat u = g.Float();
    const int j = static_cast<int>(255 * u + 0.5) & 255;
    std::swap(permutation[i], permutation[j]);
  }
  KvRandomInitialiseAndSkip(kPermutationSeed, 256);
}
template <std::size_t N>
void fill_jitter(KtFloat (&jitter)[N], KtFloat irregularity) noexcept {
  Drand48 g(kJitterSeed);
  for (KtFloat &j : jitter) j = static_cast<KtFloat>((g.Float() - 0.5) * 2 * irregularity);
  KvRandomInitialiseAndSkip(kJitterSeed, static_cast<KtInt32>(N));
}

template <KtNat32 kWord7>
KtStatus leather_load(KtShaderData &d) noexcept {
  KtData &cell = UniformCell(d, Slot::record);
  cell.type = KI_TYPE_GENERIC_PTR;
  auto *r = static_cast<KtLeatherData *>(KiAllocate(sizeof(KtLeatherData)));
  cell.value.ptr = r;
  if (r) {
    std::memset(r, 0, sizeof *r);
    fill_permutation(r->permutation);
  }
  d.flags[7] = kWord7;
  return KI_STATUS_OK;
}

KtStatus leather_unload(KtShaderData &d) noexcept {
  FreeRecord(d, Slot::record);
  return KI_STATUS_OK;
}

void set_hpoint(KtData &cell, KtFloat a, KtFloat b, KtFloat c, KtFloat e, bool all = true) noexcept {
  cell.type = KI_TYPE_HPOINT;
  cell.value.f[0] = a, cell.value.f[1] = b;
  if (all) cell.value.f[2] = c, cell.value.f[3] = e;
}

// The GPU uniforms of either record: both lay the arguments out alike.
template <class R>
void gpu_uniforms(KtShaderData &d, const R &r) noexcept {
  set_hpoint(UniformCell(d, Slot::param0), r.irregularity, r.cell_amplitude, r.inverse_scale, r.smooth_min);
  set_hpoint(UniformCell(d, Slot::param1), r.smooth_max, r.rough_amplitude, r.rough_frequency,
             static_cast<KtFloat>(r.rough_detail));
  set_hpoint(UniformCell(d, Slot::param2), r.curve_amplitude, r.curve_frequency, static_cast<KtFloat>(r.curve_detail),
             r.fold_amplitude);
  set_hpoint(UniformCell(d, Slot::param3), r.fold_frequency, static_cast<KtFloat>(r.fold_detail), 0, 0, false);
  auto detail = [&](Slot s, KtInt32 v) {
    KtData &c = UniformCell(d, s);
    c.type = KI_TYPE_FLOAT, c.value.f32 = static_cast<KtFloat>(v);
  };
  detail(Slot::curve_detail, r.curve_detail);
  detail(Slot::rough_detail, r.rough_detail);
  detail(Slot::fold_detail, r.fold_detail);
}

KtStatus leather_uniforms(KtShaderData &d) noexcept {
  KtLeatherData *r = record(d);
  if (!r) return KI_STATUS_OK;
  KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  r->cell_amplitude = ArgFloat(d, kArg("cell amplitude"));
  r->smooth_min = ArgFloat(d, kArg("smooth min"));
  r->smooth_max = ArgFloat(d, kArg("smooth max"));
  r->irregularity = std::clamp(ArgFloat(d, kArg("irregularity")), 0.0f, 1.0f);
  r->rough_amplitude = ArgFloat(d, kArg("rough amplitude"));
  r->rough_detail = std::clamp(ArgInt(d, kArg("rough detail")), 0, 10);
  r->rough_frequency = ArgFloat(d, kArg("rough frequency"));
  r->curve_amplitude = ArgFloat(d, kArg("curve amplitude"));
  r->curve_detail = std::clamp(ArgInt(d, kArg("curve detail")), 0, 10);
  r->curve_frequency = ArgFloat(d, kArg("curve frequency"));
  r->fold_amplitude = ArgFloat(d, kArg("fold amplitude"));
  r->fold_detail = std::clamp(ArgInt(d, kArg("fold detail")), 0, 10);
  r->fold_frequency = ArgFloat(d, kArg("fold frequency"));
  if (!(scale >= 0.0001f)) {
    r->scale = 0.0001f, r->inverse_scale = 10000;
  } else if (scale < 1e20f) {
    r->scale = scale, r->inverse_scale = 1 / scale;
  } else {
    r->scale = 1e20f, r->inverse_scale = 1e-20f;
  }
  r->curve_on = r->curve_amplitude > 0, r->rough_on = r->rough_amplitude > 0, r->fold_on = r->fold_amplitude > 0;
  fill_jitter(r->jitter, r->irregularity);
  gpu_uniforms(d, *r);
  return KI_STATUS_OK;
}

// The jittered feature points of the 4 x 4 x 4 cells about a lattice cell,
// in the search's order (x, then y, then z). A shade's three heights lie a
// bump step apart, nearly always about the same cell: the shade lends the
// height function one grid, which it fills only when the cell or record
// differs, so the points are hashed once a shade, not three times.
struct CellGrid {
  const KtLeatherData *record = nullptr;
  int cx = 0, cy = 0, cz = 0;
  KtFloat x[64], y[64], z[64];  // by co-ordinate, so that the distances run in vector lanes
};
thread_local CellGrid *t_grid = nullptr;  // the running shade's grid, if any

class LentGrid {  // lends a grid for one shade; puts back the caller's
 public:
  explicit LentGrid(CellGrid *grid) noexcept : saved_(t_grid) { t_grid = grid; }
  ~LentGrid() { t_grid = saved_; }
  LentGrid(const LentGrid &) = delete;
  LentGrid &operator=(const LentGrid &) = delete;

 private:
  CellGrid *saved_;
};

template <bool kLocalLeather>
KtStatus leather_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtLeatherData *r = record(c.data);
  const KtFloat *at = kLocalLeather ? g.P : g.Pw;
  if (!r || !at || !g.N) return KI_STATUS_OK;
  CellGrid grid;
  LentGrid lent(&grid);
  KiCalculateNormal3D(g.N, at, leather_func, r);
  return KI_STATUS_OK;
}

constexpr const char *kLibraries[] = {"KVD noise"};

// "local leather" calls the same height function: its utility texts are the
// leather's, under names of its own.
constexpr const char *cg_utilski_shader_function_local_leather_displacement =
    cg_utilski_shader_function_leather_displacement;
constexpr const char *opengl_utilski_shader_function_local_leather_displacement =
    opengl_utilski_shader_function_leather_displacement;

// The GPU texts: the relief at "Pw" or "P" and the height function both call.
template <bool kLocalLeather>
constexpr GpuCode kGpu = {.kind = GpuKind::kShader,
                          .cg = kLocalLeather ? cgki_shader_function_local_leather_displacement
                                              : cgki_shader_function_leather_displacement,
                          .glsl = kLocalLeather ? openglki_shader_function_local_leather_displacement
                                                : openglki_shader_function_leather_displacement,
                          .libraries = kLibraries,
                          .cg_utility = kLocalLeather ? cg_utilski_shader_function_local_leather_displacement
                                                      : cg_utilski_shader_function_leather_displacement,
                          .glsl_utility = kLocalLeather ? opengl_utilski_shader_function_local_leather_displacement
                                                        : opengl_utilski_shader_function_leather_displacement};

template <bool kLocalLeather>
constexpr const char *kGlobals[] = {kLocalLeather ? "P" : "Pw", "N"};

constexpr ShaderSpec kLeather =
    ShaderRow("leather", KI_SHADER_CLASS_DISPLACEMENT, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 1, 0, 0, 0, 0},
              kLeatherParams, kHistories, kUniforms, kGlobals<false>,
              {.shade = ShadeEntry<leather_shade<false>>,
               .uniforms = DataEntry<leather_uniforms>,
               .load = DataEntry<leather_load<KI_COBALT_LEATHER_LOADED_FLAGS>>,
               .unload = DataEntry<leather_unload>},
              kGpu<false>);

constexpr ShaderSpec kLocalLeather =
    ShaderRow("local leather", KI_SHADER_CLASS_DISPLACEMENT, KI_VERSION_KERO75, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
              kLocalParams, {}, kUniforms, kGlobals<true>,
              {.shade = ShadeEntry<leather_shade<true>>,
               .uniforms = DataEntry<leather_uniforms>,
               .load = DataEntry<leather_load<KI_COBALT_LOCAL_LEATHER_LOADED_FLAGS>>,
               .unload = DataEntry<leather_unload>},
              kGpu<true>);

// The noise sum of the curve warp, the rough turbulence and the folds:
// `octaves` of noise at q, 2q, 4q ... with weights 1, 1/2, 1/4 ...
template <class F>
void octaves(KtInt32 count, KtFloat q[3], F f) noexcept {
  KtFloat size = 1;
  for (KtInt32 i = 0; i < count; ++i) {
    f(q, size);
    for (int k = 0; k < 3; ++k) q[k] *= 2;
    size *= 0.5f;
  }
}

// ---- "wrapped leather": the grain on (s, t); its GPU texts are its own ----

constexpr ParamSpec kWrappedParams[] = {
    StandardTemplate(KI_PARAM_SCALE_ID, 58, Float(0.7), KI_VERSION_KERO71),
    FloatParam(kLocal, "cell amplitude", 0.06, KI_VERSION_KERO56, 60, Limits(0, 0.2)),
    FloatParam(kLocal, "irregularity", 0.4, KI_VERSION_KERO56, 61, Limits(0, 1)),
    FloatParam(kLocal, "smooth min", -0.4, KI_VERSION_KERO56, 62, Limits(-1, 0)),
    FloatParam(kLocal, "smooth max", 0.3, KI_VERSION_KERO56, 63, Limits(0, 1)),
    FloatParam(kLocal, "rough amplitude", 0.03, KI_VERSION_KERO56, 64, Limits(0, 0.5)),
    RangedParam(kLocal, "rough detail", Int(3), KI_VERSION_KERO56, 65, Limits(1, 6)),
    FloatParam(kLocal, "rough frequency", 1, KI_VERSION_KERO56, 66, Limits(1, 6)),
    FloatParam(kLocal, "curve amplitude", 0.4, KI_VERSION_KERO56, 67, Limits(0, 1)),
    RangedParam(kLocal, "curve detail", Int(4), KI_VERSION_KERO56, 68, Limits(1, 6)),
    FloatParam(kLocal, "curve frequency", 1, KI_VERSION_KERO56, 69, Limits(0, 4)),
    FloatParam(kLocal, "fold amplitude", 0.7, KI_VERSION_KERO56, 70, Limits(0, 1)),
    RangedParam(kLocal, "fold detail", Int(3), KI_VERSION_KERO56, 71, Limits(1, 6)),
    FloatParam(kLocal, "fold frequency", 0.07, KI_VERSION_KERO56, 72, Limits(0, 0.5)),
    FloatParam(kLocal, "scale", 0.7, KI_VERSION_KERO56, 59, Limits(0, kUnbounded, true, false)),
};
constexpr ParamIndices kWrappedArg{kWrappedParams};
constexpr KtNat32 kWrappedScaleHistory[] = {kWrappedArg(KI_PARAM_SCALE_ID), kWrappedArg("scale")};
constexpr HistorySpec kWrappedHistories[] = {{kWrappedScaleHistory}};

KtWrappedLeatherData *wrapped_record(const KtShaderData &d) noexcept {
  return UniformPointer<KtWrappedLeatherData>(d, Slot::record);
}

KtStatus wrapped_load(KtShaderData &d) noexcept {
  KtData &cell = UniformCell(d, Slot::record);
  cell.type = KI_TYPE_POINTER;
  auto *r = static_cast<KtWrappedLeatherData *>(KiAllocate(sizeof(KtWrappedLeatherData)));
  cell.value.ptr = r;
  if (r) {
    std::memset(r, 0, sizeof *r);
    fill_permutation(r->permutation);
  }
  d.flags[7] = KI_COBALT_WRAPPED_LEATHER_LOADED_FLAGS;
  return KI_STATUS_OK;
}

KtStatus wrapped_unload(KtShaderData &d) noexcept {
  FreeRecord(d, Slot::record);
  return KI_STATUS_OK;
}

KtStatus wrapped_uniforms(KtShaderData &d) noexcept {
  KtWrappedLeatherData *r = wrapped_record(d);
  if (!r) return KI_STATUS_OK;
  constexpr KtFloat kMostScale = 10000000;
  const KtFloat scale = ArgFloat(d, kWrappedArg(KI_PARAM_SCALE_ID));
  // The range keeps the scale at 1e-6 or more; a stored value below it is taken as that.
  const KtFloat held = scale >= 0.000001f ? scale : 0.000001f;
  r->inverse_scale = held < kMostScale ? 1 / held : 0.00001f;
  r->scale = std::min(held, kMostScale);
  r->rough_detail = std::clamp(ArgInt(d, kWrappedArg("rough detail")), 0, 10);
  r->rough_amplitude = ArgFloat(d, kWrappedArg("rough amplitude"));
  r->cell_amplitude = ArgFloat(d, kWrappedArg("cell amplitude"));
  r->rough_frequency = ArgFloat(d, kWrappedArg("rough frequency"));
  r->curve_amplitude = ArgFloat(d, kWrappedArg("curve amplitude"));
  r->curve_detail = std::clamp(ArgInt(d, kWrappedArg("curve detail")), 0, 10);
  r->curve_frequency = ArgFloat(d, kWrappedArg("curve frequency"));
  r->fold_frequency = ArgFloat(d, kWrappedArg("fold frequency"));
  r->fold_amplitude = ArgFloat(d, kWrappedArg("fold amplitude"));
  r->fold_detail = std::clamp(ArgInt(d, kWrappedArg("fold detail")), 0, 10);
  r->smooth_min = ArgFloat(d, kWrappedArg("smooth min"));
  r->smooth_max = ArgFloat(d, kWrappedArg("smooth max"));
  r->irregularity = std::clamp(ArgFloat(d, kWrappedArg("irregularity")), 0.0f, 1.0f);
  r->curve_on = r->curve_amplitude > 0, r->fold_on = r->fold_amplitude > 0, r->rough_on = r->rough_amplitude > 0;
  fill_jitter(r->jitter, r->irregularity);
  gpu_uniforms(d, *r);
  return KI_STATUS_OK;
}

KtStatus wrapped_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtWrappedLeatherData *r = wrapped_record(c.data);
  if (r && g.N) KiCalculateNormal2D(g.N, g.s, g.t, wrapped_leather_func, r);
  return KI_STATUS_OK;
}

constexpr const char *kWrappedGlobals[] = {"N", "s", "t"};
constexpr GpuCode kWrappedGpu = {.kind = GpuKind::kShader,
                                 .cg = cgki_shader_function_wrapped_leather_displacement,
                                 .glsl = openglki_shader_function_wrapped_leather_displacement,
                                 .libraries = kLibraries,
                                 .cg_utility = cg_utilski_shader_function_wrapped_leather_displacement,
                                 .glsl_utility = opengl_utilski_shader_function_wrapped_leather_displacement};

constexpr ShaderSpec kWrappedLeather =
    ShaderRow("wrapped leather", KI_SHADER_CLASS_DISPLACEMENT, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
              kWrappedParams, kWrappedHistories, kUniforms, kWrappedGlobals,
              {.shade = ShadeEntry<wrapped_shade>,
               .uniforms = DataEntry<wrapped_uniforms>,
               .load = DataEntry<wrapped_load>,
               .unload = DataEntry<wrapped_unload>},
              kWrappedGpu);

// The low eight bits of floor(x), without converting a far-off x to an
// integer; x is finite.
int lattice_low_bits(double x) noexcept {
  const double m = std::fmod(std::floor(x), 256.0);
  return static_cast<int>(m < 0 ? m + 256 : m) & 255;
}

}  // namespace

KtFloat wrapped_leather_func(KtDouble s, KtDouble t, void *data) noexcept {
  const auto &r = *static_cast<const KtWrappedLeatherData *>(data);
  double x = r.inverse_scale * s, y = r.inverse_scale * t;
  if (r.curve_on) {
    double u = x * r.curve_frequency, v = y * r.curve_frequency, w = 1, dx = 0, dy = 0;
    for (KtInt32 i = 0; i < r.curve_detail; ++i) {
      dx += (0.5 - KiNoise2(u, v)) * w;
      dy += (0.5 - KiNoise2(u, v + 3.141592653589793)) * w;
      u *= 2, v *= 2, w *= 0.5;
    }
    x += dx * r.curve_amplitude, y += dy * r.curve_amplitude;
  }
  if (!std::isfinite(x) || !std::isfinite(y)) return 0;  // no grain at a point that is no number
  const int gx = lattice_low_bits(x), gy = lattice_low_bits(y);
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  double F1 = 1e20, F2 = 1e20;
  for (int i = -1; i <= 2; ++i)
    for (int j = -1; j <= 2; ++j) {
      const int c = r.permutation[(r.permutation[(gy + j) & 255] + gx + i) & 255];
      const double px = i + r.jitter[c], py = j + r.jitter[c + 1];
      const double d2 = (px - fx) * (px - fx) + (py - fy) * (py - fy);
      if (d2 < F1) {
        F2 = F1, F1 = d2;
      } else if (d2 < F2) {
        F2 = d2;
      }
    }
  double rough = 0;
  if (r.rough_on)
    rough = r.rough_amplitude * KiTurbulence2(r.rough_frequency * x, r.rough_frequency * y,
                                              static_cast<KtNat32>(std::max(r.rough_detail, 0)));
  if (r.fold_on) {
    double u = x * r.fold_frequency, v = y * r.fold_frequency, w = 1, sum = 0;
    for (KtInt32 i = 0; i < r.fold_detail; ++i) {
      sum += 0.5 - KiNoise2(u, v) * w;
      u *= 2, v *= 2, w *= 0.5;
    }
    rough += sum * r.fold_amplitude;
  }
  return static_cast<KtFloat>((KiSmoothStep(r.smooth_min, r.smooth_max, std::sqrt(F2) - std::sqrt(F1)) * r.cell_amplitude +
                               rough) *
                              r.scale);
}

KtFloat leather_func(const KtFloat *point, void *data) noexcept {
  const auto &r = *static_cast<const KtLeatherData *>(data);
  KtFloat p[3] = {point[0] * r.inverse_scale, point[1] * r.inverse_scale, point[2] * r.inverse_scale};
  if (r.curve_on) {
    KtFloat q[3] = {p[0] * r.curve_frequency, p[1] * r.curve_frequency, p[2] * r.curve_frequency};
    KtFloat w[3] = {0, 0, 0};
    octaves(r.curve_detail, q, [&](const KtFloat *x, KtFloat size) {
      const KtFloat shifted[3] = {x[0], x[1] + 3.1415927f, x[2] + 6.2831855f};
      const KtFloat dx = (0.5f - KiNoise3(x)) * size, dy = (0.5f - KiNoise3(shifted)) * size;
      w[0] += dx, w[1] += dy, w[2] += (dx + dy) * 0.5f;
    });
    for (int k = 0; k < 3; ++k) p[k] += r.curve_amplitude * w[k];
  }
  // The lattice repeats every 256 cells: a point past float's fractions
  // (or past int) is taken back into the first period, exactly; one that
  // is no number has no grain.
  for (KtFloat &x : p) {
    if (!std::isfinite(x)) return 0;
    if (std::fabs(x) >= 8388608.0f) x = std::fmod(x, 256.0f);
  }
  // The three nearest feature points of the 4 x 4 x 4 cells about p: the
  // distances first (a loop without branches), then the three smallest in
  // the cells' order (a tie with the first or second goes before it).
  const int cx = static_cast<int>(std::floor(p[0])), cy = static_cast<int>(std::floor(p[1])),
            cz = static_cast<int>(std::floor(p[2]));
  CellGrid own;
  CellGrid &grid = t_grid ? *t_grid : own;
  if (&grid == &own || grid.record != &r || grid.cx != cx || grid.cy != cy || grid.cz != cz) {
    grid.record = &r, grid.cx = cx, grid.cy = cy, grid.cz = cz;
    int i = 0;
    for (int x = cx - 1; x <= cx + 2; ++x)
      for (int y = cy - 1; y <= cy + 2; ++y)
        for (int z = cz - 1; z <= cz + 2; ++z, ++i) {
          const int h = r.permutation[(r.permutation[(r.permutation[z & 255] + y) & 255] + x) & 255];
          grid.x[i] = x + r.jitter[h], grid.y[i] = y + r.jitter[h + 1], grid.z[i] = z + r.jitter[h + 2];
        }
  }
  double D[64];
  for (int i = 0; i < 64; ++i) {
    const double dx = grid.x[i] - p[0], dy = grid.y[i] - p[1], dz = grid.z[i] - p[2];
    D[i] = dx * dx + dy * dy + dz * dz;
  }
  double F0 = 1e20, F1 = 1e20, F2 = 1e20;  // kept in registers: F0 <= F1 <= F2
  int n0 = 0, n1 = 0, n2 = 0;
  for (int i = 0; i < 64; ++i) {
    const double d2 = D[i];
    if (!(d2 <= F2)) continue;  // the common case: past the third
    if (d2 <= F0) {
      F2 = F1, n2 = n1, F1 = F0, n1 = n0, F0 = d2, n0 = i;
    } else if (d2 <= F1) {
      F2 = F1, n2 = n1, F1 = d2, n1 = i;
    } else if (d2 < F2) {
      F2 = d2, n2 = i;
    }
  }
  const double F[3] = {F0, F1, F2};
  const KtFloat P[3][3] = {{grid.x[n0], grid.y[n0], grid.z[n0]},
                           {grid.x[n1], grid.y[n1], grid.z[n1]},
                           {grid.x[n2], grid.y[n2], grid.z[n2]}};
  // The distance to the cell border, measured across the surface.
  const KtShaderGlobals *g = KiShaderGetGlobals();
  const KtFloat *n = g ? g->N : nullptr;
  const double d1 = std::sqrt(F[0]);
  auto border = [&](int k) {
    double u[3] = {P[0][0] - P[k][0], P[0][1] - P[k][1], P[0][2] - P[k][2]};
    const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double un = n && len > 0 ? (u[0] * n[0] + u[1] * n[1] + u[2] * n[2]) / len : 0.0;
    const double s = std::sqrt(std::max(0.0, 1 - un * un));
    return s >= 1e-6 ? (std::sqrt(F[k]) - d1) / s : 1e20;
  };
  const auto Z = static_cast<KtFloat>(std::min(border(1), border(2)));
  KtFloat rough = 0, fold = 0;
  if (r.rough_on) {
    KtFloat q[3] = {p[0] * r.rough_frequency, p[1] * r.rough_frequency, p[2] * r.rough_frequency}, sum = 0;
    octaves(r.rough_detail, q, [&](const KtFloat *x, KtFloat size) { sum += std::fabs(0.5f - KiNoise3(x)) * size; });
    rough = sum * r.rough_amplitude;
  }
  if (r.fold_on) {
    KtFloat q[3] = {p[0] * r.fold_frequency, p[1] * r.fold_frequency, p[2] * r.fold_frequency}, sum = 0;
    octaves(r.fold_detail, q, [&](const KtFloat *x, KtFloat size) { sum += 0.5f - KiNoise3(x) * size; });
    fold = sum * r.fold_amplitude;
  }
  return (KiSmoothStep(r.smooth_min, r.smooth_max, Z) * r.cell_amplitude + rough + fold) * r.scale;
}

KV_SHADER_ENTRIES(leather_displacement, kLeather)
KtStatus kvs_leather_displacement() noexcept { return RegisterShader(KV_SHADER(leather_displacement)); }
KV_SHADER_ENTRIES(wrapped_leather_displacement, kWrappedLeather)
KtStatus kvs_wrapped_leather_displacemen() noexcept { return RegisterShader(KV_SHADER(wrapped_leather_displacement)); }
KV_SHADER_ENTRIES(local_leather_displacement, kLocalLeather)
KtStatus kvs_local_leather_displacement() noexcept { return RegisterShader(KV_SHADER(local_leather_displacement)); }
