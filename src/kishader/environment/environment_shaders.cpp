/*
** The environment interface shaders: "angular map", "fixed cube map",
** "fixed cross map", "infinite cube map", "infinite cross map", "sphere
** map", "latitude longitude map", "cube map", "auto" and "none". Each is a
** description (parameters in argument-cell order, histories, the one
** internal uniform slot that holds the map) and a few entries:
**
**   load       makes an empty map record (flags unbuilt | rebuild | replace)
**              into "interface data" and the uniform slot;
**   unload     destroys the slot's map;
**   on-set-arg marks the map for a rebuild (any argument without callback);
**   callbacks  of centre, size, up, twist and horizon mark it for a
**              re-placement only;
**   adaptor    (members with an older "size"): data stored before 7.6 whose
**              old size is not above 0 gets size 1.
**
** Every entry does nothing when there is no map. The callbacks are shared
** by all members, so they find the map in the uniform slot, which always
** holds the same record as "interface data".
**
** Registration: main thread, start-up. Entries: the thread that creates,
** changes or destroys the instance; no lock.
*/
#include "kishader/environment/environment_shaders.h"

#include <iterator>

#include "ki/status.h"
#include "kishader/environment/environment_map.h"
#include "ki/shader_kit.h"

namespace {

// Describes the environment interface shaders as compile-time tables and hands each one to the
// engine through a small registration function. The parameter arrays fix the argument cells; from
// them the compiler works out which cells hold the map pointer and the two sizes, and those
// numbers become template arguments of the load, unload, on-set-argument and adaptor functions. At
// run time these functions share one map record per instance, reached from an argument cell or
// from uniform slot 0. Load has to come first, the setters then only raise flags on the record,
// and unload takes the pointers away before destroying it.
constexpr KtVersion kV74 = 0x7040300u, kV75 = 0x7050300u, kV76 = 0x7060300u, kV77 = 0x7070300u,
                    kV83 = 0x8030300u;
constexpr KtNat32 kImageUid = 10062, kFileNameUid = 10057, kDataUid = 13;
constexpr KtNat32 kEnvironmentFeature = 114;  // 100 + the environment entity's type

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
// The scale flag is the only difference from kDimension, and CellOf relies on it to tell the
// current "size" from the older one.
constexpr KtNat32 kScaledDimension = kDimension | KI_PARAM_TYPE_SCALE;

// Allowed values of "layout"; its default, 6, has to stay among them.
constexpr KtNat32 kLayouts[] = {6, 5, 7, 4, 3, 8};
constexpr KtNat32 kKinds2[] = {0, 1};
constexpr KtNat32 kKinds3[] = {0, 1, 2};

// ---- parameters ----

constexpr ParamSpec Image() { return Standard(kImageUid, 0); }  // the dictionary's, as it is
constexpr ParamSpec FileName() { return Standard(kFileNameUid, 0); }
constexpr ParamSpec FaceImage(const char *name, KtNat32 uid) {
  return Local(kLocal, name, Null(KI_TYPE_GENERIC_PTR), kV74, uid);
}
constexpr ParamSpec FaceFile(const char *name, KtNat32 uid) { return Local(kLocal, name, Text(""), kV74, uid); }
constexpr ParamSpec Layout(KtNat32 uid) { return Local(kLocal, "layout", Enum(6), kV74, uid).with_enum({kLayouts, {}}); }
// With hemisphere set the allowed values are 0, 1 and 2, otherwise 0 and 1; the default is 1
// either way. Members with two definitions of "kind" pass true for the current one and false for
// the older one, which keeps its narrower list. The span on one branch is needed because arrays of
// two and three elements have no common type.
constexpr ParamSpec Kind(KtVersion v, KtNat32 uid, bool hemisphere) {
  return Local(kLocal, "kind", Enum(1), v, uid).with_enum({hemisphere ? std::span<const KtNat32>(kKinds3) : kKinds2, {}});
}
constexpr ParamSpec Centre(KtVersion v, KtNat32 uid, ParamHook hook) {
  return Local(kScaledDimension, "centre", Point(0, 0, 0), v, uid).with_hook(hook);
}
constexpr ParamSpec Size(KtVersion v, KtNat32 uid, ParamHook hook) {
  return Local(kScaledDimension, "size", Double(1.0), v, uid).with_range(Limits(0, kUnbounded, true, false)).with_hook(hook);
}
// Shares its name with the current size, so its flags must stay different or the lookup would
// return the first of the two for both. The default 0 is a value that adapt answers with a current
// size of 1.0.
constexpr ParamSpec OlderSize(KtNat32 uid, ParamHook hook) {
  return Local(kDimension, "size", Double(0), kV74, uid).with_range(Limits(0, kUnbounded, true, false)).with_hook(hook);
}
constexpr ParamSpec Up(KtNat32 uid, ParamHook hook) {
  return Local(kLocal, "up", Vector(0, 0, 1), kV75, uid).with_range(Limits3(-kUnbounded, kUnbounded, false, false)).with_hook(hook);
}
constexpr ParamSpec Twist(KtNat32 uid, ParamHook hook) {
  return Local(kLocal, "twist", Double(0), kV75, uid).with_range(Limits(-180, 180)).with_hook(hook);
}
// The default 0.5 is the middle of both the range and the narrower hint, so either can be
// tightened around it without excluding it.
constexpr ParamSpec Horizon(KtNat32 uid, ParamHook hook) {
  return Local(kLocal, "horizon position", Double(0.5), kV83, uid)
      .with_range(Limits(0, 1))
      .with_hook(hook)
      .with_hint(Limits(0.4, 0.6));
}
// CellsOf finds this cell by exactly this name and these flags. If either changes here alone, the
// lookup gives ~0u and the entries quietly do nothing. The pointer is null until load fills it.
constexpr ParamSpec InterfaceData() { return Local(kPredefined, "interface data", Null(KI_TYPE_GENERIC_PTR), kV74, kDataUid); }

// Fills cells 0 to 11 with an image and file name pair for each face, using uids 58 to 69. Lists
// that start with it therefore continue at cell 12 and uid 70. It is a macro because it has to
// expand to several array elements.
#define KV_SI_FACES                                                                                            \
  FaceImage("negative x image", 58), FaceFile("negative x file name", 59), FaceImage("positive x image", 60),   \
      FaceFile("positive x file name", 61), FaceImage("negative y image", 62),                                  \
      FaceFile("negative y file name", 63), FaceImage("positive y image", 64),                                  \
      FaceFile("positive y file name", 65), FaceImage("negative z image", 66),                                  \
      FaceFile("negative z file name", 67), FaceImage("positive z image", 68), FaceFile("positive z file name", 69)

// Shorthand for the hook that marks a map for re-placement.
constexpr ParamHook kUp = &ki_on_set_twist_and_up;

// The order of elements is the order of argument cells, so inserting or moving one shifts the
// cells after it. Uids need to be distinct only within one list: 60 is "kind" here and "centre" in
// the fixed cross map.
constexpr ParamSpec kAngular[] = {Image(), FileName(), Kind(kV77, 60, false), Centre(kV77, 61, &ki_on_set_twist_and_shout),
                                  Size(kV77, 62, &ki_on_set_twist_and_shout), Up(63, &ki_on_set_twist_and_shout),
                                  Twist(64, &ki_on_set_twist_and_shout), InterfaceData()};
// The older size comes after "interface data", as older definitions do in the other lists too, so
// it leaves the numbers of the current cells alone: size is cell 13, the map cell 16 and the older
// size cell 17.
constexpr ParamSpec kFixedCube[] = {KV_SI_FACES, Centre(kV74, 70, kUp), Size(kV76, 71, kUp), Up(72, kUp),
                                    Twist(73, kUp), InterfaceData(), OlderSize(74, kUp)};
constexpr ParamSpec kFixedCross[] = {Image(), FileName(), Centre(kV74, 60, kUp), Size(kV76, 61, kUp), Up(62, kUp),
                                     Twist(63, kUp), InterfaceData(), OlderSize(64, kUp)};
constexpr ParamSpec kInfiniteCube[] = {KV_SI_FACES, Up(70, kUp), Twist(71, kUp), InterfaceData()};
constexpr ParamSpec kInfiniteCross[] = {Image(), FileName(), Up(60, kUp), Twist(61, kUp), InterfaceData()};
// Equal to the infinite cross map's list cell for cell, but a separate array, so that one member
// can gain a parameter without moving the other's cells.
constexpr ParamSpec kSphere[] = {Image(), FileName(), Up(60, kUp), Twist(61, kUp), InterfaceData()};
// Holds "kind" twice: cell 2 is the current definition with three values, cell 9 the older one
// with two.
constexpr ParamSpec kLatLong[] = {Image(), FileName(), Kind(kV83, 60, true), Centre(kV77, 61, kUp),
                                  Size(kV77, 62, kUp), Up(63, kUp), Twist(64, kUp), Horizon(65, kUp),
                                  InterfaceData(), Kind(kV77, 66, false)};
constexpr ParamSpec kCube[] = {KV_SI_FACES, Kind(kV74, 70, false), Centre(kV74, 71, kUp), Size(kV76, 72, kUp),
                               Up(73, kUp), Twist(74, kUp), InterfaceData(), OlderSize(75, kUp)};
// "layout" takes cell 0, which puts the image at cell 1 here instead of 0. Both "kind" (cells 3
// and 10) and "size" (cells 5 and 11) have an older definition at the end.
constexpr ParamSpec kAuto[] = {Layout(58), Image(), FileName(), Kind(kV83, 61, true), Centre(kV74, 62, kUp),
                               Size(kV76, 63, kUp), Up(64, kUp), Twist(65, kUp), Horizon(66, kUp), InterfaceData(),
                               Kind(kV74, 67, false), OlderSize(68, kUp)};
#undef KV_SI_FACES

// Histories list the current definition first.
constexpr KtNat32 kFixedCubeSize[] = {13, 17}, kFixedCrossSize[] = {3, 7}, kLatLongKind[] = {2, 9},
                  kCubeSize[] = {14, 18}, kAutoKind[] = {3, 10}, kAutoSize[] = {5, 11};
constexpr HistorySpec kFixedCubeHistories[] = {{kFixedCubeSize}};
constexpr HistorySpec kFixedCrossHistories[] = {{kFixedCrossSize}};
// The numbers in the "kind" pairs are written by hand, and the assertions below compare only the
// size pairs. After moving a parameter, recount {2, 9} here and {3, 10} in the auto map.
constexpr HistorySpec kLatLongHistories[] = {{kLatLongKind}};
constexpr HistorySpec kCubeHistories[] = {{kCubeSize}};
constexpr HistorySpec kAutoHistories[] = {{kAutoKind}, {kAutoSize}};

// Where a member keeps its map and, with an adaptor, its two sizes.
struct Cells {
  KtNat32 data;
  // Zero is a real cell number, not a mark for "none". For a member without an adaptor these two
  // mean nothing, so adapt must not be instantiated with its cells.
  KtNat32 size = 0, older_size = 0;
};

// A parameter list's cell of the given name and flags (the older "size" is
// told from the current one by its flags).
constexpr KtNat32 CellOf(std::span<const ParamSpec> params, const char *name, KtNat32 flags) {
  for (KtNat32 i = 0; i < params.size(); ++i) {
    const char *a = params[i].name, *b = name;
    // A null name is skipped because the loop below would read through it.
    if (!a || params[i].flags != flags) continue;
    while (*a && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of a name, so equal characters here
    // mean both ended together; "size" against a longer name starting with "size" fails.
    if (*a == *b) return i;
  }
  // The largest value fails each "cell < arg_count" test below, so an absent parameter makes an
  // entry do nothing instead of touching a wrong cell.
  return ~0u;
}
constexpr Cells CellsOf(std::span<const ParamSpec> params, bool adapted) {
  Cells c{CellOf(params, "interface data", kPredefined)};
  if (adapted) c.size = CellOf(params, "size", kScaledDimension), c.older_size = CellOf(params, "size", kDimension);
  return c;
}

// These need static storage because the entry templates take them by reference as template
// arguments. Each member so gets plain functions with its cells built in, and no lookup happens at
// run time.
constexpr Cells kAngularCells = CellsOf(kAngular, false), kFixedCubeCells = CellsOf(kFixedCube, true),
                kFixedCrossCells = CellsOf(kFixedCross, true), kInfiniteCubeCells = CellsOf(kInfiniteCube, false),
                kInfiniteCrossCells = CellsOf(kInfiniteCross, false), kSphereCells = CellsOf(kSphere, false),
                kLatLongCells = CellsOf(kLatLong, false), kCubeCells = CellsOf(kCube, true),
                kAutoCells = CellsOf(kAuto, true);
// Ties the hand-written history indices to the cells found by name, so that a moved size parameter
// stops the build instead of pairing the wrong cells.
static_assert(kFixedCubeCells.size == kFixedCubeSize[0] && kFixedCubeCells.older_size == kFixedCubeSize[1]);
static_assert(kFixedCrossCells.size == kFixedCrossSize[0] && kFixedCrossCells.older_size == kFixedCrossSize[1]);
static_assert(kCubeCells.size == kCubeSize[0] && kCubeCells.older_size == kCubeSize[1]);
static_assert(kAutoCells.size == kAutoSize[0] && kAutoCells.older_size == kAutoSize[1]);
static_assert(kLatLongCells.data == 8 && kAngularCells.data == 7 && kInfiniteCubeCells.data == 14);

// ---- entries ----

KtEnvironment map_at(const KtShaderData *d, KtNat32 cell) noexcept {
  return d && cell < d->arg_count ? static_cast<KtEnvironment>(d->args[cell].value.ptr) : nullptr;
}
KtEnvironment uniform_map(const KtShaderData *d) noexcept {
  return d && d->uniform_count ? static_cast<KtEnvironment>(d->uniforms[0].value.ptr) : nullptr;
}

template <const Cells &C>
KtStatus load(KtShaderData *d) noexcept {
  // Both places are checked before the record is made, so a record never exists with only one
  // place to keep it.
  if (!d || C.data >= d->arg_count || !d->uniform_count) return KI_STATUS_OK;
  KtEnvironment e = KvEnvironmentCreate();  // null: later queries find no map
  if (e) e->flags |= KI_ENVIRONMENT_UNBUILT | KI_ENVIRONMENT_REBUILD | KI_ENVIRONMENT_REPLACE;
  // The old pointers are overwritten, not destroyed, so a second load needs an unload before it.
  // If creation failed, both places become null and the status is still OK.
  d->args[C.data].value.ptr = e;
  d->uniforms[0].value.ptr = e;
  return KI_STATUS_OK;
}

template <const Cells &C>
KtStatus unload(KtShaderData *d) noexcept {
  // The uniform slot decides which record is destroyed; the argument cell is only cleared to
  // match.
  KtEnvironment e = uniform_map(d);
  if (!e) return KI_STATUS_OK;
  d->uniforms[0].value.ptr = nullptr;  // the record is gone: nothing may reach it again
  // Cleared only if it holds the same record, so a different pointer in the cell is left alone.
  if (map_at(d, C.data) == e) d->args[C.data].value.ptr = nullptr;
  return KiEnvironmentDestroy(e);
}

template <const Cells &C>
KtStatus on_set_argument(KtShaderData *d) noexcept {
  // The flag is added to those already there, so a pending re-placement is kept and repeated calls
  // change nothing more.
  if (KtEnvironment e = map_at(d, C.data)) e->flags |= KI_ENVIRONMENT_REBUILD;
  return KI_STATUS_OK;
}

template <const Cells &C>
KtStatus adapt(KtShaderData *d) noexcept {
  if (!d || C.size >= d->arg_count || C.older_size >= d->arg_count) return KI_STATUS_OK;
  // Written as a negated comparison so that a NaN also gives 1.0. An older size of 0 or -2 sets
  // the current size to 1.0; with 2.5 the current size stays as it stands.
  if (!(d->args[C.older_size].value.f64 > 0)) d->args[C.size].value.f64 = 1.0;
  return KI_STATUS_OK;
}

KtStatus nothing(KtShaderData *) noexcept { return KI_STATUS_OK; }

}  // namespace

KtStatus ki_adaptor_function_fixed_cube_map_interface_76r(KtShaderData *d) noexcept { return adapt<kFixedCubeCells>(d); }
KtStatus ki_adaptor_function_fixed_cross_map_interface_76r(KtShaderData *d) noexcept { return adapt<kFixedCrossCells>(d); }
KtStatus ki_adaptor_function_cube_map_interface_76r(KtShaderData *d) noexcept { return adapt<kCubeCells>(d); }
KtStatus ki_adaptor_function_auto_interface_76r(KtShaderData *d) noexcept { return adapt<kAutoCells>(d); }

KtStatus ki_on_set_twist_and_up(KtShaderData *data) noexcept {
  // Adds only the re-place flag, so a rebuild that is already pending stays pending.
  if (KtEnvironment e = uniform_map(data)) e->flags |= KI_ENVIRONMENT_REPLACE;
  return KI_STATUS_OK;
}
// Used by the angular map's parameters; the other members name ki_on_set_twist_and_up directly,
// with the same effect.
KtStatus ki_on_set_twist_and_shout(KtShaderData *data) noexcept { return ki_on_set_twist_and_up(data); }

KtStatus ki_create_history(const KtParameterDef *defs, KtNat32 def_count, const KtNat32 *indices, KtNat32 count,
                           KtParameterHistory *history) noexcept {
  if (!history) return KI_STATUS_BAD_ARGUMENT;
  *history = nullptr;
  // Null arrays are accepted when count is 0, which yields an empty history.
  if ((count && (!defs || !indices))) return KI_STATUS_BAD_ARGUMENT;
  // All indices are checked before anything is allocated, so a bad one leaves *history null. With
  // 18 definitions {13, 17} passes; with 17 the index 17 is refused.
  for (KtNat32 i = 0; i < count; ++i)
    if (indices[i] >= def_count) return KI_STATUS_BAD_ARGUMENT;
  if (!(*history = KiParameterHistoryCreate())) return KI_STATUS_NO_MEMORY;
  // The order of the indices becomes the order of versions, so the current definition has to come
  // first. On a failure the versions added so far stay in *history, which the caller must still
  // release.
  for (KtNat32 i = 0; i < count; ++i)
    if (KtStatus status = KiParameterHistoryAddVersion(*history, defs[indices[i]])) return status;
  return KI_STATUS_OK;
}

namespace {

constexpr DefaultFlagWords kFlags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0};
// This single uniform is slot 0, the one that load, unload and the placing callbacks use. Another
// uniform must go after it.
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_GENERIC_PTR)};
constexpr KtNat32 kFeatures[] = {kEnvironmentFeature};

// A member's entries: its load, unload and on-set-argument over its cells,
// and a uniforms entry with nothing to do.
#define KV_SI_ENTRY_TABLE(cells)                                                                    \
  EntryTable {                                                                                      \
    .uniforms = nothing, .load = load<cells>, .onsetarg = on_set_argument<cells>, .unload = unload<cells> \
  }
// Builds both names from the member: cube_map gives k_cube_map_adaptor, holding
// ki_adaptor_function_cube_map_interface_76r. The array has to be named again in the member's spec
// to take effect.
#define KV_SI_ADAPTOR(member) \
  constexpr AdaptorSpec k_##member##_adaptor[] = {{&ki_adaptor_function_##member##_interface_76r, kV76}};
KV_SI_ADAPTOR(fixed_cube_map)
KV_SI_ADAPTOR(fixed_cross_map)
KV_SI_ADAPTOR(cube_map)
KV_SI_ADAPTOR(auto)
#undef KV_SI_ADAPTOR

constexpr ShaderSpec Member(const char *name, std::span<const ParamSpec> params, std::span<const HistorySpec> histories,
                            EntryTable entries, std::span<const AdaptorSpec> adaptors = {}) {
  // The shader version is the same for all members; parameters that came later carry their own
  // version in the list.
  return ShaderSpec{.user_name = name,
                    .class_id = KI_SHADER_CLASS_INTERFACE,
                    .version = kV74,
                    .params = params,
                    .histories = histories,
                    .uniforms = kUniforms,
                    .default_flags = kFlags,
                    .shading = ShadingSlots::kEnvironment,
                    .entries = entries,
                    .adaptors = adaptors,
                    .features = kFeatures};
}

// The cells passed here must come from the same parameter list, since nothing in Member compares
// the two.
constexpr ShaderSpec kAngularSpec = Member("angular map", kAngular, {}, KV_SI_ENTRY_TABLE(kAngularCells));
constexpr ShaderSpec kFixedCubeSpec =
    Member("fixed cube map", kFixedCube, kFixedCubeHistories, KV_SI_ENTRY_TABLE(kFixedCubeCells), k_fixed_cube_map_adaptor);
constexpr ShaderSpec kFixedCrossSpec = Member("fixed cross map", kFixedCross, kFixedCrossHistories,
                                              KV_SI_ENTRY_TABLE(kFixedCrossCells), k_fixed_cross_map_adaptor);
constexpr ShaderSpec kInfiniteCubeSpec = Member("infinite cube map", kInfiniteCube, {}, KV_SI_ENTRY_TABLE(kInfiniteCubeCells));
constexpr ShaderSpec kInfiniteCrossSpec =
    Member("infinite cross map", kInfiniteCross, {}, KV_SI_ENTRY_TABLE(kInfiniteCrossCells));
constexpr ShaderSpec kSphereSpec = Member("sphere map", kSphere, {}, KV_SI_ENTRY_TABLE(kSphereCells));
constexpr ShaderSpec kLatLongSpec =
    Member("latitude longitude map", kLatLong, kLatLongHistories, KV_SI_ENTRY_TABLE(kLatLongCells));
constexpr ShaderSpec kCubeSpec = Member("cube map", kCube, kCubeHistories, KV_SI_ENTRY_TABLE(kCubeCells), k_cube_map_adaptor);
constexpr ShaderSpec kAutoSpec = Member("auto", kAuto, kAutoHistories, KV_SI_ENTRY_TABLE(kAutoCells), k_auto_adaptor);
#undef KV_SI_ENTRY_TABLE

// "none": no parameters, no uniforms, an empty shading function, no load,
// on-set-argument or unload entry.
constexpr ShaderSpec kNoneSpec = {
    .user_name = "none",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV74,
    .default_flags = kFlags,
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = NothingToShade, .uniforms = NothingToDo},
    .features = kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(angular_map_interface, kAngularSpec)
KtStatus kvs_angular_map_interface() noexcept { return RegisterShader(KV_SHADER(angular_map_interface)); }
KV_SHADER_ENTRIES(fixed_cube_map_interface, kFixedCubeSpec)
KtStatus kvs_fixed_cube_map_interface() noexcept { return RegisterShader(KV_SHADER(fixed_cube_map_interface)); }
KV_SHADER_ENTRIES(fixed_cross_map_interface, kFixedCrossSpec)
KtStatus kvs_fixed_cross_map_interface() noexcept { return RegisterShader(KV_SHADER(fixed_cross_map_interface)); }
KV_SHADER_ENTRIES(infinite_cube_map_interface, kInfiniteCubeSpec)
KtStatus kvs_infinite_cube_map_interface() noexcept { return RegisterShader(KV_SHADER(infinite_cube_map_interface)); }
// The function's name ends at 31 characters, while the macro argument is spelt in full. The header
// declares the short spelling, so the two must change together.
KV_SHADER_ENTRIES(infinite_cross_map_interface, kInfiniteCrossSpec)
KtStatus kvs_infinite_cross_map_interfac() noexcept { return RegisterShader(KV_SHADER(infinite_cross_map_interface)); }
KV_SHADER_ENTRIES(sphere_map_interface, kSphereSpec)
KtStatus kvs_sphere_map_interface() noexcept { return RegisterShader(KV_SHADER(sphere_map_interface)); }
KV_SHADER_ENTRIES(latitude_longitude_map_interface, kLatLongSpec)
KtStatus kvs_latitude_longitude_map_inte() noexcept { return RegisterShader(KV_SHADER(latitude_longitude_map_interface)); }
KV_SHADER_ENTRIES(cube_map_interface, kCubeSpec)
KtStatus kvs_cube_map_interface() noexcept { return RegisterShader(KV_SHADER(cube_map_interface)); }
KV_SHADER_ENTRIES(auto_interface, kAutoSpec)
KtStatus kvs_auto_interface() noexcept { return RegisterShader(KV_SHADER(auto_interface)); }
KV_SHADER_ENTRIES(none_interface, kNoneSpec)
KtStatus kvs_none_interface() noexcept { return RegisterShader(KV_SHADER(none_interface)); }
