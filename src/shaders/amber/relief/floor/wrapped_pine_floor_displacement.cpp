/*
** The "wrapped pine floor" relief: sunken grooves, a plank surface and its
** rings at their heights and sunken grain over the "wrapped pine floor"
** colour, a member of the plank-floor reliefs (floor_reliefs.h).
*/
#include "shaders/amber/relief/floor/floor_reliefs.h"

namespace {
const ShaderSpec kSpec = KvAmFloorReliefMember<kKvAmPineFloorRelief>::Describe();
}  // namespace

KV_SHADER_ENTRIES(wrapped_pine_floor_displacement, kSpec)
KtStatus kvs_wrapped_pine_floor_displace() noexcept { return RegisterShader(KV_SHADER(wrapped_pine_floor_displacement)); }
