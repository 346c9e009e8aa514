/*
** The NPR colour shaders: "z colour" (near to far colour by the distance
** from the eye), "npr blue marble" (turbulence through a fixed spline of
** blue-greys), "npr simple wood" (noisy rings about an axis) and "pencil
** seed" (white, recording per pixel the screen direction across the
** surface into a caller's sized vector field).
**
** Registration: main thread, the module's start. Uniforms on the thread
** that resets the instance, from the current view. Shading on any render
** thread: it reads the instance only, except that "pencil seed" writes the
** element of the pixel it shades (each pixel belongs to one thread at a
** time; a pixel shaded twice keeps its last write).
*/
#include <cmath>

#include "ki/npr.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "ki/view.h"
#include "render/npr/shaders/npr_shaders.h"

using namespace kv_np_shader;

namespace {

constexpr DefaultFlagWords kPatternFlags = {2, 0, 4, 35, 0, 1, 0, 0, 0, 0};
constexpr DefaultFlagWords kSeedFlags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0};

// A plain triple for points, vectors and colours alike, zero unless given values.
struct V3 {
  KtFloat x = 0, y = 0, z = 0;
};
// A null pointer gives the zero vector; any other must lead to at least three readable floats.
V3 Of(const KtFloat *p) noexcept { return p ? V3{p[0], p[1], p[2]} : V3{}; }
V3 operator-(V3 a, V3 b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(KtFloat s, V3 a) noexcept { return {s * a.x, s * a.y, s * a.z}; }
KtFloat Dot(V3 a, V3 b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The order of the operands matters: swapping them reverses the result, and seed_uniforms and
// seed_shade depend on the direction.
V3 Cross(V3 a, V3 b) noexcept { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
KtFloat Length(V3 a) noexcept { return std::sqrt(Dot(a, a)); }
// A zero vector stays zero.
V3 Unit(V3 a) noexcept {
  // The test avoids dividing by zero, which would fill the vector with NaN. Callers can therefore
  // pass a cross product that may have vanished.
  const KtFloat l = Length(a);
  return l > 0.0f ? (1.0f / l) * a : a;
}
// The type tag is the caller's choice, since a colour, a point and a vector store the same three
// floats; it should match the slot's entry in the uniform table.
void Put(KtData &cell, KtNat32 type, V3 v) noexcept {
  const KtFloat f[3] = {v.x, v.y, v.z};
  PutTriple(cell, type, f);
}
V3 Triple(const KtData &cell) noexcept { return Of(cell.value.f); }
void SetCo(KtShaderGlobals &g, const KtFloat c[3]) noexcept {
  for (int i = 0; i < 3; ++i) g.Co[i] = c[i];
}

// A float triple of the current view by kind, or nothing.
bool ViewTriple(KtNat32 kind, V3 &out) noexcept {
  // A nonzero status and a null pointer both count as failure, and then out is left untouched, so
  // the caller's own fall-back survives. On success the floats are copied out and the view's
  // pointer is not kept.
  KtData cell{};
  if (KiViewGetParameter(nullptr, kind, &cell) != 0 || !cell.value.ptr) return false;
  out = Of(static_cast<const KtFloat *>(cell.value.ptr));
  return true;
}

// 1/"scale", held to 10 000 for scales within 0.0001 of 0.
KtFloat InverseScale(KtFloat scale) noexcept { return std::fabs(scale) >= 0.0001f ? 1.0f / scale : 10000.0f; }

// ---- "z colour" ----

enum class ZSlot { difference, range, eye, count };

constexpr ParamSpec kZParams[] = {
    Own("near colour", NoValue(), 58, KI_TYPE_COLOUR),
    Own("near z", Float(0.0), 59),
    Own("far colour", NoValue(), 60, KI_TYPE_COLOUR),
    Own("far z", Float(1000.0), 61),
};
constexpr ParamIndices kZArg{kZParams};

// Prepares the far minus near colour and the length of the range, leaving z_shade one division and
// a scaled addition. The eye is the one at the last reset, or the origin when the view gives none.
KtStatus z_uniforms(KtShaderData &d) noexcept {
  const V3 n = Triple(ArgCell(d, kZArg("near colour"))), f = Triple(ArgCell(d, kZArg("far colour")));
  Put(UniformCell(d, ZSlot::difference), KI_TYPE_COLOUR, f - n);
  // May be zero or negative when far z is not beyond near z. That does no harm, because z_shade
  // then returns from one of its two limit tests before it would divide.
  PutFloat(UniformCell(d, ZSlot::range), ArgFloat(d, kZArg("far z")) - ArgFloat(d, kZArg("near z")));
  V3 eye;
  if (!ViewTriple(4, eye)) eye = {};
  Put(UniformCell(d, ZSlot::eye), KI_TYPE_POINT, eye);
  return KI_STATUS_OK;
}

KtStatus z_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  // The straight-line distance to the eye, not the depth along the view direction, so points of
  // equal colour lie on spheres around the eye.
  const KtFloat dist = Length(Of(g.Pw) - Triple(d.uniforms[DataIndex(ZSlot::eye)]));
  const KtFloat near_z = ArgFloat(d, kZArg("near z")), far_z = ArgFloat(d, kZArg("far z"));
  const KtFloat *near_colour = ArgTriple(d, kZArg("near colour"));
  // The comma operator sets the colour and then yields the status. The near test comes first, so
  // with near z 10 and far z 5 the colour changes abruptly at 10: a distance of 7 is near and 12
  // is far.
  if (dist <= near_z) return SetCo(g, near_colour), KI_STATUS_OK;
  if (dist >= far_z) return SetCo(g, ArgTriple(d, kZArg("far colour"))), KI_STATUS_OK;
  // near < dist < far here, so the range is positive.
  const KtFloat t = (dist - near_z) / UniformFloat(d, ZSlot::range);
  const KtFloat *diff = UniformTriple(d, ZSlot::difference);
  // With near z 0 and far z 1000, a distance of 250 gives t = 0.25, the near colour plus a quarter
  // of the difference.
  for (int i = 0; i < 3; ++i) g.Co[i] = near_colour[i] + t * diff[i];
  return KI_STATUS_OK;
}

// ---- "npr blue marble" ----

enum class MarbleSlot { inverse_scale, count };

// The marble's spline knots (RGB), a constant of the shader.
constexpr KtFloat blue_marble_colours[13][3] = {
    {0.5f, 0.5f, 0.7f}, {0.5f, 0.5f, 0.7f},   {0.4f, 0.4f, 0.6f},   {0.4f, 0.4f, 0.6f}, {0.4f, 0.4f, 0.6f},
    {0.5f, 0.5f, 0.7f}, {0.5f, 0.5f, 0.7f},   {0.3f, 0.3f, 0.52f},  {0.3f, 0.3f, 0.52f}, {0.2f, 0.2f, 0.4f},
    {0.2f, 0.2f, 0.4f}, {0.5f, 0.5f, 0.7f},   {0.2f, 0.2f, 0.4f},
};

constexpr ParamSpec kMarbleParams[] = {Own("scale", Float(1.0), 58), Own("detail", Int(3), 59)};
constexpr ParamIndices kMarbleArg{kMarbleParams};

KtStatus marble_uniforms(KtShaderData &d) noexcept {
  // A scale of 2 stores 0.5, so the pattern is sampled at half the spacing and looks twice as
  // large. A scale of 0 stores 10000 instead of infinity.
  PutFloat(UniformCell(d, MarbleSlot::inverse_scale), InverseScale(ArgFloat(d, kMarbleArg("scale"))));
  return KI_STATUS_OK;
}

KtStatus marble_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const KtFloat s = UniformFloat(d, MarbleSlot::inverse_scale);
  const V3 pw = Of(g.Pw);
  const KtFloat p[3] = {pw.x * s, pw.y * s, pw.z * s};
  const KtInt32 detail = ArgInt(d, kMarbleArg("detail"));
  // A negative detail is cut to 0 before the unsigned cast, which would otherwise turn it into a
  // huge count. Subtracting 0.375 makes turbulence from 0.375 to 0.625 the part that travels the
  // spline; 0.5 gives t = 0.125 and the spline's middle, 0.5.
  const KtFloat t = KiTurbulence3(p, detail > 0 ? KtNat32(detail) : 0u) - 0.375f;
  if (t < 0.0f) return SetCo(g, blue_marble_colours[0]), KI_STATUS_OK;
  // Past the top the flat colour is knot 11, the last but one. Together with the test before it,
  // this keeps the spline's parameter within 0 to 1.
  if (4.0f * t > 1.0f) return SetCo(g, blue_marble_colours[11]), KI_STATUS_OK;
  // The spline writes Co itself. The 13 must equal the number of rows in the knot table, which is
  // passed as one flat run of floats. Red appears only when the call reports failure.
  if (!KiSplineColour(g.Co, 4.0 * t, 13, &blue_marble_colours[0][0])) {
    static constexpr KtFloat kRed[3] = {1, 0, 0};
    SetCo(g, kRed);
  }
  return KI_STATUS_OK;
}

// ---- "npr simple wood" ----

enum class WoodSlot { inverse_scale, axis, count };

constexpr ParamSpec kWoodParams[] = {
    Own("scale", Float(1.0), 58),
    Own("light wood colour", Colour(1.0, 0.965, 0.8), 59),
    Own("dark wood colour", Colour(0.98, 0.85, 0.53), 60),
    Own("point on axis", Point(0, 0, 0), 61),
    Own("axis direction", Vector(1, 0, 0), 62),
    Own("noise", Float(0.5), 63),
};
constexpr ParamIndices kWoodArg{kWoodParams};

KtStatus wood_uniforms(KtShaderData &d) noexcept {
  PutFloat(UniformCell(d, WoodSlot::inverse_scale), InverseScale(ArgFloat(d, kWoodArg("scale"))));
  const V3 axis = Triple(ArgCell(d, kWoodArg("axis direction")));
  // An axis shorter than 0.001 has no dependable direction and becomes the z axis. The result is
  // always of unit length, which the distance formula in wood_shade requires.
  Put(UniformCell(d, WoodSlot::axis), KI_TYPE_VECTOR, Length(axis) >= 0.001f ? Unit(axis) : V3{0, 0, 1});
  return KI_STATUS_OK;
}

KtStatus wood_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  // Everything below works relative to the point on the axis, so moving that point carries both
  // the rings and their noise along.
  const V3 p = Of(g.Pw) - Triple(d.args[kWoodArg("point on axis")]);
  const KtFloat a = Dot(p, Triple(d.uniforms[DataIndex(WoodSlot::axis)]));
  // The distance from the axis by Pythagoras: p = (3, 4, 0) about the x axis gives a = 3 and the
  // root of 25 - 9, which is 4; a scale of 2 makes that 2 rings. Rounding can push the difference
  // just below zero near the axis, and fmax keeps the root from becoming NaN.
  const KtFloat rings = std::sqrt(std::fmax(0.0f, Dot(p, p) - a * a)) * UniformFloat(d, WoodSlot::inverse_scale);
  // The noise is sampled at ten times the position and is not divided by the scale, so changing
  // the scale resizes the rings but not the grain of their wobble.
  const KtFloat q[3] = {10.0f * p.x, 10.0f * p.y, 10.0f * p.z};
  const KtFloat v = KiNoise3(q) * ArgFloat(d, kWoodArg("noise")) + rings;
  // fmod keeps the sign of its operand, so a negative v needs the shift by 1: -0.25 becomes 0.75
  // and the rings go on evenly through zero.
  KtFloat f = std::fmod(v, 1.0f);
  if (f < 0.0f) f += 1.0f;
  if (f >= 1.0f) f = 0.0f;  // a tiny negative fraction rounds up to 1
  // Over one ring the colour climbs from dark to light up to 0.8, holds until 0.83 and drops back
  // to dark by 0.9. Both ends of the ring are dark, so no seam shows where f wraps: 0.4 is halfway
  // to light and 0.95 is fully dark.
  const KtFloat rise = KiSmoothStep(0.0, 0.8, f), fall = KiSmoothStep(0.83, 0.9, f);
  const KtFloat *light = ArgTriple(d, kWoodArg("light wood colour")),
                *dark = ArgTriple(d, kWoodArg("dark wood colour"));
  for (int i = 0; i < 3; ++i) g.Co[i] = dark[i] + (1.0f - fall) * rise * (light[i] - dark[i]);
  return KI_STATUS_OK;
}

// ---- "pencil seed" ----

enum class SeedSlot { direction, right, up, width, height, x_min, x_max, y_min, y_max, count };

KtStatus seed_uniforms(KtShaderData &d) noexcept {
  // A failed query gives the fall-backs to it and to every later one.
  V3 eye, target, up{1, 0, 0};
  if (!ViewTriple(4, eye)) {
    eye = {};
  } else if (!ViewTriple(17, target)) {
    target = {};
  } else if (!ViewTriple(18, up)) {
    up = {1, 0, 0};
  }
  // With eye and target at the same point dir is zero, and so are the two vectors derived from it;
  // seed_shade then records zeros.
  const V3 dir = Unit(target - eye);
  if (std::fabs(Dot(dir, up)) > 0.999f) up = up.z < 0.999f ? V3{0, 0, 1} : V3{0, 1, 0};
  // Normalised because up need not be perpendicular to dir, which makes the product shorter than
  // 1.
  const V3 right = Unit(Cross(dir, up));
  Put(UniformCell(d, SeedSlot::direction), KI_TYPE_VECTOR, dir);
  Put(UniformCell(d, SeedSlot::right), KI_TYPE_VECTOR, right);
  // This order gives the vector pointing against the view's up: dir (0, 0, -1) and up (0, 1, 0)
  // make right (1, 0, 0) and this one (0, -1, 0). It needs no normalising, being the product of
  // two perpendicular unit vectors.
  Put(UniformCell(d, SeedSlot::up), KI_TYPE_VECTOR, Cross(dir, right));
  KtNat32 window[4] = {0, 0, 0, 0};
  // The view is evaluated before its window is read. A failure here does not stop the function:
  // the slots are still filled, and the status is returned at the end.
  KtStatus status = KiViewEvaluate(nullptr);
  KtData cell{};
  if (KiViewParamGet(9, &cell) == 0 && cell.value.ptr) {
    const auto *w = static_cast<const KtNat32 *>(cell.value.ptr);
    for (int i = 0; i < 4; ++i) window[i] = w[i];
  } else {
    // The window then stays all zero, which the lines below turn into a one-pixel window at the
    // origin, and the added failure bit makes the reset report it.
    status |= KI_STATUS_FAIL;
  }
  // The bounds are inclusive, hence the added 1: columns 0 to 639 make a width of 640.
  PutInt(UniformCell(d, SeedSlot::width), KtInt32(window[1] - window[0] + 1));
  PutInt(UniformCell(d, SeedSlot::height), KtInt32(window[3] - window[2] + 1));
  // In the same order as the window array, which holds the least and greatest x and then the least
  // and greatest y.
  const SeedSlot corners[4] = {SeedSlot::x_min, SeedSlot::x_max, SeedSlot::y_min, SeedSlot::y_max};
  for (int i = 0; i < 4; ++i) {
    KtData &c = UniformCell(d, corners[i]);
    c.type = KI_TYPE_NAT32;
    c.value.n32 = window[i];
  }
  // A status that is nonzero but no failure is reported as plain success.
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}

// Reads the unsigned member, so it suits the four corner slots, which seed_uniforms writes through
// that same member.
KtNat32 SlotNat(const KtShaderData &d, SeedSlot s) noexcept { return d.uniforms[DataIndex(s)].value.n32; }

constexpr ParamSpec kSeedParams[] = {
    Own("vector field", Null(KI_TYPE_GENERIC_PTR), 58),
    Own("object field", Null(KI_TYPE_GENERIC_PTR), 59),
};
constexpr ParamIndices kSeedArg{kSeedParams};

KtStatus seed_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  static constexpr KtFloat kWhite[3] = {1, 1, 1};
  // Set before anything can return, so the colour is white on every path, including the one that
  // refuses the field.
  SetCo(g, kWhite);
  const V3 dir = Triple(d.uniforms[DataIndex(SeedSlot::direction)]);
  const V3 right = Triple(d.uniforms[DataIndex(SeedSlot::right)]), up = Triple(d.uniforms[DataIndex(SeedSlot::up)]);
  const V3 n = Of(g.N);
  // The product of view direction and normal lies in the surface and across the line of sight.
  // Where the surface faces the view almost squarely it shrinks to nothing and its direction would
  // be noise, so the screen's right stands in.
  const V3 v = std::fabs(Dot(n, dir)) > 0.99999f ? right : Unit(Cross(dir, n));
  const KtFloat o = Dot(dir, v);
  KtFloat u = 0.0f, w = 0.0f;
  // The part of v along the view direction is taken out to leave its direction on the screen. If v
  // pointed along the view nothing would remain, and the pair stays (0, 0).
  if (std::fabs(o) <= 0.999f) {
    const V3 across = Unit(v - o * dir);
    // With dir (0, 0, -1), right (1, 0, 0) and stored up (0, -1, 0), a normal of (1, 0, 0) gives v
    // = (0, -1, 0) and records (0, 1): a side-facing surface yields a vertical direction.
    u = Dot(across, right);
    w = Dot(across, up);
  }
  auto *field = ArgPointer<KtNPRVectorField>(d, kSeedArg("vector field"));
  // Having no field is a normal case, and the default: the shader is then simply white.
  if (!field) return KI_STATUS_OK;
  // The corners are stored unsigned; converting them back to signed lets them be compared directly
  // with the pixel's coordinates.
  const KtInt32 x0 = KtInt32(SlotNat(d, SeedSlot::x_min)), x1 = KtInt32(SlotNat(d, SeedSlot::x_max));
  const KtInt32 y0 = KtInt32(SlotNat(d, SeedSlot::y_min)), y1 = KtInt32(SlotNat(d, SeedSlot::y_max));
  // Pixels outside the window have no element, so they are skipped without an error. This also
  // guarantees that the offsets computed below are never negative.
  if (g.xp < x0 || g.xp > x1 || g.yp < y0 || g.yp > y1) return KI_STATUS_OK;
  // The field must be the window's size: another size would put the
  // element elsewhere, or past the field's end.
  const long long width = static_cast<long long>(x1) - x0 + 1, height = static_cast<long long>(y1) - y0 + 1;
  if (!field->data || field->width != width || field->height != height) return KI_STATUS_BAD_ARGUMENT;
  // Row by row from the window's lower bounds: with columns 10 to 19 and rows from 5, pixel (12,
  // 6) is element 2 + 1 * 10 = 12, stored in floats 24 and 25. The field therefore needs two
  // floats per pixel. The wide type keeps the product from overflowing.
  const long long at = (static_cast<long long>(g.xp) - x0) + (static_cast<long long>(g.yp) - y0) * width;
  field->data[2 * at] = u;
  field->data[2 * at + 1] = w;
  return KI_STATUS_OK;
}

// ---- descriptions ----

constexpr UniformSpec kZUniforms[] = {Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_POINT)};
static_assert(ArgCount<ZSlot>() == std::size(kZUniforms));

constexpr UniformSpec kMarbleUniforms[] = {Internal(KI_TYPE_FLOAT)};
static_assert(ArgCount<MarbleSlot>() == std::size(kMarbleUniforms));

// In the order of WoodSlot. The axis is tagged as a vector, matching the type wood_uniforms stores
// with it.
constexpr UniformSpec kWoodUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_VECTOR)};
static_assert(ArgCount<WoodSlot>() == std::size(kWoodUniforms));

// Both fields are transient pointers: the shader archive writes them as null.
constexpr UniformSpec kSeedUniforms[] = {
    Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_INT32),  Internal(KI_TYPE_INT32),  Internal(KI_TYPE_NAT32),
    Internal(KI_TYPE_NAT32),  Internal(KI_TYPE_NAT32),  Internal(KI_TYPE_NAT32),
};
// Width and height are signed while the four corners are unsigned, as seed_uniforms writes them.
// The assertion compares the counts only, so a type at the wrong place would go unnoticed.
static_assert(ArgCount<SeedSlot>() == std::size(kSeedUniforms));

constexpr const char *kPatternGlobals[] = {"Co", "Pw"};
// Names what seed_shade uses: the colour it writes, the normal and the pixel's coordinates. It
// never reads the position, which the three pattern shaders need.
constexpr const char *kSeedGlobals[] = {"Co", "N", "xp", "yp"};

// Fills in what the four colour shaders have in common, the class and the version, at compile
// time. The spans merely refer to the tables, so those must live as long as the description, as
// arrays at namespace scope do.
constexpr ShaderSpec ColourShader(const char *name, std::span<const ParamSpec> params,
                                  std::span<const UniformSpec> uniforms, std::span<const char *const> globals,
                                  DefaultFlagWords flags, ShadeFn shade, DataFn uniforms_entry) {
  return {.user_name = name, .class_id = KI_SHADER_CLASS_COLOUR, .version = kVersion, .params = params,
          .uniforms = uniforms, .globals = globals, .default_flags = flags,
          .entries = {.shade = shade, .uniforms = uniforms_entry}};
}

constexpr ShaderSpec kZ = ColourShader("z colour", kZParams, kZUniforms, kPatternGlobals, kPatternFlags,
                                       ShadeEntry<z_shade>, DataEntry<z_uniforms>);
constexpr ShaderSpec kMarble = ColourShader("npr blue marble", kMarbleParams, kMarbleUniforms, kPatternGlobals,
                                      kPatternFlags, ShadeEntry<marble_shade>, DataEntry<marble_uniforms>);
constexpr ShaderSpec kWood = ColourShader("npr simple wood", kWoodParams, kWoodUniforms, kPatternGlobals, kPatternFlags,
                                    ShadeEntry<wood_shade>, DataEntry<wood_uniforms>);
// The only one of the four with its own flags and globals; the other three share the pattern sets.
constexpr ShaderSpec kSeed = ColourShader("pencil seed", kSeedParams, kSeedUniforms, kSeedGlobals, kSeedFlags,
                                    ShadeEntry<seed_shade>, DataEntry<seed_uniforms>);

}  // namespace

// Makes ki_shader_function_z_colour_colour, ki_uniforms_function_z_colour_colour.
KV_SHADER_ENTRIES(z_colour_colour, kZ)
KtStatus kvs_z_colour_colour() noexcept { return RegisterShader(KV_SHADER(z_colour_colour)); }
// Makes ki_shader_function_npr_blue_marble_colour, ki_uniforms_function_npr_blue_marble_colour.
KV_SHADER_ENTRIES(npr_blue_marble_colour, kMarble)
KtStatus kvs_npr_blue_marble_colour() noexcept { return RegisterShader(KV_SHADER(npr_blue_marble_colour)); }
// Makes ki_shader_function_npr_simple_wood_colour, ki_uniforms_function_npr_simple_wood_colour.
KV_SHADER_ENTRIES(npr_simple_wood_colour, kWood)
KtStatus kvs_npr_simple_wood_colour() noexcept { return RegisterShader(KV_SHADER(npr_simple_wood_colour)); }
// Makes ki_shader_function_pencil_seed_colour, ki_uniforms_function_pencil_seed_colour.
KV_SHADER_ENTRIES(pencil_seed_colour, kSeed)
KtStatus kvs_pencil_seed_colour() noexcept { return RegisterShader(KV_SHADER(pencil_seed_colour)); }
