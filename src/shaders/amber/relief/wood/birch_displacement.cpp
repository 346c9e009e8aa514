/*
** The "birch" relief: raised or sunken rings and sunken grain over the
** "birch" colour, a member of the wood reliefs (wood_reliefs.h).
*/
#include "shaders/amber/relief/wood/wood_reliefs.h"

namespace {
const ShaderSpec kSpec = KvAmWoodReliefMember<kKvAmBirchRelief>::Describe();
}  // namespace

KV_SHADER_ENTRIES(birch_displacement, kSpec)
KtStatus kvs_birch_displacement() noexcept { return RegisterShader(KV_SHADER(birch_displacement)); }
