/*
** The "pine" relief: raised or sunken rings and sunken grain over the
** "pine" colour, a member of the wood reliefs (wood_reliefs.h).
*/
#include "shaders/amber/relief/wood/wood_reliefs.h"

namespace {
const ShaderSpec kSpec = KvAmWoodReliefMember<kKvAmPineRelief>::Describe();
}  // namespace

KV_SHADER_ENTRIES(pine_displacement, kSpec)
KtStatus kvs_pine_displacement() noexcept { return RegisterShader(KV_SHADER(pine_displacement)); }
