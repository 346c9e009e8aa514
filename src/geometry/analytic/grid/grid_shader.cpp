/*
** The "advanced geometry grid" interface shader: procedural geometry that
** lays out a three-dimensional grid of one unit analytic primitive
** (cylinder, sphere, cone, torus or disk), a count and a spacing factor per
** axis. The unit primitive lives in uniform slot 0 from one uniforms call
** to the next, or to unload; each shading call builds a new grid of
** instances of one fresh copy of it (the geometry model's array, which
** owns them and goes with its top instance, at most
** KI_GEOMETRY_MOST_ARRAY_COPIES of them with a diagnostic past that) and
** hands the grid over through "kigeometry". The procedural-geometry
** primitive places it from the ki* arguments.
**
** Registration: main thread, start-up. Entries run on the thread that
** bounds or expands the procedural primitive, on that instance's data.
*/
#include <cmath>

#include "geometry/analytic/analytic_private.h"
#include "ki/parameter.h"
#include "ki/shader_kit.h"
#include "ki/version.h"

namespace {

constexpr KtVersion kV = KI_VERSION_KERO75;

enum class Slot { unit, bounds, size, factors, count };

KtFloat CalcSize(KtNat32 n, KtFloat size, KtFloat factor) noexcept {
  return n == 0 ? size : KtFloat(n - 1) * size * factor + size;
}

constexpr KtNat32 kKinds[] = {1, 2, 3, 4, 5};
constexpr const char *kKindNames[] = {"Cylinder", "Sphere", "Cone", "Torus", "Disk"};
constexpr KtNat32 L = KI_PARAM_TYPE_LOCAL, P = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr LimitSpec kReps = Limits(1, 1e7, true, false), kScale = Limits(0.001, kUnbounded, true, false);

constexpr ParamSpec kParams[] = {
    Local(L, "standard primitive", Enum(2), kV, 58).with_enum({kKinds, kKindNames}),
    Local(L, "x repetitions", Nat(3), kV, 59).with_range(kReps).with_hint(Limits(1, 10)),
    Local(L, "y repetitions", Nat(3), kV, 60).with_range(kReps).with_hint(Limits(1, 10)),
    Local(L, "z repetitions", Nat(1), kV, 61).with_range(kReps).with_hint(Limits(1, 10)),
    Local(L, "x scale", Float(1), kV, 62).with_range(kScale),
    Local(L, "y scale", Float(1), kV, 63).with_range(kScale),
    Local(L, "z scale", Float(1), kV, 64).with_range(kScale),
    Local(L, "location", Point(0, 0, 0), kV, 65).with_link(14),
    Local(L, "axis", Vector(0, 0, 1), kV, 66).with_link(15),
    Local(L, "front", Vector(1, 0, 0), kV, 67).with_link(16),
    Local(L | KI_PARAM_TYPE_SCALE, "scale", Float(1), kV, 68).with_range(kScale).with_link(18),
    Local(L, "rotation", Float(0), kV, 69).with_range(Limits(-180, 180)).with_link(17),
    Local(P, "kigeometry", Null(KI_TYPE_GENERIC_PTR), kV, 32),
    Local(P, "kigeometrybounds", Null(KI_TYPE_BOUNDS), kV, 33),
    Local(P, "kilocation", Point(0, 0, 0), kV, 34).with_link(7),
    Local(P, "kiaxis", Vector(0, 0, 0), kV, 37).with_link(8),
    Local(P, "kifront", Vector(0, 0, 0), kV, 38).with_link(9),
    Local(P, "kirotation", Float(0), kV, 39).with_link(11),
    Local(P, "kiscaling", Float(0), kV, 40).with_link(10),
    Local(P, "kitempgeometry", Bool(false), kV, 45),
};
constexpr ParamIndices kArg{kParams};

void copy_placement(KtShaderData &d) noexcept {
  ArgCell(d, kArg("kilocation")) = ArgCell(d, kArg("location"));
  ArgCell(d, kArg("kiaxis")) = ArgCell(d, kArg("axis"));
  ArgCell(d, kArg("kifront")) = ArgCell(d, kArg("front"));
  ArgCell(d, kArg("kiscaling")) = ArgCell(d, kArg("scale"));
  ArgCell(d, kArg("kirotation")) = ArgCell(d, kArg("rotation"));
}

KtPrim &unit(KtShaderData &d) noexcept {
  KtData &cell = UniformCell(d, Slot::unit);
  cell.type = KI_TYPE_GENERIC_PTR;
  return reinterpret_cast<KtPrim &>(cell.value.ptr);
}

void drop_unit(KtShaderData &d) noexcept {
  if (KtPrim &p = unit(d)) KiPrimitiveDestroy(p), p = nullptr;
}

KtPrim make_unit(KtNat32 kind) noexcept {
  constexpr KtDouble o[3] = {0, 0, 0}, down[3] = {0, 0, -1}, up[3] = {0, 0, 1};
  switch (kind) {
    case 1: return KiPrimitiveCreateCylinder(down, up, 1);
    case 2: return KiPrimitiveCreateSphere(o, 1);
    case 3: return KiPrimitiveCreateCone(down, up, 1, 0);
    case 4: return KiPrimitiveCreateTorus(o, up, 0.2, 0.8);
    case 5: return KiPrimitiveCreateDisk(o, up, 0, 1);
    default: return nullptr;
  }
}

KtStatus load(KtShaderData &d) noexcept {
  KtData &temp = ArgCell(d, kArg("kitempgeometry"));
  temp.type = KI_TYPE_BOOLEAN;
  temp.value.boolean = KI_TRUE;
  unit(d) = nullptr;
  copy_placement(d);
  return KI_STATUS_OK;
}

// The unit primitive is the instance's: it goes with it.
KtStatus unload(KtShaderData &d) noexcept {
  drop_unit(d);
  return KI_STATUS_OK;
}

KtStatus uniforms(KtShaderData &d) noexcept {
  drop_unit(d);
  KtPrim p = make_unit(ArgNat(d, kArg("standard primitive")));
  if (p && KI_FAILED(KiPrimitiveSetSidedness(p, 1))) KiPrimitiveDestroy(p), p = nullptr;
  unit(d) = p;
  KtData &bounds = UniformCell(d, Slot::bounds);
  bounds = KtData{};
  bounds.type = KI_TYPE_BOUNDS;
  if (p) KiPrimitiveGetBounds(p, bounds.value.f);
  const KtFloat *b = bounds.value.f;
  KtData &size = UniformCell(d, Slot::size);
  size.type = KI_TYPE_VECTOR;
  for (int i = 0; i < 3; ++i) size.value.f[i] = std::fabs(b[2 * i + 1] - b[2 * i]);
  KtData &factors = UniformCell(d, Slot::factors);
  factors.type = KI_TYPE_VECTOR;
  factors.value.f[0] = ArgFloat(d, kArg("x scale"));
  factors.value.f[1] = ArgFloat(d, kArg("y scale"));
  factors.value.f[2] = ArgFloat(d, kArg("z scale"));
  copy_placement(d);
  return KI_STATUS_OK;
}

KtStatus bounds(KtShaderData &d) noexcept {
  const KtFloat *size = UniformTriple(d, Slot::size), *f = UniformTriple(d, Slot::factors);
  const KtNat32 reps[3] = {ArgNat(d, kArg("x repetitions")), ArgNat(d, kArg("y repetitions")),
                           ArgNat(d, kArg("z repetitions"))};
  KtData &box = ArgCell(d, kArg("kigeometrybounds"));
  box = KtData{};
  box.type = KI_TYPE_BOUNDS;
  for (int i = 0; i < 3; ++i) box.value.f[2 * i + 1] = CalcSize(reps[i], size[i], f[i]);
  return KI_STATUS_OK;
}

KtStatus shade(ShadeContext &c) noexcept {
  KtShaderData &d = c.data;
  KtData &out = ArgCell(d, kArg("kigeometry"));
  out = KtData{};
  out.type = KI_TYPE_GENERIC_PTR;
  const KtPrim u = UniformPointer<_KtPrim>(d, Slot::unit);
  if (!u) return KI_STATUS_OK;
  const KtNat32 counts[3] = {ArgNat(d, kArg("x repetitions")), ArgNat(d, kArg("y repetitions")),
                             ArgNat(d, kArg("z repetitions"))};
  const KtFloat *b = d.uniforms[DataIndex(Slot::bounds)].value.f, *f = UniformTriple(d, Slot::factors);
  // Copy i of an axis starts i spacings past |lo|.
  KtDouble start[3], step[3];
  for (int a = 0; a < 3; ++a) start[a] = std::fabs(b[2 * a]), step[a] = std::fabs(b[2 * a + 1] - b[2 * a]) * f[a];
  KtPrim whole = KvPrimitiveCreateArray(u, counts, start, step);  // owns its copies
  KtPrimRef result = whole ? KiPrimitiveReferenceCreate(whole) : nullptr;
  if (!result && whole) KiPrimitiveDestroy(whole);
  out.value.ptr = result;
  return KI_STATUS_OK;
}

constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_GENERIC_PTR), Internal(KI_TYPE_BOUNDS), Internal(KI_TYPE_VECTOR),
                                     Internal(KI_TYPE_VECTOR)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr KtNat32 kFeatures[] = {125};  // procedural geometry

constexpr ShaderSpec kGrid = {
    .user_name = "advanced geometry grid",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV,
    .params = kParams,
    .uniforms = kUniforms,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<shade>,
                .uniforms = DataEntry<uniforms>,
                .load = DataEntry<load>,
                .bounds = DataEntry<bounds>,
                .unload = DataEntry<unload>},
    .features = kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(advanced_geometry_grid_interface, kGrid)
KtStatus kvs_advanced_geometry_grid_inte() noexcept {
  return RegisterShader(KV_SHADER(advanced_geometry_grid_interface));
}
