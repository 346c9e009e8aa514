/*
** The "wrapped cherry floor" relief: sunken grooves, a plank surface and its
** rings at their heights and sunken grain over the "wrapped cherry floor"
** colour, a member of the plank-floor reliefs (floor_reliefs.h).
*/
#include "shaders/amber/relief/floor/floor_reliefs.h"

namespace {
const ShaderSpec kSpec = KvAmFloorReliefMember<kKvAmCherryFloorRelief>::Describe();
}  // namespace

KV_SHADER_ENTRIES(wrapped_cherry_floor_displacement, kSpec)
KtStatus kvs_wrapped_cherry_floor_displa() noexcept { return RegisterShader(KV_SHADER(wrapped_cherry_floor_displacement)); }
