/*
** The two shaders of a tree material: "treemask", the colour shader that
** paints the tree picture, each instance a little lighter or darker by a
** value of the shared random table, and "treemasktrans", the transparency
** shader that cuts away the picture's black background.
**
** Each instance holds the picture it read in uniform slot 0 from one
** uniforms call to the next, or to its unload. Pictures come through the
** shading module's texture functions, which the module fetched at its
** update; without them a tree shades black and cut away.
**
** Registration: main thread, start-up. UNIFORMS, LOAD and UNLOAD run on the
** thread that changes the instance; shading on any render thread (read
** only).
*/
#include <bit>

#include "geometry/tree/tree_private.h"
#include "ki/file.h"
#include "ki/parameter.h"
#include "ki/random.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"

namespace {

constexpr KtVersion kV = 0x5060300u;
constexpr KtNat32 kPictureContext = 4;  // the file context pictures are opened for
constexpr KtNat32 kSizeLimit = 3;
constexpr KtFloat kDarkness = std::bit_cast<KtFloat>(0x3B807FEDu);   // 0.0039215: under one step of 255
constexpr KtFloat kAlphaScale = std::bit_cast<KtFloat>(0x437F0125u);  // 255.00447

constexpr ParamSpec FileName() { return Local(KI_PARAM_TYPE_LOCAL, "file name", Text(""), kV, 58); }

constexpr ParamSpec kMaskParams[] = {
    FileName(),
    Local(KI_PARAM_TYPE_LOCAL, "brightness", Float(1.0), kV, 59).with_range(Limits(0, kUnbounded, true, false)),
};
constexpr ParamIndices kMaskArg{kMaskParams};
constexpr ParamSpec kTransParams[] = {
    FileName(), Local(KI_PARAM_TYPE_LOCAL, "coverage", Float(0.0), kV, 59),  // kept, not read
};
// Both read "file name" where one reader finds it.
constexpr KtNat32 kFileName = ParamIndex(kMaskParams, "file name");
static_assert(ParamIndex(kTransParams, "file name") == kFileName);

enum class MaskSlot { picture, factor, count };
enum class TransSlot { picture, darkness, alpha_scale, count };

const KvTrFetched *fetched() noexcept {
  const kv_tr_vars *v = kv_tr_module();
  return v ? &v->f : nullptr;
}

KtTexture *&picture(KtShaderData &d) noexcept {
  KtData &cell = d.uniforms[0];
  cell.type = KI_TYPE_GENERIC_PTR;
  return reinterpret_cast<KtTexture *&>(cell.value.ptr);
}

void set_float(KtData &cell, KtFloat x) noexcept {
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = x;
}

void drop_picture(KtShaderData &d) noexcept {
  KtTexture *&p = picture(d);
  const KvTrFetched *f = fetched();
  if (p && f && f->texture_destroy) f->texture_destroy(p);
  p = nullptr;
}

// Steps shared by both uniforms entries: the picture of "file name" afresh.
void read_picture(KtShaderData &d) noexcept {
  drop_picture(d);
  if (KiFileGetContext() == 0) KiFileSetContext(kPictureContext);
  const KvTrFetched *f = fetched();
  const char *name = d.args[kFileName].value.str;
  picture(d) = f && f->texture_read ? f->texture_read(name, kSizeLimit) : nullptr;
}

KtStatus sample(const KtShaderData &d, KtFloat rgb[3]) noexcept {
  rgb[0] = rgb[1] = rgb[2] = 0;
  const KvTrFetched *f = fetched();
  auto *p = static_cast<KtTexture *>(d.uniforms[0].value.ptr);
  return f && f->texture_sample_point ? f->texture_sample_point(rgb, 3, p) : KI_STATUS_OK;
}

KtStatus mask_uniforms(KtShaderData &d) noexcept {
  KtFloat r = KiSimpleRandomFloat();
  if (r < 0.7f) r = r * 0.3f + 0.7f;
  set_float(UniformCell(d, MaskSlot::factor), r * ArgFloat(d, kMaskArg("brightness")));
  read_picture(d);
  return KI_STATUS_OK;
}

KtStatus trans_uniforms(KtShaderData &d) noexcept {
  set_float(UniformCell(d, TransSlot::darkness), kDarkness);
  set_float(UniformCell(d, TransSlot::alpha_scale), kAlphaScale);
  read_picture(d);
  return KI_STATUS_OK;
}

KtStatus load(KtShaderData &d) noexcept {
  picture(d) = nullptr;
  return KI_STATUS_OK;
}

KtStatus unload(KtShaderData &d) noexcept {
  drop_picture(d);
  return KI_STATUS_OK;
}

KtStatus shade_mask(ShadeContext &c) noexcept {
  KtFloat rgb[3];
  const KtStatus status = sample(c.data, rgb);
  const KtFloat k = UniformFloat(c.data, MaskSlot::factor);
  auto *g = static_cast<KtShaderGlobals *>(c.globals);
  for (int i = 0; i < 3; ++i) g->Co[i] = k * rgb[i];
  return status;
}

KtStatus shade_trans(ShadeContext &c) noexcept {
  KtFloat rgb[3];
  const KtStatus status = sample(c.data, rgb);
  const KtFloat darkness = UniformFloat(c.data, TransSlot::darkness);
  KtFloat alpha = 1;
  if (darkness > rgb[0] && darkness > rgb[1] && darkness > rgb[2])
    alpha = 1 - (1 - rgb[1] * UniformFloat(c.data, TransSlot::alpha_scale));
  static_cast<KtShaderGlobals *>(c.globals)->alpha = alpha;
  return status;
}

}  // namespace

namespace {

constexpr UniformSpec kMaskUniforms[] = {Internal(KI_TYPE_GENERIC_PTR), Internal(KI_TYPE_FLOAT)};
constexpr UniformSpec kTransUniforms[] = {Internal(KI_TYPE_GENERIC_PTR), Internal(KI_TYPE_FLOAT),
                                          Internal(KI_TYPE_FLOAT)};
static_assert(ArgCount<MaskSlot>() == std::size(kMaskUniforms));
static_assert(ArgCount<TransSlot>() == std::size(kTransUniforms));

constexpr const char *kMaskGlobals[] = {"Co", "s", "t"};
constexpr const char *kTransGlobals[] = {"s", "t", "alpha"};

constexpr ShaderSpec kTreeMask = {
    .user_name = "treemask",
    .class_id = KI_SHADER_CLASS_COLOUR,
    .version = kV,
    .params = kMaskParams,
    .uniforms = kMaskUniforms,
    .globals = kMaskGlobals,
    .default_flags = {1, 0, 3, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<shade_mask>,
                .uniforms = DataEntry<mask_uniforms>,
                .load = DataEntry<load>,
                .unload = DataEntry<unload>},
};

constexpr ShaderSpec kTreeMaskTrans = {
    .user_name = "treemasktrans",
    .class_id = KI_SHADER_CLASS_TRANSPARENCY,
    .version = kV,
    .params = kTransParams,
    .uniforms = kTransUniforms,
    .globals = kTransGlobals,
    .default_flags = {1, 1, 3, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<shade_trans>,
                .uniforms = DataEntry<trans_uniforms>,
                .load = DataEntry<load>,
                .unload = DataEntry<unload>},
};

}  // namespace

KV_SHADER_ENTRIES(treemask_colour, kTreeMask)
KtStatus kvs_treemask_colour() noexcept { return RegisterShader(KV_SHADER(treemask_colour)); }
KV_SHADER_ENTRIES(treemasktrans_transparency, kTreeMaskTrans)
KtStatus kvs_treemasktrans_transparency() noexcept { return RegisterShader(KV_SHADER(treemasktrans_transparency)); }
