/*
** The "granite" relief: each of the four minerals of the "granite" colour
** raised by its own height, with the colour's fragments, cracks and noise.
** The mineral colours of the child are greys of the heights; the variation
** and the noise of the colour are those of the heights.
*/
#include "ki/quartz_param_ids.h"
#include "shaders/amber/relief/relief_driver.h"

namespace {

constexpr KtNat32 kTypes[] = {0, 1, 2, 3, 4};
constexpr const char *kTypeNames[] = {"Sierra", "Bianco", "Diamond", "Azalea", "Auburn"};

constexpr ParamSpec Own(const char *name, ValueSpec v, KtNat32 uid, LimitSpec range, LimitSpec hint = {}) {
  ParamSpec p = Local(KI_PARAM_TYPE_LOCAL, name, v, KI_VERSION_KERO76, uid).with_range(range);
  return hint.count ? p.with_hint(hint) : p;
}

constexpr ParamSpec kParams[] = {
    Own("displacement amplitude", Float(0.03), 58, KvAmFrom0(0)),
    Standard(KI_PARAM_SCALE_ID, 0),  // shared whatever its version
    Local(KI_PARAM_TYPE_LOCAL, "type", Enum(0), KI_VERSION_KERO76, 60).with_enum({kTypes, kTypeNames}),
    Own("mineral 1 height", Float(0.45), 61, Limits(0, 1)),
    Own("mineral 2 height", Float(0.196), 62, Limits(0, 1)),
    Own("mineral 3 height", Float(0.04), 63, Limits(0, 1)),
    Own("mineral 4 height", Float(0.366), 64, Limits(0, 1)),
    Own("fragment softness", Float(0.5), 65, Limits(0, 2), Limits(0, 1)),
    Own("fragment detail", Float(1), 66, KvAmFrom0(0), Limits(0, 4)),
    Own("fragment size", Float(0.8), 67, Limits(0.001, 1), Limits(0.25, 1)),
    Own("height variation", Float(0.2), 68, Limits(0, 1), Limits(0, 0.3)),
    Own("cracks", Float(0.08), 69, Limits(0, 1), Limits(0, 0.2)),
    Own("height noise", Float(0.15), 70, Limits(0, 1), Limits(0, 0.3)),
    Own("height noise scale", Float(1), 71, KvAmFrom0(1e-6), Limits(1, 4)),
    Own("random seed", Int(29), 72, KvAmFrom0(0)),
};
constexpr ParamIndices kArg{kParams};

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

constexpr KvAmRelief kRelief = {"granite", false, kArg("displacement amplitude"), kForward};
const ShaderSpec kSpec = KvAmDescribeRelief<kRelief>("granite", kParams);

}  // namespace

KV_SHADER_ENTRIES(granite_displacement, kSpec)
KtStatus kvs_granite_displacement() noexcept { return RegisterShader(KV_SHADER(granite_displacement)); }
