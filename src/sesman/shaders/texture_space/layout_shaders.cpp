/*
** The session manager's two layout texture spaces. "st layout" rotates,
** scales, offsets and reflects the incoming (s, t); "uv layout" builds
** (s, t) from the surface parameters (u, v) the same way. Both keep an
** affine map in their uniform slots, worked out once per uniforms run:
**
**   s' = U0 p + U2 q + U4,   t' = U1 p + U3 q + U5
**
** with U6, U7 the inverse scales, U8, U9 the signs of the derivative
** vectors and, for "st layout", U10 the inverse determinant of the linear
** part. "st layout" also publishes the inverse of its layout as a
** transform in "texture transformation 2d" (renderers map laid-out
** coordinates back through it) and owns that transform.
**
** The shading entries only combine the coefficients on the caller's
** globals, so several render threads may shade one instance at once; the
** uniforms, load and unload entries change the instance and run during its
** reset, load and unload only. All arithmetic is single precision, as the
** uniform slots are.
*/
#include <cmath>
#include <iterator>

#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "sesman/shaders/sesman_shaders.h"
#include "ki/shader_kit.h"

namespace {

constexpr KtVersion kV563 = 0x5060300u, kV773 = 0x7070300u;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kOffset = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_SCALE | KI_PARAM_TYPE_DIMENSION;  // 0x91
constexpr KtNat32 kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kStLayoutFeature = 250;
constexpr KtFloat kDegrees = 0.017453292519943295f;
constexpr KtFloat kSmallScale = 0.0001f, kSmallLength = 0.00001f;
constexpr KtNat32 kModes3[] = {0, 1, 2};

constexpr LimitSpec kAngle = Limits(-180, 180);
constexpr LimitSpec kOpen = Limits(-kUnbounded, kUnbounded, false, false);

// ---- shared arithmetic ----

// 1/a, with scales too small to invert held at +-10000 (0 counts as negative).
KtFloat inverse_scale(KtFloat a) noexcept {
  if (a > -kSmallScale && a < kSmallScale) return a > 0 ? 10000.0f : -10000.0f;
  return 1.0f / a;
}

KtFloat length(const KtFloat v[3]) noexcept { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The rotation of -degrees into U0-U3 and the translation of (x_s, x_t)
// into U4, U5, then the inverse scales applied per output row.
void rotate_scale(KtFloat *u, KtFloat degrees, KtFloat x_s, KtFloat x_t, KtFloat s_scale, KtFloat t_scale) noexcept {
  const KtFloat theta = -degrees * kDegrees;
  u[0] = std::cos(theta), u[1] = std::sin(theta), u[2] = -std::sin(theta), u[3] = std::cos(theta);
  u[4] = -x_s * u[0] - x_t * u[2];
  u[5] = -x_s * u[1] - x_t * u[3];
  u[6] = inverse_scale(s_scale), u[7] = inverse_scale(t_scale);
  u[0] *= u[6], u[2] *= u[6], u[4] *= u[6];
  u[1] *= u[7], u[3] *= u[7], u[5] *= u[7];
}

// Derivative vectors made unit length times their sign, when long enough;
// their lengths go to *ds and *dt.
void store_derivatives(KtFloat *dPds, KtFloat *dPdt, const KtFloat a[3], const KtFloat b[3], KtFloat sign_s,
                       KtFloat sign_t, KtFloat *ds, KtFloat *dt) noexcept {
  *ds = length(a), *dt = length(b);
  const KtFloat fs = std::fabs(*ds) >= kSmallLength ? sign_s / *ds : 1.0f;
  const KtFloat ft = *dt >= kSmallLength ? sign_t / *dt : 1.0f;
  for (int i = 0; i < 3; ++i) {
    if (dPds) dPds[i] = a[i] * fs;
    if (dPdt) dPdt[i] = b[i] * ft;
  }
}

KtFloat *uniform_floats(KtShaderData &d, KtNat32 n, KtFloat *out) noexcept {
  for (KtNat32 i = 0; i < n; ++i) out[i] = i < d.uniform_count ? d.uniforms[i].value.f32 : 0.0f;
  return out;
}

void store_uniforms(KtShaderData &d, const KtFloat *u, KtNat32 n) noexcept {
  for (KtNat32 i = 0; i < n && i < d.uniform_count; ++i) {
    d.uniforms[i].type = KI_TYPE_FLOAT;
    d.uniforms[i].value.f32 = u[i];
  }
}

const KtFloat kZero[3] = {0, 0, 0};
const KtFloat *or_zero(const KtFloat *v) noexcept { return v ? v : kZero; }

// ---- "st layout" ----

constexpr KtNat32 kStUniforms = 11;

constexpr ParamSpec kStParams[] = {
    Local(kLocal, "rotation", Float(0), kV563, 58).with_range(kAngle),
    Local(kLocal, "s scale", Float(1), kV563, 59).with_range(kOpen),
    Local(kLocal, "t scale", Float(1), kV563, 60).with_range(kOpen),
    Local(kOffset, "s offset", Float(0), kV563, 61).with_range(kOpen),
    Local(kOffset, "t offset", Float(0), kV563, 62).with_range(kOpen),
    Local(kLocal, "s origin", Float(0), kV563, 63).with_range(kOpen),
    Local(kLocal, "t origin", Float(0), kV563, 64).with_range(kOpen),
    Local(kLocal, "s reflect", Bool(false), kV563, 65),
    Local(kLocal, "t reflect", Bool(false), kV563, 66),
    Local(kLocal, "offset centre", Bool(false), kV563, 67),
    Local(kLocal, "decal mode", Enum(0), kV563, 68).with_enum({kModes3, {}}),
    Local(kLocal, "units scale mode", Enum(2), kV773, 69).with_enum({kModes3, {}}),
    Local(kPredefined, "texture transformation 2d", Null(KI_TYPE_GENERIC_PTR), kV563, 12),
    Local(kLocal, "units scale mode", Enum(0), kV563, 70).with_enum({kModes3, {}}),
};
constexpr ParamIndices kSt{kStParams};
constexpr KtNat32 kStUnitsHistory[] = {kSt("units scale mode"), kSt("units scale mode", 1)};
constexpr HistorySpec kStHistories[] = {{kStUnitsHistory}};
constexpr UniformSpec kStUniformSlots[kStUniforms] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT)};
constexpr const char *kStGlobals[] = {"s", "t", "dPds", "dPdt", "ds", "dt"};

KtTransform st_transform(const KtShaderData &d) noexcept {
  return ArgPointer<_KtTransform>(d, kSt("texture transformation 2d"));
}

void st_drop_transform(KtShaderData &d) noexcept {
  if (KtTransform t = st_transform(d)) KiTransformDestroy(t);
  ArgCell(d, kSt("texture transformation 2d")).value.ptr = nullptr;
}

KtStatus st_uniforms(KtShaderData &d) noexcept {
  d.flags[5] = 5;
  KtFloat o_s = 0, o_t = -1;  // the origin shift of decal modes other than 1 and 2
  switch (ArgNat(d, kSt("decal mode"))) {
    case 1: o_s = 0, o_t = 0; break;
    case 2:
      o_s = ArgFloat(d, kSt("s origin")), o_t = ArgFloat(d, kSt("t origin"));
      break;
    default: break;
  }
  const bool centre = ArgBool(d, kSt("offset centre"));
  KtFloat x_s = o_s + ArgFloat(d, kSt("s offset")), x_t = o_t + ArgFloat(d, kSt("t offset"));
  if (centre) x_s += 0.5f, x_t += 0.5f;
  KtFloat u[kStUniforms];
  rotate_scale(u, ArgFloat(d, kSt("rotation")), x_s, x_t, ArgFloat(d, kSt("s scale")), ArgFloat(d, kSt("t scale")));
  if (centre) u[4] += 0.5f, u[5] += 0.5f;
  const bool s_reflect = ArgBool(d, kSt("s reflect")), t_reflect = ArgBool(d, kSt("t reflect"));
  u[8] = s_reflect ? -1.0f : 1.0f;
  u[9] = t_reflect ? -1.0f : 1.0f;
  const KtFloat det = u[0] * u[3] - u[1] * u[2];
  u[10] = std::fabs(det) < 1e-30f ? 1.0f : 1.0f / det;
  store_uniforms(d, u, kStUniforms);

  // The layout as a row-vector matrix, reflections folded in, then inverted.
  st_drop_transform(d);
  const double a = s_reflect ? -u[0] : u[0], c = s_reflect ? -u[2] : u[2], e = s_reflect ? 1.0 - u[4] : u[4];
  const double b = t_reflect ? -u[1] : u[1], dd = t_reflect ? -u[3] : u[3], f = t_reflect ? 1.0 - u[5] : u[5];
  const KtMatrix m = {a, b, 0, 0, c, dd, 0, 0, 0, 0, 1, 0, e, f, 0, 1};
  KtTransform t = KiTransformDefine(m);
  ArgCell(d, kSt("texture transformation 2d")).value.ptr = t;
  return KiTransformInvert(t);
}

KtStatus st_load(KtShaderData &d) noexcept {
  ArgCell(d, kSt("texture transformation 2d")).value.ptr = nullptr;  // a copy's pointer is its original's
  return KI_STATUS_OK;
}

KtStatus st_unload(KtShaderData &d) noexcept {
  st_drop_transform(d);
  return KI_STATUS_OK;
}

KtStatus st_shade(ShadeContext &c) noexcept {
  if (!c.globals) return KI_STATUS_OK;
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtFloat u[kStUniforms];
  uniform_floats(c.data, kStUniforms, u);
  KtFloat s = u[0] * g.s + u[2] * g.t + u[4], t = u[1] * g.s + u[3] * g.t + u[5];
  if (ArgBool(c.data, kSt("s reflect"))) s = 1.0f - s;
  if (ArgBool(c.data, kSt("t reflect"))) t = 1.0f - t;
  g.s = s, g.t = t;
  const KtFloat *dPds = or_zero(g.dPds), *dPdt = or_zero(g.dPdt), D = u[10];
  KtFloat a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = D * (u[3] * g.ds * dPds[i] - u[1] * g.dt * dPdt[i]);
    b[i] = D * (-u[2] * g.ds * dPds[i] + u[0] * g.dt * dPdt[i]);
  }
  store_derivatives(g.dPds, g.dPdt, a, b, u[8], u[9], &g.ds, &g.dt);
  return KI_STATUS_OK;
}

// ---- "uv layout" ----

constexpr KtNat32 kUvUniforms = 10;

constexpr ParamSpec kUvParams[] = {
    Local(kLocal, "angle", Float(0), kV563, 58).with_range(kAngle),
    Local(kLocal, "u scale", Float(1), kV563, 59).with_range(kOpen),
    Local(kLocal, "v scale", Float(1), kV563, 60).with_range(kOpen),
    Local(kLocal, "u offset", Float(0), kV563, 61).with_range(kOpen),
    Local(kLocal, "v offset", Float(0), kV563, 62).with_range(kOpen),
    Local(kLocal, "u reflect", Bool(false), kV563, 63),
    Local(kLocal, "v reflect", Bool(false), kV563, 64),
    Local(kLocal, "offset centre", Bool(false), kV563, 65),
};
constexpr ParamIndices kUv{kUvParams};
constexpr UniformSpec kUvUniformSlots[kUvUniforms] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT)};
constexpr const char *kUvGlobals[] = {"s", "t", "dPds", "dPdt", "u", "v", "dPdu", "dPdv", "du", "dv", "ds", "dt"};

KtStatus uv_uniforms(KtShaderData &d) noexcept {
  KtFloat u[kUvUniforms];
  rotate_scale(u, ArgFloat(d, kUv("angle")), ArgFloat(d, kUv("u offset")), ArgFloat(d, kUv("v offset")),
               ArgFloat(d, kUv("u scale")), ArgFloat(d, kUv("v scale")));
  if (ArgBool(d, kUv("offset centre"))) u[4] += 0.5f, u[5] += 0.5f;
  u[8] = ArgBool(d, kUv("u reflect")) ? -1.0f : 1.0f;
  u[9] = ArgBool(d, kUv("v reflect")) ? 1.0f : -1.0f;
  store_uniforms(d, u, kUvUniforms);
  return KI_STATUS_OK;
}

// (s, t) from (u, v); by default v is turned upside down, which "v reflect" cancels.
void uv_place(KtShaderGlobals &g, const KtShaderData &d, const KtFloat *u) noexcept {
  KtFloat s = u[0] * g.u + u[2] * g.v + u[4], t = u[1] * g.u + u[3] * g.v + u[5];
  if (ArgBool(d, kUv("u reflect"))) s = 1.0f - s;
  if (!ArgBool(d, kUv("v reflect"))) t = 1.0f - t;
  g.s = s, g.t = t;
}

KtStatus uv_preview(ShadeContext &c) noexcept {
  if (!c.globals) return KI_STATUS_OK;
  KtFloat u[kUvUniforms];
  uv_place(*static_cast<KtShaderGlobals *>(c.globals), c.data, uniform_floats(c.data, kUvUniforms, u));
  return KI_STATUS_OK;
}

KtStatus uv_full(ShadeContext &c) noexcept {
  if (!c.globals) return KI_STATUS_OK;
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtFloat u[kUvUniforms];
  uv_place(g, c.data, uniform_floats(c.data, kUvUniforms, u));
  const KtFloat *dPdu = or_zero(g.dPdu), *dPdv = or_zero(g.dPdv);
  KtFloat a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = g.du * u[0] * dPdu[i] + g.dv * u[2] * dPdv[i];
    b[i] = g.du * u[1] * dPdu[i] + g.dv * u[3] * dPdv[i];
  }
  store_derivatives(g.dPds, g.dPdt, a, b, u[8], u[9], &g.ds, &g.dt);
  return KI_STATUS_OK;
}

constexpr KtNat32 kStFeatures[] = {ShaderClassOrdinal(KI_SHADER_CLASS_TEXTURE_SPACE), kStLayoutFeature};

constexpr ShaderSpec kStLayout = {
    .user_name = "st layout",
    .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
    .version = kV563,
    .params = kStParams,
    .histories = kStHistories,
    .uniforms = kStUniformSlots,
    .globals = kStGlobals,
    .default_flags = {1, 0, 3, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<st_shade>,
                .uniforms = DataEntry<st_uniforms>,
                .load = DataEntry<st_load>,
                .unload = DataEntry<st_unload>},
    .features = kStFeatures,
};

constexpr ShaderSpec kUvLayout = {
    .user_name = "uv layout",
    .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
    .version = kV563,
    .params = kUvParams,
    .uniforms = kUvUniformSlots,
    .globals = kUvGlobals,
    .default_flags = {3, 0, 4, 35, 0, 1, 0, 0, 0, 0},
    .entries = {.preview = ShadeEntry<uv_preview>,
                .full = ShadeEntry<uv_full>,
                .uniforms = DataEntry<uv_uniforms>},
};

}  // namespace

KV_SHADER_ENTRIES(st_layout_texture_space, kStLayout)
KtStatus kvs_st_layout_texture_space() noexcept { return RegisterShader(KV_SHADER(st_layout_texture_space)); }
KV_SHADER_ENTRIES(uv_layout_texture_space, kUvLayout)
KtStatus kvs_uv_layout_texture_space() noexcept { return RegisterShader(KV_SHADER(uv_layout_texture_space)); }
