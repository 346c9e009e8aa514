/*
** The "oak" relief: raised or sunken rings and sunken grain over the
** "oak" colour, a member of the wood reliefs (wood_reliefs.h).
*/
#include "shaders/amber/relief/wood/wood_reliefs.h"

namespace {
const ShaderSpec kSpec = KvAmWoodReliefMember<kKvAmOakRelief>::Describe();
}  // namespace

KV_SHADER_ENTRIES(oak_displacement, kSpec)
KtStatus kvs_oak_displacement() noexcept { return RegisterShader(KV_SHADER(oak_displacement)); }
