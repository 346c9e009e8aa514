/*
** The "material" and "light studio" interfaces: the user-visible settings
** of material and light-studio entities. Their uniforms push the settings
** into the entity's data (the material's scale, the studio's orientation,
** intensity, shadow and usage settings); an update that fails leaves the
** uniforms out of date, so the next reset tries again. The material also
** mirrors "enable units scaling" into the reserved "kimaterialunitsscale",
** which the material entity reads and writes.
**
** Entries run on the thread that resets or loads the instance.
*/
#include <iterator>

#include "sesman/shaders/interface_common.h"
#include "sesman/shaders/sesman_shaders.h"
#include "sesman/types/interface_records.h"
#include "sesman/types/material/material.h"
#include "ki/shader_table_operations.h"

using namespace kv_sn_shaders;

namespace {

// ---- "material" ----

constexpr KtNat32 kColour[] = {0}, kReflectance[] = {1}, kTransparency[] = {2}, kDisplacement[] = {3},
                  kTextureSpace[] = {4};
// The two units-scaling parameters start out different, true for the user's and false for the
// reserved one, until mirror_units_scaling copies the first over the second.
constexpr ParamSpec kMaterial[] = {
    ShaderArg(kUser, "colour", KI_TYPE_SHADER, kV706, 58, kColour),
    ShaderArg(kUser, "reflectance", KI_TYPE_SHADER, kV706, 59, kReflectance),
    ShaderArg(kUser, "transparency", KI_TYPE_SHADER, kV706, 60, kTransparency),
    ShaderArg(kUser, "displacement", KI_TYPE_SHADER, kV706, 61, kDisplacement),
    ShaderArg(kUser, "texture space", KI_TYPE_SHADER, kV706, 62, kTextureSpace),
    Local(kUser, "scale", Double(1.0), kV706, 63).with_range(Limits(0, kUnbounded, true, false)),
    Local(kUser, "enable units scaling", Bool(true), kV707, 64),
    Local(kReserved, "interface data", Null(KI_TYPE_GENERIC_PTR), kV706, 13),
    Local(kReserved, "kimaterialunitsscale", Bool(false), kV706, 57),
};
// Parameters are looked up by name, so renaming one in the table means changing the strings passed
// to kMat as well.
constexpr ParamIndices kMat{kMaterial};

// The copy goes one way: a value written to the reserved parameter from elsewhere is replaced by
// the user's setting at the next load or uniforms run.
void mirror_units_scaling(KtShaderData &d) noexcept {
  ArgCell(d, kMat("kimaterialunitsscale")) = ArgCell(d, kMat("enable units scaling"));
}

// Brings the reserved parameter in line as soon as the instance is loaded, without waiting for the
// uniforms. It does not touch the material's data.
KtStatus material_load(KtShaderData &d) noexcept {
  mirror_units_scaling(d);
  return KI_STATUS_OK;
}

// Pushes the scale into the material through the pointer held in "interface data". A null pointer
// is handled like a failed update: the data is marked invalid and the entry still returns OK.
KtStatus material_uniforms(KtShaderData &d) noexcept {
  auto *data = ArgPointer<KvSnMaterialData>(d, kMat("interface data"));
  if (!data || KI_FAILED(kv_sn_material_update_from_interface(data, ArgCell(d, kMat("scale")).value.f64)))
    KvShaderDataMarkInvalid(&d);
  // Runs after a failed update too, so the reserved parameter follows the user's setting either
  // way.
  mirror_units_scaling(d);
  return KI_STATUS_OK;
}

// ---- "light studio" ----

constexpr KtNat32 kShadows[] = {0, 1, 2}, kShadowTypes[] = {0, 64, 128}, kIntensityTypes[] = {0, 1},
                  kLightGeometry[] = {0, 0x40000, 32}, kUsageMask[] = {0xF}, kOrientations[] = {0, 1, 2, 3, 4, 5},
                  kScaleTypes[] = {0, 1, 2, 3};
// The values of "shadows", "shadow type" and "show light geometry" are ORed straight into the flag
// word by studio_flags, so a new value must not reuse a bit of another setting. The default
// "usage" of 15 has the four bits of kUsageMask set.
constexpr ParamSpec kStudio[] = {
    Local(kUser, "shadows", Enum(0), kV703, 58).with_enum({kShadows, {}}),
    Local(kUser, "shadow type", Enum(0), kV703, 59).with_enum({kShadowTypes, {}}),
    Local(kUser, "intensity type", Enum(0), kV703, 60).with_enum({kIntensityTypes, {}}),
    Local(kUser, "intensity", Double(0), kV703, 61).with_range(Limits(0, kUnbounded, true, false)),
    Local(kUser, "override shadow resolution", Bool(false), kV703, 62),
    Local(kUser, "shadow resolution", Nat(256), kV703, 63).with_range(Limits(0, 8000)).with_hint(Limits(50, 2048)),
    Local(kUser, "fixed in world", Bool(false), kV703, 64),
    Local(kUser, "show light geometry", Enum(0), kV703, 65).with_enum({kLightGeometry, {}}),
    Local(kUser, "override usage", Bool(false), kV703, 66),
    Local(kUser, "usage", {KI_TYPE_BITFIELD, {15, 0, 0}, nullptr}, kV703, 67).with_enum({kUsageMask, {}}),
    Local(kUser, "active lights only", Bool(false), kV703, 68),
    Local(kUser, "orientation", Enum(3), kV703, 69).with_enum({kOrientations, {}}),
    Local(kUser, "scale type", Enum(3), kV703, 70).with_enum({kScaleTypes, {}}),
    Local(kUser, "scale", DoubleVector(1, 1, 1), kV703, 71).with_range(kScale3),
    Local(kUser, "rotation", DoubleVector(0, 0, 0), kV703, 72).with_range(kRotation3),
    Local(kUser, "offset", DoubleVector(0, 0, 0), kV703, 73).with_range(kOffset3),
    Local(kUser, "real-time shadows", Bool(false), kV703, 74),
    Local(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION, "bounds", NoValue(), kV703, 75, KI_TYPE_BOUNDS),
};
constexpr ParamIndices kStudioArg{kStudio};

}  // namespace

// Narrows the three double triples to the orientation's floats. It is defined outside the unnamed
// namespaces, so other sources can link to it.
void kv_sn_orient_take_triples(KvSnOrientation &r, const KtData &scale, const KtData &rotation,
                               const KtData &offset) noexcept {
  for (int i = 0; i < 3; ++i) {
    r.user_scale[i] = static_cast<KtFloat>(scale.value.d[i]);
    r.user_rotation[i] = static_cast<KtFloat>(rotation.value.d[i]);
    r.user_offset[i] = static_cast<KtFloat>(offset.value.d[i]);
  }
  // The flags are added to those already in r. They are raised whatever the values, so a zero
  // offset or a scale of 1 also counts as set.
  r.flags |= KV_SN_ORIENT_SCALE_SET;
  r.flags |= KV_SN_ORIENT_ROTATION_SET;
  r.flags |= KV_SN_ORIENT_OFFSET_SET;
}

namespace {

// The studio's flag word: the enumerations' values are bits of it.
KtNat32 studio_flags(const KtShaderData &d) noexcept {
  // Shadows 2, shadow type 64 and light geometry 32 give 0x62; intensity type 1 makes it 0x10062.
  KtNat32 f = ArgNat(d, kStudioArg("shadows")) | ArgNat(d, kStudioArg("shadow type")) |
              ArgNat(d, kStudioArg("show light geometry"));
  // Translated rather than ORed in, because its value 1 would be read as shadows 1.
  if (ArgNat(d, kStudioArg("intensity type")) == 1) f |= 0x10000u;
  if (ArgBool(d, kStudioArg("override shadow resolution"))) f |= 0x4u;
  if (ArgBool(d, kStudioArg("active lights only"))) f |= 0x8u;
  if (ArgBool(d, kStudioArg("real-time shadows"))) f |= 0x20000u;
  if (ArgBool(d, kStudioArg("fixed in world"))) f |= 0x10u;
  if (ArgBool(d, kStudioArg("override usage"))) f |= 0x80000u;
  return f;
}

// Gathers the user's settings into one orientation record and one flag word and hands them to the
// studio entity in a single call.
KtStatus studio_uniforms(KtShaderData &d) noexcept {
  KvSnOrientation r{};
  // Sets up the record for the chosen orientation and scale type first; the triples and their
  // flags are then laid over it.
  kv_sn_orient_initialise(&r, ArgNat(d, kStudioArg("orientation")), ArgNat(d, kStudioArg("scale type")));
  kv_sn_orient_take_triples(r, ArgCell(d, kStudioArg("scale")), ArgCell(d, kStudioArg("rotation")),
                            ArgCell(d, kStudioArg("offset")));
  const KtEntity studio = kv_sn_shade_get_entity(KvShaderDataGetShader(&d));
  // Resolution and usage are passed even when their overrides are off; flag bits 0x4 and 0x80000
  // carry the override settings beside them. A failure marks the data invalid but is not returned,
  // so the entry reports OK.
  if (KI_FAILED(kv_sn_light_studio_update_from_interface(studio, &r, ArgCell(d, kStudioArg("intensity")).value.f64,
                                                         ArgNat(d, kStudioArg("shadow resolution")), 0,
                                                         ArgNat(d, kStudioArg("usage")), studio_flags(d))))
    KvShaderDataMarkInvalid(&d);
  return KI_STATUS_OK;
}

}  // namespace

namespace {

constexpr KtNat32 kMaterialFeatures[] = {103}, kStudioFeatures[] = {106};

// The shade entry does nothing because this shader just carries settings; the work is done in
// uniforms and load. The load entry is there for the units-scaling copy, and unload has nothing to
// undo.
constexpr ShaderSpec kMaterialSpec = {
    .user_name = "material",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV706,
    .params = kMaterial,
    .default_flags = kFlagsLoaded,
    .entries = {.shade = shade_nothing,
                .uniforms = DataEntry<material_uniforms>,
                .load = DataEntry<material_load>,
                .unload = data_nothing},
    .features = kMaterialFeatures,
};

// Has no load or unload entry: the studio mirrors no parameter, so its settings are applied by the
// uniforms alone.
constexpr ShaderSpec kStudioSpec = {
    .user_name = "light studio",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV703,
    .params = kStudio,
    .default_flags = kFlagsPlain,
    .entries = {.shade = shade_nothing,
                .uniforms = DataEntry<studio_uniforms>},
    .features = kStudioFeatures,
};

}  // namespace

// The name given here must match the one in KV_SHADER below, which the registration function uses
// to find these entries.
KV_SHADER_ENTRIES(material_interface, kMaterialSpec)
KtStatus kvs_material_interface() noexcept { return RegisterShader(KV_SHADER(material_interface)); }
// Pairs the studio's entries with its own registration function, so the two interfaces are
// registered independently.
KV_SHADER_ENTRIES(light_studio_interface, kStudioSpec)
KtStatus kvs_light_studio_interface() noexcept { return RegisterShader(KV_SHADER(light_studio_interface)); }
