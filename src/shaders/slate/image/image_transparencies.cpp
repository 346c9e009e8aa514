/*
** "wrapped image" and "wrapped mask" transparencies: an image repeated
** over (s, t), one copy every scale x aspect ratio x width along s and
** scale x height along t. The image member transmits the image's colour
** ("To"); the mask member takes one channel as the coverage "alpha" (the
** first, or the alpha of a four-channel mask when asked), inverted on
** request. Both rebuild their texture and placement space at every
** uniforms run (the texture cache keeps that cheap) and publish the
** texture's size and source. The full entry filters over the sample's
** footprint, scaled by the softness; the preview takes the nearest texel;
** the GPU texts read the same texture through the instance's texture info.
**
** A repeat size of 0 stands as 1e-6 (the placement would be singular and
** the GPU reciprocals infinite). The image readers give a grey-and-alpha
** file as four channels, so its alpha is the mask's alpha when asked.
**
** Registration: main thread, start-up. LOAD, UNIFORMS and UNLOAD outside
** rendering; shading on any render thread (only the thread's globals are
** written, and all but "To" or "alpha" are put back).
*/
#include <algorithm>
#include <cstring>

#include "ki/shading_texture.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/image/image_source.h"
#include "shaders/slate/slate_frame.h"
#include "system/kit/cells.h"
#include "system/memory/allocation_failure.h"

namespace {

using namespace slate;

constexpr KtNat32 kGpuTexture = kGpuUniform | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kGpuWord7 = 0x740;  // the GPU texts use "Alpha", "To", s and t

// Parameters 0 to 6 of both members.
#define KV_BA_IMAGE_COMMON_PARAMS                                                                            \
  StandardTemplate(KI_PARAM_FILE_NAME_ID, 58, Text(""), KI_VERSION_KERO71),                                  \
      Standard(KI_PARAM_IMAGE_ID, KI_VERSION_KERO71), Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),        \
      Standard(KI_PARAM_ASPECT_RATIO_ID, KI_VERSION_KERO71), Standard(KV_PARAM_WIDTH_ID, KI_VERSION_KERO76), \
      Standard(KV_PARAM_HEIGHT_ID, KI_VERSION_KERO76),                                                       \
      FloatParam(kLocal, "softness", 1, KI_VERSION_KERO56, 66, FromZero())
#define KV_BA_IMAGE_PREDEFINED                                                             \
  Local(kPredef, "wrapped x resolution", Int(0), KI_VERSION_KERO56, 1),                    \
      Local(kPredef, "wrapped y resolution", Int(0), KI_VERSION_KERO56, 2),                \
      Local(kPredef, "shader image ptr", Null(KI_TYPE_GENERIC_PTR), KI_VERSION_KERO56, 3), \
      Local(kPredef, "shader image file", Text(""), KI_VERSION_KERO56, 4),                 \
      Local(kLocal, "file name", Text(""), KI_VERSION_KERO56, 60),                         \
      Local(kLocal, "image", NoValue(), KI_VERSION_KERO56, 61, KI_TYPE_POINTER)

struct ImageTwin {
  static constexpr ParamSpec kParams[] = {KV_BA_IMAGE_COMMON_PARAMS, KV_BA_IMAGE_PREDEFINED};
  static constexpr ParamIndices kArg{kParams};
  static constexpr KtNat32 kFileHistory[] = {kArg(KI_PARAM_FILE_NAME_ID), kArg("file name")},
                           kImageHistory[] = {kArg(KI_PARAM_IMAGE_ID), kArg("image")};
  static constexpr HistorySpec kHistories[] = {{kFileHistory}, {kImageHistory}};

  enum class Uni { texture, footprint, space, params, info, count };
  static constexpr UniformSpec kUniforms[] = {
      Internal(KI_TYPE_POINTER),
      Internal(KI_TYPE_FLOAT),
      Internal(KI_TYPE_POINTER),
      {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
      {kGpuTexture, KI_TYPE_POINTER, "Filter", {}},
  };
  static_assert(ArgCount<Uni>() == std::size(kUniforms));

  static constexpr const char *kGlobals[] = {"To", "s", "t", "dPds", "dPdt", "ds", "dt"};
  static constexpr DefaultFlagWords kFlags = {1, 2, 3, 35, 0, 0, 0, 0, 0, 0};

  static KtTexture *texture(KtShaderData &, const ImageSource &src) noexcept { return SourceTexture(src, 3); }
  static void gpu(KtShaderData &, KtTextureInfo *, KtFloat &, KtFloat &) noexcept {}
  static void sample(KtShaderGlobals &g, const KtShaderData &d, KtFloat k, bool point) noexcept {
    auto *t = UniformPointer<KtTexture>(d, Uni::texture);
    if (point) KiTextureSamplePoint(g.To, 3, t);
    else WrappedSample(g, k, t, 3, g.To);
  }
  static void after(KtShaderGlobals &, const KtShaderData &) noexcept {}
};

struct MaskTwin {
  static constexpr ParamSpec kParams[] = {
      KV_BA_IMAGE_COMMON_PARAMS,
      Local(kLocal, "invert mask", Bool(false), KI_VERSION_KERO78, 67),
      Local(kLocal, "use alpha channel", Bool(false), KI_VERSION_KERO78, 68),
      KV_BA_IMAGE_PREDEFINED,
  };
  static constexpr ParamIndices kArg{kParams};
  static constexpr KtNat32 kFileHistory[] = {kArg(KI_PARAM_FILE_NAME_ID), kArg("file name")},
                           kImageHistory[] = {kArg(KI_PARAM_IMAGE_ID), kArg("image")};
  static constexpr HistorySpec kHistories[] = {{kFileHistory}, {kImageHistory}};

  enum class Uni { texture, footprint, space, channels, alpha, params, info, count };
  static constexpr UniformSpec kUniforms[] = {
      Internal(KI_TYPE_POINTER),
      Internal(KI_TYPE_FLOAT),
      Internal(KI_TYPE_POINTER),
      Internal(KI_TYPE_NAT32),
      Internal(KI_TYPE_BOOLEAN),
      {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
      {kGpuTexture, KI_TYPE_POINTER, "TextureMap", {}},
  };
  static_assert(ArgCount<Uni>() == std::size(kUniforms));

  static constexpr const char *kGlobals[] = {"s", "t", "dPds", "dPdt", "alpha", "ds", "dt"};
  static constexpr DefaultFlagWords kFlags = {1, 1, 3, 35, 0, 0, 0, 0, 0, 0};

  // The mask with its channel count n: from an image by its depth, from a
  // file as many as it has.
  static KtTexture *texture(KtShaderData &d, const ImageSource &src) noexcept {
    KtNat32 n = 1;
    KtTexture *t = nullptr;
    if (src.image) {
      n = WrappedChannels(*src.image);
      t = KiTextureCreate(src.image, n);
    } else if (src.file) {
      const WrappedMap map = WrappedMapRead(src.file, 0);
      t = map.texture;
      n = t ? std::min<KtNat32>(map.channels, 4) : 1;  // the texel holds four values at most
    }
    UniformCell(d, Uni::channels) = kv_cell_nat32(n);
    SetBool(d, Uni::alpha, src.any() && n == 4 && ArgBool(d, kArg("use alpha channel")));
    return t;
  }
  static void gpu(KtShaderData &d, KtTextureInfo *info, KtFloat &z, KtFloat &w) noexcept {
    const KtNat32 n = UniformCell(d, Uni::channels).value.n32;
    const bool grey = n == 1;
    const KtData layout = kv_cell_nat32(grey ? 3 : n == 3 ? 0 : 1);
    KiTextureInfoSet(info, KI_TEXTURE_INFO_PIXEL_LAYOUT, &layout);
    z = grey || UniformBool(d, Uni::alpha) ? 0.0f : 1.0f;
    w = ArgBool(d, kArg("invert mask")) ? 1.0f : 0.0f;
  }
  static void sample(KtShaderGlobals &g, const KtShaderData &d, KtFloat k, bool point) noexcept {
    auto *t = UniformPointer<KtTexture>(d, Uni::texture);
    const KtNat32 n = d.uniforms[DataIndex(Uni::channels)].value.n32;
    KtFloat texel[4] = {0, 0, 0, 0};
    if (point) KiTextureSamplePoint(texel, n, t);
    else WrappedSample(g, k, t, n, texel);
    g.alpha = UniformBool(d, Uni::alpha) ? texel[3] : texel[0];
  }
  static void after(KtShaderGlobals &g, const KtShaderData &d) noexcept {
    if (ArgBool(d, kArg("invert mask")) && UniformPointer<KtTexture>(d, Uni::texture)) g.alpha = 1 - g.alpha;
  }
};

template <class T>
struct Wrapped {
  using Uni = typename T::Uni;
  static constexpr auto &kArg = T::kArg;

  static KtStatus load(KtShaderData &d) noexcept {
    UniformCell(d, Uni::texture) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
    UniformCell(d, Uni::space) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
    {
      const KvOptionalAllocations optional;  // without it the GPU text gets no texture
      UniformCell(d, Uni::info) = kv_cell_pointer(KI_TYPE_POINTER, KiTextureInfoCreate());
    }
    d.flags[7] = kGpuWord7;
    return KI_STATUS_OK;
  }

  static KtStatus unload(KtShaderData &d) noexcept {
    kv_cell_release(UniformCell(d, Uni::texture), KiTextureDestroy);
    WrappedReplaceText(ArgCell(d, kArg("shader image file")), nullptr);
    kv_cell_release(UniformCell(d, Uni::space), KiTextureSpace2DDestroy);
    WrappedInfoRelease(UniformCell(d, Uni::info));
    return KI_STATUS_OK;
  }

  static KtStatus uniforms(KtShaderData &d) noexcept {
    KtData &texture = UniformCell(d, Uni::texture);
    kv_cell_release(texture, KiTextureDestroy);
    texture.type = KI_TYPE_POINTER;
    const ImageSource src = SourceOf(ArgCell(d, kArg(KI_PARAM_IMAGE_ID)), ArgCell(d, kArg(KI_PARAM_FILE_NAME_ID)));
    PublishSource(ArgCell(d, kArg("shader image ptr")), ArgCell(d, kArg("shader image file")), src);
    auto *t = T::texture(d, src);
    texture.value.ptr = t;
    TextureSize(t, ArgCell(d, kArg("wrapped x resolution")).value.i32, ArgCell(d, kArg("wrapped y resolution")).value.i32);
    SetUniformFloat(d, Uni::footprint, WrappedFootprint(ArgFloat(d, kArg("softness"))));
    const WrappedSize size = FlooredRepeat(ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), ArgFloat(d, kArg(KI_PARAM_ASPECT_RATIO_ID)),
                                           ArgFloat(d, kArg(KV_PARAM_WIDTH_ID)), ArgFloat(d, kArg(KV_PARAM_HEIGHT_ID)));
    KtData &space = UniformCell(d, Uni::space);
    kv_cell_release(space, KiTextureSpace2DDestroy);
    space = kv_cell_pointer(KI_TYPE_POINTER, WrappedSpaceCreate(size));
    if (auto *info = UniformPointer<KtTextureInfo>(d, Uni::info)) {
      WrappedInfoSet(info, t, kWrappedInverseGamma);
      const KtFloat *p = UniformTriple(d, Uni::params);
      KtFloat z = p[2], w = p[3];  // unset by the image member
      T::gpu(d, info, z, w);
      SetHPoint(d, Uni::params, 1 / size.t, 1 / size.s, z, w);
    }
    return KI_STATUS_OK;
  }

  template <bool Full>
  static KtStatus shade(ShadeContext &c) noexcept {
    KtShaderGlobals &g = Globals(c);
    const KtShaderData &d = c.data;
    const KtFloat k = UniformFloat(d, Uni::footprint);
    if (auto *space = UniformPointer<KtTextureSpace2D>(d, Uni::space)) {
      WrappedLookup mapped(g, space, Full);
      T::sample(g, d, k, !Full);
    } else {
      T::sample(g, d, k, !Full);
    }
    T::after(g, d);
    return KI_STATUS_OK;
  }
};

template <class T>
constexpr ShaderSpec Spec(const char *name, const char *cg, const char *glsl) {
  return {
      .user_name = name,
      .class_id = KI_SHADER_CLASS_TRANSPARENCY,
      .version = KI_VERSION_KERO56,
      .params = T::kParams,
      .histories = T::kHistories,
      .uniforms = T::kUniforms,
      .globals = T::kGlobals,
      .default_flags = T::kFlags,
      .entries = {.preview = ShadeEntry<Wrapped<T>::template shade<false>>,
                  .full = ShadeEntry<Wrapped<T>::template shade<true>>,
                  .uniforms = DataEntry<Wrapped<T>::uniforms>,
                  .load = DataEntry<Wrapped<T>::load>,
                  .unload = DataEntry<Wrapped<T>::unload>},
      .gpu = {GpuKind::kShader, cg, glsl},
  };
}

constexpr ShaderSpec kImage = Spec<ImageTwin>("wrapped image", cgki_shader_function_wrapped_image_transparency,
                                              openglki_shader_function_wrapped_image_transparency);
constexpr ShaderSpec kMask = Spec<MaskTwin>("wrapped mask", cgki_shader_function_wrapped_mask_transparency,
                                            openglki_shader_function_wrapped_mask_transparency);

}  // namespace

KV_SHADER_ENTRIES(wrapped_image_transparency, kImage)
KV_SHADER_ENTRIES(wrapped_mask_transparency, kMask)
KtStatus kvs_wrapped_image_transparency() noexcept { return RegisterShader(KV_SHADER(wrapped_image_transparency)); }
KtStatus kvs_wrapped_mask_transparency() noexcept { return RegisterShader(KV_SHADER(wrapped_mask_transparency)); }
