/*
** "grid" interface: procedural geometry that replicates a primitive (the
** "primitive" argument, else a two-sided unit cube of the instance's own)
** in x x y x z copies spaced by multiples of its extent, copy (0, 0, 0)
** starting at the origin. Each shading run hands "kigeometry" a new array
** from the geometry model, which owns its own copy of the primitive and
** goes with its top instance: an array the caller still holds never
** refers to what a later run or the unload destroys. The placement
** arguments are mirrored into the ki* ones the procedural class reads.
**
** Slot 4 holds the cube this instance built (null while a "primitive"
** argument is used); uniforms and unload destroy it, never the argument.
**
** Registration: main thread, start-up. Entries run on the thread that
** bounds or expands the procedural primitive, under the model's expansion
** lock, on that instance's data.
*/
#include <cmath>

#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/shader_kit_rows.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr LimitSpec kReps = Limits(1, kUnbounded, true, false), kSpacing = Limits(0.001, kUnbounded, true, false);

constexpr ParamSpec kParams[] = {
    Local(kLocal, "primitive", Null(KI_TYPE_POINTER), KI_VERSION_KERO75, 58),
    RangedParam(kLocal, "x repetitions", Nat(3), KI_VERSION_KERO75, 59, kReps, Limits(1, 10)),
    RangedParam(kLocal, "y repetitions", Nat(3), KI_VERSION_KERO75, 60, kReps, Limits(1, 10)),
    RangedParam(kLocal, "z repetitions", Nat(1), KI_VERSION_KERO75, 61, kReps, Limits(1, 10)),
    FloatParam(kLocal, "x scale", 1, KI_VERSION_KERO75, 62, kSpacing),
    FloatParam(kLocal, "y scale", 1, KI_VERSION_KERO75, 63, kSpacing),
    FloatParam(kLocal, "z scale", 1, KI_VERSION_KERO75, 64, kSpacing),
    Local(kLocal, "location", Point(0, 0, 0), KI_VERSION_KERO75, 65).with_link(14),
    Local(kLocal, "axis", Vector(0, 0, 1), KI_VERSION_KERO75, 66).with_link(15),
    Local(kLocal, "front", Vector(1, 0, 0), KI_VERSION_KERO75, 67).with_link(16),
    FloatParam(kLocal | KI_PARAM_TYPE_SCALE, "scale", 1, KI_VERSION_KERO75, 68, kSpacing).with_link(18),
    FloatParam(kLocal, "rotation", 0, KI_VERSION_KERO75, 69, Limits(-180, 180)).with_link(17),
    Local(kPredef, "kigeometry", Null(KI_TYPE_POINTER), KI_VERSION_KERO75, 32),
    Local(kPredef, "kigeometrybounds", Null(KI_TYPE_BOUNDS), KI_VERSION_KERO75, 33),
    Local(kPredef, "kilocation", Point(0, 0, 0), KI_VERSION_KERO75, 34).with_link(7),
    Local(kPredef, "kiaxis", Vector(0, 0, 0), KI_VERSION_KERO75, 37).with_link(8),
    Local(kPredef, "kifront", Vector(0, 0, 0), KI_VERSION_KERO75, 38).with_link(9),
    Local(kPredef, "kirotation", Float(0), KI_VERSION_KERO75, 39).with_link(11),
    Local(kPredef, "kiscaling", Float(0), KI_VERSION_KERO75, 40).with_link(10),
    Local(kPredef, "kitempgeometry", Bool(false), KI_VERSION_KERO75, 45),
};
constexpr ParamIndices kArg{kParams};
static_assert(kArg("kilocation") == 14 && kArg("kiaxis") == 15 && kArg("kifront") == 16 && kArg("kirotation") == 17 &&
              kArg("kiscaling") == 18 && kArg("location") == 7 && kArg("rotation") == 11);

enum class Uni { primitive, bounds, extent, spacing, own_cube, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER)), Internal(KI_TYPE_BOUNDS),
                                     Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_VECTOR),
                                     Internal(KI_TYPE_POINTER, Null(KI_TYPE_POINTER))};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// The unit cube, each face its own four corners carrying its normal.
constexpr KtFloat vert_world[24][3] = {
    {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}, {1, 0, 0},
    {0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0},
    {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
constexpr KtFloat kFaceNormals[6][3] = {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
constexpr auto vert_normal = [] {
  std::array<std::array<KtFloat, 3>, 24> n{};
  for (int v = 0; v < 24; ++v)
    for (int k = 0; k < 3; ++k) n[v][k] = kFaceNormals[v / 4][k];
  return n;
}();

KtPrim make_cube() noexcept {
  KtNat32 corners[6], indices[24];
  for (KtNat32 &c : corners) c = 4;
  for (KtNat32 i = 0; i < 24; ++i) indices[i] = i;
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  KtData values[2] = {};
  values[0].type = values[1].type = KI_TYPE_POINTER;
  values[0].value.ptr = const_cast<KtFloat *>(&vert_world[0][0]);  // only read
  values[1].value.ptr = const_cast<KtFloat *>(&vert_normal[0][0]);
  KtPrim cube = KiPrimitiveCreateMesh(6, nullptr, corners, indices, 2, ids, values);
  if (cube && KI_FAILED(KiPrimitiveSetSidedness(cube, 1))) KiPrimitiveDestroy(cube), cube = nullptr;
  return cube;
}

KtPrim &pointer_slot(KtShaderData &d, Uni slot) noexcept {
  KtData &cell = UniformCell(d, slot);
  cell.type = KI_TYPE_POINTER;
  return reinterpret_cast<KtPrim &>(cell.value.ptr);
}

void drop_cube(KtShaderData &d) noexcept {
  KtPrim &cube = pointer_slot(d, Uni::own_cube);
  if (cube && pointer_slot(d, Uni::primitive) == cube) pointer_slot(d, Uni::primitive) = nullptr;
  if (cube) KiPrimitiveDestroy(cube);
  cube = nullptr;
}

void mirror(KtShaderData &d) noexcept {
  ArgCell(d, kArg("kilocation")) = ArgCell(d, kArg("location"));
  ArgCell(d, kArg("kiaxis")) = ArgCell(d, kArg("axis"));
  ArgCell(d, kArg("kifront")) = ArgCell(d, kArg("front"));
  ArgCell(d, kArg("kiscaling")) = ArgCell(d, kArg("scale"));
  ArgCell(d, kArg("kirotation")) = ArgCell(d, kArg("rotation"));
}

KtStatus grid_load(KtShaderData &d) noexcept {
  KtData &temp = ArgCell(d, kArg("kitempgeometry"));
  temp.type = KI_TYPE_BOOLEAN;
  temp.value.boolean = KI_TRUE;
  mirror(d);
  return KI_STATUS_OK;
}

KtStatus grid_unload(KtShaderData &d) noexcept {
  drop_cube(d);
  return KI_STATUS_OK;
}

KtStatus grid_uniforms(KtShaderData &d) noexcept {
  drop_cube(d);  // built anew, or replaced by the argument
  KtPrim given = ArgPointer<_KtPrim>(d, kArg("primitive"));
  KtPrim &used = pointer_slot(d, Uni::primitive);
  used = given ? given : (pointer_slot(d, Uni::own_cube) = make_cube());
  KtData &box = UniformCell(d, Uni::bounds);
  box = KtData{};
  box.type = KI_TYPE_BOUNDS;
  if (used) KiPrimitiveGetBounds(used, box.value.f);
  KtFloat extent[3], spacing[3] = {ArgFloat(d, kArg("x scale")), ArgFloat(d, kArg("y scale")),
                                    ArgFloat(d, kArg("z scale"))};
  for (int a = 0; a < 3; ++a) extent[a] = std::fabs(box.value.f[2 * a + 1] - box.value.f[2 * a]);
  for (auto [slot, v] : {std::pair{Uni::extent, extent}, std::pair{Uni::spacing, spacing}}) {
    KtData &c = UniformCell(d, slot);
    c.type = KI_TYPE_VECTOR;
    std::memcpy(c.value.f, v, 3 * sizeof(KtFloat));
  }
  mirror(d);
  return KI_STATUS_OK;
}

// The length n copies of extent `size` cover, spaced size x scale apart; one
// extent for n = 0.
KtFloat CalcSize(KtNat32 n, KtFloat size, KtFloat scale) noexcept {
  return n == 0 ? size : size + KtFloat(n - 1) * size * scale;
}

KtNat32 repetitions(const KtShaderData &d, int axis) noexcept {
  constexpr KtNat32 kReps[3] = {kArg("x repetitions"), kArg("y repetitions"), kArg("z repetitions")};
  return d.args[kReps[axis]].value.n32;
}

KtStatus grid_bounds(KtShaderData &d) noexcept {
  const KtFloat *extent = UniformTriple(d, Uni::extent), *spacing = UniformTriple(d, Uni::spacing);
  KtData &box = ArgCell(d, kArg("kigeometrybounds"));
  box = KtData{};
  box.type = KI_TYPE_BOUNDS;
  for (int a = 0; a < 3; ++a) box.value.f[2 * a + 1] = CalcSize(repetitions(d, a), extent[a], spacing[a]);
  return KI_STATUS_OK;
}

KtStatus shade_grid(ShadeContext &c) noexcept {
  KtShaderData &d = c.data;
  KtData &out = ArgCell(d, kArg("kigeometry"));
  out = KtData{};
  out.type = KI_TYPE_POINTER;
  const KtPrim used = UniformPointer<_KtPrim>(d, Uni::primitive);
  if (!used) return KI_STATUS_OK;
  const KtFloat *box = d.uniforms[DataIndex(Uni::bounds)].value.f, *spacing = UniformTriple(d, Uni::spacing);
  const KtNat32 counts[3] = {repetitions(d, 0), repetitions(d, 1), repetitions(d, 2)};
  // Copy i of an axis moves its box minimum to i spacings (CalcLocation).
  KtDouble start[3], step[3];
  for (int a = 0; a < 3; ++a) {
    start[a] = -box[2 * a];
    step[a] = std::fabs(box[2 * a + 1] - box[2 * a]) * spacing[a];
  }
  KtPrim top = KvPrimitiveCreateArray(used, counts, start, step);
  KtPrimRef node = top ? KiPrimitiveReferenceCreate(top) : nullptr;
  if (!node && top) KiPrimitiveDestroy(top);
  out.value.ptr = node;
  return KI_STATUS_OK;
}

constexpr KtNat32 kFeatures[] = {125};  // procedural geometry

constexpr ShaderSpec kGrid = ShaderRow("grid", KI_SHADER_CLASS_INTERFACE, KI_VERSION_KERO75,
                                       {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, {},
                                       {.shade = ShadeEntry<shade_grid>,
                                        .uniforms = DataEntry<grid_uniforms>,
                                        .load = DataEntry<grid_load>,
                                        .bounds = DataEntry<grid_bounds>,
                                        .unload = DataEntry<grid_unload>},
                                       {}, kFeatures);

}  // namespace

KV_SHADER_ENTRIES(grid_interface, kGrid)
KtStatus kvs_grid_interface() noexcept { return RegisterShader(KV_SHADER(grid_interface)); }
