/*
** The plane texture spaces: "arbitrary plane" projects onto one plane
** (origin, normal, up), "auto axis" onto the world coordinate plane that
** best faces the shading normal, "auto plane" onto the plane perpendicular
** to the geometric normal with a world up kept upright, or, with its
** orientation control, onto the coordinate plane that best faces the
** normal with a per-face orientation and mirror switch.
**
** "auto plane" owns three face arrays from load to unload. When load cannot
** make them it answers KI_STATUS_NO_MEMORY and the instance keeps working
** as with the orientation control off; a zero orientation vector gives the
** face its default orientation rather than NaNs.
**
** Registration: main thread, start-up. Load, unload and uniforms run on the
** thread that prepares the instance; shading on any render thread (it only
** reads the instance and writes the caller's globals).
*/
#include <cmath>

#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "shaders/quartz/texture_space/texture_space_frame.h"
#include "system/memory/allocation_failure.h"

namespace {

// Each of the three shaders works in two stages: a uniforms routine turns parameters into axes,
// factors and unit sizes kept in the instance's slots, and a shade routine turns a point into a
// placement for kv_qz_place(). "arbitrary plane" has its axes fixed by the uniforms pass, while
// the other two choose theirs per point from a normal. "auto plane" also needs its load before its
// uniforms, which fill the face arrays, and its uniforms before shading. orientation_on() picks
// the branch in both stages, so a changed control needs a new uniforms pass before the next point
// is shaded.
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
constexpr LimitSpec kAtLeast0 = Limits(0, kUnbounded, true, false);
constexpr LimitSpec kAtLeastFloor = Limits(1e-6, kUnbounded, true, false);
constexpr LimitSpec kScaleHint = Limits(0.01, 1000);
constexpr LimitSpec kUnlimited3 = Limits3(-kUnbounded, kUnbounded, false, false);
constexpr LimitSpec kUnit3 = Limits3(-1, 1);

KtShaderGlobals &G(ShadeContext &c) noexcept { return *static_cast<KtShaderGlobals *>(c.globals); }


// ---- arbitrary plane ----

constexpr ParamSpec kPlaneParams[] = {
    Local(kLocal, "scale", Float(1), KI_VERSION_KERO70, 58).with_range(kAtLeast0),
    Local(kLocal, "aspect ratio", Float(1), KI_VERSION_KERO56, 59).with_range(kAtLeast0),
    Local(kDimension, "origin", Point(0, 0, 0), KI_VERSION_KERO71, 60).with_range(kUnlimited3),
    Local(kLocal, "normal vector", Vector(0, 0, 1), KI_VERSION_KERO56, 61).with_range(kUnlimited3).with_hint(kUnit3),
    Standard(KI_PARAM_Y_UP_ID, KI_VERSION_KERO60),
    Local(kLocal, "up vector", Vector(0, 1, 0), KI_VERSION_KERO56, 66).with_range(kUnit3),
    Local(kLocal, "origin", Point(0, 0, 0), KI_VERSION_KERO56, 63).with_range(kUnlimited3),
    Local(kLocal, "scale", Float(1), KI_VERSION_KERO60, 64).with_range(Limits(0, 100000)),
    Local(kLocal, "scale", Float(1), KI_VERSION_KERO56, 65).with_range(kAtLeast0),
};
constexpr ParamIndices kPlaneArg{kPlaneParams};
enum class PlaneSlot { s_axis, t_axis, s_factor, t_factor, ds, dt, count };

// Builds the plane's frame from two cross products. S is up x normal and T is S x normal, so T
// runs against the part of up that lies in the plane: normal (0, 0, 1) and up (0, 1, 0) give S =
// (1, 0, 0) and T = (0, -1, 0).
KtStatus plane_uniforms(KtShaderData &d) noexcept {
  double a = ArgFloat(d, kPlaneArg("aspect ratio"));
  if (std::fabs(a) < 0.001) a = 1;
  const double c = ArgFloat(d, kPlaneArg("scale"));
  // A zero scale sets all four values to 1, so the aspect ratio then has no effect. Scale 2 with
  // aspect 0.5 gives factors 0.5 and 1 and unit sizes 2 and 1: a point 4 along S and 3 along T
  // gets s = 2, t = 3.
  const bool scaled = c != 0;
  SetFloat(UniformCell(d, PlaneSlot::s_factor), scaled ? 1 / c : 1);
  SetFloat(UniformCell(d, PlaneSlot::t_factor), scaled ? 1 / (a * c) : 1);
  SetFloat(UniformCell(d, PlaneSlot::ds), scaled ? c : 1);
  SetFloat(UniformCell(d, PlaneSlot::dt), scaled ? a * c : 1);
  const KtFloat *given = ArgTriple(d, kPlaneArg("normal vector"));
  QzVec n = kv_qz_vec(given);
  // The normal is not brought to unit length here; only its direction matters, because S and T are
  // normalised after their cross products.
  if (kv_qz_length(n) < 0.001) n = {0, 0, 1};
  QzVec S = kv_qz_cross(kv_qz_vec(ArgTriple(d, kPlaneArg(KI_PARAM_Y_UP_ID))), n);
  // Up is nearly parallel to the normal, or very short, and gives no direction. Either replacement
  // is perpendicular to the normal; the second would vanish for a normal along z, which is why x
  // and y are tested first.
  if (kv_qz_length(S) < 0.001)
    S = (std::fabs(given[0]) < 0.001f && std::fabs(given[1]) < 0.001f) ? QzVec{-n.z, 0, n.x} : QzVec{-n.y, n.x, 0};
  S = kv_qz_stored(kv_qz_normalise(S));
  kv_qz_set_triple(UniformCell(d, PlaneSlot::s_axis), KI_TYPE_VECTOR, S);
  kv_qz_set_triple(UniformCell(d, PlaneSlot::t_axis), KI_TYPE_VECTOR, kv_qz_normalise(kv_qz_cross(S, n)));
  return KI_STATUS_OK;
}

KtStatus plane_shade(ShadeContext &c) noexcept {
  KtShaderGlobals &g = G(c);
  const KtShaderData &d = c.data;
  const QzVec S = kv_qz_vec(UniformTriple(d, PlaneSlot::s_axis)), T = kv_qz_vec(UniformTriple(d, PlaneSlot::t_axis));
  // The origin is read from the parameter itself, not from a slot, and P is the object-space
  // point, so the plane moves with the object.
  const QzVec delta = kv_qz_vec(g.P) - kv_qz_vec(ArgTriple(d, kPlaneArg("origin")));
  kv_qz_place(g, {kv_qz_dot(delta, S) * UniformFloat(d, PlaneSlot::s_factor),
                  kv_qz_dot(delta, T) * UniformFloat(d, PlaneSlot::t_factor), S, T, UniformFloat(d, PlaneSlot::ds),
                  UniformFloat(d, PlaneSlot::dt)});
  return KI_STATUS_OK;
}

// ---- auto axis ----

constexpr ParamSpec kAxisParams[] = {
    Standard(KI_PARAM_LOCAL_SCALE_ID, KI_VERSION_KERO71),
    Local(kLocal, "scale", Float(1), KI_VERSION_KERO56, 60).with_range(kAtLeast0),
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
};
constexpr ParamIndices kAxisArg{kAxisParams};
enum class AxisSlot { k, D, count };

// k turns a distance into a coordinate and D is the size of one unit; scale 4 gives 0.25 and 4. A
// zero scale counts as 1, which avoids the division.
KtStatus axis_uniforms(KtShaderData &d) noexcept {
  const double c = ArgFloat(d, kAxisArg(KI_PARAM_LOCAL_SCALE_ID));
  SetFloat(UniformCell(d, AxisSlot::k), c != 0 ? 1 / c : 1);
  SetFloat(UniformCell(d, AxisSlot::D), c != 0 ? c : 1);
  return KI_STATUS_OK;
}

// The face is chosen from the shading normal N, but the point projected is the world-space Pw, so
// the texture stays fixed in the world while the object moves through it.
KtStatus axis_shade(ShadeContext &c) noexcept {
  KtShaderGlobals &g = G(c);
  const double k = UniformFloat(c.data, AxisSlot::k), D = UniformFloat(c.data, AxisSlot::D);
  kv_qz_place(g, kv_qz_axis_projection(kv_qz_axis_face(g.N), kv_qz_vec(g.Pw), k, D));
  return KI_STATUS_OK;
}

// ---- auto plane ----

// An orientation lies in its face's plane: its own axis's component is 0.
constexpr LimitSpec InFace(int axis) {
  LimitSpec l = kUnlimited3;
  // The limits are stored as low and high pairs, one pair per axis, so axis 1 owns entries 2 and
  // 3. Both ends are set to 0 and marked finite, which pins that component.
  l.limits[2 * axis] = l.limits[2 * axis + 1] = 0;
  l.finite[2 * axis] = l.finite[2 * axis + 1] = 1;
  return l;
}
constexpr ParamSpec Orientation(const char *name, double x, double y, double z, int axis, KtNat32 uid) {
  return Local(kLocal, name, Vector(x, y, z), KI_VERSION_KERO79, uid).with_range(InFace(axis));
}
constexpr ParamSpec Reverse(const char *name, KtNat32 uid) {
  return Local(kLocal, name, Bool(false), KI_VERSION_KERO79, uid);
}
constexpr KtNat32 kControlValues[] = {0, 1};

// The six orientations and the six reverse switches must each stay consecutive and in the same
// face order, since fill_faces() reaches them as a first index plus i and pairs them with
// coord_normals[i].
constexpr ParamSpec kAutoParams[] = {
    Local(kLocal, "scale", Float(1), KI_VERSION_KERO76, 58).with_range(kAtLeastFloor).with_hint(kScaleHint),
    Local(kLocal, "aspect ratio", Float(1), KI_VERSION_KERO76, 59).with_range(kAtLeast0),
    Local(kDimension, "origin", Point(0, 0, 0), KI_VERSION_KERO76, 60).with_range(kUnlimited3),
    Local(kLocal, "world up", Vector(0, 0, 1), KI_VERSION_KERO76, 61),
    Local(kLocal, "axis direction", Vector(0, 1, 0), KI_VERSION_KERO77, 62),
    Local(kLocal, "local coordinates", Bool(false), KI_VERSION_KERO76, 63),
    Local(kLocal, "texture orientation control", Enum(0), KI_VERSION_KERO79, 64).with_enum({kControlValues, {}}),
    Orientation("x positive orientation", 0, 0, 1, 0, 65),
    Orientation("y positive orientation", 1, 0, 0, 1, 66),
    Orientation("z positive orientation", 0, 1, 0, 2, 67),
    Orientation("x negative orientation", 0, 0, -1, 0, 68),
    Orientation("y negative orientation", -1, 0, 0, 1, 69),
    Orientation("z negative orientation", 0, -1, 0, 2, 70),
    Reverse("x positive texture reverse", 71),
    Reverse("y positive texture reverse", 72),
    Reverse("z positive texture reverse", 73),
    Reverse("x negative texture reverse", 74),
    Reverse("y negative texture reverse", 75),
    Reverse("z negative texture reverse", 76),
};
constexpr ParamIndices kAutoArg{kAutoParams};
// Which slots hold useful values depends on the branch taken: axis is written only with the
// orientation control off, and the face arrays are filled only with it on.
enum class AutoSlot { s_factor, t_factor, world_up, aspect_scale, axis, face_s, face_t, face_reverse, count };
constexpr KtNat32 kFirstOrientation = kAutoArg("x positive orientation");
constexpr KtNat32 kFirstReverse = kAutoArg("x positive texture reverse");
constexpr KtNat32 kWorldFlag = 1;  // flag word 5: the core takes world coordinates

using FaceVectors = KtFloat[6][3];

// The pointer tests make a failed load behave like a control that is off. Both auto_uniforms() and
// auto_shade() ask here, so neither touches an array that was not made.
bool orientation_on(const KtShaderData &d) noexcept {
  return ArgNat(d, kAutoArg("texture orientation control")) != 0 && UniformPointer<void>(d, AutoSlot::face_s) &&
         UniformPointer<void>(d, AutoSlot::face_t) && UniformPointer<void>(d, AutoSlot::face_reverse);
}


// Clearing each pointer after freeing it keeps a later load or unload from freeing the array
// twice, and makes orientation_on() answer false.
KtStatus auto_unload(KtShaderData &d) noexcept {
  for (AutoSlot s : {AutoSlot::face_s, AutoSlot::face_t, AutoSlot::face_reverse}) {
    KiDeallocate(UniformCell(d, s).value.ptr);
    kv_qz_set_pointer(UniformCell(d, s), nullptr);
  }
  return KI_STATUS_OK;
}

// Before the first load the three slots must already hold null, or the call to auto_unload() would
// free a stray pointer.
KtStatus auto_load(KtShaderData &d) noexcept {
  auto_unload(d);  // a second load would otherwise leak the first one's arrays
  const KvOptionalAllocations optional;  // the shader does without them
  void *s = KiAllocate(sizeof(FaceVectors)), *t = KiAllocate(sizeof(FaceVectors)), *r = KiAllocate(6 * sizeof(KtNat32));
  // The pointers are stored before they are checked, so that auto_unload() can find and free
  // whichever allocations did succeed.
  kv_qz_set_pointer(UniformCell(d, AutoSlot::face_s), s);
  kv_qz_set_pointer(UniformCell(d, AutoSlot::face_t), t);
  kv_qz_set_pointer(UniformCell(d, AutoSlot::face_reverse), r);
  if (s && t && r) return KI_STATUS_OK;
  auto_unload(d);  // all three or none: the control then acts as off
  return KI_STATUS_NO_MEMORY;
}

// Prepares the S and T directions of all six faces, so that shading a point needs only a lookup.
// The caller must have checked orientation_on(), because the array pointers are used here without
// a test.
void fill_faces(KtShaderData &d) noexcept {
  auto &U = *UniformPointer<FaceVectors>(d, AutoSlot::face_s);
  auto &V = *UniformPointer<FaceVectors>(d, AutoSlot::face_t);
  auto *R = UniformPointer<KtNat32>(d, AutoSlot::face_reverse);
  for (int i = 0; i < 6; ++i) {
    const QzVec B = kv_qz_vec(coord_normals[i]);
    QzVec u = kv_qz_vec(ArgTriple(d, kFirstOrientation + KtNat32(i)));
    if (kv_qz_length(u) == 0) {  // the face's default orientation, not NaNs
      const ValueSpec &fallback = kAutoParams[kFirstOrientation + KtNat32(i)].fallback;
      u = {fallback.v[0], fallback.v[1], fallback.v[2]};
    }
    u = kv_qz_stored(kv_qz_normalise(u));
    R[i] = ArgBool(d, kFirstReverse + KtNat32(i)) ? 1 : 0;
    kv_qz_store(U[i], u);
    // Swapping the operands flips T and so mirrors the texture. For a face normal (0, 0, 1) and
    // orientation (0, 1, 0), T is (1, 0, 0), or (-1, 0, 0) when reversed. The mirror is already
    // part of the stored vector, so auto_shade() needs no case for it.
    kv_qz_store(V[i], kv_qz_normalise(R[i] ? kv_qz_cross(B, u) : kv_qz_cross(u, B)));
  }
}

// Fills the shared scale and up slots first, then only what the active branch needs. Turning the
// control on or off therefore needs another run before shading.
KtStatus auto_uniforms(KtShaderData &d) noexcept {
  double a = ArgFloat(d, kAutoArg("aspect ratio"));
  if (std::fabs(a) < 0.001) a = 1;
  const KtFloat scale = ArgFloat(d, kAutoArg("scale"));
  const KtFloat aspect_scale = static_cast<KtFloat>(a * scale);
  SetFloat(UniformCell(d, AutoSlot::aspect_scale), aspect_scale);
  SetFloat(UniformCell(d, AutoSlot::s_factor), kv_qz_scale_factor(scale));
  SetFloat(UniformCell(d, AutoSlot::t_factor), kv_qz_scale_factor(aspect_scale));
  QzVec up = kv_qz_vec(ArgTriple(d, kAutoArg("world up")));
  // The up vector is stored at unit length so that the 0.999 tests here and in auto_shade()
  // compare a cosine. One too short to have a direction becomes z.
  up = kv_qz_length(up) >= 1e-6 ? kv_qz_stored(kv_qz_normalise(up)) : QzVec{0, 0, 1};
  kv_qz_set_triple(UniformCell(d, AutoSlot::world_up), KI_TYPE_VECTOR, up);
  if (orientation_on(d)) {
    fill_faces(d);
  } else {
    QzVec axis = kv_qz_vec(ArgTriple(d, kAutoArg("axis direction")));
    // The axis replaces up when the surface faces along up, so it must not be parallel to up
    // itself. With up (0, 1, 0) and the default axis (0, 1, 0) the dot product is 1, and the axis
    // becomes (0, 0, 1).
    if (std::fabs(kv_qz_dot(up, axis)) > 0.999) axis = up.y > up.z ? QzVec{0, 0, 1} : QzVec{0, 1, 0};
    kv_qz_set_triple(UniformCell(d, AutoSlot::axis), KI_TYPE_VECTOR, axis);
  }
  // Keep this in step with auto_shade(), which reads the same parameter to choose between P and
  // Pw.
  d.flags[5] = ArgBool(d, kAutoArg("local coordinates")) ? 0 : kWorldFlag;
  return KI_STATUS_OK;
}

// Finds the point and normal in the chosen coordinates, picks U and V from the face arrays or from
// up and the normal, then measures the offset from the origin along both.
KtStatus auto_shade(ShadeContext &c) noexcept {
  KtShaderGlobals &g = G(c);
  const KtShaderData &d = c.data;
  QzVec Q = kv_qz_vec(g.Pw), n = kv_qz_vec(g.Ng);
  // The up vector, axis and origin are not transformed, so in this mode their numbers are taken as
  // object-space values.
  if (ArgBool(d, kAutoArg("local coordinates"))) {
    Q = kv_qz_vec(g.P);
    if (KtTransform x = KiPrimitiveGetTransform(static_cast<KtPrim>(g.prim))) {
      KtFloat local[3];
      // Without a transform, or when the conversion fails, n stays the unconverted geometric
      // normal, so the point still gets a placement.
      if (!KI_FAILED(KiTransformInverseNormal(local, g.P, g.Ng, x))) n = kv_qz_vec(local);
    }
  }
  QzVec U, V;
  if (orientation_on(d)) {
    // Inside a solid the normal is turned round before the lookup, which selects the opposite
    // face's orientation and mirror switch.
    if (g.inside_solid) n = -n;
    KtFloat nf[3];
    kv_qz_store(nf, n);
    // The result indexes the face arrays directly, so its numbering must agree with the order of
    // coord_normals that fill_faces() used.
    const int f = find_coordinate_plane(nf);
    U = kv_qz_vec((*UniformPointer<FaceVectors>(d, AutoSlot::face_s))[f]);
    V = kv_qz_vec((*UniformPointer<FaceVectors>(d, AutoSlot::face_t))[f]);
  } else {
    QzVec W = kv_qz_vec(UniformTriple(d, AutoSlot::world_up));
    // Within about 2.6 degrees of up or down, up x normal is too short to be dependable, so a
    // floor or ceiling takes its bearings from the axis instead.
    if (std::fabs(kv_qz_dot(W, n)) > 0.999) W = kv_qz_vec(UniformTriple(d, AutoSlot::axis));
    U = kv_qz_stored(kv_qz_normalise(kv_qz_cross(W, n)));
    // U x normal points against up, so t grows downwards on a wall: normal (1, 0, 0) and up (0, 0,
    // 1) give U = (0, 1, 0) and V = (0, 0, -1).
    V = kv_qz_stored(kv_qz_normalise(kv_qz_cross(U, n)));
  }
  const QzVec delta = Q - kv_qz_vec(ArgTriple(d, kAutoArg("origin")));
  // The unit sizes are the plain scale and aspect times scale, while the coordinates use the
  // factors derived from those two values.
  kv_qz_place(g, {kv_qz_dot(delta, U) * UniformFloat(d, AutoSlot::s_factor),
                  kv_qz_dot(delta, V) * UniformFloat(d, AutoSlot::t_factor), U, V, ArgFloat(d, kAutoArg("scale")),
                  UniformFloat(d, AutoSlot::aspect_scale)});
  return KI_STATUS_OK;
}

// ---- descriptions ----

constexpr KtNat32 kPlaneScale[] = {kPlaneArg("scale"), kPlaneArg("scale", 1), kPlaneArg("scale", 2)};
// The ordinal tells rows of the same name apart: the plain name is the dimensioned origin that
// plane_shade() reads, and ordinal 1 is the older row without the dimension type.
constexpr KtNat32 kPlaneOrigin[] = {kPlaneArg("origin"), kPlaneArg("origin", 1)};
// Here the two definitions differ in name as well as version, so each is looked up by its own key.
constexpr KtNat32 kPlaneUp[] = {kPlaneArg(KI_PARAM_Y_UP_ID), kPlaneArg("up vector")};
constexpr HistorySpec kPlaneHistories[] = {{kPlaneScale}, {kPlaneOrigin}, {kPlaneUp}};
constexpr UniformSpec kPlaneUniforms[] = {Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_FLOAT),
                                          Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT)};
static_assert(ArgCount<PlaneSlot>() == std::size(kPlaneUniforms));

constexpr KtNat32 kAxisScale[] = {kAxisArg(KI_PARAM_LOCAL_SCALE_ID), kAxisArg(KI_PARAM_SCALE_ID), kAxisArg("scale")};
constexpr HistorySpec kAxisHistories[] = {{kAxisScale}};
constexpr UniformSpec kAxisUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT)};
static_assert(ArgCount<AxisSlot>() == std::size(kAxisUniforms));

constexpr UniformSpec kAutoUniforms[] = {Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_VECTOR),
                                         Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_VECTOR),  Internal(KI_TYPE_POINTER),
                                         Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER)};
// Only the number of rows is checked. The types must be kept in AutoSlot order by hand, with the
// three pointers last.
static_assert(ArgCount<AutoSlot>() == std::size(kAutoUniforms));

constexpr const char *kAxisGlobals[] = {"Pw", "N", "s", "t", "dPds", "dPdt", "ds", "dt"};
constexpr const char *kAutoGlobals[] = {"Pw", "P", "Ng", "s", "t", "dPds", "dPdt", "ds", "dt", "inside_solid"};

constexpr ShaderSpec kArbitraryPlane =
    ShaderRow("arbitrary plane", KI_SHADER_CLASS_TEXTURE_SPACE, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
              kPlaneParams, kPlaneHistories, kPlaneUniforms, kQzPlacementGlobals,
              {.shade = ShadeEntry<plane_shade>, .uniforms = DataEntry<plane_uniforms>});

// Flag word 5 starts at 1, the world-coordinate setting, to suit the Pw that axis_shade() reads;
// no routine of this shader changes it.
constexpr ShaderSpec kAutoAxis =
    ShaderRow("auto axis", KI_SHADER_CLASS_TEXTURE_SPACE, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 1, 0, 0, 0, 0},
              kAxisParams, kAxisHistories, kAxisUniforms, kAxisGlobals,
              {.shade = ShadeEntry<axis_shade>, .uniforms = DataEntry<axis_uniforms>});

// Flag word 5 starts at the world setting, which matches "local coordinates" being false by
// default; auto_uniforms() rewrites it on each run.
constexpr ShaderSpec kAutoPlane =
    ShaderRow("auto plane", KI_SHADER_CLASS_TEXTURE_SPACE, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 1, 0, 0, 0, 0},
              kAutoParams, {}, kAutoUniforms, kAutoGlobals,
              {.shade = ShadeEntry<auto_shade>,
               .uniforms = DataEntry<auto_uniforms>,
               .load = DataEntry<auto_load>,
               .unload = DataEntry<auto_unload>});

}  // namespace

KV_SHADER_ENTRIES(arbitrary_plane_texture_space, kArbitraryPlane)
KtStatus kvs_arbitrary_plane_texture_spa() noexcept { return RegisterShader(KV_SHADER(arbitrary_plane_texture_space)); }
KV_SHADER_ENTRIES(auto_axis_texture_space, kAutoAxis)
KtStatus kvs_auto_axis_texture_space() noexcept { return RegisterShader(KV_SHADER(auto_axis_texture_space)); }
KV_SHADER_ENTRIES(auto_plane_texture_space, kAutoPlane)
KtStatus kvs_auto_plane_texture_space() noexcept { return RegisterShader(KV_SHADER(auto_plane_texture_space)); }
