/*
** The "cherry" relief: raised or sunken rings and sunken grain over the
** "cherry" colour, a member of the wood reliefs (wood_reliefs.h).
*/
#include "shaders/amber/relief/wood/wood_reliefs.h"

namespace {
const ShaderSpec kSpec = KvAmWoodReliefMember<kKvAmCherryRelief>::Describe();
}  // namespace

KV_SHADER_ENTRIES(cherry_displacement, kSpec)
KtStatus kvs_cherry_displacement() noexcept { return RegisterShader(KV_SHADER(cherry_displacement)); }
