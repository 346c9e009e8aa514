/*
** "chrome 2D" reflectance: polished chrome without reflection rays. The
** lit surface (ambient, diffuse, specular) plus the chrome factor times a
** fixed environment table read by the mirror direction's azimuth and polar
** angle. In orthographic views eye samples reflect the direction from the
** eye to the point, since the view direction alone is the same everywhere.
**
** The table is 200 x 200 colours blended bilinearly between a 20 x 20 grid
** of key colours drawn from a palette of ten, periodic both ways, made
** once for all loaded instances in the 256 x 256 form the GPU reads. It is
** drawn from a generator object seeded 0, and the engine's shared
** generator is left as those 400 draws leave it, so every build is the
** same whatever other threads draw. One lock guards the table and its
** count; only loads that got the table count, and each instance knows
** whether it holds it (its first descriptor points at it), so no unload
** frees a table another instance still reads.
**
** Registration: main thread, start-up. LOAD, UNLOAD, UNIFORMS and
** PRERENDER outside rendering; shading and scatter on any render thread
** (they read the table and the instance, and write the thread's globals).
*/
#include <cmath>
#include <cstring>
#include <mutex>

#include "ki/memory.h"
#include "ki/quartz_param_ids.h"
#include "ki/random.h"
#include "ki/control.h"
#include "ki/ray_core_ids.h"
#include "ki/shading.h"
#include "ki/shading_optics.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_texture.h"
#include "ki/view.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/slate_frame.h"
#include "shaders/slate/slate_maths.h"
#include "system/kit/cells.h"

namespace {

using namespace slate;

// ---- the shared table ----

constexpr int kKeys = 20, kSide = 200, kGpuSide = 256, kDraws = kKeys * kKeys;
constexpr KtFloat kPalette[10][3] = {{0.25f, 0.25f, 0.25f}, {0.9f, 0.9f, 0.9f}, {0.4f, 0.4f, 0.5f}, {0.9f, 0.9f, 1.0f},
                                     {0.5f, 0.6f, 0.6f},    {0.5f, 0.5f, 0.6f}, {1, 1, 1},          {1, 1, 1},
                                     {0.5f, 0.5f, 0.7f},    {0.15f, 0.15f, 0.26f}};

using Colour3 = KtFloat[3];

// Fills the block of n x n colours between corners A (top left), B (n rows
// below), C (n columns right) and D (below C), rows stride colours apart;
// the corners and the right and bottom edges belong to the next blocks.
void interpolate(KtFloat *A, KtFloat *B, KtFloat *C, KtFloat *D, int n, int stride) noexcept {
  if (n <= 1) return;
  const KtFloat f = 1.0f / KtFloat(n);
  const auto at = [](KtFloat *p, int k) { return p + 3 * k; };
  KtFloat kf = 0;
  for (int k = 1; k < n; ++k) {
    kf += f;
    for (int i = 0; i < 3; ++i) {
      at(A, k)[i] = A[i] + (C[i] - A[i]) * kf;
      at(B, k)[i] = B[i] + (D[i] - B[i]) * kf;
    }
  }
  KtFloat right[kSide][3];  // n < kSide
  kf = 0;
  for (int k = 1; k < n; ++k) {
    kf += f;
    for (int i = 0; i < 3; ++i) {
      at(A, k * stride)[i] = A[i] + (B[i] - A[i]) * kf;
      right[k][i] = C[i] + (D[i] - C[i]) * kf;
    }
  }
  for (int k = 1; k < n; ++k) {
    KtFloat *L = at(A, k * stride);
    KtFloat mf = 0;
    for (int m = 1; m < n; ++m) {
      mf += f;
      for (int i = 0; i < 3; ++i) at(L, m)[i] = L[i] + (right[k][i] - L[i]) * mf;
    }
  }
}

// The 200 x 200 table (row-major, 3 floats a colour), from the generator.
void build(KtFloat *data, KtRandomGenerator generator) noexcept {
  const auto cell = [data](int row, int column) { return data + 3 * (row * kSide + column); };
  for (int r = 0; r < kKeys; ++r)
    for (int c = 0; c < kKeys; ++c) {
      const KtFloat u = KiRandomGeneratorFloat(generator);
      const int k = static_cast<int>(u * 9.0f + 0.5f);
      std::memcpy(cell(10 * r, 10 * c), kPalette[k], sizeof kPalette[k]);
    }
  for (int r = 0; r < kKeys; ++r) {
    const int top = 10 * r, bottom = r + 1 < kKeys ? top + 10 : 0;  // the last band wraps to row 0
    for (int c = 0; c < kKeys; ++c) {
      const int left = 10 * c, right = c + 1 < kKeys ? left + 10 : 0;
      interpolate(cell(top, left), cell(bottom, left), cell(top, right), cell(bottom, right), 10, kSide);
    }
  }
}

std::mutex g_lock;
KtFloat *g_table = nullptr;  // 256 x 256 colours, the 200 x 200 in the top-left corner; while g_holders > 0
KtNat32 g_holders = 0;

// The table, built on the first hold; null when it cannot be made (not counted).
KtFloat *hold_table() noexcept {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_table) {
    KtRandomGenerator generator = KiRandomGeneratorCreate();
    auto *square = static_cast<KtFloat *>(KiAllocate(sizeof(KtFloat) * 3 * kSide * kSide));
    auto *gpu = static_cast<KtFloat *>(KiAllocate(sizeof(KtFloat) * 3 * kGpuSide * kGpuSide));
    if (!generator || !square || !gpu) {
      KiRandomGeneratorDestroy(generator);
      KiDeallocate(square);
      KiDeallocate(gpu);
      return nullptr;
    }
    KiRandomGeneratorInitialise(0, generator);
    build(square, generator);
    KiRandomGeneratorDestroy(generator);
    KvRandomInitialiseAndSkip(0, kDraws);  // the shared generator as the draws would have left it
    std::memset(gpu, 0, sizeof(KtFloat) * 3 * kGpuSide * kGpuSide);
    for (int row = 0; row < kSide; ++row)
      std::memcpy(gpu + 3 * row * kGpuSide, square + 3 * row * kSide, sizeof(KtFloat) * 3 * kSide);
    KiDeallocate(square);
    g_table = gpu;
  }
  ++g_holders;
  return g_table;
}

void release_table() noexcept {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_holders && --g_holders == 0) {
    KiDeallocate(g_table);
    g_table = nullptr;
  }
}

// ---- the shader ----

constexpr KtVersion kStd = KI_VERSION_KERO60;
constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, kStd),
    Standard(KI_PARAM_DIFFUSE_FACTOR_ID, kStd),
    Standard(KI_PARAM_SPECULAR_FACTOR_ID, kStd),
    Standard(KI_PARAM_CHROME_FACTOR_ID, kStd),
    Standard(KI_PARAM_ROUGHNESS_ID, kStd),
    ReflectanceKd(),
    ReflectanceKt(),
    // Older versions.
    FloatParam(kLocal, "roughness", 0.1, KI_VERSION_KERO56, 63, Limits(0, 1)),
    FloatParam(kLocal, "ambient factor", 1, KI_VERSION_KERO56, 64, Limits(0, 1)),
    FloatParam(kLocal, "diffuse factor", 0.5, KI_VERSION_KERO56, 65, Limits(0, 1)),
    FloatParam(kLocal, "specular factor", 0.5, KI_VERSION_KERO56, 66, Limits(0, 1)),
    FloatParam(kLocal, "chrome factor", 0.3, KI_VERSION_KERO56, 67, Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kAmbientHistory[] = {kArg(KI_PARAM_AMBIENT_FACTOR_ID), kArg("ambient factor")},
                  kDiffuseHistory[] = {kArg(KI_PARAM_DIFFUSE_FACTOR_ID), kArg("diffuse factor")},
                  kSpecularHistory[] = {kArg(KI_PARAM_SPECULAR_FACTOR_ID), kArg("specular factor")},
                  kChromeHistory[] = {kArg(KI_PARAM_CHROME_FACTOR_ID), kArg("chrome factor")},
                  kRoughnessHistory[] = {kArg(KI_PARAM_ROUGHNESS_ID), kArg("roughness")};
constexpr HistorySpec kHistories[] = {
    {kAmbientHistory}, {kDiffuseHistory}, {kSpecularHistory}, {kChromeHistory}, {kRoughnessHistory}};

constexpr KtNat32 kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;
enum class Uni { columns, rows, exponent, eye, orthographic, param1, cg_table, glsl_table, spec_exp, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_POINT),
    Internal(KI_TYPE_BOOLEAN),
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},
    {kCgTexture, KI_TYPE_POINTER, "LookUpTable", {}},
    {kGlslTexture, KI_TYPE_POINTER, "glsl_LookUpTable", {}},
    {kGpuUniform | KI_PARAM_TYPE_EXTENDED, KI_TYPE_FLOAT, "SpecExp", {}, 5},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

constexpr KtNat32 kUsesN = 0x2, kUsesUnitI = 0x10000, kUsesLighting = 0x20000 | 0x40000 | 0x80000;
constexpr KtNat32 kGlossy = 0x1;                                // flag word 8
constexpr KtNat32 kAskReflection = 0x1, kAskSpecular = 0x8;     // scatter requests
constexpr KtNat32 kSpecularBounce = 0x840000;
constexpr double kHalfPi = 1.5707963267948966, kThreeHalvesPi = 4.71238898038469;

// Whether the ray being shaded on this thread is a primary one (the ray
// tracer answers through its call-back).
bool eye_sample() noexcept {
  auto f = reinterpret_cast<KtInt32 (*)()>(KiCallBackGet(KI_CALL_BACK_RAY_CORE_EYE_SAMPLE));
  return f && f() != 0;
}

const KtFloat *table_of(const KtShaderData &d) noexcept {
  const auto *info = UniformPointer<const KtTextureInfo>(d, Uni::cg_table);
  return info ? static_cast<const KtFloat *>(info->data) : nullptr;
}

void set_field(KtTextureInfo *info, KtNat32 field, KtNat32 value) noexcept {
  const KtData cell = kv_cell_nat32(value);
  KiTextureInfoSet(info, field, &cell);
}

KtTextureInfo *table_descriptor(KtFloat *table, KtNat32 type) noexcept {
  KtTextureInfo *info = KiTextureInfoCreate();
  if (!info) return nullptr;
  const KtData data = kv_cell_pointer(KI_TYPE_POINTER, table);
  KiTextureInfoSet(info, KI_TEXTURE_INFO_DATA, &data);
  set_field(info, KI_TEXTURE_INFO_PIXEL_LAYOUT, 0);
  set_field(info, KI_TEXTURE_INFO_TEXTURE_TYPE, type);
  set_field(info, KI_TEXTURE_INFO_CHANNEL_TYPE, 1);
  set_field(info, KI_TEXTURE_INFO_WIDTH, kGpuSide);
  set_field(info, KI_TEXTURE_INFO_HEIGHT, kGpuSide);
  for (KtNat32 f : {KI_TEXTURE_INFO_MIN_FILTER, KI_TEXTURE_INFO_MAG_FILTER}) set_field(info, f, 0);
  for (KtNat32 f : {KI_TEXTURE_INFO_WRAP_S, KI_TEXTURE_INFO_WRAP_T}) set_field(info, f, 1);
  set_field(info, KI_TEXTURE_INFO_MIP_MAPPED, 0);
  set_field(info, KI_TEXTURE_INFO_FLAGS, info->flags | 0x1);
  return info;
}

void set_pointer(KtShaderData &d, Uni slot, void *p) noexcept {
  KtData &c = UniformCell(d, slot);
  c.type = KI_TYPE_POINTER;
  c.value.ptr = p;
}

KtStatus chrome_load(KtShaderData &d) noexcept {
  KtFloat *table = hold_table();
  KtTextureInfo *cg = table_descriptor(table, 4);
  if (table && !cg) release_table(), table = nullptr;  // the hold is marked by this descriptor alone
  if (cg && !table) KiTextureInfoDestroy(cg, 0), cg = nullptr;
  set_pointer(d, Uni::cg_table, cg);
  set_pointer(d, Uni::glsl_table, table ? table_descriptor(table, 1) : nullptr);
  d.flags[7] = kUsesN | kUsesCo | kUsesUnitI | kUsesLighting;
  return KI_STATUS_OK;
}

KtStatus chrome_unload(KtShaderData &d) noexcept {
  if (table_of(d)) release_table();
  for (Uni slot : {Uni::cg_table, Uni::glsl_table}) {
    KtData &c = UniformCell(d, slot);
    KiTextureInfoDestroy(static_cast<KtTextureInfo *>(c.value.ptr), 0);  // the table is the holders'
    c.value.ptr = nullptr;
  }
  return KI_STATUS_OK;
}

KtStatus chrome_uniforms(KtShaderData &d) noexcept {
  SetArgFloat(d, kArg(kReflectanceKd), ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)));
  const KtFloat roughness = ArgFloat(d, kArg(KI_PARAM_ROUGHNESS_ID));
  const KtFloat exponent = std::fabs(double(roughness)) < 0.0001 ? 10000.0f : 1 / roughness;
  SetUniformFloat(d, Uni::exponent, exponent);
  SetUniformFloat(d, Uni::spec_exp, exponent);
  SetUniformFloat(d, Uni::rows, 31.830988f);
  SetUniformFloat(d, Uni::columns, 63.661976f);
  SetHPoint(d, Uni::param1, ArgFloat(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), ArgFloat(d, kArg(KI_PARAM_CHROME_FACTOR_ID)),
            ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)), ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID)));
  d.flags[8] = ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID)) > 0 ? d.flags[8] | kGlossy : d.flags[8] & ~kGlossy;
  return KI_STATUS_OK;
}

KtStatus chrome_prerender(KtShaderData &d) noexcept {
  KtData &eye = UniformCell(d, Uni::eye);
  eye.type = KI_TYPE_POINT;
  KtData cell{};
  const KtStatus first = KiViewGetParameter(KiViewGet(), 4, &cell);
  const bool have_eye = first == KI_STATUS_OK && cell.value.ptr;
  for (int i = 0; i < 3; ++i) eye.value.f[i] = have_eye ? static_cast<const KtFloat *>(cell.value.ptr)[i] : 0.0f;
  KtData projection{};
  const KtStatus second = KiViewGetParameter(KiViewGet(), 11, &projection);
  const bool ortho = have_eye && second == KI_STATUS_OK && projection.value.ptr &&
                     *static_cast<const KtNat32 *>(projection.value.ptr) == 1;
  SetBool(d, Uni::orthographic, ortho);
  if (!have_eye) return 2 | second;
  return second != KI_STATUS_OK ? second : (ortho ? 1 : 0);
}

KtStatus shade_chrome(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat *table = table_of(d);
  if (!table) return KI_STATUS_OK;
  const KtFloat S[3] = {g.Co[0], g.Co[1], g.Co[2]};
  const KtFloat ka = ArgFloat(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), kd = ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
                ks = ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID)), kc = ArgFloat(d, kArg(KI_PARAM_CHROME_FACTOR_ID));
  KtFloat term[3];
  if (ka != 0 && KiAmbientTerm(term) == KI_STATUS_OK) {
    for (int i = 0; i < 3; ++i) g.Co[i] = ka * term[i];
  } else {
    g.Co[0] = g.Co[1] = g.Co[2] = 0;
  }
  if (kd != 0 && KiDiffuseTerm(term) == KI_STATUS_OK)
    for (int i = 0; i < 3; ++i) g.Co[i] += kd * term[i];
  for (int i = 0; i < 3; ++i) g.Co[i] *= S[i];
  if (ks != 0 && KiSpecularTerm(term, UniformFloat(d, Uni::exponent)) == KI_STATUS_OK)
    for (int i = 0; i < 3; ++i) g.Co[i] += ks * term[i];
  if (kc == 0) return KI_STATUS_OK;
  KtFloat I[3] = {g.unitI[0], g.unitI[1], g.unitI[2]};
  if (UniformBool(d, Uni::orthographic) && g.Pw &&
      (g.sample_type == 5 || (g.sample_type == 3 && eye_sample()))) {
    const KtFloat *eye = UniformTriple(d, Uni::eye);
    const KtFloat v[3] = {g.Pw[0] - eye[0], g.Pw[1] - eye[1], g.Pw[2] - eye[2]};
    const KtFloat length = static_cast<KtFloat>(std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]));
    if (double(length) >= 1e-6)
      for (int i = 0; i < 3; ++i) I[i] = v[i] / length;
  }
  KtFloat R[3];
  KiReflect(R, I, g.N);
  int column = 0;
  if (!(R[1] == 0)) {
    const KtFloat a = static_cast<KtFloat>(std::atan2(double(R[1]), double(R[0])));
    const double turn = R[1] > 0 ? kHalfPi : kThreeHalvesPi;
    column = TableIndex(std::trunc(double((a + turn) * UniformFloat(d, Uni::columns))), kSide);  // a NaN: 0
  }
  const KtFloat z = R[2] > 1 ? 1.0f : R[2] >= -1 ? R[2] : -1.0f;  // a NaN: -1
  const int row = TableIndex(std::trunc(double(std::acos(z) * UniformFloat(d, Uni::rows))), kSide);
  const KtFloat *colour = table + 3 * (row * kGpuSide + column);
  for (int i = 0; i < 3; ++i) g.Co[i] += kc * colour[i];
  return KI_STATUS_OK;
}

}  // namespace

static KtStatus chrome_scatter(void *globals, void *data, void *, KtNat32, KtFloat *incoming, KtFloat *outgoing,
                               KtNat32 *flags, KtFloat *) noexcept {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || !flags) return KI_STATUS_OK;
  if ((*flags & (kAskReflection | kAskSpecular)) != (kAskReflection | kAskSpecular)) {
    *flags = 0;
    return KI_STATUS_OK;
  }
  *flags = kSpecularBounce;
  return KiSpecularScatter(static_cast<KtShaderGlobals *>(globals)->N, UniformFloat(*d, Uni::exponent), incoming,
                           outgoing, nullptr);
}

static KtStatus chrome_scatter_integral(void *globals, void *data, KtNat32, KtFloat *direction,
                                        KtFloat *result) noexcept {
  auto *d = static_cast<KtShaderData *>(data);
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!d || !g || !result) return KI_STATUS_OK;
  return KvSpecularScatterIntegral(g->N, g->Ng, direction, UniformFloat(*d, Uni::exponent), result);
}

namespace {

constexpr const char *kGlobals[] = {"Co", "Pw", "Ng", "N", "unitI", "sample_type"};

constexpr ShaderSpec kChrome2D = SlateShader("chrome 2D", KI_SHADER_CLASS_REFLECTANCE, {3, 0, 4, 35, 0, 1, 0, 0, 0, 0},
                                             kParams, kHistories, kUniforms, kGlobals,
                                             {.shade = ShadeEntry<shade_chrome>,
                                              .uniforms = DataEntry<chrome_uniforms>,
                                              .prerender = DataEntry<chrome_prerender>,
                                              .scatter_integral = chrome_scatter_integral,
                                              .scatter = chrome_scatter,
                                              .load = DataEntry<chrome_load>,
                                              .unload = DataEntry<chrome_unload>},
                                             KV_GPU(chrome_2D_reflectance));

}  // namespace

KV_SHADER_ENTRIES(chrome_2D_reflectance, kChrome2D)
KtStatus kvs_chrome_2D_reflectance() noexcept { return RegisterShader(KV_SHADER(chrome_2D_reflectance)); }
