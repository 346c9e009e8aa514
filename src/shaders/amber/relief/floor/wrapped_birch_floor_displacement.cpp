/*
** The "wrapped birch floor" relief: sunken grooves, a plank surface and its
** rings at their heights and sunken grain over the "wrapped birch floor"
** colour, a member of the plank-floor reliefs (floor_reliefs.h).
*/
#include "shaders/amber/relief/floor/floor_reliefs.h"

namespace {
const ShaderSpec kSpec = KvAmFloorReliefMember<kKvAmBirchFloorRelief>::Describe();
}  // namespace

KV_SHADER_ENTRIES(wrapped_birch_floor_displacement, kSpec)
KtStatus kvs_wrapped_birch_floor_displac() noexcept { return RegisterShader(KV_SHADER(wrapped_birch_floor_displacement)); }
