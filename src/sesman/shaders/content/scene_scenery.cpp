/*
** The "scene" and "scenery" interfaces. A scene's uniforms publish, in
** reserved arguments, the entities behind its shader arguments (light
** studio, scenery, background, foreground, environment, radiosity
** refinement) and a flag word whose bits mirror bit 0 of those arguments'
** flag words; setting "flags" writes the bits back into the argument flag
** words. A scenery publishes its type, an orientation record it owns from
** load to unload, and a flag word. The scene and scenery entities read
** the reserved arguments by name after the uniforms ran.
**
** Entries and the on-set callback run on the thread that changes, resets,
** loads or unloads the instance.
*/
#include <iterator>

#include "ki/memory.h"
#include "ki/shader_table_operations.h"
#include "sesman/shaders/interface_common.h"
#include "sesman/shaders/sesman_shaders.h"

using namespace kv_sn_shaders;

namespace {

// ---- "scene" ----

constexpr KtNat32 kStudioIf[] = {16, 106}, kSceneryIf[] = {16, 109}, kBackgroundClass[] = {6},
                  kForegroundClass[] = {5}, kEnvironmentIf[] = {16, 114}, kRefinementIf[] = {16, 116};
// 0x7F is the union of the five bits in kMirrors (0x4F) and kPassThrough (0x30). A bit added to
// either of those has to be added here too.
constexpr KtNat32 kSceneMask[] = {0x7F};

// Declared ahead of its body because the definitions form a ring: kScene stores the hook's
// address, the hook's body needs kSceneArg, and kSceneArg is built from kScene.
KtStatus on_set_flags(KtShaderData &d) noexcept;

}  // namespace

KtStatus ki_on_set_flags(KtShaderData *d) noexcept { return DataEntry<on_set_flags>(d); }

namespace {

constexpr ParamSpec kScene[] = {
    ShaderArg(kListed, "light studio", KI_TYPE_INTERFACE, kV705, 58, kStudioIf),
    ShaderArg(kListed, "scenery", KI_TYPE_INTERFACE, kV705, 59, kSceneryIf),
    ShaderArg(kListed, "background", KI_TYPE_SHADER, kV705, 60, kBackgroundClass),
    ShaderArg(kListed, "foreground", KI_TYPE_SHADER, kV705, 61, kForegroundClass),
    ShaderArg(kListed, "environment", KI_TYPE_INTERFACE, kV705, 62, kEnvironmentIf),
    ShaderArg(kListed, "radiosity refinement", KI_TYPE_INTERFACE, kV705, 63, kRefinementIf),
    Local(kTracked, "flags", {KI_TYPE_BITFIELD, {0, 0, 0}, nullptr}, kV705, 64)
        .with_enum({kSceneMask, {}})
        .with_hook(&ki_on_set_flags),
    Local(kReserved, "kiscenelightstudio", Null(KI_TYPE_GENERIC_PTR), kV705, 15),
    Local(kReserved, "kiscenebackground", Null(KI_TYPE_GENERIC_PTR), kV705, 16),
    Local(kReserved, "kisceneforeground", Null(KI_TYPE_GENERIC_PTR), kV705, 17),
    Local(kReserved, "kiscenescenery", Null(KI_TYPE_GENERIC_PTR), kV705, 18),
    Local(kReserved, "kisceneenvironment", Null(KI_TYPE_GENERIC_PTR), kV705, 19),
    Local(kReserved, "kisceneradiosityrefinement", Null(KI_TYPE_GENERIC_PTR), kV705, 20),
    Local(kReserved, "kisceneflags", Nat(0), kV705, 21),
};
// Arguments are looked up by name, so a renamed entry in kScene must be renamed in each kSceneArg
// call as well.
constexpr ParamIndices kSceneArg{kScene};

// KtNat32 flag bits and the arguments whose flag word's bit 0 they mirror,
// in the order the uniforms read them; 0x10 and 0x20 are the user's own.
struct Mirror {
  KtNat32 bit;
  KtNat32 arg;
};
// "radiosity refinement" has no row: its entity is published, but no bit in the flag word stands
// for it. The bits are distinct, so the row order does not affect the result.
constexpr Mirror kMirrors[] = {
    {0x40, kSceneArg("light studio")}, {0x04, kSceneArg("scenery")},     {0x01, kSceneArg("background")},
    {0x02, kSceneArg("foreground")},   {0x08, kSceneArg("environment")},
};
// These two bits have no argument flag word behind them; the value of "flags" is their only
// source.
constexpr KtNat32 kPassThrough = 0x10 | 0x20;

// Pushes "flags" out to the arguments; scene_uniforms does the reverse. With flags = 0x45, bit 0
// is set for light studio (0x40), scenery (0x04) and background (0x01), and cleared for foreground
// and environment. Bits 0x10 and 0x20 match no row and change nothing here.
KtStatus on_set_flags(KtShaderData &d) noexcept {
  const KtNat32 flags = ArgNat(d, kSceneArg("flags"));
  for (const Mirror &m : kMirrors) {
    // An instance may have no flag words, or fewer arguments than the table; such rows are skipped
    // rather than written out of bounds.
    if (DataIndex(m.arg) >= d.arg_count || !d.arg_flags) continue;
    KtNat32 &word = d.arg_flags[DataIndex(m.arg)];
    // Only bit 0 changes; the other bits of the argument's flag word keep their values.
    word = (flags & m.bit) ? (word | 1u) : (word & ~1u);
  }
  return KI_STATUS_OK;
}

// The entity that owns the shader held in an argument (null for null).
KtEntity owner_of(const KtShaderData &d, KtNat32 arg) noexcept {
  return kv_sn_shade_get_entity(ArgPointer<_KtShader>(d, arg));
}

// Rebuilds the published arguments from scratch. For the mirrored bits the argument flag words
// decide, not "flags": with flags = 0x51 and bit 0 set on scenery alone, 0x51 & 0x30 leaves 0x10,
// and scenery adds 0x04, so "kisceneflags" becomes 0x14.
KtStatus scene_uniforms(KtShaderData &d) noexcept {
  KtNat32 flags = ArgNat(d, kSceneArg("flags")) & kPassThrough;
  for (const Mirror &m : kMirrors)
    if (d.arg_flags && (d.arg_flags[DataIndex(m.arg)] & 1u)) flags |= m.bit;
  // Pairs each source with its target by name, since the reserved arguments are declared in a
  // different order from the shader arguments.
  const struct {
    KtNat32 from, to;
  } published[] = {
      {kSceneArg("light studio"), kSceneArg("kiscenelightstudio")},
      {kSceneArg("scenery"), kSceneArg("kiscenescenery")},
      {kSceneArg("background"), kSceneArg("kiscenebackground")},
      {kSceneArg("foreground"), kSceneArg("kisceneforeground")},
      {kSceneArg("environment"), kSceneArg("kisceneenvironment")},
      {kSceneArg("radiosity refinement"), kSceneArg("kisceneradiosityrefinement")},
  };
  // Each target is written on every run, null included, so an emptied argument leaves no earlier
  // entity behind.
  for (const auto &p : published) ArgCell(d, p.to).value.ptr = owner_of(d, p.from);
  ArgCell(d, kSceneArg("kisceneflags")).value.n32 = flags;
  return KI_STATUS_OK;
}

KtStatus scene_load(KtShaderData &d) noexcept {
  clear_loaded_bit(d);
  return KI_STATUS_OK;
}

// ---- "scenery" ----

enum class ScenerySlot : KtNat32 { orientation, count };
constexpr KtNat32 kTypes[] = {0, 1, 2, 3, 4}, kOrientations[] = {0, 1, 2, 3, 4, 5}, kScaleTypes[] = {0, 1, 2, 3};
// The three reserved entries are outputs of scenery_uniforms: "type" is passed on unchanged, the
// three booleans are packed into "kisceneryflags", and the orientation, scale and placement values
// go into the record.
constexpr ParamSpec kScenery[] = {
    Local(kUser, "type", Enum(2), kV706, 58).with_enum({kTypes, {}}),
    Local(kUser, "orientation", Enum(0), kV706, 59).with_enum({kOrientations, {}}),
    Local(kUser, "scale type", Enum(0), kV706, 60).with_enum({kScaleTypes, {}}),
    Local(kUser, "scale", DoubleVector(1, 1, 1), kV706, 61).with_range(kScale3),
    Local(kUser, "rotation", DoubleVector(0, 0, 0), kV706, 62).with_range(kRotation3),
    Local(kUser, "offset", DoubleVector(0, 0, 0), kV706, 63).with_range(kOffset3),
    Local(kUser, "fix base", Bool(false), kV706, 64),
    Local(kUser, "fixed in world", Bool(false), kV706, 65),
    Local(kUser, "cast shadows", Bool(false), kV706, 66),
    Local(kReserved, "kiscenerytype", Nat(0), kV706, 22),
    Local(kReserved, "kisceneryorientation", Null(KI_TYPE_GENERIC_PTR), kV706, 23),
    Local(kReserved, "kisceneryflags", Nat(0), kV706, 24),
};
constexpr ParamIndices kSceneryArg{kScenery};
constexpr UniformSpec kSceneryUniforms[] = {Internal(KI_TYPE_GENERIC_PTR)};
// Ties the slot table to ScenerySlot: a new slot needs both an enumerator before count and a row
// in kSceneryUniforms.
static_assert(ArgCount<ScenerySlot>() == std::size(kSceneryUniforms));

constexpr KtNat32 kFixBase = 0x1000, kFixedInWorld = 0x2000, kCastShadows = 0x4000;

// The slot is overwritten without a look at its old value, so a loaded instance has to go through
// scenery_unload before it is loaded again.
KtStatus scenery_load(KtShaderData &d) noexcept {
  // A failed allocation leaves the slot empty; the uniforms then change nothing.
  auto *r = static_cast<KvSnOrientation *>(KiAllocate(sizeof(KvSnOrientation)));
  // The allocator is not a constructor; this assignment gives the record its initial values.
  if (r) *r = KvSnOrientation{};
  UniformCell(d, ScenerySlot::orientation).value.ptr = r;
  return KI_STATUS_OK;
}

// Empties the slot, so a second call returns early instead of freeing twice.
KtStatus scenery_unload(KtShaderData &d) noexcept {
  auto *r = UniformPointer<KvSnOrientation>(d, ScenerySlot::orientation);
  if (!r) return KI_STATUS_OK;
  UniformCell(d, ScenerySlot::orientation).value.ptr = nullptr;
  // The published argument borrows the same pointer and must be cleared before the record is
  // freed. It is left alone if it holds some other pointer.
  if (ArgPointer<KvSnOrientation>(d, kSceneryArg("kisceneryorientation")) == r)
    ArgCell(d, kSceneryArg("kisceneryorientation")).value.ptr = nullptr;
  KiDeallocate(r);
  return KI_STATUS_OK;
}

// Refills the one record in place, so the published address stays the same from load to unload
// while its contents change with each run.
KtStatus scenery_uniforms(KtShaderData &d) noexcept {
  auto *r = UniformPointer<KvSnOrientation>(d, ScenerySlot::orientation);
  if (!r) return KI_STATUS_OK;
  kv_sn_orient_initialise(r, ArgNat(d, kSceneryArg("orientation")), ArgNat(d, kSceneryArg("scale type")));
  kv_sn_orient_take_triples(*r, ArgCell(d, kSceneryArg("scale")), ArgCell(d, kSceneryArg("rotation")),
                            ArgCell(d, kSceneryArg("offset")));
  // Built from zero each time, so a switch turned off drops its bit. "fix base" and "cast shadows"
  // together give 0x5000.
  KtNat32 flags = 0;
  if (ArgBool(d, kSceneryArg("fix base"))) flags |= kFixBase;
  if (ArgBool(d, kSceneryArg("fixed in world"))) flags |= kFixedInWorld;
  if (ArgBool(d, kSceneryArg("cast shadows"))) flags |= kCastShadows;
  ArgCell(d, kSceneryArg("kiscenerytype")).value.n32 = ArgNat(d, kSceneryArg("type"));
  // Readers get a borrowed pointer: they must not free it or keep it past the unload.
  ArgCell(d, kSceneryArg("kisceneryorientation")).value.ptr = r;
  ArgCell(d, kSceneryArg("kisceneryflags")).value.n32 = flags;
  return KI_STATUS_OK;
}

}  // namespace

namespace {

// 109 also appears in kSceneryIf, the list given to the scene's "scenery" argument, so the two
// must stay in step.
constexpr KtNat32 kSceneFeatures[] = {108}, kSceneryFeatures[] = {109};

// The scene allocates nothing and only points at entities it does not own, so its unload has
// nothing to release.
constexpr ShaderSpec kSceneSpec = {
    .user_name = "scene",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV705,
    .params = kScene,
    .default_flags = kFlagsLoaded,
    .entries = {.shade = shade_nothing,
                .uniforms = DataEntry<scene_uniforms>,
                .load = DataEntry<scene_load>,
                .unload = data_nothing},
    .features = kSceneFeatures,
};

// Load and unload belong together here: one allocates the orientation record, the other frees it.
constexpr ShaderSpec kScenerySpec = {
    .user_name = "scenery",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV706,
    .params = kScenery,
    .uniforms = kSceneryUniforms,
    .default_flags = kFlagsPlain,
    .entries = {.shade = shade_nothing,
                .uniforms = DataEntry<scenery_uniforms>,
                .load = DataEntry<scenery_load>,
                .unload = DataEntry<scenery_unload>},
    .features = kSceneryFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(scene_interface, kSceneSpec)
KtStatus kvs_scene_interface() noexcept { return RegisterShader(KV_SHADER(scene_interface)); }
KV_SHADER_ENTRIES(scenery_interface, kScenerySpec)
KtStatus kvs_scenery_interface() noexcept { return RegisterShader(KV_SHADER(scenery_interface)); }
