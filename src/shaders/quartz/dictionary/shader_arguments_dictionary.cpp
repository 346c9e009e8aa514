/*
** The standard shader parameters: 77 definitions, each made once and held
** by data dictionary 1 under a holding prototype of the dictionary class
** that no class lists. Shaders take them by uid (names repeat: "scale",
** "origin", "up", "colour", "trunk centre", "plank length" and "plank
** width" name two or three definitions each).
**
** The rows below are the collection's order, which is also the order of
** creation. Every definition is made even after one failed, and their
** statuses are ORed: one failure leaves the dictionary empty, so shaders
** that need a standard parameter fail to register instead of half made.
**
** Main thread, start-up, through the built-in list (first row).
*/
#include "shaders/quartz/dictionary/shader_arguments_dictionary.h"

#include <iterator>

#include "ki/collection.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/shader_kit.h"

namespace {

// Def ORs this bit into the flags of each row, so rows pass only their extra flags, or 0 for none.
constexpr KtNat32 kStd = KI_PARAM_TYPE_STANDARD;
constexpr KtNat32 kScale = KI_PARAM_TYPE_SCALE;
// Combines with kScale by OR. The two "trunk centre" rows share type and default and differ only
// in uid and flags: row 61 passes 0, row 62 passes kScale | kDim.
constexpr KtNat32 kDim = KI_PARAM_TYPE_DIMENSION;

constexpr KtNat32 kWidthUid = KV_PARAM_WIDTH_ID;
constexpr KtNat32 kHeightUid = KV_PARAM_HEIGHT_ID;

constexpr const char kName[] = "shader arguments";  // the holding prototype's; its id word is 1

// Limits as the table writes them; an open limit is stored as -/+1e20 with
// its flag off, and "none" still attaches a constraint that passes all.
constexpr LimitSpec AtLeast(double lo) { return Limits(lo, kUnbounded, true, false); }
// Three-component form of AtLeast, used for colours: AtLeast3(0) refuses a negative component but
// sets no ceiling, so a component of 5 is still in range.
constexpr LimitSpec AtLeast3(double lo) { return Limits3(lo, kUnbounded, true, false); }
// Both flags are off, so the stored numbers do not limit anything. The two world luminance rows
// need this because their default is -1, which AtLeast(0) would exclude.
constexpr LimitSpec Open() { return Limits(-kUnbounded, kUnbounded, false, false); }
constexpr LimitSpec Open3() { return Limits3(-kUnbounded, kUnbounded, false, false); }
// Used as a hint for colours, not as their range: it gives the usual span of 0 to 1 while
// AtLeast3(0) decides what is allowed.
constexpr LimitSpec Unit3() { return Limits3(0, 1); }
constexpr LimitSpec Signed3() { return Limits3(-1, 1); }

// Every row ends up here, directly or through a helper below. Local takes its arguments in another
// order (flags first, type last), and two of them are plain KtNat32 values, so the compiler would
// not notice a swap of uid, type or flags. The fallback has to be of the same kind as the type, as
// Float(...) is for KI_TYPE_FLOAT.
constexpr ParamSpec Def(KtNat32 uid, const char *name, KtNat32 type, KtNat32 flags, ValueSpec fallback) {
  return Local(kStd | flags, name, fallback, KI_STANDARD_PARAM_VERSION, uid, type);
}
// Range and hint differ on purpose of use: a factor of 2.5 is inside the range (0 and up) though
// outside the hint (0 to 1). A negative factor is outside both.
constexpr ParamSpec Factor(KtNat32 uid, const char *name, double fallback) {
  return Def(uid, name, KI_TYPE_FLOAT, 0, Float(fallback)).with_range(AtLeast(0)).with_hint(Limits(0, 1));
}
// The lower limit is just above zero, so neither 0 nor a negative size is in range. The hint of
// 0.01 to 1000 is narrower than the range, and the default is 1.
constexpr ParamSpec Size(KtNat32 uid, const char *name, KtNat32 flags) {
  return Def(uid, name, KI_TYPE_FLOAT, flags, Float(1)).with_range(AtLeast(0.000001)).with_hint(Limits(0.01, 1000));
}
// Any coordinates pass, and no hint is attached since a position has no usual span. Flags are a
// parameter here because "trunk centre" exists both with and without them.
constexpr ParamSpec Place(KtNat32 uid, const char *name, KtNat32 flags, ValueSpec fallback) {
  return Def(uid, name, KI_TYPE_POINT, flags, fallback).with_range(Open3());
}
// The range is open and the hint spans -1 to 1 per component. Nothing here asks for unit length:
// (0, 0, 5) passes, so a shader that needs a unit vector has to normalise it.
constexpr ParamSpec Direction(KtNat32 uid, const char *name, ValueSpec fallback) {
  return Def(uid, name, KI_TYPE_VECTOR, 0, fallback).with_range(Open3()).with_hint(Signed3());
}
constexpr ParamSpec Paint(KtNat32 uid, const char *name, ValueSpec fallback) {
  return Def(uid, name, KI_TYPE_COLOUR, 0, fallback).with_range(AtLeast3(0)).with_hint(Unit3());
}
// Attaches neither range nor hint, and starts off: each parameter made this way is false until a
// caller sets it.
constexpr ParamSpec Switch(KtNat32 uid, const char *name) { return Def(uid, name, KI_TYPE_BOOLEAN, 0, Bool(false)); }

// Allowed values of the enumerations, in their stored order, and the masks
// of the bit fields.
constexpr KtNat32 kShadowTypes[] = {1, 2};
// Not in ascending order, and the order is kept as stored, so do not sort it. The values 1, 2 and
// 7 are absent; the row's default, 0, is listed.
constexpr KtNat32 kIntensityUnits[] = {0, 5, 6, 3, 4, 8};
constexpr KtNat32 kFallOffs[] = {1, 2, 3, 4, 5};
constexpr KtNat32 kReplications[] = {1, 2, 3, 4};
// For a bit field the single entry is a mask, not a list of choices. 0xF covers the four lowest
// bits, and the row's default of 0x8 sets the highest of them.
constexpr KtNat32 kShadowTransparencyMask[] = {0xF};
// Only the bit worth 2 may be set; the row's default of 0x0 leaves it clear.
constexpr KtNat32 kShadowAccelerationMask[] = {0x2};

// A span only views its array, so pass arrays that last as long as the table, such as the
// constants above, and not a temporary.
constexpr EnumSpec Values(std::span<const KtNat32> values) { return {values, {}}; }

// Trailing numbers count rows from 0, at every fifth row, so the last row is 76. A default must
// satisfy its range but may lie outside its hint: "colour temperature" starts at 0, within 0 to
// 50000 yet below the hint's 150. Where a name repeats, only the uid tells the rows apart, so a
// copied row needs its own uid.
constexpr ParamSpec kDefinitions[] = {
    Size(KI_PARAM_SCALE_ID, "scale", kScale),  // 0
    Size(KI_PARAM_LOCAL_SCALE_ID, "scale", 0),
    Size(KI_PARAM_ASPECT_RATIO_ID, "aspect ratio", 0),
    Size(kWidthUid, "width", kDim),
    Size(kHeightUid, "height", kDim),
    Place(KI_PARAM_ORIGIN_ID, "origin", 0, Point(0, 0, 0)),  // 5
    Place(KI_PARAM_X_ORIGIN_ID, "origin", 0, Point(1, 0, 0)),
    Direction(KI_PARAM_AXIS_DIRECTION_ID, "axis direction", Vector(0, 0, 1)),
    Place(KI_PARAM_CENTRE_POINT_ID, "centre point", 0, Point(0, 0, 0)),
    Def(KI_PARAM_IMAGE_ID, "image", KI_TYPE_POINTER, 0, NoValue()),
    Paint(KI_PARAM_WHITE_COLOUR_ID, "colour", Colour(1, 1, 1)),  // 10
    Paint(KI_PARAM_BLACK_COLOUR_ID, "colour", Colour(0, 0, 0)),
    Def(KI_PARAM_FILE_NAME_ID, "file name", KI_TYPE_STRING, 0, Text("")),
    Def(KI_PARAM_LIGHT_INTENSITY_ID, "intensity", KI_TYPE_FLOAT, 0, Float(1)).with_range(AtLeast(0)),
    Place(KI_PARAM_LIGHT_LOCATION_ID, "location", 0, Point(0, 0, 1)),
    Place(KI_PARAM_LIGHT_TO_ID, "to", 0, Point(0, 0, 0)),  // 15
    Paint(KI_PARAM_LIGHT_COLOUR_ID, "colour", Colour(1, 1, 1)),
    Def(KI_PARAM_LIGHT_COLOUR_TEMP_ID, "colour temperature", KI_TYPE_FLOAT, 0, Float(0))
        .with_range(Limits(0, 50000))
        .with_hint(Limits(150, 50000)),
    Def(KI_PARAM_LIGHT_SHADOW_RES_ID, "shadow resolution", KI_TYPE_INT32, 0, Int(256))
        .with_range(Limits(0, 8000))
        .with_hint(Limits(50, 2048)),
    Def(KI_PARAM_LIGHT_SHADOW_QUAL_ID, "shadow quality", KI_TYPE_INT32, 0, Int(4))
        .with_range(Limits(1, 16))
        .with_hint(Limits(4, 9)),
    Def(KI_PARAM_LIGHT_SHADOW_SOFT_ID, "shadow softness", KI_TYPE_FLOAT, 0, Float(1))  // 20
        .with_range(Limits(0.1, 20))
        .with_hint(Limits(1, 4)),
    Switch(KI_PARAM_LIGHT_SHADOWS_ID, "shadows"),
    Def(KI_PARAM_LIGHT_SHADOW_TYPE_ID, "shadow type", KI_TYPE_ENUM, 0, Enum(1)).with_enum(Values(kShadowTypes)),
    Def(KI_PARAM_LIGHT_SHADOW_TRANS_ID, "shadow transparency", KI_TYPE_BITFIELD, 0, {KI_TYPE_BITFIELD, {0x8, 0, 0}})
        .with_enum(Values(kShadowTransparencyMask)),
    Def(KI_PARAM_LIGHT_SHADOW_ACC_ID, "shadow acceleration", KI_TYPE_BITFIELD, 0, {KI_TYPE_BITFIELD, {0x0, 0, 0}})
        .with_enum(Values(kShadowAccelerationMask)),
    Def(KI_PARAM_LIGHT_SHADOW_TOL_ID, "shadow tolerance", KI_TYPE_FLOAT, 0, Float(0))  // 25
        .with_range(Limits(0, 1))
        .with_hint(Limits(0, 0.1)),
    Def(KI_PARAM_LIGHT_INTEN_UNITS_ID, "intensity units", KI_TYPE_ENUM, 0, Enum(0)).with_enum(Values(kIntensityUnits)),
    Switch(KI_PARAM_LIGHT_SCATTERING_ID, "scattering"),
    Switch(KI_PARAM_LIGHT_FORWARDS_ID, "forwards"),
    Def(KI_PARAM_LIGHT_FALL_OFF_ID, "fall off", KI_TYPE_ENUM, 0, Enum(1)).with_enum(Values(kFallOffs)),
    Def(KI_PARAM_LIGHT_NOISE_FACTOR_ID, "noise factor", KI_TYPE_FLOAT, 0, Float(0)).with_range(Limits(0, 1)),  // 30
    Def(KI_PARAM_LIGHT_MIN_LOD_ID, "min lod", KI_TYPE_FLOAT, 0, Float(0)).with_range(AtLeast(0)).with_hint(Limits(0, 0.6)),
    Def(KI_PARAM_LIGHT_MAX_LOD_ID, "max lod", KI_TYPE_FLOAT, 0, Float(1)).with_range(AtLeast(0)).with_hint(Limits(0.5, 1)),
    Def(KI_PARAM_LIGHT_ERROR_BOUND_ID, "error bound", KI_TYPE_FLOAT, 0, Float(1))
        .with_range(AtLeast(0))
        .with_hint(Limits(0.01, 2)),
    Direction(KI_PARAM_Z_UP_ID, "up", Vector(0, 0, 1)),
    Direction(KI_PARAM_Y_UP_ID, "up", Vector(0, 1, 0)),  // 35
    Def(KI_PARAM_GRID_SIZE_ID, "grid size", KI_TYPE_FLOAT, kDim, Float(0.2)).with_range(AtLeast(0)).with_hint(Limits(0, 1)),
    Def(KI_PARAM_ROUGHNESS_ID, "roughness", KI_TYPE_FLOAT, 0, Float(0.1))
        .with_range(AtLeast(0.0001))
        .with_hint(Limits(0.001, 1)),
    Factor(KI_PARAM_REFLECT_FACTOR_ID, "reflectance factor", 0.3),
    Factor(KI_PARAM_AMBIENT_FACTOR_ID, "ambient factor", 0.1),
    Factor(KI_PARAM_DIFFUSE_FACTOR_ID, "diffuse factor", 0.5),  // 40
    Factor(KI_PARAM_SPECULAR_FACTOR_ID, "specular factor", 0.5),
    Factor(KI_PARAM_MIRROR_FACTOR_ID, "mirror factor", 0.8),
    Factor(KI_PARAM_TRANSMIT_FACTOR_ID, "transmission factor", 0.9),
    Factor(KI_PARAM_TRANSLUCENT_FACTOR_ID, "translucency factor", 1),
    Factor(KI_PARAM_CHROME_FACTOR_ID, "chrome factor", 0.3),  // 45
    Factor(KI_PARAM_ENVIRON_FACTOR_ID, "environment factor", 0.3),
    Factor(KI_PARAM_METAL_LAYER_FACTOR_ID, "metallic layer factor", 0),
    Def(KI_PARAM_MAX_WORLD_LUM_ID, "max world luminance", KI_TYPE_FLOAT, 0, Float(-1))
        .with_range(Open())
        .with_hint(Limits(-1, 100)),
    Def(KI_PARAM_MIN_WORLD_LUM_ID, "min world luminance", KI_TYPE_FLOAT, 0, Float(-1))
        .with_range(Open())
        .with_hint(Limits(-1, 100)),
    Def(KI_PARAM_MAX_DISPLAY_LUM_ID, "max display luminance", KI_TYPE_FLOAT, 0, Float(100))  // 50
        .with_range(AtLeast(0))
        .with_hint(Limits(1, 1000)),
    Def(KI_PARAM_MIN_DISPLAY_LUM_ID, "min display luminance", KI_TYPE_FLOAT, 0, Float(1))
        .with_range(AtLeast(0))
        .with_hint(Limits(0, 100)),
    Def(KI_PARAM_RING_FUZZ_IN_ID, "ring fuzz in", KI_TYPE_FLOAT, 0, Float(0.3)).with_range(Limits(0, 1)).with_hint(Limits(0.1, 1)),
    Def(KI_PARAM_RING_FUZZ_OUT_ID, "ring fuzz out", KI_TYPE_FLOAT, 0, Float(0.1)).with_range(Limits(0, 1)).with_hint(Limits(0.1, 1)),
    Def(KI_PARAM_RING_WIDTH_ID, "ring width", KI_TYPE_FLOAT, 0, Float(0.4)).with_range(Limits(0, 1)).with_hint(Limits(0.1, 0.6)),
    Def(KI_PARAM_RING_FUZZ_GRAIN_ID, "ring fuzz grain", KI_TYPE_FLOAT, 0, Float(0.2))  // 55
        .with_range(AtLeast(0))
        .with_hint(Limits(0, 0.5)),
    Paint(KI_PARAM_RING_COLOUR_ID, "ring colour", Colour(0.3, 0.18, 0.06)),
    Def(KI_PARAM_GNARL_ID, "gnarl", KI_TYPE_FLOAT, 0, Float(0.2)).with_range(AtLeast(0)).with_hint(Limits(0, 2)),
    Def(KI_PARAM_GRAIN_ID, "grain", KI_TYPE_FLOAT, 0, Float(0.4)).with_range(AtLeast(0)).with_hint(Limits(0, 2)),
    Paint(KI_PARAM_GRAIN_COLOUR_ID, "grain colour", Colour(0.1, 0.06, 0.03)),
    Paint(KI_PARAM_WOOD_COLOUR_ID, "wood colour", Colour(0.67, 0.44, 0.28)),  // 60
    Place(KI_PARAM_TRUNK_CENTRE_ID, "trunk centre", 0, Point(0, 0, 0)),
    Place(KI_PARAM_TRUNK_CENTRE_DIM_ID, "trunk centre", kScale | kDim, Point(0, 0, 0)),
    Direction(KI_PARAM_TRUNK_DIRECTION_ID, "trunk direction", Vector(1, 0, 0)),
    Def(KI_PARAM_PLANK_LENGTH_ID, "plank length", KI_TYPE_FLOAT, 0, Float(0.6))
        .with_range(AtLeast(0.0001))
        .with_hint(Limits(0.3, 1)),
    Def(KI_PARAM_PLANK_WIDTH_ID, "plank width", KI_TYPE_FLOAT, 0, Float(0.3))  // 65
        .with_range(AtLeast(0.0001))
        .with_hint(Limits(0.0001, 1)),
    Def(KI_PARAM_PLANK_LENGTH_DIM_ID, "plank length", KI_TYPE_FLOAT, kDim, Float(0.6))
        .with_range(AtLeast(0.0001))
        .with_hint(Limits(0.3, 1)),
    Def(KI_PARAM_PLANK_WIDTH_DIM_ID, "plank width", KI_TYPE_FLOAT, kDim, Float(0.3))
        .with_range(AtLeast(0.0001))
        .with_hint(Limits(0.0001, 1)),
    Def(KI_PARAM_PLANK_VARIATION_ID, "plank variation", KI_TYPE_FLOAT, 0, Float(0))
        .with_range(Limits(0, 1))
        .with_hint(Limits(0, 0.5)),
    Def(KI_PARAM_REPLICATION_TYPE_ID, "replication type", KI_TYPE_ENUM, 0, Enum(3)).with_enum(Values(kReplications)),
    Def(KI_PARAM_WOOD_STRIPS_ID, "strips", KI_TYPE_NAT32, 0, Nat(1)).with_range(Limits(1, 10)).with_hint(Limits(1, 4)),  // 70
    Def(KI_PARAM_WOOD_OFFSET_ID, "offset", KI_TYPE_FLOAT, 0, Float(0)).with_range(Limits(0, 1)).with_hint(Limits(0, 0.5)),
    Def(KI_PARAM_GROOVE_WIDTH_ID, "groove width", KI_TYPE_FLOAT, 0, Float(0.004))
        .with_range(Limits(0, 0.5))
        .with_hint(Limits(0, 0.02)),
    Paint(KI_PARAM_GROOVE_COLOUR_ID, "groove colour", Colour(0.05, 0.05, 0)),
    Def(KI_PARAM_GRAIN_SCALE_ID, "grain scale", KI_TYPE_FLOAT, 0, Float(0.05))
        .with_range(AtLeast(0.000001))
        .with_hint(Limits(0.1, 2)),
    Def(KI_PARAM_PATTERN_SCALE_ID, "pattern scale", KI_TYPE_FLOAT, 0, Float(0.01)).with_range(AtLeast(0.000001)),  // 75
    Switch(KI_PARAM_SKETCH_OBJ_COL_ID, "object colours"),
};
// The array size and the loops below use the constant, not the table's size. A row added or
// removed without changing the constant stops the build here, instead of being left out or read
// past the end.
static_assert(std::size(kDefinitions) == KI_STANDARD_PARAM_COUNT);

// The 77 definitions, every one made before the statuses are looked at; the
// collection only when all succeeded. The dictionary keeps no parameter
// histories.
KtStatus ki_create_parameters(KtCollection *parameters, KtCollection *histories) noexcept {
  *parameters = nullptr;
  *histories = nullptr;
  constexpr KtNat32 n = KI_STANDARD_PARAM_COUNT;
  // Scratch array of handles, one per row. It is released before returning whatever the outcome,
  // while the definitions it points to live on or are destroyed separately.
  auto *slots = static_cast<KtParameterDef *>(KiAllocate(n * sizeof(KtParameterDef)));
  // Both outputs are already null, so the caller's clean-up finds no collection to destroy.
  if (!slots) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < n; ++i) {
    bool owned = false;
    // ORing keeps an earlier failure when later rows succeed. Two different failures can blend
    // into a value that matches neither code, so compare the result with KI_STATUS_OK only.
    status |= BuildDefinition(kDefinitions[i], &slots[i], &owned);
  }
  KtCollection list = nullptr;
  if (status == KI_STATUS_OK) {
    list = KiCollectionCreate("shader arguments_params");
    // Slots go in by index, which makes the table's order the collection's order. A list that
    // could not be created becomes a no-memory status and takes the same clean-up path as a failed
    // definition.
    status = list ? KiCollectionAddList(list, n, reinterpret_cast<void *const *>(slots)) : KI_STATUS_NO_MEMORY;
  }
  if (status != KI_STATUS_OK) {  // none of them reaches the dictionary
    // No destroy function is passed, because the loop below destroys the definitions through the
    // slots. Passing one here would destroy them twice.
    if (list) KiCollectionDestroy(list, nullptr);
    list = nullptr;
    // Also runs when all the definitions were made but the list failed; then each of the 77 is
    // destroyed. Slots holding null are skipped.
    for (KtNat32 i = 0; i < n; ++i)
      if (slots[i]) KiParameterDestroy(slots[i]);
  }
  KiDeallocate(slots);
  *parameters = list;
  return status;
}

}  // namespace

KtStatus kvs_shader_arguments_dictionary() noexcept {
  KtHistory identity = nullptr;
  KtCollection parameters = nullptr, histories = nullptr;
  // A plain | does not short-circuit, so both calls run even if one fails, and in no guaranteed
  // order. Neither may depend on the other, and the clean-up below must cope with just one of the
  // two having succeeded.
  const KtStatus status = BuildIdentity(1, kName, KI_STANDARD_PARAM_VERSION, &identity) |
                          ki_create_parameters(&parameters, &histories);
  KtStatus added = status;
  // Success hands the identity and the collection to the dictionary, so they must not be touched
  // afterwards. On a second run everything is built again, the dictionary refuses it, and the new
  // set is destroyed below while the first stays in place.
  if (status == KI_STATUS_OK) added = KiDataDictionaryAdd(KiDataDictionaryGet(1), identity, parameters, histories);
  if (added != KI_STATUS_OK) {  // refused (or never offered): nothing is left owned by nobody
    // Unlike the clean-up in ki_create_parameters, this passes DestroyDefinition: the scratch
    // array is gone and the collection is the only way left to reach the definitions.
    if (parameters) KiCollectionDestroy(parameters, DestroyDefinition);
    DestroyIdentity(identity);
  }
  // Holds the build status if the dictionary was never asked, otherwise the dictionary's own
  // answer.
  return added;
}
