/*
** The "wrapped maple floor" relief: sunken grooves, a plank surface and its
** rings at their heights and sunken grain over the "wrapped maple floor"
** colour, a member of the plank-floor reliefs (floor_reliefs.h).
*/
#include "shaders/amber/relief/floor/floor_reliefs.h"

namespace {
const ShaderSpec kSpec = KvAmFloorReliefMember<kKvAmMapleFloorRelief>::Describe();
}  // namespace

KV_SHADER_ENTRIES(wrapped_maple_floor_displacement, kSpec)
KtStatus kvs_wrapped_maple_floor_displac() noexcept { return RegisterShader(KV_SHADER(wrapped_maple_floor_displacement)); }
