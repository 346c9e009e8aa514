/*
** The GPU-only material shaders: "gl wrapped image" (a colour and a
** transparency), "gl wrapped mask", the "real time ambient occlusion"
** light and "cgfx". The first four carry Cg and GLSL texts and no CPU
** shading; "cgfx" stands for an effect the program layer compiles and
** shades on the CPU through its fallback reflectance.
**
** An image shader keeps the image argument's pointer in "shader image
** ptr" without a reference of its own, so unload only forgets it: the
** image belongs to the argument. Registration: main thread, start-up;
** entries run where instances are loaded and reset.
*/
#include <iterator>

#include "ki/image.h"
#include "ki/opengl_ids.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_kit.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "ki/shading_utilities.h"
#include "ki/version.h"
#include "ki/wrapped_image_kit.h"
#include "ki_opengl_gpu.h"

namespace {

constexpr KtVersion kV56 = KI_VERSION_KERO56, kV74 = KI_VERSION_KERO74, kV77 = KI_VERSION_KERO77,
                    kV82 = KI_OPENGL_OCCLUSION_LIGHT_VERSION;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kGpu = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtNat32 kTexture = kGpu | KI_PARAM_TYPE_TEXTURE;
constexpr DefaultFlagWords kGpuFlags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0};

// ---- the image shaders ----

constexpr ParamSpec kImageParams[] = {
    Standard(KI_PARAM_IMAGE_ID, kV74),
    Local(kLocal, "s scale", Float(1.0), kV74, 59).with_range(Limits(0, kUnbounded, true, false)),
    Local(kLocal, "t scale", Float(1.0), kV74, 60).with_range(Limits(0, kUnbounded, true, false)),
    Local(kPredefined, "shader image ptr", Null(KI_TYPE_GENERIC_PTR), kV56, 3),
    Local(kPredefined, "shader image file", Text(""), kV56, 4),
};
constexpr ParamIndices kImageArg{kImageParams};

constexpr UniformSpec kColourUniforms[] = {{kTexture, KI_TYPE_GENERIC_PTR, "TextureMap"}, {kGpu, KI_TYPE_HPOINT, "Params"}};
constexpr UniformSpec kFilterUniforms[] = {{kGpu, KI_TYPE_HPOINT, "Params"}, {kTexture, KI_TYPE_GENERIC_PTR, "Filter"}};
constexpr UniformSpec kMaskUniforms[] = {{kGpu, KI_TYPE_HPOINT, "Params"}, {kTexture, KI_TYPE_GENERIC_PTR, "TextureMap"}};

// Which slot holds the texture and which the Params, the word 7 a load writes, and whether the texture is the alpha.
struct ImageKind {
  KtNat32 texture, params, word7;
  bool alpha;
};
constexpr ImageKind kColour{0, 1, 0x620, false}, kFilter{1, 0, 0x740, false}, kMask{1, 0, 0x640, true};

template <const ImageKind &K>
KtStatus image_load(KtShaderData &d) noexcept {
  d.uniforms[K.texture].value.ptr = KiTextureInfoCreate();
  ArgCell(d, kImageArg("shader image ptr")).value.ptr = nullptr;
  d.flags[7] = K.word7;
  return KI_STATUS_OK;
}

template <const ImageKind &K>
KtStatus image_uniforms(KtShaderData &d) noexcept {
  auto *image = ArgPointer<KtImage>(d, kImageArg(KI_PARAM_IMAGE_ID));
  ArgCell(d, kImageArg("shader image ptr")).value.ptr = image;
  // The image argument, not a file, is what the shader shows now.
  WrappedReplaceText(ArgCell(d, kImageArg("shader image file")), nullptr);
  auto *info = static_cast<KtTextureInfo *>(d.uniforms[K.texture].value.ptr);
  if (info) info->data = nullptr, info->width = info->height = 0;
  if (!image) return KI_STATUS_OK;
  if (!image->Data && image->CompressedData) KiImageDataDecode(image);
  if (info && image->Data) {
    info->data = image->Data, info->width = image->Width, info->height = image->Height;
    if (K.alpha) info->pixel_layout = 3;
  }
  KtFloat *params = d.uniforms[K.params].value.f;
  params[0] = 1 / ArgFloat(d, kImageArg("s scale")), params[1] = 1 / ArgFloat(d, kImageArg("t scale"));
  return KI_STATUS_OK;
}

template <const ImageKind &K>
KtStatus image_unload(KtShaderData &d) noexcept {
  ArgCell(d, kImageArg("shader image ptr")).value.ptr = nullptr;  // the argument's image, never ours to release
  if (auto *info = static_cast<KtTextureInfo *>(d.uniforms[K.texture].value.ptr)) KiTextureInfoDestroy(info, 0);
  d.uniforms[K.texture].value.ptr = nullptr;
  return KI_STATUS_OK;
}

template <const ImageKind &K>
constexpr EntryTable kImageEntries = {.uniforms = DataEntry<image_uniforms<K>>,
                                      .load = DataEntry<image_load<K>>,
                                      .unload = DataEntry<image_unload<K>>};

const ShaderSpec kWrappedImageColour = {
    .user_name = "gl wrapped image", .class_id = KI_SHADER_CLASS_COLOUR, .version = kV56, .params = kImageParams,
    .uniforms = kColourUniforms, .default_flags = kGpuFlags, .shading = ShadingSlots::kNone,
    .entries = kImageEntries<kColour>,
    .gpu = {GpuKind::kShader, cgki_shader_function_gl_wrapped_image_colour, openglki_shader_function_gl_wrapped_image_colour}};
const ShaderSpec kWrappedImageFilter = {
    .user_name = "gl wrapped image", .class_id = KI_SHADER_CLASS_TRANSPARENCY, .version = kV56, .params = kImageParams,
    .uniforms = kFilterUniforms, .default_flags = kGpuFlags, .shading = ShadingSlots::kNone,
    .entries = kImageEntries<kFilter>,
    .gpu = {GpuKind::kShader, cgki_shader_function_gl_wrapped_image_transparen,
            openglki_shader_function_gl_wrapped_image_transparen}};
const ShaderSpec kWrappedMask = {
    .user_name = "gl wrapped mask", .class_id = KI_SHADER_CLASS_TRANSPARENCY, .version = kV56, .params = kImageParams,
    .uniforms = kMaskUniforms, .default_flags = kGpuFlags, .shading = ShadingSlots::kNone,
    .entries = kImageEntries<kMask>,
    .gpu = {GpuKind::kShader, cgki_shader_function_gl_wrapped_mask_transparenc,
            openglki_shader_function_gl_wrapped_mask_transparenc}};

// ---- the occlusion light ----

enum class LightSlot { colour, ao_map, count };

constexpr ParamSpec kLightParams[] = {
    Local(kLocal, "colour", Colour(1, 1, 1), kV82, 58)
        .with_range(Limits3(0, kUnbounded, true, false))
        .with_hint(Limits3(0, 1)),
    StandardTemplate(KI_PARAM_LIGHT_INTENSITY_ID, 59, Float(1.0), kV82),
};
constexpr ParamIndices kLightArg{kLightParams};
constexpr UniformSpec kLightUniforms[] = {{kGpu, KI_TYPE_COLOUR, "Colour"},
                                          {kTexture | KI_PARAM_TYPE_EXTENDED, KI_TYPE_GENERIC_PTR, "AOMap", {}, 14}};
static_assert(ArgCount<LightSlot>() == std::size(kLightUniforms));

KtStatus light_load(KtGenericLight &light) noexcept {
  if (light.shader_data) light.shader_data->flags[7] = 0xC020000;
  return KI_STATUS_OK;
}

// The gamma-corrected colour times the intensity: the light's colour and "Colour".
KtStatus light_uniforms(KtGenericLight &light) noexcept {
  KtShaderData *d = light.shader_data;
  if (!d) return KI_STATUS_OK;
  KtFloat c[3] = {ArgTriple(*d, kLightArg("colour"))[0], ArgTriple(*d, kLightArg("colour"))[1],
                  ArgTriple(*d, kLightArg("colour"))[2]};
  KiShadeApplyGlobalGamma(c);
  const KtFloat intensity = ArgFloat(*d, kLightArg(KI_PARAM_LIGHT_INTENSITY_ID));
  for (int i = 0; i < 3; ++i) light.colour[i] = UniformCell(*d, LightSlot::colour).value.f[i] = c[i] * intensity;
  return KI_STATUS_OK;
}

const ShaderSpec kOcclusionLight = {
    .user_name = "real time ambient occlusion", .class_id = KI_SHADER_CLASS_LIGHT, .version = kV82,
    .params = kLightParams, .uniforms = kLightUniforms, .default_flags = kGpuFlags,
    .light_data = LightDataWords{KI_LIGHT_KIND_AMBIENT, KI_LIGHT_TYPE_AMBIENT, 1}, .shading = ShadingSlots::kNone,
    .entries = {.uniforms = LightEntry<light_uniforms>, .load = LightEntry<light_load>, .unload = NothingToDo},
    .gpu = {GpuKind::kShader, cgki_shader_function_real_time_ambient_occlusion,
            openglki_shader_function_real_time_ambient_occlusion}};

// ---- cgfx ----

// The fallback is a shader of the reflectance capability.
constexpr KtNat32 kReflectanceCapability[] = {1};

constexpr ParamSpec kCgfxParams[] = {
    Local(kLocal, "file name", Text(""), kV77, 58),
    Local(kLocal, "source string", NoValue(), kV77, 59, KI_TYPE_GENERIC_PTR),
    Local(kLocal, "reflectance shader", NoValue(), kV77, 60, KI_TYPE_SHADER).with_enum({kReflectanceCapability, {}}),
    Local(kPredefined, "reflectance kd", Float(0), kV77, 5),
    Local(kPredefined, "reflectance kt", Float(0), kV77, 6),
};
constexpr ParamIndices kCgfxArg{kCgfxParams};

// The fallback brought up to date, and its flag words 1, 4 and 8 taken over.
KtStatus cgfx_uniforms(KtShaderData &d) noexcept {
  KtShader fallback = ArgPointer<struct _KtShader>(d, kCgfxArg("reflectance shader"));
  if (!fallback) return KI_STATUS_OK;
  KiShaderReset(fallback);
  for (KtNat32 word : {1u, 4u, 8u}) KiShaderGetFlags(fallback, word, &d.flags[word]);
  return KI_STATUS_OK;
}

// On the CPU the fallback shades; without one nothing is shaded.
KtStatus cgfx_shade(ShadeContext &c) noexcept {
  KtShader fallback = ArgPointer<struct _KtShader>(c.data, kCgfxArg("reflectance shader"));
  return fallback ? KiShaderExecute(fallback) : KtStatus(KI_STATUS_OK);
}

constexpr ShaderSpec kCgfx = {
    .user_name = "cgfx", .class_id = KI_SHADER_CLASS_REFLECTANCE, .version = kV77, .params = kCgfxParams,
    .default_flags = {0, 0, 4, 35, 16, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<cgfx_shade>, .uniforms = DataEntry<cgfx_uniforms>, .load = NothingToDo,
                .unload = NothingToDo}};

}  // namespace

KV_SHADER_ENTRIES(cgfx_reflectance, kCgfx)
KtStatus kvs_gl_wrapped_image_colour() noexcept { return RegisterShader(kWrappedImageColour); }
KtStatus kvs_gl_wrapped_image_transparen() noexcept { return RegisterShader(kWrappedImageFilter); }
KtStatus kvs_gl_wrapped_mask_transparenc() noexcept { return RegisterShader(kWrappedMask); }
KtStatus kvs_real_time_ambient_occlusion() noexcept { return RegisterShader(kOcclusionLight); }
KtStatus kvs_cgfx_reflectance() noexcept { return RegisterShader(KV_SHADER(cgfx_reflectance)); }
