/*
** Reflectance conversion: a reflectance shader's arguments as the GL
** lighting terms of a material record, by the shader's name ("plastic",
** "matte", "constant", "conductor", "phong", "metal", "glass", any other
** the generic rules with their argument fallbacks). Words a kind does not
** write keep what they held, so a second conversion (a representation
** invalidation) starts from the colours the first one left. Always 0.
*/
#include <algorithm>
#include <cstring>

#include "ki/shader.h"
#include "ki/shading_environment.h"
#include "ki/shading_material.h"
#include "opengl/core/materials/gl_material.h"

namespace {

bool has(KtShader s, const char *name) noexcept { return kv_gl_in_arg_list(s, name); }
// The status of the get is ignored. The record starts zeroed, so an argument the call does not
// fill reads as 0 or a null pointer.
KtData arg(KtShader s, const char *name) noexcept {
  KtData d{};
  KiShaderGetArg(s, name, &d);
  return d;
}
// Reads the float member of the value whatever the argument's own type, so it suits float
// arguments only; flags go through arg() and value.i32.
KtFloat f(KtShader s, const char *name) noexcept { return arg(s, name).value.f32; }

// Caps at 1 only from above and touches three components, leaving a fourth (alpha) alone: 0.8 with
// factor 1.5 gives 1, while a negative product stays negative.
void scale(KtFloat c[], KtFloat factor) noexcept {
  for (int i = 0; i < 3; ++i) c[i] = std::min(1.0f, c[i] * factor);
}

// The exponent is the reciprocal of roughness: 0.05 gives 20. Zero takes 128 instead of dividing.
// raw_exponent keeps the unlimited value while shininess stays in 1 to 128, the top of what GL
// accepts: roughness 0.001 stores 1000 and 128.
void shininess_of(KtOpenGLMaterial *r, KtFloat roughness) noexcept {
  const KtFloat s = roughness != 0 ? 1 / roughness : 128;
  r->raw_exponent = s, r->shininess = std::clamp(s, 1.0f, 128.0f);
}

// A transmission of 0.3 gives opacity 0.7; above 0.75 opacity stays at 0.25, so the surface never
// fades out entirely here. Zero, negative or NaN input returns at once and leaves opacity and
// flags as they were.
void opacity_of(KtOpenGLMaterial *r, KtFloat t) noexcept {
  if (!(t > 0)) return;
  r->diffuse[3] = r->opacity = t > 0.75f ? 0.25f : 1 - t;
  r->flags |= KV_GL_MAT_TRANSPARENT;
}

// Copies three floats per term, so an alpha already stored in diffuse[3] survives.
void base_to(KtOpenGLMaterial *r, std::initializer_list<KtFloat *> terms) noexcept {
  for (KtFloat *t : terms) std::memcpy(t, r->base_colour, 3 * sizeof(KtFloat));
}

// The first of the names the shader has, or null.
const char *first_of(KtShader s, std::initializer_list<const char *> names) noexcept {
  // List order is priority: a plain name placed before its "lacquer" or "base" variant wins when a
  // shader has both.
  for (const char *n : names)
    if (has(s, n)) return n;
  return nullptr;
}

// Every term starts as the plain base colour and is then scaled by whichever arguments exist.
// Without an ambient or diffuse factor that term stays at the full base colour and its stored
// factor is not updated.
void generic(KtShader s, KtOpenGLMaterial *r) noexcept {
  base_to(r, {r->ambient, r->diffuse, r->specular});
  if (const char *n = first_of(s, {"ambient factor", "base ambient factor"})) scale(r->ambient, r->ambient_factor = f(s, n));
  if (const char *n = first_of(s, {"diffuse factor", "base diffuse factor"})) scale(r->diffuse, r->diffuse_factor = f(s, n));
  if (const char *n = first_of(s, {"specular colour", "lacquer specular colour"}))
    std::memcpy(r->specular, arg(s, n).value.f, 3 * sizeof(KtFloat));
  // Zero is the starting value, so a shader with neither a specular factor nor a min and max pair
  // ends with a black highlight. A pair is averaged: 0.2 and 0.6 give 0.4.
  KtFloat factor = 0;
  if (const char *n = first_of(s, {"specular factor", "lacquer specular factor"})) factor = f(s, n);
  else if (has(s, "min specular factor") && has(s, "max specular factor"))
    factor = (f(s, "min specular factor") + f(s, "max specular factor")) / 2;
  scale(r->specular, r->specular_factor = factor);
  // The local environment is looked up only when the global one is switched off; otherwise
  // local_environment keeps its earlier value.
  if (has(s, "use global environment")) {
    r->use_global_environment = arg(s, "use global environment").value.i32;
    if (!r->use_global_environment && has(s, "local environment"))
      r->local_environment = KiInterfaceGetEnvironment(static_cast<KtShader>(arg(s, "local environment").value.ptr));
  }
  if (const char *n = first_of(s, {"roughness", "lacquer roughness"})) shininess_of(r, f(s, n));
  else if (has(s, "min roughness") && has(s, "max roughness")) shininess_of(r, (f(s, "min roughness") + f(s, "max roughness")) / 2);
  else r->raw_exponent = 10000, r->shininess = 128;
  // Comes after the roughness branch because an explicit exponent overrides whatever roughness, or
  // the lack of it, has set.
  if (has(s, "exponent")) r->raw_exponent = f(s, "exponent"), r->shininess = std::clamp(r->raw_exponent, 1.0f, 128.0f);
  if (has(s, "transmission factor")) opacity_of(r, f(s, "transmission factor"));
  else if (has(s, "min transmission factor") && has(s, "max transmission factor"))
    opacity_of(r, (f(s, "min transmission factor") + f(s, "max transmission factor")) / 2);
  // The mirror share is added to diffuse after scaling and without a cap, so 0.9 plus 0.3 is
  // stored as 1.2.
  if (const char *n = first_of(s, {"mirror factor", "lacquer mirror factor", "lacquer min mirror factor"})) {
    const KtFloat m = f(s, n);
    for (int i = 0; i < 3; ++i) r->diffuse[i] += m;
  }
  // Has to follow the transmission step: with reflection switched off, opacity becomes 0 and
  // replaces what opacity_of stored.
  if (has(s, "reflect environment")) {
    r->no_environment_reflection = !arg(s, "reflect environment").value.i32;
    if (r->no_environment_reflection) r->diffuse[3] = r->opacity = 0, r->flags |= KV_GL_MAT_TRANSPARENT;
  }
}

}  // namespace

// Reflectance at normal incidence, ((n-1)² + k²) / ((n+1)² + k²), for each channel. An index of
// 1.5 with no absorption gives 0.25 / 6.25 = 0.04, and index 1 with no absorption gives 0.
KtStatus kv_gl_cheap_fresnel(KtFloat out[3], const KtFloat n[3], const KtFloat k[3]) noexcept {
  for (int c = 0; c < 3; ++c) {
    const double a = double(n[c]) - 1, b = double(n[c]) + 1, kk = double(k[c]) * k[c];
    out[c] = KtFloat((a * a + kk) / (b * b + kk));
  }
  return KI_STATUS_OK;
}

namespace {

// The terms of the decal path's base reflectance: only the plain argument
// names, no environment, transmission or mirror.
void decal_generic(KtShader s, KtOpenGLMaterial *r) noexcept {
  base_to(r, {r->ambient, r->diffuse, r->specular});
  if (has(s, "ambient factor")) scale(r->ambient, r->ambient_factor = f(s, "ambient factor"));
  if (has(s, "diffuse factor")) scale(r->diffuse, r->diffuse_factor = f(s, "diffuse factor"));
  if (has(s, "specular colour")) std::memcpy(r->specular, arg(s, "specular colour").value.f, 3 * sizeof(KtFloat));
  // Unlike generic(), a missing factor does not blacken the highlight: specular stays at the
  // specular colour, or the base colour if there is none. Exponents likewise keep their old values
  // when no argument sets them.
  if (has(s, "specular factor")) scale(r->specular, r->specular_factor = f(s, "specular factor"));
  if (has(s, "roughness")) shininess_of(r, f(s, "roughness"));
  if (has(s, "exponent")) r->raw_exponent = f(s, "exponent"), r->shininess = std::clamp(r->raw_exponent, 1.0f, 128.0f);
}

// Shared body of both conversions. A null shader or record is accepted and changes nothing. The
// switch fills the lighting terms, then the decal path forces opacity and returns, while the
// ordinary path goes on to settle the mirror factor.
KtStatus convert_reflect(KtShader s, KtOpenGLMaterial *r, bool decal) noexcept {
  if (!s || !r) return KI_STATUS_OK;
  switch (kv_gl_get_reflectance_type(kv_gl_shader_name(s))) {
    case 0: case 4:  // plastic, phong
      base_to(r, {r->ambient, r->diffuse});
      scale(r->ambient, r->ambient_factor = f(s, "ambient factor"));
      scale(r->diffuse, r->diffuse_factor = f(s, "diffuse factor"));
      std::memcpy(r->specular, arg(s, "specular colour").value.f, 3 * sizeof(KtFloat));
      scale(r->specular, r->specular_factor = f(s, "specular factor"));
      // Phong and plastic differ only in where the highlight width comes from: an exponent taken
      // directly, or the reciprocal of roughness.
      if (kv_gl_shader_is_type(s, "phong")) {
        r->raw_exponent = f(s, "exponent"), r->shininess = std::clamp(r->raw_exponent, 1.0f, 128.0f);
      } else {
        shininess_of(r, f(s, "roughness"));
      }
      break;
    case 1:  // matte
      // Specular and shininess are not written for matte, so they keep what the record held.
      base_to(r, {r->ambient, r->diffuse});
      scale(r->ambient, r->ambient_factor = f(s, "ambient factor"));
      scale(r->diffuse, r->diffuse_factor = f(s, "diffuse factor"));
      break;
    case 2: {  // constant
      const KtFloat b = f(s, "brightness");
      r->emission[0] = r->emission[1] = r->emission[2] = b;
      // Emission is overwritten with the brightness, but flat_colour is multiplied in place, so
      // its result depends on what it held on entry.
      for (KtFloat &c : r->flat_colour) c *= b;
      r->unlit = 1;
      break;
    }
    case 3: {  // conductor
      const KtFloat n[3] = {f(s, "refraction red"), f(s, "refraction green"), f(s, "refraction blue")},
                   k[3] = {f(s, "absorption red"), f(s, "absorption green"), f(s, "absorption blue")};
      r->ambient_factor = f(s, "ambient factor"), r->diffuse_factor = f(s, "diffuse factor");
      r->specular_factor = f(s, "specular factor");
      // Dividing by the diffuse factor plus 0.1 partly offsets the later scaling of diffuse by
      // that same factor. Mirror 0.5 with diffuse 0.4 gives 1. The added 0.1 keeps the divisor
      // above zero at diffuse 0, and from 0.9 up the divisor is 1.
      const KtFloat m = f(s, "mirror factor") / (r->diffuse_factor < 0.9f ? r->diffuse_factor + 0.1f : 1.0f);
      KtFloat F[3];
      kv_gl_cheap_fresnel(F, n, k);
      // The reflectance is added into base_colour itself, and this must come before base_to()
      // below, which hands the tinted colour to flat, ambient and diffuse.
      for (int i = 0; i < 3; ++i) r->base_colour[i] += m * F[i];
      std::memcpy(r->specular, F, sizeof F);
      scale(r->specular, r->specular_factor);
      base_to(r, {r->flat_colour, r->ambient, r->diffuse});
      scale(r->ambient, r->ambient_factor), scale(r->diffuse, r->diffuse_factor);
      shininess_of(r, f(s, "roughness"));
      break;
    }
    case 5:  // metal
      // Diffuse is left untouched: metal takes its colour through ambient and specular.
      base_to(r, {r->ambient, r->specular});
      scale(r->ambient, r->ambient_factor = f(s, "ambient factor"));
      scale(r->specular, r->specular_factor = f(s, "specular factor"));
      shininess_of(r, f(s, "roughness"));
      break;
    case 6: {  // glass
      // Refreshes base_colour from the material, so glass does not depend on the colour left in
      // the record. Diffuse is then half of it: 0.8 gives 0.4.
      KiMaterialGetAverageColour(r->material, r->base_colour);
      for (int i = 0; i < 3; ++i) r->diffuse[i] = std::min(1.0f, r->base_colour[i] * 0.5f);
      r->diffuse_factor = 0.5f;
      // A decal's highlight is tinted by the base colour, while ordinary glass has a white one;
      // both are then scaled by the specular factor.
      if (decal) std::memcpy(r->specular, r->base_colour, sizeof r->base_colour);
      else r->specular[0] = r->specular[1] = r->specular[2] = 1;
      scale(r->specular, r->specular_factor = f(s, "specular factor"));
      shininess_of(r, f(s, "roughness"));
      if (!decal) opacity_of(r, f(s, "transmission factor"));
      break;
    }
    default: (decal ? decal_generic : generic)(s, r); break;
  }
  if (decal) {
    // A decal always leaves here with diffuse alpha 1 and without the transparent flag, even if
    // the record was transparent on entry. The mirror handling below does not run for it.
    r->diffuse[3] = 1, r->flags &= ~KV_GL_MAT_TRANSPARENT;
    return KI_STATUS_OK;
  }
  if (has(s, "mirror factor")) {
    r->mirror_factor = f(s, "mirror factor");
  } else if (has(s, "lacquer mirror factor")) {
    r->mirror_factor = f(s, "lacquer mirror factor");
  } else if (has(s, "lacquer min mirror factor")) {
    const KtFloat m = f(s, "lacquer min mirror factor");
    for (int i = 0; i < 3; ++i) r->diffuse[i] += m;
  } else {
    // -1 marks a shader with no mirror argument, which keeps it distinct from a real factor of 0.
    r->mirror_factor = -1.0f;
  }
  return KI_STATUS_OK;
}

}  // namespace

KtStatus material_convert_reflect(KtShader s, KtOpenGLMaterial *r) noexcept { return convert_reflect(s, r, false); }
KtStatus material_convert_decal_reflect(KtShader s, KtOpenGLMaterial *r) noexcept { return convert_reflect(s, r, true); }
