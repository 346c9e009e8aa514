/*
** What the NPR shader files share (npr_shaders.h): the registration
** table, and colour arguments made uniform through the shading module's
** global gamma. The table is read at the module's start; the colours
** are made by any thread that resets an instance.
*/
#include "render/npr/shaders/npr_shaders.h"

#include "ki/shading_utilities.h"

namespace {
#define KV_NP_ROW(f) {#f, f},
constexpr KvNprShaderRow kRows[] = {KV_NPR_SHADERS(KV_NP_ROW)};
#undef KV_NP_ROW
}  // namespace

std::span<const KvNprShaderRow> kv_np_shader_rows() noexcept { return kRows; }

namespace kv_np_shader {

void PutGammaColour(KtData &cell, const KtFloat colour[3], KtFloat scale) noexcept {
  KtFloat c[3] = {colour[0], colour[1], colour[2]};
  KiShadeApplyGlobalGamma(c);
  PutTriple(cell, KI_TYPE_COLOUR, c, scale);
}

}  // namespace kv_np_shader
