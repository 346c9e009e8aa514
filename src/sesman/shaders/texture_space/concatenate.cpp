/*
** "concatenate": a texture space made of a mapping shader ("3D to 2D")
** followed by a layout shader ("2D to 2D"). The texture-space entity keeps
** one instance and sets its mapping; without one the texture-space type's
** default shader maps. The uniforms entry picks the mapping into uniform
** slot 0 and brings both shaders up to date; shading runs them in turn on
** the calling thread's globals.
**
** Shading may run on several render threads at once: it only reads the
** instance. The uniforms entry runs during the instance's reset.
*/
#include <iterator>

#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "sesman/shaders/sesman_shaders.h"
#include "sesman/types/texture_space_default.h"
#include "ki/shader_kit.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion kV563 = 0x5060300u;

enum class Slot : KtNat32 { mapping, count };

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "3D to 2D", Null(KI_TYPE_SHADER), kV563, 58),
    Local(KI_PARAM_TYPE_LOCAL, "2D to 2D", Null(KI_TYPE_SHADER), kV563, 59),
};
constexpr ParamIndices kArg{kParams};
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_SHADER)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

KtStatus uniforms(KtShaderData &d) noexcept {
  KtShader mapping = ArgPointer<_KtShader>(d, kArg("3D to 2D"));
  if (!mapping) mapping = kv_sn_texture_space_get_default();
  UniformCell(d, Slot::mapping) = kv_cell_pointer(KI_TYPE_SHADER, mapping);
  KiShaderReset(mapping);
  KtShader layout = ArgPointer<_KtShader>(d, kArg("2D to 2D"));
  return layout ? KiShaderReset(layout) : KI_STATUS_OK;
}

KtStatus shade(ShadeContext &c) noexcept {
  KtStatus status = KiShaderExecute(UniformPointer<_KtShader>(c.data, Slot::mapping));
  if (KtShader layout = ArgPointer<_KtShader>(c.data, kArg("2D to 2D"))) status |= KiShaderExecute(layout);
  return status;
}

}  // namespace

namespace {

constexpr ShaderSpec kConcatenate = {
    .user_name = "concatenate",
    .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
    .version = kV563,
    .params = kParams,
    .uniforms = kUniforms,
    .default_flags = {0, 0, 4, 35, 16, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<shade>,
                .uniforms = DataEntry<uniforms>},
};

}  // namespace

KV_SHADER_ENTRIES(concatenate_texture_space, kConcatenate)
KtStatus kvs_concatenate_texture_space() noexcept { return RegisterShader(KV_SHADER(concatenate_texture_space)); }
