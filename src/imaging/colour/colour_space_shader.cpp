/*
** The "colour space" interface shader: four chromaticity arguments and
** "interface data", which holds the ColourSpace its load entry makes.
** Setting a chromaticity argument changes the space at once; until one is
** set the space holds the defaults whatever the arguments say. The
** colour utilities install one instance's space as the working space.
**
** Registration: main thread, start-up. Entries: the thread that creates,
** changes or destroys the instance; no lock.
*/
#include "imaging/colour/colour_private.h"
#include "imaging/colour/colour_space.h"
#include "ki/status.h"
#include "shaderdb/anatomy/shader_anatomy.h"

namespace {

constexpr KtVersion kV79 = 0x7090300u;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;

enum class Arg { red, green, blue, white, interface_data, count };

// x; y; a third component bounded below only.
constexpr LimitSpec Chromaticity(double x_lo, double x_hi, double y_lo, double y_hi) {
  return {3, {x_lo, x_hi, y_lo, y_hi, 0.000001, kUnbounded}, {1, 1, 1, 1, 1, 0}};
}

ColourSpace *space_of(const KtShaderData *d) noexcept {
  const KtNat32 cell = KtNat32(Arg::interface_data);
  return d && cell < d->arg_count ? static_cast<ColourSpace *>(d->args[cell].value.ptr) : nullptr;
}

// Which chromaticity KvColourSpaceSetArg takes: blue is 2, green 3.
template <Arg A, KtNat32 Which>
KtStatus on_set(KtShaderData *d) noexcept {
  ColourSpace *space = space_of(d);
  if (!space) return KI_STATUS_OK;
  KtData cell = d->args[KtNat32(A)];
  cell.type = KI_TYPE_VECTOR;
  return KvColourSpaceSetArg(space, Which, &cell);
}

}  // namespace

KtStatus ki_shader_function_colour_space_interface(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  return KI_STATUS_OK;
}
KtStatus ki_uniforms_function_colour_space_interface(KtShaderData *) noexcept { return KI_STATUS_OK; }

KtStatus ki_load_function_colour_space_interface(KtShaderData *d) noexcept {
  const KtNat32 cell = KtNat32(Arg::interface_data);
  if (!d || cell >= d->arg_count) return KI_STATUS_OK;
  d->args[cell].value.ptr = KvColourSpaceCreate();  // the defaults, whatever the arguments hold
  return KI_STATUS_OK;
}

KtStatus ki_unload_function_colour_space_interface(KtShaderData *d) noexcept {
  ColourSpace *space = space_of(d);
  if (!space) return KI_STATUS_OK;
  d->args[KtNat32(Arg::interface_data)].value.ptr = nullptr;
  KvColourSpaceDestroy(space);
  return KI_STATUS_OK;
}

KtStatus ki_on_set_red(KtShaderData *d) noexcept { return on_set<Arg::red, 1>(d); }
KtStatus ki_on_set_blue(KtShaderData *d) noexcept { return on_set<Arg::blue, 2>(d); }
KtStatus ki_on_set_green(KtShaderData *d) noexcept { return on_set<Arg::green, 3>(d); }
KtStatus ki_on_set_white(KtShaderData *d) noexcept { return on_set<Arg::white, 4>(d); }

namespace {

constexpr ParamSpec kParams[] = {
    Local(kLocal, "red", Vector(0.6281310f, 0.3460280f, 1.0), kV79, 58)
        .with_range(Chromaticity(0.2, 0.75, 0, 0.55))
        .with_hook(&ki_on_set_red),
    Local(kLocal, "green", Vector(0.2681040f, 0.5881030f, 1.0), kV79, 59)
        .with_range(Chromaticity(0, 0.5, 0.2, 0.85))
        .with_hook(&ki_on_set_green),
    Local(kLocal, "blue", Vector(0.15f, 0.0700690f, 1.0), kV79, 60)
        .with_range(Chromaticity(0, 0.5, 0, 0.4))
        .with_hook(&ki_on_set_blue),
    Local(kLocal, "white", Vector(0.3130760f, 0.3290460f, 1.0), kV79, 61)
        .with_range(Chromaticity(0.2, 0.75, 0.2, 0.5))
        .with_hook(&ki_on_set_white),
    Local(kPredefined, "interface data", Null(KI_TYPE_GENERIC_PTR), kV79, 13),
};
static_assert(ArgCount<Arg>() == std::size(kParams));

constexpr KtNat32 kFeatures[] = {KI_COLOUR_SPACE_CAPABILITY};

constexpr ShaderSpec kColourSpaceSpec = {
    .user_name = "colour space",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV79,
    .params = kParams,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = &ki_shader_function_colour_space_interface,
                .uniforms = &ki_uniforms_function_colour_space_interface,
                .load = &ki_load_function_colour_space_interface,
                .unload = &ki_unload_function_colour_space_interface},
    .features = kFeatures,
};

}  // namespace

KtStatus kvs_colour_space_interface() noexcept { return RegisterShader(kColourSpaceSpec); }
