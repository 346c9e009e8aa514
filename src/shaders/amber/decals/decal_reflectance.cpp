/*
** "decal" reflectance: a whole material laid over another. Each of the two
** materials is up to four shader arguments (displacement, transparency,
** colour, reflectance); the "selector", a transparency, gives the decal's
** coverage, and the "decal texture space" places it. This shader runs the
** parts in a fixed order, moves the texture coordinates between the decal's
** space and the surface's, and blends normals, transparencies and lit
** colours by the coverage, leaving "glob_kt" at the matching transmission.
**
** Decal reflectances nest (a decal's part may be a decal). The state the
** evaluations at one shading point share (entry normal and point, nesting
** depth, accumulated To and alpha, the pixel-query control as entered, the
** outermost entry's coordinates) lives in the thread's library context
** record; the pointer to those coordinates points into the outermost
** evaluation's frame and is cleared when it returns.
**
** Registration: main thread, start-up. Uniforms outside rendering;
** shading on any render thread, each with its own context record and
** globals. Missing parts are skipped and the parts' statuses are not
** passed on: the shading always completes.
*/
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_events.h"
#include "ki/status.h"
#include "shaders/amber/decals/decal_private.h"
#include "shaders/amber/module/amber_private.h"

namespace {

constexpr KtNat32 kColourClass[] = {0}, kReflectanceClass[] = {1}, kTransparencyClass[] = {2},
                  kDisplacementClass[] = {3}, kTextureSpaceClass[] = {4};
constexpr KtNat32 kModes[] = {1, 2};

constexpr ParamSpec kParams[] = {
    ShaderParam("selector", KI_VERSION_KERO60, 58, kTransparencyClass),
    ShaderParam("decal texture space", KI_VERSION_KERO60, 59, kTextureSpaceClass),
    ShaderParam("base displacement", KI_VERSION_KERO60, 60, kDisplacementClass),
    ShaderParam("decal displacement", KI_VERSION_KERO60, 61, kDisplacementClass),
    ShaderParam("base transparency", KI_VERSION_KERO60, 62, kTransparencyClass),
    ShaderParam("decal transparency", KI_VERSION_KERO60, 63, kTransparencyClass),
    ShaderParam("base colour", KI_VERSION_KERO60, 64, kColourClass),
    ShaderParam("decal colour", KI_VERSION_KERO60, 65, kColourClass),
    ShaderParam("base reflectance", KI_VERSION_KERO60, 66, kReflectanceClass),
    ShaderParam("decal reflectance", KI_VERSION_KERO60, 67, kReflectanceClass),
    Local(KI_PARAM_TYPE_LOCAL, "keep base texture space", Bool(true), KI_VERSION_KERO56, 68),
    EnumParam("transparency mode", 2, kModes, KI_VERSION_KERO60, 69),
    ReflectanceKd(),
    ReflectanceKt(),
    // Older versions, reached through the histories.
    ShaderParam("selector", KI_VERSION_KERO56, 70),
    ShaderParam("decal texture space", KI_VERSION_KERO56, 71),
    ShaderParam("base displacement", KI_VERSION_KERO56, 72),
    ShaderParam("decal displacement", KI_VERSION_KERO56, 73),
    ShaderParam("base transparency", KI_VERSION_KERO56, 74),
    ShaderParam("decal transparency", KI_VERSION_KERO56, 75),
    ShaderParam("base colour", KI_VERSION_KERO56, 76),
    ShaderParam("decal colour", KI_VERSION_KERO56, 77),
    ShaderParam("base reflectance", KI_VERSION_KERO56, 78),
    ShaderParam("decal reflectance", KI_VERSION_KERO56, 79),
    EnumParam("transparency mode", 2, kModes, KI_VERSION_KERO56, 80),
};
constexpr ParamIndices kArg{kParams};

// The ten parts, in the order the uniforms entry resets them.
enum PartIndex { kSelector, kSpace, kBaseDisp, kDecalDisp, kBaseCut, kDecalCut, kBaseColour, kDecalColour, kBaseRefl, kDecalRefl, kParts };
static_assert(kArg("decal reflectance") == kDecalRefl && kArg("selector") == kSelector);

enum class Slot { decal_in_shadow, base_in_shadow, decal_kt, base_kt, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_FLOAT),
                                     Internal(KI_TYPE_FLOAT)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr KtNat32 kShadowBit = 0x10u;  // flag word 4 of a reflectance that runs inside shadow evaluations

KtShader part(const KtShaderData &d, int i) noexcept { return static_cast<KtShader>(d.args[i].value.ptr); }

KtNat32 flag_word(KtShader s, KtNat32 index) noexcept {
  KtNat32 w = 0;
  return s && KiShaderGetFlags(s, index, &w) == KI_STATUS_OK ? w : 0;
}

// The part's predefined float argument, when it has one.
bool predefined(KtShader s, const char *name, KtFloat *out) noexcept {
  if (!s) return false;
  KtData cell{};
  KtBoolean found = 0;
  if (KiShaderGetPredefinedArg(s, name, &cell, &found) != KI_STATUS_OK || !found) return false;
  *out = cell.value.f32;
  return true;
}

KtStatus decal_uniforms(KtShaderData &d) noexcept {
  for (int i = 0; i < kParts; ++i)
    if (KtShader s = part(d, i)) KiShaderReset(s);
  const KtShader base_refl = part(d, kBaseRefl), decal_refl = part(d, kDecalRefl);
  KtFloat kd = 1;
  predefined(base_refl, kReflectanceKd, &kd);
  ArgCell(d, kArg(kReflectanceKd)).value.f32 = kd;
  KtNat32 f = 0;
  for (int i : {kBaseCut, kDecalCut, kBaseRefl, kDecalRefl})
    if (flag_word(part(d, i), 1) != 0) f = 3;
  UniformCell(d, Slot::base_in_shadow).value.boolean = (flag_word(base_refl, 4) & kShadowBit) ? 1 : 0;
  UniformCell(d, Slot::decal_in_shadow).value.boolean = (flag_word(decal_refl, 4) & kShadowBit) ? 1 : 0;
  for (auto [s, slot] : {std::pair{decal_refl, Slot::decal_kt}, {base_refl, Slot::base_kt}}) {
    KtFloat kt = 0;
    if (predefined(s, kReflectanceKt, &kt)) f |= 4;
    UniformCell(d, slot).value.f32 = kt;
  }
  d.flags[1] = f;
  if (KtAmberShadersContext *c = kv_ab_vars()) c->reflectance_depth = 0;
  return KI_STATUS_OK;
}

void copy3(KtFloat *to, const KtFloat *from) noexcept { std::memcpy(to, from, 3 * sizeof(KtFloat)); }

void normalise(KtFloat *n) noexcept {
  const KtFloat len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len > 0)
    for (int i = 0; i < 3; ++i) n[i] /= len;
}

// A displacement runs against the normal the outermost decal was entered
// with; its change is added to the normal as it stands, weighted.
void displace(KtShader s, KtFloat *N, const KtFloat *entry_normal, KtFloat weight) noexcept {
  KtFloat before[3];
  copy3(before, N);
  copy3(N, entry_normal);
  KiShaderExecute(s);
  for (int i = 0; i < 3; ++i) N[i] = before[i] + (N[i] - entry_normal[i]) * weight;
  normalise(N);
}

void set_glob_kt(KtShaderGlobals &g, KtFloat kt) noexcept { g.glob_kt = std::bit_cast<KtNat32>(kt); }

KtStatus decal_shade(ShadeContext &sc) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(sc.globals);
  const KtShaderData &d = sc.data;
  KtAmberShadersContext *c = kv_ab_vars();
  if (!c || !g.N || !g.P) return KI_STATUS_OK;
  const KtFloat decal_kt = UniformFloat(d, Slot::decal_kt), base_kt = UniformFloat(d, Slot::base_kt);
  bool decal_switch = true, base_switch = true;
  if (g.inside_shadow) decal_switch = UniformBool(d, Slot::decal_in_shadow), base_switch = UniformBool(d, Slot::base_in_shadow);

  KvAbTexCoords entry;
  kv_ab_save_coords(g, entry);

  // The shared state: set by the outermost evaluation at a point, kept by
  // one nested at the same point, set aside by one at a new point (a ray
  // leaving a decal's surface) and put back when it returns.
  const bool nested = c->reflectance_depth != 0;
  struct {
    KtFloat normal[3], position[3];
    KtNat32 depth;
    void *state;
  } aside{};
  KtFloat outer_To[3];
  const KtFloat outer_alpha = c->decal_alpha;
  copy3(outer_To, c->decal_opacity);
  const bool new_point = nested && (c->decal_position[0] != g.P[0] || c->decal_position[1] != g.P[1] ||
                                    c->decal_position[2] != g.P[2]);
  if (!nested) {
    copy3(c->decal_normal, g.N);
    copy3(c->decal_position, g.P);
    c->pixel_context = kv_ab_pixel_queries();
    copy3(c->decal_opacity, g.To);
    c->decal_alpha = g.alpha;
    c->reflectance_state = &entry;
  } else if (new_point) {
    copy3(aside.normal, c->decal_normal);
    copy3(aside.position, c->decal_position);
    aside.depth = c->reflectance_depth;
    aside.state = c->reflectance_state;
    copy3(c->decal_normal, g.N);
    copy3(c->decal_position, g.P);
    c->reflectance_state = &entry;
    c->reflectance_depth = 0;
  }
  const KtBoolean f0 = c->pixel_context ? 1 : 0;
  KtBoolean f_used = f0;
  const bool restore_base = ArgBool(d, kArg("keep base texture space")) && c->reflectance_depth != 0;
  const KtNat32 depth = ++c->reflectance_depth;
  if (restore_base) kv_ab_put_coords(g, *static_cast<const KvAbTexCoords *>(c->reflectance_state));
  KvAbTexCoords base;
  kv_ab_save_coords(g, base);
  const KtNat32 mode = ArgNat(d, kArg("transparency mode"));
  bool space_ran = false;

  if (KtShader s = part(d, kBaseDisp)) displace(s, g.N, c->decal_normal, 1);
  if (KtShader s = part(d, kBaseCut)) {
    KiShaderExecute(s);
    if (depth != 1 && mode == 2) {
      for (int i = 0; i < 3; ++i) g.To[i] *= c->decal_opacity[i];
      g.alpha = 1 - (1 - c->decal_alpha) * (1 - g.alpha);
    }
  }
  copy3(c->decal_opacity, g.To);
  c->decal_alpha = g.alpha;

  const KtShader selector = part(d, kSelector), decal_colour = part(d, kDecalColour), base_colour = part(d, kBaseColour);
  const KtShader decal_refl = part(d, kDecalRefl), base_refl = part(d, kBaseRefl);
  if (!selector) {
    kv_ab_put_coords(g, entry);
    KiShaderExecute(decal_colour);
    if (decal_switch) KiShaderExecute(decal_refl);
    set_glob_kt(g, base_kt);
    if (restore_base) kv_ab_put_coords(g, entry);
  } else {
    // Where the decal lies, in its own coordinates.
    const KtShader space = part(d, kSpace);
    KvAbTexCoords decal;
    if (space) {
      kv_ab_set_pixel_queries(0);
      c->pixel_context = 0;
      f_used = 0;
      KtFloat before[3];
      copy3(before, g.N);
      copy3(g.N, c->decal_normal);
      KiShaderExecute(space);
      copy3(g.N, before);
      kv_ab_save_coords(g, decal);
    } else {
      decal = entry;
      if (restore_base) kv_ab_put_coords(g, entry);
    }
    const bool moved = restore_base || space;  // the base's coordinates differ from the decal's
    space_ran = space != nullptr;

    KtFloat kept_To[3];
    copy3(kept_To, g.To);
    const KtFloat kept_alpha = g.alpha;
    KiShaderExecute(selector);
    const KtFloat cover = g.alpha;
    copy3(g.To, kept_To);
    g.alpha = kept_alpha;

    if (cover <= 0) {
      kv_ab_put_coords(g, base);
      if (f_used != f0) kv_ab_set_pixel_queries(f0), f_used = f0;  // the base reads the pixel as its own
      KiShaderExecute(base_colour);
      if (base_switch) KiShaderExecute(base_refl);
      set_glob_kt(g, base_kt);
      if (restore_base) kv_ab_put_coords(g, entry);
    } else {
      KtFloat weight;  // c', the decal's share
      for (KtFloat &t : g.To) t = 0;
      g.alpha = 1;
      if (const KtShader cut = part(d, kDecalCut)) {
        KiShaderExecute(cut);
        const KtFloat m = std::max(0.0f, 1 - cover);
        if (mode == 1) {  // squares the coverage: alpha already holds it when c' is taken
          for (int i = 0; i < 3; ++i) g.To[i] = m * c->decal_opacity[i] + cover * g.To[i];
          g.alpha = m * c->decal_alpha + cover * g.alpha;
          weight = g.alpha * cover;
        } else {
          for (int i = 0; i < 3; ++i) g.To[i] = m == 0 ? g.To[i] * c->decal_opacity[i] : (cover * g.To[i] + m) * c->decal_opacity[i];
          weight = cover * g.alpha;
          g.alpha = c->decal_alpha + (1 - c->decal_alpha) * weight;
        }
      } else {
        weight = cover;
      }
      copy3(c->decal_opacity, g.To);
      c->decal_alpha = g.alpha;
      const bool runs = weight != 0;

      if (runs)
        if (KtShader s = part(d, kDecalDisp)) displace(s, g.N, c->decal_normal, weight);
      KtFloat dc[3] = {0, 0, 0};
      const bool coloured = runs && decal_colour;
      if (coloured) {
        KiShaderExecute(decal_colour);
        copy3(dc, g.Co);
      }
      if (weight < 1 || !decal_colour) {
        if (moved) kv_ab_put_coords(g, base);
        if (f_used != f0) kv_ab_set_pixel_queries(f0);
        KiShaderExecute(base_colour);
        if (coloured)
          for (int i = 0; i < 3; ++i) g.Co[i] += (dc[i] - g.Co[i]) * weight;
        f_used = f0;
        if (moved) kv_ab_put_coords(g, decal);
      }

      if (!decal_refl) {
        if (base_switch) {
          if (moved) kv_ab_put_coords(g, base);
          KiShaderExecute(base_refl);
        }
        set_glob_kt(g, base_kt);
      } else if (weight != 1) {
        KtFloat c0[3], dr[3];
        copy3(c0, g.Co);
        copy3(dr, c0);
        if (decal_switch && runs) {  // at a share of 0 its light would be weighted out
          KiShaderExecute(decal_refl);
          copy3(dr, g.Co);
        }
        if (f_used != f0) kv_ab_set_pixel_queries(f0);
        copy3(g.Co, c0);
        if (base_switch) {
          if (moved) kv_ab_put_coords(g, base);
          KiShaderExecute(base_refl);
        }
        for (int i = 0; i < 3; ++i) g.Co[i] += (dr[i] - g.Co[i]) * weight;
        set_glob_kt(g, weight * decal_kt + (1 - weight) * base_kt);
        f_used = f0;
      } else {
        if (decal_switch) KiShaderExecute(decal_refl);
        set_glob_kt(g, decal_kt);
      }
      kv_ab_put_coords(g, entry);
    }
  }

  // Leave the shared state as this evaluation found it.
  --c->reflectance_depth;
  if (nested) {
    copy3(c->decal_opacity, outer_To);
    c->decal_alpha = outer_alpha;
  }
  if (new_point) {
    copy3(c->decal_normal, aside.normal);
    copy3(c->decal_position, aside.position);
    c->reflectance_depth = aside.depth;
    c->reflectance_state = aside.state;
  } else if (!nested) {
    c->reflectance_state = nullptr;  // it pointed at this frame's entry coordinates
  }
  // The control and its word as entered, also where a base part already
  // put the control back: a later decal at this point reads the word.
  if (f_used != f0 || space_ran) {
    kv_ab_set_pixel_queries(f0);
    c->pixel_context = f0;
  }
  return KI_STATUS_OK;
}

constexpr HistorySpec History(const KtNat32 (&v)[2]) { return {v}; }
constexpr KtNat32 kH0[] = {0, 14}, kH1[] = {1, 15}, kH2[] = {2, 16}, kH3[] = {3, 17}, kH4[] = {4, 18}, kH5[] = {5, 19},
                  kH6[] = {6, 20}, kH7[] = {7, 21}, kH8[] = {8, 22}, kH9[] = {9, 23}, kH11[] = {11, 24};
constexpr HistorySpec kHistories[] = {History(kH0), History(kH1), History(kH2), History(kH3),
                                      History(kH4), History(kH5), History(kH6), History(kH7),
                                      History(kH8), History(kH9), History(kH11)};
constexpr const char *kGlobals[] = {"Co", "To", "P", "N", "s", "t", "dPds", "dPdt",
                                    "alpha", "ds", "dt", "inside_shadow", "glob_kt"};

const ShaderSpec kDecalReflectance = ShaderRow(
    "decal", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56, {3, 3, 4, 35, 16, 0, 0, 0, 0, 0}, kParams, kHistories,
    kUniforms, kGlobals, {.shade = ShadeEntry<decal_shade>, .uniforms = DataEntry<decal_uniforms>});

}  // namespace

KV_SHADER_ENTRIES(decal_reflectance, kDecalReflectance)
KtStatus kvs_decal_reflectance() noexcept { return RegisterShader(KV_SHADER(decal_reflectance)); }
