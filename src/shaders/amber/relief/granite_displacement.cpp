/*
** The "granite" relief: each of the four minerals of the "granite" colour
** raised by its own height, with the colour's fragments, cracks and noise.
** The mineral colours of the child are greys of the heights; the variation
** and the noise of the colour are those of the heights.
*/
#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "shaders/amber/relief/relief_driver.h"

namespace {

// Value and name pair up by position, so both arrays must keep the same length and order: 3 is
// shown as "Azalea", and the default 0 as "Sierra".
constexpr KtNat32 kTypes[] = {0, 1, 2, 3, 4};
constexpr const char *kTypeNames[] = {"Sierra", "Bianco", "Diamond", "Azalea", "Auburn"};

// A local row's uid is 58 + its position: "type" at position 2 has 60, "random seed" at position
// 14 has 72. Position 1 is the dictionary's "scale", so 59 is not used here. Where a row gives two
// limits, the first is the accepted range and the second the narrower hint: "fragment softness"
// accepts 0 to 2 but hints 0 to 1.
constexpr ParamSpec kParams[] = {
    FloatParam(KI_PARAM_TYPE_LOCAL, "displacement amplitude", 0.03, KI_VERSION_KERO76, 58, KvAmFrom0(0)),
    Standard(KI_PARAM_SCALE_ID, 0),  // shared whatever its version
    Local(KI_PARAM_TYPE_LOCAL, "type", Enum(0), KI_VERSION_KERO76, 60).with_enum({kTypes, kTypeNames}),
    FloatParam(KI_PARAM_TYPE_LOCAL, "mineral 1 height", 0.45, KI_VERSION_KERO76, 61, Limits(0, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "mineral 2 height", 0.196, KI_VERSION_KERO76, 62, Limits(0, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "mineral 3 height", 0.04, KI_VERSION_KERO76, 63, Limits(0, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "mineral 4 height", 0.366, KI_VERSION_KERO76, 64, Limits(0, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "fragment softness", 0.5, KI_VERSION_KERO76, 65, Limits(0, 2), Limits(0, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "fragment detail", 1, KI_VERSION_KERO76, 66, KvAmFrom0(0), Limits(0, 4)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "fragment size", 0.8, KI_VERSION_KERO76, 67, Limits(0.001, 1), Limits(0.25, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "height variation", 0.2, KI_VERSION_KERO76, 68, Limits(0, 1), Limits(0, 0.3)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "cracks", 0.08, KI_VERSION_KERO76, 69, Limits(0, 1), Limits(0, 0.2)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "height noise", 0.15, KI_VERSION_KERO76, 70, Limits(0, 1), Limits(0, 0.3)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "height noise scale", 1, KI_VERSION_KERO76, 71, KvAmFrom0(1e-6), Limits(1, 4)),
    RangedParam(KI_PARAM_TYPE_LOCAL, "random seed", Int(29), KI_VERSION_KERO76, 72, KvAmFrom0(0)),
};
// Looks up a row's position in kParams by name or by dictionary id, so the tables below follow
// when rows move: kArg("height noise") is 12.
constexpr ParamIndices kArg{kParams};

// The first name is the colour child's argument, the last the driver's own; they differ where a
// height stands in for a colour, as "height noise" feeding "colour noise". A grey row repeats one
// height in all three channels: the default 0.45 of "mineral 1 height" becomes (0.45, 0.45, 0.45).
// "displacement amplitude" has no row because it goes to the displacement child, not the colour.
constexpr KvAmForward kForward[] = {
    {"scale", KI_TYPE_FLOAT, KvAmFrom::kArg, kArg(KI_PARAM_SCALE_ID)},
    {"type", KI_TYPE_ENUM, KvAmFrom::kArg, kArg("type")},
    {"mineral 1 colour", KI_TYPE_COLOUR, KvAmFrom::kGrey, kArg("mineral 1 height")},
    {"mineral 2 colour", KI_TYPE_COLOUR, KvAmFrom::kGrey, kArg("mineral 2 height")},
    {"mineral 3 colour", KI_TYPE_COLOUR, KvAmFrom::kGrey, kArg("mineral 3 height")},
    {"mineral 4 colour", KI_TYPE_COLOUR, KvAmFrom::kGrey, kArg("mineral 4 height")},
    {"fragment softness", KI_TYPE_FLOAT, KvAmFrom::kArg, kArg("fragment softness")},
    {"fragment detail", KI_TYPE_FLOAT, KvAmFrom::kArg, kArg("fragment detail")},
    {"fragment size", KI_TYPE_FLOAT, KvAmFrom::kArg, kArg("fragment size")},
    {"colour variation", KI_TYPE_FLOAT, KvAmFrom::kArg, kArg("height variation")},
    {"cracks", KI_TYPE_FLOAT, KvAmFrom::kArg, kArg("cracks")},
    {"colour noise", KI_TYPE_FLOAT, KvAmFrom::kArg, kArg("height noise")},
    {"colour noise scale", KI_TYPE_FLOAT, KvAmFrom::kArg, kArg("height noise scale")},
    {"random seed", KI_TYPE_INT32, KvAmFrom::kArg, kArg("random seed")},
};

// Unlike the plank floors, granite does not lie on wrapped coordinates. The row needs static
// storage, since the next line passes it as a template argument by reference.
constexpr KvAmRelief kRelief = {"granite", false, kArg("displacement amplitude"), kForward};
const ShaderSpec kSpec = KvAmDescribeRelief<kRelief>("granite", kParams);

}  // namespace

KV_SHADER_ENTRIES(granite_displacement, kSpec)
KtStatus kvs_granite_displacement() noexcept { return RegisterShader(KV_SHADER(granite_displacement)); }
