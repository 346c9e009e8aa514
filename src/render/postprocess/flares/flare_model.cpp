/*
** The lens-flare model of one "lens flares" instance: the update its
** uniforms run (a chosen preset is loaded, arguments that leave their
** preset turn the lens custom), the range checks with their diagnostics,
** and the conversion into the render model (two iris shapes, the glow's
** profile table, halo, rays and ghosts), plus the flare globals.
**
** States live in module 68's handle table: the instance's "shader private
** data" argument holds a handle, never an address. Updates run on the
** thread that runs the instance's uniforms, before any flare worker
** starts; the workers only read the state.
*/
#include <cmath>
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/shading_utilities.h"
#include "render/postprocess/flares/flare_private.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = 0.017453292519943295;

// Gathers the outcome of several range checks. A failed check reports its diagnostic, ORs into
// status and lets the caller go on, so one pass names each bad argument of a group before the
// caller tests status.
struct Checks {
  KtStatus status = KI_STATUS_OK;
  // A real value in [lo, hi] (a NaN is outside), else diagnostic 846.
  bool real(const char *name, double v, double lo, double hi) noexcept {
    if (v >= lo && v <= hi) return true;
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_FLARE_RANGE, KI_MODULE_POSTPROCESS);
    KiDiagnosticString("Lens flares");
    KiDiagnosticString(name);
    KiDiagnosticDouble(v);
    KiDiagnosticDouble(lo);
    KiDiagnosticDouble(hi);
    KiDiagnosticEnd();
    status |= KI_STATUS_BAD_ARGUMENT;
    return false;
  }
  // An unsigned value in [lo, hi], else diagnostic 845.
  bool whole(const char *name, KtNat32 v, KtNat32 lo, KtNat32 hi) noexcept {
    if (v >= lo && v <= hi) return true;
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_FLARE_RANGE_INT, KI_MODULE_POSTPROCESS);
    KiDiagnosticString("Lens flares");
    KiDiagnosticString(name);
    KiDiagnosticNat32(v);
    KiDiagnosticNat32(lo);
    KiDiagnosticNat32(hi);
    KiDiagnosticEnd();
    status |= KI_STATUS_BAD_ARGUMENT;
    return false;
  }
};

// Words 4 to 35 of the record: floats compared with a tolerance, codes and counts exactly.
bool preset_words_equal(const KtFlareParams &s, const KtFlareParams &p) noexcept {
  // The record is read as 40 raw words, so the word numbers below depend on the field order of
  // KtFlareParams. Moving or inserting a field means renumbering the loop bounds and the code
  // list.
  KtNat32 a[40], b[40];
  std::memcpy(a, &s, sizeof a);
  std::memcpy(b, &p, sizeof b);
  for (KtNat32 w = 4; w <= 35; ++w) {
    // These words hold integers. Read as floats, small integers would be tiny denormals, and the
    // tolerance below would take 5 and 6 for the same value.
    const bool code = w == 6 || w == 12 || w == 14 || w == 21 || w == 22 || w == 23 || w == 31 || w == 32;
    if (code) {
      if (a[w] != b[w]) return false;
      continue;
    }
    float x, y;
    std::memcpy(&x, &a[w], sizeof x);
    std::memcpy(&y, &b[w], sizeof y);
    // The tolerance grows with the values: for 10 the limit is about 0.0021, so 10.001 still
    // matches and 10.003 does not. The negated test makes a NaN count as different.
    if (!(std::fabs(x - y) < 0.0001 * (std::fabs(x) + 1.0 + std::fabs(y)))) return false;
  }
  return true;
}

// Words 1, 2, 3 and 36 to 39, which presets never change.
struct Independent {
  KtFloat fov, size_range, intensity, min_intensity, max_intensity;
  KtNat32 check_depth, clamp_colour;
};
Independent independent_of(const KtFlareParams &p) noexcept {
  return {p.fov, p.size_range, p.intensity, p.min_intensity, p.max_intensity, p.check_depth, p.clamp_colour};
}
void put_independent(KtFlareParams &p, const Independent &v) noexcept {
  p.fov = v.fov, p.size_range = v.size_range, p.intensity = v.intensity;
  p.min_intensity = v.min_intensity, p.max_intensity = v.max_intensity;
  p.check_depth = v.check_depth, p.clamp_colour = v.clamp_colour;
}

// Corrects the three colours in place, so it must run once for each preset load and not again on
// values already corrected.
void gamma_colours(KtFlareParams &p) noexcept {
  KiShadeApplyGlobalGamma(p.glow_colour);
  KiShadeApplyGlobalGamma(p.halo_colour);
  KiShadeApplyGlobalGamma(p.rays_colour);
}

// Evaluates the glow's profile at distance r and returns the sum of the three channels. At r = 0,
// s is 0 and A is 1, so each channel equals the factor whatever the colour; the colour shows only
// in how fast k[c] makes a channel fall off further out.
double glow_at(const KtFlareGlow &g, double r, double out[3]) noexcept {
  const double s = r * r + r;
  const double A = (s + 1) / ((g.b + g.a * s) * s + 1);
  const double v = (r + 1) * g.factor * A;
  double sum = 0;
  for (int c = 0; c < 3; ++c) {
    out[c] = v > 0.000001 ? v / (g.k[c] * s + 1) : 0.0;
    sum += out[c];
  }
  return sum;
}

KtStatus convert_glow(KtFlareState *S, Checks &ck) noexcept {
  const KtFlareParams &p = S->params;
  KtFlareGlow &g = S->glow;
  // A separate set of checks, so that only the glow's own failures stop this conversion; they are
  // then merged into the caller's. On failure the earlier profile and table stay as they were, and
  // only the shape code has been replaced.
  Checks local;
  local.real("glow radius", p.glow_radius, 1, 179);
  local.real("glow factor", p.glow_factor, 0, 10);
  local.real("glow focus", p.glow_focus, 0, 1);
  // The cast turns a negative shape into a huge unsigned number, so the one upper bound rejects it
  // too; -1 is reported as 4294967295.
  local.whole("glow shape", KtNat32(p.glow_shape), 0, 3);
  g.shape = check_shape(p.glow_shape);
  ck.status |= local.status;
  if (local.status) return local.status;
  g.radius = p.glow_radius;
  g.factor = p.glow_factor;
  const double l = 0.8 * p.glow_focus;
  // Turns focus into the a and b of the profile. A focus of 0.5 gives l = 0.4 and m = -1, so a = 0
  // and b = 3.25, as for each focus below about 0.64. A focus of 1 gives m = 1.33, and b is held
  // at its floor of 1. The small-l case avoids dividing by zero.
  if (l < 0.0001) {
    g.a = 0, g.b = 3.25f;
  } else {
    const double m = (3.2499999441206464 - (1.75 - l) / (0.75 * l)) / 1.25;
    if (m < 0) g.a = 0, g.b = 3.25f;
    else g.a = KtFloat(m), g.b = KtFloat(std::fmax(1.0, 3.2499999441206464 - 2 * m));
  }
  // A brighter channel gets a smaller k and so a slower fall-off: 1 gives 1.5, 0.5 gives 3.5, and
  // black about two million. The end cases meet the formula at their limits, so k has no jump
  // there, and a zero channel does not divide by zero.
  for (int c = 0; c < 3; ++c) {
    const double v = p.glow_colour[c];
    if (v < 0.000001) {
      const double black = 0.0000005;
      g.k[c] = KtFloat((2 - black) / (2 * black));
    } else if (v >= 1) {
      g.k[c] = 1.5f;
    } else {
      g.k[c] = KtFloat((2 - v / 2) / v);
    }
  }
  KiDeallocate(g.table);
  g.table = static_cast<KtFloat *>(KiAllocate(sizeof(KtFloat) * 3 * KV_SP_GLOW_ENTRIES));
  g.entries = KV_SP_GLOW_ENTRIES;
  if (!g.table) {
    // Keeps the entry count in step with the missing table.
    g.entries = 0;
    ck.status |= KI_STATUS_NO_MEMORY;
    return KI_STATUS_NO_MEMORY;
  }
  double rgb[3];
  // The centre sum is three times the factor, so a factor of 0 ends here with an all-zero table.
  // The inverse step still gets a finite value, because a reach of 0 would otherwise make it 1 /
  // 0.
  if (glow_at(g, 0, rgb) <= 0.000001) {
    std::memset(g.table, 0, sizeof(KtFloat) * 3 * KV_SP_GLOW_ENTRIES);
    g.inverse_step = 5.0;
    g.reach = 0;
    return KI_STATUS_OK;
  }
  // Walks outwards in steps of 0.1 until the three channels together drop to 0.000001. The loop
  // count caps the reach at about 100 for a glow that fades very slowly.
  double reach = 0.1;
  if (glow_at(g, 0.1, rgb) > 0.000001) {
    reach = 0.2;
    for (int i = 0; i < 999 && glow_at(g, reach, rgb) > 0.000001; ++i) reach += 0.1;
  }
  const double step = reach / KV_SP_GLOW_ENTRIES;
  g.reach = KtFloat(reach);
  g.inverse_step = 1 / step;
  // Entry k holds the profile at k * step, so entry 0 is the centre and the last entry lies one
  // step short of the reach. A lookup scales a distance by inverse_step.
  for (KtNat32 k = 0; k < KV_SP_GLOW_ENTRIES; ++k) {
    glow_at(g, k * step, rgb);
    for (int c = 0; c < 3; ++c) g.table[3 * k + c] = KtFloat(rgb[c]);
  }
  return KI_STATUS_OK;
}

KtStatus convert_halo(KtFlareState *S, Checks &ck) noexcept {
  const KtFlareParams &p = S->params;
  KtFlareHalo &h = S->halo;
  Checks local;
  local.real("halo radius", p.halo_radius, 1, 179);
  local.real("halo width", p.halo_width, 0.1, 179);
  local.real("halo factor", p.halo_factor, 0, 10);
  local.whole("halo shape", KtNat32(p.halo_shape), 0, 3);
  h.radius = p.halo_radius;
  h.shape = check_shape(p.halo_shape);
  ck.status |= local.status;
  if (local.status) return local.status;
  // The width becomes a fraction of the halo's diameter: width 6 with radius 4 gives 0.75. The
  // range checks above keep the radius at 1 or more and the width above zero, which this division
  // and the next one need.
  h.width = KtFloat(p.halo_width / (2.0 * p.halo_radius));
  // Chosen so that exp(-sharpness * width * width) is 0.005. For a width of 0.75 the sharpness is
  // 5.298 / 0.5625, about 9.4.
  h.sharpness = KtFloat(-std::log(double(0.005f)) / (double(h.width) * h.width));
  h.factor = p.halo_factor;
  // The factor is already multiplied into the colour here, so applying h.factor to h.colour would
  // count it twice.
  for (int c = 0; c < 3; ++c) h.colour[c] = p.halo_colour[c] * p.halo_factor;
  return KI_STATUS_OK;
}

KtStatus convert_rays(KtFlareState *S, Checks &ck) noexcept {
  const KtFlareParams &p = S->params;
  KtFlareRays &r = S->rays;
  Checks local;
  local.whole("rays count", p.rays_count, 1, 100);
  local.real("rays factor", p.rays_factor, 0, 10);
  local.real("rays range", p.rays_range, 0, 10);
  local.real("rays contrast", p.rays_contrast, 0, 1);
  // A bad type is marked with -1 at once, because the return below leaves the other ray values
  // from the previous conversion in place.
  if (!local.whole("rays type", KtNat32(p.rays_type), 0, 4)) r.type = -1;
  local.whole("rays shape", KtNat32(p.rays_shape), 0, 3);
  ck.status |= local.status;
  if (local.status) return local.status;
  r.type = p.rays_type;
  r.shape = r.type == KV_SP_RAYS_NONE ? KV_SP_SHAPE_NONE : p.rays_shape;
  r.count = p.rays_count;
  r.strength = p.rays_factor * 0.3f;
  for (int c = 0; c < 3; ++c) r.colour[c] = p.rays_colour[c];
  r.contrast = p.rays_contrast * 0.5f;
  r.seed_multiplier = 23;
  r.random_weight = 1.0f;
  r.random_amplitude = 2.0f;
  r.semi_exponent = 4.0f;
  r.sharpening = 2;
  // A wider range gives a smaller coefficient: 1 gives 0.7 / 0.6, about 1.17, and 2 gives 0.7 /
  // 1.8, about 0.39. A range near zero would divide by zero, so it switches the rays off through
  // their shape instead.
  const double R = p.rays_range;
  if (R > 0.0001) {
    r.range = KtFloat(0.7 / ((R * R + R) * 0.3));
  } else {
    r.shape = KV_SP_SHAPE_NONE;
    r.range = 1.0f;
  }
  return KI_STATUS_OK;
}

// Frees the four arrays a state owns and clears the pointers, leaving the state itself to the
// caller.
void release_model(KtFlareState *S) noexcept {
  KiDeallocate(S->ghosts.ghosts);
  KiDeallocate(S->shape_a.directions);
  KiDeallocate(S->shape_b.directions);
  KiDeallocate(S->glow.table);
  S->ghosts.ghosts = nullptr, S->shape_a.directions = S->shape_b.directions = nullptr, S->glow.table = nullptr;
}

}  // namespace

// Null while there is no context or no shared part, so callers must test the result.
KvSpFlares *kv_sp_flares() noexcept {
  const KtPostprocessContext *c = kv_sp_context();
  return c && c->shared ? c->shared->flares : nullptr;
}

// The unsigned cast folds both bounds into one test: 0 to 3 pass through, while 4 and up or any
// negative code become -1.
KtInt32 check_shape(KtInt32 n) noexcept { return KtNat32(n) < 4 ? n : -1; }

KtStatus kv_sp_flare_init(KtPostprocessContext *) noexcept {
  KvSpFlares *f = kv_sp_flares();
  if (!f) return KI_STATUS_BAD_ARGUMENT;
  // A repeated call reuses the existing block and only zeroes it again, so nothing leaks.
  if (!f->globals) f->globals = static_cast<KtFlareGlobals *>(KiAllocate(sizeof(KtFlareGlobals)));
  if (!f->globals) return KI_STATUS_NO_MEMORY;
  std::memset(f->globals, 0, sizeof *f->globals);
  return KI_STATUS_OK;
}

KtStatus kv_sp_flare_term(KtPostprocessContext *) noexcept {
  if (KvSpFlares *f = kv_sp_flares()) {
    KiDeallocate(f->globals);
    f->globals = nullptr;
  }
  return KI_STATUS_OK;
}

KtStatus kv_sp_flare_load(void **handle) noexcept {
  *handle = nullptr;
  KvSpFlares *f = kv_sp_flares();
  auto *s = static_cast<KtFlareState *>(KiAllocate(sizeof(KtFlareState)));
  if (!s) return KI_STATUS_NO_MEMORY;
  // Zeroing makes the model's array pointers null, which matters because each conversion frees the
  // previous array before allocating its own.
  std::memset(s, 0, sizeof *s);
  // Marks the parameters as not yet filled, so that the first uniforms call loads the standard
  // preset.
  s->params.lens = KV_SP_LENS_UNLOADED;
  // The table takes the state only if Enter returns a handle; otherwise it is still owned here and
  // must be freed.
  void *h = f ? f->states.Enter(s) : nullptr;
  if (!h) {
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  *handle = h;
  return KI_STATUS_OK;
}

void kv_sp_flare_free_state(KtFlareState *s) noexcept {
  if (!s) return;
  release_model(s);
  KiDeallocate(s);
}

KtStatus kv_sp_flare_unload(void *handle) noexcept {
  // Leave takes the handle out of the table before the state it returns is freed, so the handle
  // does not outlive its state there.
  if (KvSpFlares *f = kv_sp_flares()) kv_sp_flare_free_state(f->states.Leave(handle));
  return KI_STATUS_OK;
}

KtFlareState *kv_sp_flare_state(const void *handle) noexcept {
  const KvSpFlares *f = kv_sp_flares();
  return f && handle ? f->states.Resolve(handle) : nullptr;
}

KtStatus sp_flare_usr_copy(KtFlareParams *d, const KtFlareParams *s) noexcept {
  std::memcpy(d, s, sizeof *d);
  return KI_STATUS_OK;
}

// Follows the preset's name to its camera, to that camera's shader, to the handle in the shader's
// private data and so to the preset's state, and copies only the parameters; the model is
// converted afterwards for S itself. A missing camera is an error. A camera without a shader, or a
// handle that resolves to nothing, returns OK and leaves S unchanged. The first lookup may build
// the presets, whose own uniforms come through here as well.
KtStatus sp_load_camera_to_flare(KtFlareState *S, KtNat32 t) noexcept {
  KtFlareCamera *camera = kv_sp_cam_retrieve(sp_lens_type_get_name(t));
  if (!camera) return KI_STATUS_BAD_ARGUMENT;
  KtShader shader = kv_sp_cam_get_shader(camera, "lens flares");
  if (!shader) return KI_STATUS_OK;
  KtData value{};
  KtBoolean found = 0;
  const KtStatus s = KiShaderGetPredefinedArg(shader, "shader private data", &value, &found);
  if (KI_FAILED(s)) return s;
  const KtFlareState *preset = found ? kv_sp_flare_state(value.value.ptr) : nullptr;
  if (preset) sp_flare_usr_copy(&S->params, &preset->params);
  return KI_STATUS_OK;
}

// Brings S up to date with the arguments in P in one of three ways: a newly chosen preset replaces
// both, unchanged arguments keep S, and edited arguments replace S and make the lens custom.
// write_back tells the caller that P was changed and has to be stored.
KtStatus kv_sp_flare_uniforms(KtFlareParams *P, KtBoolean lights_only, KtFlareState *S,
                              KtBoolean *write_back) noexcept {
  *write_back = 0;
  if (!S) return KI_STATUS_BAD_ARGUMENT;
  KvSpFlares *f = kv_sp_flares();
  if (f && f->globals) f->globals->lights_only = lights_only ? 1 : 0;
  KtPostprocessContext *c = kv_sp_context();
  // Taken before any preset is loaded, since loading overwrites the whole record, including the
  // field of view, intensities and flags that belong to the user.
  const Independent saved = independent_of(*P);
  if (S->params.lens == KV_SP_LENS_UNLOADED) {
    if (KI_FAILED(sp_load_camera_to_flare(S, KV_SP_LENS_STANDARD))) {
      sp_flare_usr_copy(&S->params, P);  // no presets: taken as they are, converted next time
      return KI_STATUS_OK;
    }
    gamma_colours(S->params);
  }
  // A different lens code means a preset was picked. Its record replaces P except for the
  // independent values, so other arguments edited in the same update are lost, and P's lens
  // becomes the code held in the preset's record. If loading fails, S and P keep their values, and
  // the next update tries again.
  if (S->params.lens != P->lens && P->lens != KV_SP_LENS_CUSTOM) {
    if (const KtStatus s = sp_load_camera_to_flare(S, P->lens); KI_FAILED(s)) {
      KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_NO_PRESET, KI_MODULE_POSTPROCESS);
      KiDiagnosticString(sp_lens_type_get_name(P->lens));
      KiDiagnosticEnd();
      return s;
    }
    gamma_colours(S->params);
    put_independent(S->params, saved);
    // P receives the gamma-corrected colours, so the comparison in the next update is between like
    // values and finds no edit.
    sp_flare_usr_copy(P, &S->params);
    *write_back = 1;
    return convert_all_params(S, c);
  }
  // Nothing a preset controls has changed, so only the independent values are refreshed. The lens
  // code is not compared: setting it to custom without another edit leaves S on its preset.
  if (preset_words_equal(S->params, *P)) {
    put_independent(S->params, saved);
    return convert_all_params(S, c);
  }
  // An edited argument leaves the preset. With ghosts changed from 5 to 6, the exact comparison
  // above fails, the lens turns custom and P is written back. If the lens was custom already, P
  // needs no change.
  sp_flare_usr_copy(&S->params, P);
  if (S->params.lens != KV_SP_LENS_CUSTOM) {
    S->params.lens = KV_SP_LENS_CUSTOM;
    sp_flare_usr_copy(P, &S->params);
    *write_back = 1;
  }
  return convert_all_params(S, c);
}

// Prepares one iris shape for process_shape. It runs twice per conversion, with different
// rotations, so a bad blade argument is reported twice. A failed check returns before the old
// directions are freed, so they still match the old blade count.
KtStatus convert_shape(KtFlareState *S, KtFlareShape *shape, KtFloat rotation) noexcept {
  const KtFlareParams &p = S->params;
  Checks ck;
  ck.whole("iris blades", p.iris_blades, 3, 30);
  ck.real("iris blade shape", p.iris_blade_shape, 1, 1000000);
  ck.real("size range", p.size_range, 1, 100);
  if (ck.status) return ck.status;
  shape->blades = p.iris_blades;
  shape->blade_shape = p.iris_blade_shape;
  if (std::fabs(rotation) < 0.000001) {
    shape->rotated = 0, shape->cosine = 1, shape->sine = 0;
  } else {
    shape->rotated = 1;
    shape->cosine = KtFloat(std::cos(rotation * kDegree));
    shape->sine = KtFloat(std::sin(rotation * kDegree));
  }
  const double sector = 6.283185307179586 / shape->blades;
  shape->sector = KtFloat(sector);
  KiDeallocate(shape->directions);
  shape->directions = static_cast<KtFloat *>(KiAllocate(sizeof(KtFloat) * 2 * shape->blades));
  if (!shape->directions) return KI_STATUS_NO_MEMORY;
  for (KtNat32 i = 0; i < shape->blades; ++i) {
    // Each direction points to the middle of its sector, counted from the positive y axis. With 6
    // blades a sector is 60 degrees and the first direction lies at 90 + 30 = 120 degrees.
    // process_shape picks sectors from the same start, so both must change together.
    const double a = i * sector + 1.5707963267948966 + sector * 0.5;
    shape->directions[2 * i] = KtFloat(std::cos(a));
    shape->directions[2 * i + 1] = KtFloat(std::sin(a));
  }
  const double R = p.size_range, span = double(p.max_intensity) - p.min_intensity;
  // Equal min and max intensity would divide by zero: every size is then 1.
  if (R <= 1 || span < 1e-6) {
    shape->size_slope = 0, shape->size_offset = 1;
  } else {
    // A line that gives size 1 at the maximum intensity and 1 / R at the minimum. With R = 5 and
    // intensities 1 to 11, the slope is 0.08 and the offset 0.12, giving 0.2 at 1 and 1 at 11.
    const double slope = (1 - 1 / R) / span;
    shape->size_slope = KtFloat(slope);
    shape->size_offset = KtFloat(1 - slope * p.max_intensity);
  }
  return KI_STATUS_OK;
}

KtStatus create_ghosts(KtFlareState *S, KtFlareGhosts *G, KtPostprocessContext *context) noexcept {
  const KtFlareParams &p = S->params;
  Checks ck;
  ck.whole("ghosts", p.ghosts, 0, 100);
  ck.real("ghosts factor", p.ghosts_factor, 0, 10);
  ck.real("ghosts min radius", p.ghosts_min_radius, 0.1, 179);
  ck.real("ghosts max radius", p.ghosts_max_radius, 0.1, 179);
  // The upper bound is the other argument, so this reports a minimum radius above the maximum,
  // which would turn the size scaling below upside down.
  ck.real("ghosts min radius (>max)", p.ghosts_min_radius, 0, p.ghosts_max_radius);
  G->shape = check_shape(p.ghosts_shape);
  ck.whole("ghosts shape", KtNat32(p.ghosts_shape), 0, 3);
  if (ck.status) return ck.status;
  G->factor = p.ghosts_factor;
  G->min_radius = p.ghosts_min_radius;
  G->max_radius = p.ghosts_max_radius;
  G->count = p.ghosts;
  KiDeallocate(G->ghosts);
  G->ghosts = nullptr;
  // No ghosts is a valid setting: the array stays null and the shape is switched off.
  if (G->count == 0) {
    G->shape = KV_SP_SHAPE_NONE;
    return KI_STATUS_OK;
  }
  G->ghosts = static_cast<KtFlareGhost *>(KiAllocate(sizeof(KtFlareGhost) * G->count));
  if (!G->ghosts) {
    // Keeps the count in step with the missing array, so that loops over the count do not touch
    // it.
    G->count = 0;
    return KI_STATUS_NO_MEMORY;
  }
  const double factor = G->factor;
  KtFlareGhost *g = G->ghosts;
  if (G->count == 1) {
    g[0].position = 0.75f;
    g[0].size = G->max_radius;
    g[0].red = KtFloat(0.15 * factor), g[0].green = KtFloat(0.15 * factor * 0.5), g[0].blue = KtFloat(0.15 * factor * 0.7);
  } else {
    static constexpr double kTemplates[3][3] = {{1.0, 0.3, 0.6}, {1.0, 1.0, 0.3}, {0.4, 0.1, 1.0}};
    KtRandomGenerator rng = context ? context->random : nullptr;
    // Restarting from a fixed seed makes the same arguments give the same ghosts at each
    // conversion. The sequence of U() calls below is therefore part of the look: adding, dropping
    // or reordering one changes the ghosts that follow. Without a generator each draw is 0.
    if (rng) KiRandomGeneratorInitialise(17, rng);
    const auto U = [rng] { return rng ? KiRandomGeneratorDouble(rng) : 0.0; };
    g[0].position = -0.3f;
    g[0].size = 9;
    g[0].red = g[0].green = g[0].blue = KtFloat(0.07 * factor);
    for (KtNat32 k = 1; k < G->count; ++k) {
      // Every fourth ghost gets a position of the opposite sign, and a larger starting size than
      // its index would give: 9 / 3 = 3 for k = 4 instead of 9 / 5 = 1.8, before the random
      // stretch.
      const bool fourth = k % 4 == 0;
      g[k].position = KtFloat(fourth ? -U() : 0.2 + 0.6 * U() * k / G->count);
      g[k].size = KtFloat((fourth ? 9.0 / (k / 2 + 1) : 9.0 / (k + 1)) * (1 + 0.4 * U()));
      double rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = kTemplates[k % 3][c] + 0.2 * (1 - 2 * U());
      const double scale = (0.15 + 0.2 * (1 - 2 * U())) * factor;
      g[k].red = KtFloat(rgb[0] * scale), g[k].green = KtFloat(rgb[1] * scale), g[k].blue = KtFloat(rgb[2] * scale);
    }
    // The sizes so far are only relative. They are stretched so that the smallest becomes the
    // minimum radius and the largest the maximum: 4.5 and 9 with radii 0.5 and 5 become 0.5 and 5.
    // Equal sizes would divide by zero and take the maximum.
    KtFloat lo = g[0].size, hi = g[0].size;
    for (KtNat32 k = 1; k < G->count; ++k) lo = std::fmin(lo, g[k].size), hi = std::fmax(hi, g[k].size);
    for (KtNat32 k = 0; k < G->count; ++k)
      g[k].size = lo < hi ? KtFloat(G->min_radius + (double(g[k].size) - lo) * (G->max_radius - G->min_radius) / (hi - lo))
                          : G->max_radius;
  }
  for (KtNat32 k = 0; k < G->count; ++k) {
    const double base = 0.8;
    g[k].base = KtFloat(base);
    g[k].inner = KtFloat(0.07 * base);
    g[k].rim = KtFloat(base);
    g[k].outer = KtFloat(1.6 * base);
    // With a base of 0.8 this is 1 / 0.4096, about 2.44.
    g[k].tail = KtFloat((0.5 * base + 0.6) / (base * base * base * base));
  }
  return KI_STATUS_OK;
}

// Rebuilds the whole render model from S->params. Each part runs even if an earlier one failed, so
// one update reports the problems of all parts, and the statuses are ORed together.
KtStatus convert_all_params(KtFlareState *S, KtPostprocessContext *context) noexcept {
  const KtFlareParams &p = S->params;
  Checks ck;
  ck.real("min intensity", p.min_intensity, 1, 1000000);
  ck.real("max intensity", p.max_intensity, 1, 1000000);
  ck.real("min intensity vs. max intensity", p.min_intensity, 1, p.max_intensity);
  ck.real("fov", p.fov, 1, 179);
  KtStatus s = ck.status;
  s |= convert_shape(S, &S->shape_a, p.rotation);
  s |= convert_shape(S, &S->shape_b, p.rotation + p.rays_rotation);
  s |= convert_glow(S, ck);
  s |= convert_halo(S, ck);
  s |= convert_rays(S, ck);
  s |= create_ghosts(S, &S->ghosts, context);
  return s;
}

// Computes the profile directly instead of reading the table, so it needs only the coefficients
// and the factor. It returns the sum of the three channels.
KtFloat glow_value(const KtFlareGlow *glow, KtFloat colour[3], KtFloat r) noexcept {
  double rgb[3];
  const double sum = glow_at(*glow, r, rgb);
  for (int c = 0; c < 3; ++c) colour[c] = KtFloat(rgb[c]);
  return KtFloat(sum);
}

// Measures how far a point lies from the centre in terms of the given shape. The centre, a shape
// kind not handled below and missing directions all give a distance of 0.
void process_shape(KtInt32 kind, const KtFlareShape *shape, KtFlareShapeSample *sm, KtDouble x, KtDouble y) noexcept {
  double xr = x, yr = y;
  if (shape->rotated) {
    // Turns the point back by the shape's rotation, which has the same effect as turning the shape
    // forwards and lets the stored directions stay unrotated.
    xr = shape->cosine * x + shape->sine * y;
    yr = shape->cosine * y - shape->sine * x;
  }
  sm->x = xr, sm->y = yr;
  const bool centre = std::fabs(xr) < 0.000001 && std::fabs(yr) < 0.000001;
  sm->angle = centre ? 0.0 : std::atan2(yr, xr);
  double d = 0, d2 = 0;
  if (kind == KV_SP_SHAPE_CIRCLE) {
    // Rotation does not change the distance from the centre, so the original coordinates serve
    // here.
    d2 = x * x + y * y;
    d = std::sqrt(d2);
  } else if ((kind == KV_SP_SHAPE_POLYGON || kind == KV_SP_SHAPE_ARC) && !centre && shape->directions) {
    // Shifts the angle to start at the positive y axis, giving a value above 0 and up to a full
    // turn. For 6 blades, angle 0 becomes 270 degrees and sector 4, whose direction is 4 * 60 +
    // 120 = 360 degrees, the point's own.
    const double t = sm->angle > kPi / 2 ? sm->angle - kPi / 2 : sm->angle + 3 * kPi / 2;
    KtNat32 i = KtNat32(std::floor(t / shape->sector));
    // At a full turn the division can yield the blade count itself, depending on how the sector
    // was rounded; that would read past the directions, so it wraps to the first blade.
    if (i >= shape->blades) i = 0;
    const double bx = shape->directions[2 * i], by = shape->directions[2 * i + 1];
    if (kind == KV_SP_SHAPE_POLYGON) {
      // The projection on the blade's direction is constant along a straight edge, which makes the
      // contours polygons.
      d = bx * xr + by * yr;
    } else {
      const double p = shape->blade_shape;
      // The distance to a circle centre set back by p behind the blade, less p, gives curved
      // edges. A point 1 along the direction still measures (p + 1) - p = 1. A larger p flattens
      // the edge towards the polygon's.
      d = std::fmax(0.0, std::sqrt((bx * p + xr) * (bx * p + xr) + (by * p + yr) * (by * p + yr)) - p);
    }
    d2 = d * d;
  }
  sm->d = d, sm->d2 = d2, sm->s = d + d2;
}
