/*
** GL lights: the frame's light list bound to GL_LIGHT0.. in list order,
** ambient lights summed into the light-model ambient, an eye light that
** found no GL light taking one from the most recent bound non-eye light,
** and the lights GL cannot take lit on the CPU (cpu_lighting.cpp). Each
** light shader's GL description is extracted once into the light cache
** and again only after an invalidation; a re-extraction keeps the shadow
** map while the light has not moved, turned or changed its resolution.
**
** GL takes a spot cut-off of at most 90 (or exactly 180) and an exponent
** of at most 128; a wider cone or a sharper beam would be refused with
** GL_INVALID_VALUE and leave the light's previous values, so the GL
** values are clamped there; the cached record, which CPU lighting reads,
** keeps the true ones. Runs on the thread of the current GL context.
*/
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "ki/opengl_programs.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "opengl/programs/cgfx/cgfx.h"

namespace {

constexpr KtNat32 kActiveStep = 8;
// Also applied to the sun's unit direction, where 0.001 is a turn of about 0.06 degrees.
constexpr KtFloat kMoved = 0.001f;           // shadow-map position tolerance
constexpr KtFloat kMaxCutoff = 90.0f, kMaxExponent = 128.0f;  // GL's limits
// Degrees to radians for std::cos; half_angle itself stays in degrees, the unit GL_SPOT_CUTOFF
// takes.
constexpr double kDegrees = 0.017453292519943295;

// The argument readers OR their result into status, so a run of reads can be judged once at the
// end. d starts zeroed: a read that fails without writing yields 0, not garbage.
KtFloat arg_float(KtShader s, const char *name, KtStatus &status) noexcept {
  KtData d{};
  status |= KiShaderGetArg(s, name, &d);
  return d.value.f32;
}
KtInt32 arg_int(KtShader s, const char *name, KtStatus &status) noexcept {
  KtData d{};
  status |= KiShaderGetArg(s, name, &d);
  return d.value.i32;
}
void arg_triple(KtShader s, const char *name, KtFloat out[3], KtStatus &status) noexcept {
  KtData d{};
  status |= KiShaderGetArg(s, name, &d);
  std::memcpy(out, d.value.f, 3 * sizeof(KtFloat));
}

// A zero vector is left as it is, so callers can get a direction of length 0 when location and
// target coincide.
void normalise(KtFloat v[3]) noexcept {
  const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  if (l > 0)
    for (int i = 0; i < 3; ++i) v[i] = KtFloat(v[i] / l);
}

double distance(const KtFloat a[3], const KtFloat b[3]) noexcept {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

KtInt32 shadow_resolution(const void *map) noexcept { return static_cast<const KtGLShadowMap *>(map)->requested_resolution; }
// Marks the map stale but keeps its memory; free_shadow_map is the one that gives it back.
void invalidate_shadow_map(void *map) noexcept { static_cast<KtGLShadowMap *>(map)->valid = 0; }
bool shadow_map_valid(const void *map) noexcept { return static_cast<const KtGLShadowMap *>(map)->valid != 0; }
// The map's contents go first, then the structure holding them, then the pointer is cleared so the
// record cannot reach freed memory. kv_gl_light_delete calls this without testing for a map, so
// null arrives here too.
void free_shadow_map(KtGLCachedLight *r) noexcept {
  kv_gl_destroy_shadow_map(static_cast<KtGLShadowMap *>(r->shadow_map));
  KiDeallocate(r->shadow_map), r->shadow_map = nullptr;
}

// Expects bound and gl_index to be settled already. The on mark is set for CPU lights as well,
// since kv_gl_calc_lighting passes over records without it; only a bound light has a GL light to
// enable.
KtStatus switch_light(KtGLModule *g, KtGLCachedLight *r) noexcept {
  r->on = 1;
  if (r->bound) glEnable(GLenum(GL_LIGHT0 + r->gl_index));
  (void)g;
  return KI_STATUS_OK;
}

// Adds a record to the frame's list, which holds pointers only: the records belong to the light
// cache. Capacity grows 8, 16, 24 and is kept when the count returns to zero. The new array is
// allocated before the old one is released, so running out of memory leaves the list intact.
KtStatus append_active(KtGLModule *g, KtGLCachedLight *r) noexcept {
  if (g->cached_light_count == g->cached_light_capacity) {
    const KtNat32 capacity = g->cached_light_capacity + kActiveStep;
    void *grown = KiAllocate(sizeof(void *) * capacity);
    if (!grown) return KI_STATUS_NO_MEMORY;
    if (g->cached_lights) std::memcpy(grown, g->cached_lights, sizeof(void *) * g->cached_light_count);
    KiDeallocate(g->cached_lights);
    g->cached_lights = grown, g->cached_light_capacity = capacity;
  }
  kv_gl_active_lights(g)[g->cached_light_count++] = r;
  return KI_STATUS_OK;
}

KtInt32 gl_light_limit(const KtGLModule *g) noexcept {
  if (g->context) return g->context->lights;
  // 8 is the least number of lights GL guarantees, and stands if the query writes nothing.
  GLint n = 8;
  glGetIntegerv(GL_MAX_LIGHTS, &n);
  return n;
}

}  // namespace

bool kv_gl_attenuation(KtInt32 fall_off, KtFloat out[3]) noexcept {
  // Each row holds the constant, linear and quadratic terms. Kind 2 is {1, 1, 0}, so at distance 3
  // GL divides by 1 + 3 and leaves a quarter of the light. Kinds 0 and 1 do not fade.
  static constexpr KtFloat kTable[6][3] = {{1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 0}, {0, 0, 1}};
  if (fall_off < 0 || fall_off > 5) return false;
  std::memcpy(out, kTable[fall_off], 3 * sizeof(KtFloat));
  return true;
}

KtInt32 kv_gl_light_compare(const void *key, const void *element) {
  const void *own = static_cast<const KtGLCachedLight *>(element)->light;
  // key is the shader itself, not a record. std::less gives a total order even for unrelated
  // pointers, which plain < does not promise; a consistent order is needed to find a record again.
  return std::less<const void *>()(key, own) ? -1 : std::less<const void *>()(own, key) ? 1 : 0;
}

KtStatus kv_gl_light_delete(void *record) {
  auto *r = static_cast<KtGLCachedLight *>(record);
  if (!r) return KI_STATUS_OK;
  free_shadow_map(r);
  KiDeallocate(r);
  return KI_STATUS_OK;
}

// Fills the record from the shader's arguments: first kind and geometry, then whether the shadow
// map still fits, then colour. The old geometry is copied before anything is overwritten, because
// the shadow test compares old with new. The status gathers argument failures, yet the record is
// still marked valid once its kind is known.
KtStatus kv_gl_extract_light_info(KtShader light, KtGLCachedLight *r, KtBoolean keep) noexcept {
  if (!light || !r) return KI_STATUS_FAIL;
  // From here keep also implies that there is a map and that it is valid, so the code below uses
  // it without testing again.
  keep = keep && r->shadow_map && shadow_map_valid(r->shadow_map);
  KtStatus status = KiShaderReset(light);
  const KtFloat old_location[3] = {r->location[0], r->location[1], r->location[2]},
                old_target[3] = {r->target[0], r->target[1], r->target[2]},
                old_direction[3] = {r->direction[0], r->direction[1], r->direction[2]};
  const KtFloat old_half = r->half_angle;
  r->light = light;
  const KtInt32 type = kv_gl_get_light_type(kv_gl_shader_name(light));
  switch (type) {
    case 1: r->kind = kGLLightEye; break;
    case 2:
      r->kind = kGLLightDistant;
      arg_triple(light, "location", r->location, status), arg_triple(light, "to", r->target, status);
      // Points towards the light, the opposite of the spot case. With location (0, 10, 0) and
      // target at the origin, a distant light gets (0, 1, 0) and a spot gets (0, -1, 0).
      for (int i = 0; i < 3; ++i) r->direction[i] = r->location[i] - r->target[i];
      normalise(r->direction);
      break;
    case 3:
      r->kind = kGLLightPoint;
      arg_triple(light, "location", r->location, status);
      r->fall_off = arg_int(light, "fall off", status);
      break;
    case 4: case 6: {
      r->kind = type == 4 ? kGLLightSpot : kGLLightProjector;
      arg_triple(light, "location", r->location, status), arg_triple(light, "to", r->target, status);
      for (int i = 0; i < 3; ++i) r->direction[i] = r->target[i] - r->location[i];
      normalise(r->direction);
      // The shader gives the full opening angle: 60 becomes a half angle of 30 and a cosine of
      // 0.866, which CPU lighting compares directly instead of taking an arc cosine per vertex.
      r->half_angle = arg_float(light, type == 4 ? "cone angle" : "angle", status) / 2;
      r->cos_half_angle = KtFloat(std::cos(r->half_angle * kDegrees));
      r->fall_off = arg_int(light, "fall off", status);
      r->beam_exponent = type == 4 ? arg_float(light, "beam distribution", status) : 1.0f;
      break;
    }
    case 5: {
      r->kind = kGLLightSun;
      const KtGenericLight *generic = KiLightAliasGetLight(light);
      // A sun has no position, so location holds its direction as given and direction the unit
      // form. Without a generic light, location keeps what it had, zero in a fresh record.
      if (generic) std::memcpy(r->location, generic->context.embedded.direction, sizeof r->location);
      r->target[0] = r->target[1] = r->target[2] = 0;
      std::memcpy(r->direction, r->location, sizeof r->direction);
      normalise(r->direction);
      break;
    }
    // Leaves before valid is set, so kv_gl_get_cached_light discards a fresh record of an
    // unsupported type.
    default: return KI_STATUS_FAIL;
  }
  if (keep) {
    bool stays = true;
    if (r->kind == kGLLightSun) {
      stays = distance(r->direction, old_direction) < kMoved;
    } else if (r->kind != kGLLightPoint && r->kind != kGLLightEye) {
      stays = distance(r->location, old_location) < kMoved && distance(r->target, old_target) < kMoved;
      // The tolerance grows with the angles: near 30 degrees it is 0.001 * (30 + 1 + 30), about
      // 0.061, so a change to 30.05 keeps the map and a change to 30.1 does not.
      if (stays && (r->kind == kGLLightSpot || r->kind == kGLLightProjector))
        stays = std::fabs(r->half_angle - old_half) < 0.001f * (std::fabs(r->half_angle) + 1 + std::fabs(old_half));
    }
    if (stays && r->kind != kGLLightPoint && r->kind != kGLLightEye) {
      // A separate status, so a light without this argument does not make the whole extraction
      // report failure.
      KtStatus ignored = KI_STATUS_OK;
      stays = shadow_resolution(r->shadow_map) == arg_int(light, "shadow resolution", ignored);
    }
    if (!stays) invalidate_shadow_map(r->shadow_map);
  }
  const KtGenericLight *generic = KiLightAliasGetLight(light);
  if (generic) {
    std::memcpy(r->colour, generic->colour, sizeof r->colour);
    // A group scales its lights' colour, and only if both its arguments can be read: 0.5 in a
    // group of intensity 2 and colour 0.8 becomes 0.8.
    if (const auto *group = static_cast<const KtLightGroup *>(generic->group)) {
      KtData intensity{}, colour{};
      if (KiLightGroupGetArg(group, KI_LIGHT_GROUP_ARG_INTENSITY, &intensity) == KI_STATUS_OK &&
          KiLightGroupGetArg(group, KI_LIGHT_GROUP_ARG_COLOUR, &colour) == KI_STATUS_OK)
        for (int i = 0; i < 3; ++i) r->colour[i] *= intensity.value.f32 * colour.value.f[i];
    }
  } else {
    KtFloat colour[3];
    arg_triple(light, "colour", colour, status);
    const KtFloat intensity = arg_float(light, "intensity", status);
    for (int i = 0; i < 3; ++i) r->colour[i] = colour[i] * intensity;
  }
  // Splits the colour into strength and hue: (2, 1, 0.5) gives brightness 2 and unit colour (1,
  // 0.5, 0.25). A black light gets brightness 0 and a white unit colour, which avoids dividing by
  // zero.
  r->brightness = std::max({r->colour[0], r->colour[1], r->colour[2]});
  if (r->brightness > 0) {
    for (int i = 0; i < 3; ++i) r->unit_colour[i] = r->colour[i] / r->brightness;
  } else {
    r->brightness = 0;
    r->unit_colour[0] = r->unit_colour[1] = r->unit_colour[2] = 1;
  }
  r->valid = 1, r->on = 0, ++r->change_count;
  return status;
}

// Returns the light's record, extracting it when it is absent, invalid or belongs to another
// shader. Null means no module, no cache, no memory or a light that could not be described. The
// cache keeps ownership of what is returned.
KtGLCachedLight *kv_gl_get_cached_light(KtShader light) noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !g->light_cache || !light) return nullptr;
  if (auto *r = static_cast<KtGLCachedLight *>(kv_gl_cache_find_element(g->light_cache, light))) {
    const bool same = r->light_id == KiShaderGetId(light);  // not a new shader at a freed one's address
    if (r->valid && same) return r;
    kv_gl_extract_light_info(light, r, same ? 1 : 0);
    r->light_id = KiShaderGetId(light);
    if (r->valid) return r;
    kv_gl_cache_delete_element(g->light_cache, light);
    return nullptr;
  }
  auto *r = static_cast<KtGLCachedLight *>(KiAllocate(sizeof(KtGLCachedLight)));
  if (!r) return nullptr;
  // Extraction reads shadow_map and the old geometry before it writes them, so a new record must
  // start zeroed.
  std::memset(r, 0, sizeof *r);
  r->light_id = KiShaderGetId(light);
  // The order matters: only a record that was extracted and is valid enters the cache. Until the
  // add succeeds it belongs to this function, which frees it on any failure.
  if (KI_FAILED(kv_gl_extract_light_info(light, r, 0)) || !r->valid ||
      kv_gl_cache_add_element(g->light_cache, light, r) != KI_STATUS_OK) {
    KiDeallocate(r);
    return nullptr;
  }
  return r;
}

// Writes every parameter group of one GL light from its record, starting from defaults, so a GL
// light that was a spot last time does not keep its cone. GL transforms position and spot
// direction by the modelview matrix current at the call, so that matrix must suit world
// coordinates. Enabling is left to switch_light.
KtStatus gl_light_set(KtGLCachedLight *r, KtInt32 index) noexcept {
  KtGLModule *g = kv_gl();
  const GLenum light = GLenum(GL_LIGHT0 + index);
  const GLfloat ambient[4] = {0, 0, 0, 1};
  // Scaling by the brightest channel keeps the hue: (2, 1, 0.5) is sent as (1, 0.5, 0.25). The
  // strength above 1 is given up on this path.
  const KtFloat *c = r->brightness > 1.0f ? r->unit_colour : r->colour;
  const GLfloat colour[4] = {c[0], c[1], c[2], 1};
  glLightfv(light, GL_AMBIENT, ambient);
  glLightfv(light, GL_DIFFUSE, colour);
  glLightfv(light, GL_SPECULAR, colour);
  // The fourth component tells GL what the first three are: 0 a direction towards the light, 1 a
  // place. The cut-off of 180 means no cone.
  GLfloat position[4] = {0, 0, 1, 0}, direction[3] = {0, 0, -1};
  GLfloat exponent = 0, cutoff = 180;
  switch (r->kind) {
    case kGLLightDistant: case kGLLightSun:
      std::memcpy(position, r->direction, 3 * sizeof(GLfloat));
      break;
    case kGLLightEye:
      // In projection 1 the eye light shines along the view direction, so its vector towards the
      // light is the reverse of that; otherwise it sits at the eye.
      if (g->projection == 1) {
        for (int i = 0; i < 3; ++i) position[i] = -g->view_direction[i];
      } else {
        std::memcpy(position, g->eye, 3 * sizeof(GLfloat));
        position[3] = 1;
      }
      g->eye_light_bound = 1;
      break;
    case kGLLightPoint:
      std::memcpy(position, r->location, 3 * sizeof(GLfloat)), position[3] = 1;
      break;
    case kGLLightSpot: case kGLLightProjector:
      std::memcpy(position, r->location, 3 * sizeof(GLfloat)), position[3] = 1;
      std::memcpy(direction, r->direction, 3 * sizeof(GLfloat));
      cutoff = std::clamp(r->half_angle, 0.0f, kMaxCutoff);
      exponent = std::clamp(r->beam_exponent, 0.0f, kMaxExponent);
      break;
    default: break;
  }
  glLightfv(light, GL_POSITION, position);
  glLightfv(light, GL_SPOT_DIRECTION, direction);
  glLightf(light, GL_SPOT_EXPONENT, exponent);
  glLightf(light, GL_SPOT_CUTOFF, cutoff);
  KtFloat a[3];
  // Kinds that do not fade pass 0, which writes (1, 0, 0) and so clears any fall-off left by the
  // light's previous user.
  if (kv_gl_attenuation(r->kind == kGLLightPoint || r->kind == kGLLightSpot || r->kind == kGLLightProjector
                            ? r->fall_off : 0,
                        a)) {
    glLightf(light, GL_CONSTANT_ATTENUATION, a[0]);
    glLightf(light, GL_LINEAR_ATTENUATION, a[1]);
    glLightf(light, GL_QUADRATIC_ATTENUATION, a[2]);
  }
  return KI_STATUS_OK;
}

KtStatus kv_gl_light_shader_invalidate(KtShader light, KtNat32 flags) noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !light) return KI_STATUS_OK;
  // Done before the lookup, so the stamp moves even for a light that has no record yet.
  if (flags & 0x1) ++g->settings_stamp;
  auto *r = g->light_cache ? static_cast<KtGLCachedLight *>(kv_gl_cache_find_element(g->light_cache, light)) : nullptr;
  if (!r) return KI_STATUS_OK;
  // The record stays in the cache and is extracted again at the next kv_gl_get_cached_light. Flag
  // 0x4 also makes the shadow map stale, and 0x80000000 frees it, but only together with 0x4.
  r->valid = 0, ++r->change_count;
  if ((flags & 0x4) && r->shadow_map) {
    invalidate_shadow_map(r->shadow_map);
    if (flags & 0x80000000u) free_shadow_map(r);
  }
  // Dropping the record comes last, because the steps above still use r.
  if (flags & 0x2) return kv_gl_cache_delete_element(g->light_cache, light) | kv_gl_cgfx_unbind_light(light);
  return KI_STATUS_OK;
}

// Puts one light on the frame's active list and sends it to GL or to the CPU. index is the GL
// light it would take; KiOpenGLLightListSet passes the number bound so far, so CPU lights leave no
// gaps.
extern "C" KtStatus KiOpenGLLightSet(KtShader light, KtInt32 index) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  KtGLCachedLight *r = kv_gl_get_cached_light(light);
  if (!r) return KI_STATUS_FAIL;
  const KtInt32 limit = gl_light_limit(g);
  // At accuracy 0 a light past the limit is dropped, not lit on the CPU. That counts as success,
  // and only the unchanged cached_light_count tells the caller.
  if (index >= limit && g->lighting_accuracy_in_effect == 0) return KI_STATUS_OK;
  if (const KtStatus s = append_active(g, r)) return s;
  g->no_lights = 0, r->on = 0;
  const KtEnum accuracy = g->lighting_accuracy_in_effect;
  // With accuracy 1, a light of brightness 1.5 offered index 3 goes to the CPU; gl_light_count
  // stays 3, so the next light is offered index 3 again.
  if (accuracy == 2 || (accuracy == 1 && r->brightness > 1.0f) || index >= limit) {
    ++g->cpu_light_count;
    r->bound = 0, r->gl_index = 0;
    return switch_light(g, r);
  }
  gl_light_set(r, index);
  // bound is set before switch_light, which would otherwise not enable the GL light.
  r->bound = 1, r->gl_index = index;
  ++g->gl_light_count;
  return switch_light(g, r);
}

extern "C" KtStatus KiOpenGLLightListAssign(KtShaderRef list) noexcept {
  KtGLModule *g = kv_gl();
  // The assigned list cannot change in the middle of an image. Assigning the same list again
  // leaves assigned_changed as it was, while null clears both.
  if (!g || g->image_open) return KI_STATUS_FAIL;
  if (!list) g->assigned_lights = nullptr, g->assigned_changed = 0;
  else if (list != g->assigned_lights) g->assigned_lights = list, g->assigned_changed = 1;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLLightListSet(KtShaderRef list) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (!list) list = KiLightListGet();
  if (!g->image_open && kv_gl_set_gl_context(g)) return KI_STATUS_FAIL;
  const KtInt32 limit = gl_light_limit(g);
  // Lights enabled for an earlier list would go on shining if this one binds fewer.
  for (KtInt32 i = 0; i < limit; ++i) glDisable(GLenum(GL_LIGHT0 + i));
  // GPU programs take the lights they can (one they cannot parse is left
  // out; only memory running out ends the set); GL's lights stay set for
  // the materials that fall back to the fixed path.
  if (g->programs_in_effect && g->program_language_in_effect)
    if (const KtStatus s = KvOpenGLProgramLightsSet(list); (s & KI_REASON_NO_MEMORY) == KI_REASON_NO_MEMORY) return s;
  if (!list) {
    g->no_lights = 1;
    return KI_STATUS_OK;
  }
  // Only the counts are reset; the active array keeps its memory for this list.
  g->cached_light_count = g->gl_light_count = g->cpu_light_count = 0;
  g->lighting_accuracy_in_effect = g->lighting_accuracy;
  g->eye_light_on_cpu = g->eye_light_bound = 0;
  KtStatus status = KI_STATUS_OK;
  if (g->lighting == 0) {
    kv_gl_state_switch(g, KvGLStateSwitch::kLighting, 0);
    return status;
  }
  KtFloat *ambient = g->light_scratch;
  if (g->lighting == 2) {
    ambient[0] = ambient[1] = ambient[2] = 0;
    KtShaderRef r = list;
    do {
      // The list is circular and its handle is the last element, so stepping first visits the
      // lights from first to last. A continue goes to the loop's test, so a skipped last light
      // still ends the walk.
      r = r->next;
      const KtShader light = r->shader;
      if (!light) continue;
      const KtInt32 type = kv_gl_get_light_type(kv_gl_shader_name(light));
      if (type == 0) {
        KtStatus s = KiShaderReset(light);
        KtFloat colour[3];
        arg_triple(light, "colour", colour, s);
        const KtFloat intensity = arg_float(light, "intensity", s);
        // Ambient lights use no GL light and no cache record. One of colour 0.1 and intensity 1
        // and another of 0.3 and 0.5 add up to 0.25.
        for (int i = 0; i < 3; ++i) ambient[i] += colour[i] * intensity;
        g->no_lights = 0;
        status |= s;
        continue;
      }
      if (type == 7) continue;
      // Tells below whether KiOpenGLLightSet really added the light; if it did, the last active
      // entry is this one.
      const KtNat32 before = g->cached_light_count;
      status |= KiOpenGLLightSet(light, KtInt32(g->gl_light_count));
      if (g->lighting_accuracy_in_effect == 0 || g->cached_light_count == before || type != 1) continue;
      KtGLCachedLight *eye = kv_gl_active_lights(g)[g->cached_light_count - 1];
      if (eye->bound) continue;
      bool taken = false;
      // Only accuracy 1 swaps: accuracy 2 keeps all lights on the CPU, and an eye light brighter
      // than 1 belongs there. The search starts just before the eye light and runs backwards; if
      // the eye light is alone it does not run.
      if (g->lighting_accuracy_in_effect == 1 && eye->brightness <= 1.0f)
        for (KtNat32 k = g->cached_light_count - 1; k-- > 0;) {
          KtGLCachedLight *other = kv_gl_active_lights(g)[k];
          if (other->kind == kGLLightEye || !other->bound) continue;
          eye->bound = 1, eye->gl_index = other->gl_index;
          // The displaced light stays on, so mode 1 of kv_gl_calc_lighting now picks it up. Its GL
          // light is already enabled and only needs the eye light's values.
          other->bound = 0, other->gl_index = 0;
          gl_light_set(eye, eye->gl_index);  // the one that gave way is lit on the CPU: the count stands
          taken = true;
          break;
        }
      if (!taken) g->eye_light_on_cpu = 1;
    } while (r != list);
    if (g->no_lights && g->eye_light) {
      status |= KiOpenGLLightSet(g->eye_light, 0);
      g->no_lights = 0;
    }
    // The same sum goes to GL and stays in light_scratch, where kv_gl_calc_lighting reads it in
    // mode 2, so both paths agree on the ambient.
    const GLfloat model[4] = {ambient[0], ambient[1], ambient[2], 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model);
  } else {
    // The list is not walked in this mode: the module's eye light stands alone, with an ambient of
    // 0.2, which is also GL's default.
    if (g->eye_light) status |= KiOpenGLLightSet(g->eye_light, 0);
    const GLfloat model[4] = {0.2f, 0.2f, 0.2f, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model);
    ambient[0] = ambient[1] = ambient[2] = 0.2f;
  }
  kv_gl_state_switch(g, KvGLStateSwitch::kLighting, 1);
  return status;
}

// Passes the flags on to each light of the group. The list is circular with the handle at its end,
// and a null shader in it is ignored by kv_gl_light_shader_invalidate.
extern "C" KtStatus KiOpenGLLightGroupInvalidate(KtLightGroup *group, KtNat32 flags) noexcept {
  if (!group || !flags) return KI_STATUS_OK;
  const KtShaderRef lights = KiLightGroupGetLights(group);
  if (!lights) return KI_STATUS_OK;
  KtShaderRef r = lights;
  do {
    r = r->next;
    kv_gl_light_shader_invalidate(r->shader, flags);
  } while (r != lights);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLLightGroupReferenceInvalidate(KtLightGroupRef groups, KtNat32 flags) noexcept {
  if (!groups) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KtLightGroupRef r = groups;
  do {
    // Same circular walk as for lights, one level up; one group's failure does not stop the
    // others, and the statuses are combined.
    r = r->next;
    status |= KiOpenGLLightGroupInvalidate(r->group, flags);
  } while (r != groups);
  return status;
}
