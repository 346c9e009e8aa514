/*
** The "wood" relief: raised or sunken rings and sunken grain over the
** "wood" colour, a member of the wood reliefs (wood_reliefs.h).
*/
#include "shaders/amber/relief/wood/wood_reliefs.h"

namespace {
const ShaderSpec kSpec = KvAmWoodReliefMember<kKvAmWoodRelief>::Describe();
}  // namespace

KV_SHADER_ENTRIES(wood_displacement, kSpec)
KtStatus kvs_wood_displacement() noexcept { return RegisterShader(KV_SHADER(wood_displacement)); }
