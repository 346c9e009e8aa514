/*
** The "wrapped oak floor" relief: sunken grooves, a plank surface and its
** rings at their heights and sunken grain over the "wrapped oak floor"
** colour, a member of the plank-floor reliefs (floor_reliefs.h).
*/
#include "shaders/amber/relief/floor/floor_reliefs.h"

namespace {
const ShaderSpec kSpec = KvAmFloorReliefMember<kKvAmOakFloorRelief>::Describe();
}  // namespace

KV_SHADER_ENTRIES(wrapped_oak_floor_displacement, kSpec)
KtStatus kvs_wrapped_oak_floor_displacem() noexcept { return RegisterShader(KV_SHADER(wrapped_oak_floor_displacement)); }
