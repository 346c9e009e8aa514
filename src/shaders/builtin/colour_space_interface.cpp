/*
** The registration of the colour utilities' "colour space" interface
** shader: its arguments (four chromaticities, each with the hook that
** changes the space at once, and "interface data"), flags and capability,
** over the entries the colour utilities define. Registered here, in the
** list's order, since the colour utilities stand below the shader database.
**
** Registration: main thread, start-up.
*/
#include "imaging/colour/colour_space_shader.h"
#include "ki/colour_ids.h"
#include "ki/status.h"
#include "ki/shader_kit.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;

// x; y; a third component bounded below only.
constexpr LimitSpec Chromaticity(double x_lo, double x_hi, double y_lo, double y_hi) {
  return {3, {x_lo, x_hi, y_lo, y_hi, 0.000001, kUnbounded}, {1, 1, 1, 1, 1, 0}};
}

constexpr ParamSpec kParams[] = {
    Local(kLocal, "red", Vector(0.6281310f, 0.3460280f, 1.0), KI_VERSION_KERO79, 58)
        .with_range(Chromaticity(0.2, 0.75, 0, 0.55))
        .with_hook(&ki_on_set_red),
    Local(kLocal, "green", Vector(0.2681040f, 0.5881030f, 1.0), KI_VERSION_KERO79, 59)
        .with_range(Chromaticity(0, 0.5, 0.2, 0.85))
        .with_hook(&ki_on_set_green),
    Local(kLocal, "blue", Vector(0.15f, 0.0700690f, 1.0), KI_VERSION_KERO79, 60)
        .with_range(Chromaticity(0, 0.5, 0, 0.4))
        .with_hook(&ki_on_set_blue),
    Local(kLocal, "white", Vector(0.3130760f, 0.3290460f, 1.0), KI_VERSION_KERO79, 61)
        .with_range(Chromaticity(0.2, 0.75, 0.2, 0.5))
        .with_hook(&ki_on_set_white),
    Local(kPredefined, "interface data", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO79, 13),
};
// The imaging module's hooks reach these by KvClSpaceArg: each position is
// held to its parameter's name.
constexpr ParamIndices kArg{kParams};
static_assert(kArg("red") == DataIndex(KvClSpaceArg::red) && kArg("green") == DataIndex(KvClSpaceArg::green) &&
              kArg("blue") == DataIndex(KvClSpaceArg::blue) && kArg("white") == DataIndex(KvClSpaceArg::white) &&
              kArg("interface data") == DataIndex(KvClSpaceArg::interface_data));

constexpr KtNat32 kFeatures[] = {KI_COLOUR_SPACE_CAPABILITY};

constexpr ShaderSpec kColourSpaceSpec = {
    .user_name = "colour space",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = KI_VERSION_KERO79,
    .params = kParams,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = NothingToShade,
                .uniforms = NothingToDo,
                .load = kv_cl_space_load,
                .unload = kv_cl_space_unload},
    .features = kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(colour_space_interface, kColourSpaceSpec)
KtStatus kvs_colour_space_interface() noexcept { return RegisterShader(KV_SHADER(colour_space_interface)); }
