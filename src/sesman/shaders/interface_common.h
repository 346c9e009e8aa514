// C++ only.
/*
** What the session manager's interface shaders share: their class and
** version words, the parameter flag words they use, the default-flags
** records, the builders of shader- and interface-valued arguments (null by
** default, accepted when null or when the prototype carries every listed
** capability) and the entries that several of them use unchanged.
** Included by the files under src/sesman/shaders/ only.
*/
#ifndef KV_SN_INTERFACE_COMMON_H
#define KV_SN_INTERFACE_COMMON_H

#include <span>

#include "sesman/types/interface_records.h"
#include "ki/shader_kit.h"

namespace kv_sn_shaders {

constexpr KtVersion kV703 = 0x7030300u, kV705 = 0x7050300u, kV706 = 0x7060300u, kV707 = 0x7070300u,
                    kV708 = 0x7080300u;

// Parameter flag words as the interfaces declare them.
constexpr KtNat32 kUser = KI_PARAM_TYPE_LOCAL;                              // 0x1
constexpr KtNat32 kReserved = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;   // 0x5: computed or set by the entity
constexpr KtNat32 kListed = KI_PARAM_TYPE_LOCAL | 0x8000u;                  // 0x8001
constexpr KtNat32 kTracked = KI_PARAM_TYPE_LOCAL | 0x10000u;                // 0x10001
constexpr KtNat32 kFirstControl = KI_PARAM_TYPE_LOCAL | 0x1000000u;         // 0x1000001, "render control" only

// Capabilities every interface of the session manager offers after its class.
constexpr KtNat32 kControlInterface = 128;

// Default-flags records: with and without the fifth word's 16.
constexpr DefaultFlagWords kFlagsLoaded = {0, 0, 4, 35, 16, 0, 0, 0, 0, 0};
constexpr DefaultFlagWords kFlagsPlain = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0};

// A shader (52) or interface (62) argument with its capability range.
constexpr ParamSpec ShaderArg(KtNat32 flags, const char *name, KtNat32 type, KtVersion version, KtNat32 uid,
                              std::span<const KtNat32> range) {
  ParamSpec p = Local(flags, name, Null(type), version, uid);
  return range.empty() ? p : p.with_enum({range, {}});
}

constexpr ValueSpec DoubleVector(double x, double y, double z) { return {KI_TYPE_DOUBLE_VECTOR, {x, y, z}, nullptr}; }

// The ranges of the orientation triples of light studios and sceneries.
constexpr LimitSpec kScale3 = Limits3(0.00001, kUnbounded, true, false);
constexpr LimitSpec kRotation3 = Limits3(-180, 180);
constexpr LimitSpec kOffset3 = Limits3(-kUnbounded, kUnbounded, false, false);

// The load entry of the loaded interfaces: clears bit 0x10 of the fifth
// instance flag word (the default-flags record set it).
inline void clear_loaded_bit(KtShaderData &d) noexcept { d.flags[4] &= ~0x10u; }

// A shading or data entry with nothing to do.
inline KtStatus shade_nothing(KtShaderPrototype, void *, KtShaderData *, void *) noexcept { return KI_STATUS_OK; }
inline KtStatus data_nothing(KtShaderData *) noexcept { return KI_STATUS_OK; }

}  // namespace kv_sn_shaders

// Scale, rotation and offset (double vectors) copied into an orientation
// record as floats, each marked set in turn.
void kv_sn_orient_take_triples(KvSnOrientation &record, const KtData &scale, const KtData &rotation,
                               const KtData &offset) noexcept;

#endif
