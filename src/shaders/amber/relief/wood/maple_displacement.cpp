/*
** The "maple" relief: raised or sunken rings and sunken grain over the
** "maple" colour, a member of the wood reliefs (wood_reliefs.h).
*/
#include "shaders/amber/relief/wood/wood_reliefs.h"

namespace {
const ShaderSpec kSpec = KvAmWoodReliefMember<kKvAmMapleRelief>::Describe();
}  // namespace

KV_SHADER_ENTRIES(maple_displacement, kSpec)
KtStatus kvs_maple_displacement() noexcept { return RegisterShader(KV_SHADER(maple_displacement)); }
