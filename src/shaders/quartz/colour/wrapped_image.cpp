/*
** "wrapped image" and "wrapped filtered image" colours: an image repeated
** over (s, t), one copy every scale x aspect ratio x width along s and
** scale x height along t; the filtered member multiplies it by a filter
** colour. The image comes from "image" (the caller's, kept by the caller)
** or from "file name" (read through the texture cache and its name rule).
** The full entry filters the texture over the sample's footprint, scaled
** by the softness; the preview takes the nearest texel. The GPU texts read
** the same texture through the instance's texture info record.
**
** The texture, the placement space, the texture info and the copy of the
** file name in "shader image file" belong to the instance. Without a
** texture both entries give black (the filtered member its filter times
** black); without its placement space a look-up reads (s, t) unscaled.
**
** Registration: main thread, start-up. LOAD, UNIFORMS and UNLOAD outside
** rendering; shading on any render thread (it reads the instance and puts
** back the globals it maps).
*/
#include <cstring>

#include "ki/image.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_kit.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/version.h"
#include "ki/wrapped_image_kit.h"
#include "ki_quartz_gpu_texts.h"
#include "system/kit/cells.h"
#include "system/memory/allocation_failure.h"
#include "system/kit/text_copy.h"

namespace {

// Builds two colour shaders from one template: Wrapped holds the entries, while ImageTwin and
// FilteredTwin supply the argument tables, the uniform slots and small hooks called at fixed
// points. What an instance owns sits in its uniform and argument cells: load readies them,
// uniforms releases and remakes the texture, file name copy and placement space, and unload frees
// them. The shading entries fetch these through the slots, look the texture up at the mapped (s,
// t), write "Co" and then let the twin's filter hook act on it. The GPU values are worked out in
// uniforms too, from the same texture and placement arguments.
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtNat32 kGpuTexture = kGpuUniform | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kRendererWord = 0x620;     // flag word 7 from load
constexpr KtNat32 kInverseGamma = 0x2;       // texture info flags: the source's gamma undone, data a KtTexture
constexpr KtNat32 kFloatImage = 3;           // image format of float pixels

KtShaderGlobals &Globals(ShadeContext &c) noexcept { return *static_cast<KtShaderGlobals *>(c.globals); }

// The row of an argument that uniforms or a twin's hook writes as a result.
constexpr ParamSpec Predefined(const char *name, ValueSpec fallback, KtNat32 uid) {
  return Local(kPredef, name, fallback, KI_VERSION_KERO56, uid);
}

// A bundle of tables and static hooks, used only as the T of Wrapped. A twin must offer the same
// member names as the other one, since the template reaches the tables, slots and hooks by name.
struct ImageTwin {
  static constexpr ParamSpec kParams[] = {
      StandardTemplate(KI_PARAM_FILE_NAME_ID, 58, Text(""), KI_VERSION_KERO71),
      Standard(KI_PARAM_IMAGE_ID, KI_VERSION_KERO71),
      Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
      Standard(KI_PARAM_ASPECT_RATIO_ID, KI_VERSION_KERO71),
      Standard(KV_PARAM_WIDTH_ID, KI_VERSION_KERO76),
      Standard(KV_PARAM_HEIGHT_ID, KI_VERSION_KERO76),
      Local(kLocal, "softness", Float(1), KI_VERSION_KERO56, 66).with_range(Limits(0, kUnbounded, true, false)),
      Predefined("wrapped x resolution", Int(0), 1),
      Predefined("wrapped y resolution", Int(0), 2),
      Predefined("shader image ptr", Null(KI_TYPE_POINTER), 3),
      Predefined("shader image file", Text(""), 4),
      Predefined("texture map ptr", Null(KI_TYPE_POINTER), 31),
      // Older versions.
      Local(kLocal, "file name", Text(""), KI_VERSION_KERO56, 60),
      Local(kLocal, "image", NoValue(), KI_VERSION_KERO56, 61, KI_TYPE_POINTER),
  };
  static constexpr ParamIndices kArg{kParams};
  // Each history pairs the standard argument with its older local one. The code below reads only
  // the standard argument of each pair.
  static constexpr KtNat32 kFileHistory[] = {kArg(KI_PARAM_FILE_NAME_ID), kArg("file name")},
                           kImageHistory[] = {kArg(KI_PARAM_IMAGE_ID), kArg("image")};
  static constexpr HistorySpec kHistories[] = {{kFileHistory}, {kImageHistory}};

  // The order must follow kUniforms row by row, because a slot's value is its index. The assertion
  // below compares only the counts, so two swapped rows would still compile.
  enum class Uni { texture, softness, space, params, map, count };
  static constexpr UniformSpec kUniforms[] = {
      Internal(KI_TYPE_POINTER),
      Internal(KI_TYPE_FLOAT),
      Internal(KI_TYPE_POINTER),
      {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
      {kGpuTexture, KI_TYPE_POINTER, "TextureMap", {}},
  };
  static_assert(ArgCount<Uni>() == std::size(kUniforms));

  // Empty hooks let Wrapped call them without asking which twin it serves; the looked-up colour
  // stays as it is.
  static void filter_uniforms(KtShaderData &) noexcept {}
  static void after_uniforms(KtShaderData &) noexcept {}
  static void filter(const KtShaderData &, KtFloat *) noexcept {}
};

// This table cannot be shared with ImageTwin, since the same names carry other ids: "softness" is
// 67 here and 66 there, and 66 here is the older "image".
struct FilteredTwin {
  static constexpr ParamSpec kParams[] = {
      StandardTemplate(KI_PARAM_FILE_NAME_ID, 58, Text(""), KI_VERSION_KERO71),
      Local(kLocal, "filter colour", Colour(1, 1, 1), KI_VERSION_KERO56, 60)
          .with_range(Limits3(0, kUnbounded, true, false))
          .with_hint(Limits3(0, 1)),
      Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
      Standard(KI_PARAM_ASPECT_RATIO_ID, KI_VERSION_KERO71),
      Standard(KV_PARAM_WIDTH_ID, KI_VERSION_KERO76),
      Standard(KV_PARAM_HEIGHT_ID, KI_VERSION_KERO76),
      Standard(KI_PARAM_IMAGE_ID, KI_VERSION_KERO71),
      Local(kLocal, "softness", Float(1), KI_VERSION_KERO56, 67).with_range(Limits(0, kUnbounded, true, false)),
      Predefined("wrapped x resolution", Int(0), 1),
      Predefined("wrapped y resolution", Int(0), 2),
      Predefined("shader image ptr", Null(KI_TYPE_POINTER), 3),
      Predefined("shader image file", Text(""), 4),
      Predefined("texture map max s", Float(0), 27),
      Predefined("texture map max t", Float(0), 28),
      Predefined("texture map ptr", Null(KI_TYPE_POINTER), 31),
      // Older versions.
      Local(kLocal, "file name", Text(""), KI_VERSION_KERO56, 59),
      Local(kLocal, "image", NoValue(), KI_VERSION_KERO56, 66, KI_TYPE_POINTER),
  };
  static constexpr ParamIndices kArg{kParams};
  static constexpr KtNat32 kFileHistory[] = {kArg(KI_PARAM_FILE_NAME_ID), kArg("file name")},
                           kImageHistory[] = {kArg(KI_PARAM_IMAGE_ID), kArg("image")};
  static constexpr HistorySpec kHistories[] = {{kFileHistory}, {kImageHistory}};

  // The filter takes the first slot, so the texture is slot 1 here but slot 0 in ImageTwin. Shared
  // code must therefore go through T::Uni and never through a fixed number.
  enum class Uni { filter, texture, softness, space, params, filter_gpu, map, count };
  static constexpr UniformSpec kUniforms[] = {
      Internal(KI_TYPE_COLOUR),
      Internal(KI_TYPE_POINTER),
      Internal(KI_TYPE_FLOAT),
      Internal(KI_TYPE_POINTER),
      {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
      {kGpuUniform, KI_TYPE_COLOUR, "FilterColour", {}},
      {kGpuTexture, KI_TYPE_POINTER, "TextureMap", {}},
  };
  static_assert(ArgCount<Uni>() == std::size(kUniforms));

  // The filter under the global gamma, before anything else.
  static void filter_uniforms(KtShaderData &d) noexcept {
    // The gamma works in place, so it is applied to the cell and not to the argument. Correcting
    // the argument itself would apply the gamma once more on every further call of uniforms.
    KtData &f = UniformCell(d, Uni::filter);
    f.type = KI_TYPE_COLOUR;
    std::memcpy(f.value.f, ArgTriple(d, kArg("filter colour")), 3 * sizeof(KtFloat));
    KiShadeApplyGlobalGamma(f.value.f);
  }
  // Copies the corrected filter from its slot, so filter_uniforms must have run earlier in the
  // same call. The published extents are the aspect ratio along s and 1 along t: an aspect ratio
  // of 1.5 gives 1.5 and 1.
  static void after_uniforms(KtShaderData &d) noexcept {
    KtData &gpu = UniformCell(d, Uni::filter_gpu);
    gpu.type = KI_TYPE_COLOUR;
    std::memcpy(gpu.value.f, UniformTriple(d, Uni::filter), 3 * sizeof(KtFloat));
    ArgCell(d, kArg("texture map max s")).value.f32 = ArgFloat(d, kArg(KI_PARAM_ASPECT_RATIO_ID));
    ArgCell(d, kArg("texture map max t")).value.f32 = 1.0f;
  }
  // Multiplies per component without clamping. The filter's range has no upper bound, so a filter
  // of 2 turns 0.4 into 0.8 and can take a result above 1.
  static void filter(const KtShaderData &d, KtFloat *co) noexcept {
    const KtFloat *f = UniformTriple(d, Uni::filter);
    for (int k = 0; k < 3; ++k) co[k] *= f[k];
  }
};

// Has no data of its own: everything is kept in the KtShaderData passed in, so one set of static
// functions serves all instances of a twin.
template <class T>
struct Wrapped {
  using Uni = typename T::Uni;
  static constexpr auto &kArg = T::kArg;

  // The three getters can return null: the texture when there is no source or it could not be
  // made, the space and the info when their creation failed.
  static KtTexture *texture(const KtShaderData &d) noexcept { return UniformPointer<KtTexture>(d, Uni::texture); }
  static KtTextureSpace2D *space(const KtShaderData &d) noexcept {
    return UniformPointer<KtTextureSpace2D>(d, Uni::space);
  }
  static KtTextureInfo *info(const KtShaderData &d) noexcept { return UniformPointer<KtTextureInfo>(d, Uni::map); }

  static void drop_texture(KtShaderData &d) noexcept { kv_cell_release(UniformCell(d, Uni::texture), KiTextureDestroy); }
  static void drop_space(KtShaderData &d) noexcept {
    kv_cell_release(UniformCell(d, Uni::space), KiTextureSpace2DDestroy);
  }
  // The text released here is the copy made by settle_texture, not the user's file name argument.
  static void drop_file(KtShaderData &d) noexcept {
    kv_cell_release(ArgCell(d, kArg("shader image file")), KiDeallocate);
  }

  // The instance does without a texture info it cannot have: it shades in
  // software, and the GPU text gets no texture.
  static KtStatus load(KtShaderData &d) noexcept {
    // The first call of uniforms releases these cells before it fills them, so they must hold null
    // by then and not leftover bits.
    UniformCell(d, Uni::texture) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
    UniformCell(d, Uni::space) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
    {
      // The inner braces end this object's life right after the info is created, so it covers that
      // one allocation and nothing later.
      const KvOptionalAllocations optional;
      UniformCell(d, Uni::map) = kv_cell_pointer(KI_TYPE_POINTER, KiTextureInfoCreate());
    }
    // Assigned whole, not or-ed in, so bits set earlier in this word do not survive.
    d.flags[7] = kRendererWord;
    return KI_STATUS_OK;
  }

  static KtStatus unload(KtShaderData &d) noexcept {
    drop_texture(d);
    drop_file(d);
    drop_space(d);
    // drop_texture has already destroyed the texture, so the info must go without freeing its data
    // as well.
    KtData &map = UniformCell(d, Uni::map);
    KiTextureInfoDestroy(static_cast<KtTextureInfo *>(map.value.ptr), KI_FALSE);  // its data is the texture
    map.value.ptr = nullptr;
    return KI_STATUS_OK;
  }

  // The texture of the image or the file; c its component count and
  // whether its texels are floats.
  static void settle_texture(KtShaderData &d, KtNat32 &c, bool &floats) noexcept {
    // The old texture and name go first, whatever the new arguments say, so an instance that loses
    // its image and file name ends with no texture.
    drop_texture(d);
    drop_file(d);
    // This points at the caller's image, which the instance does not own, so it is cleared and
    // never destroyed.
    KtData &shown = ArgCell(d, kArg("shader image ptr"));
    shown.value.ptr = nullptr;
    // These values stand when there is no source or the file cannot be read.
    c = 3, floats = false;
    const char *name = ArgCell(d, kArg(KI_PARAM_FILE_NAME_ID)).value.str;
    // An image wins over a file name; the name is looked at only when the image is null, and an
    // empty name counts as none.
    if (auto *image = ArgPointer<KtImage>(d, kArg(KI_PARAM_IMAGE_ID))) {
      // Depth 8 gives one component and 32 gives four; any other depth, such as 24, counts as
      // three.
      c = image->Depth == 8 ? 1 : image->Depth == 32 ? 4 : 3;
      floats = image->Format == kFloatImage;
      UniformCell(d, Uni::texture).value.ptr = KiTextureCreate(image, 0);
      shown.value.ptr = image;
    } else if (name && *name) {
      KtTexture *t = KiTextureRead(name, 0);
      // Stored before the test, so the slot holds either the new texture or null.
      UniformCell(d, Uni::texture).value.ptr = t;
      if (t) {
        KtData v{};
        c = KiTexturePropertyGet(t, 4, &v) == KI_STATUS_OK ? v.value.n32 : 3;
        v = {};
        // The value 0 marks float texels; a query that fails counts as not float.
        floats = KiTexturePropertyGet(t, 9, &v) == KI_STATUS_OK && v.value.n32 == 0;
      }
      // The name is kept even when the read failed, so the argument shows which file was asked
      // for.
      ArgCell(d, kArg("shader image file")).value.str = kv_ss_text_copy(name);
    }
  }

  // The order matters: the filter is corrected before after_uniforms copies it, and the texture is
  // settled before its size, pointer and layout are published. The call can be repeated at will,
  // as each owned object is released before its successor is stored.
  static KtStatus uniforms(KtShaderData &d) noexcept {
    T::filter_uniforms(d);
    KtNat32 c = 3;
    bool floats = false;
    settle_texture(d, c, floats);
    KtTexture *t = texture(d);
    KtData w{}, h{};
    // Both cells start at zero, so a size query that fails publishes 0.
    if (t) KiTexturePropertyGet(t, 0, &w), KiTexturePropertyGet(t, 1, &h);
    ArgCell(d, kArg("wrapped x resolution")).value.i32 = t ? KtInt32(w.value.n32) : 0;
    ArgCell(d, kArg("wrapped y resolution")).value.i32 = t ? KtInt32(h.value.n32) : 0;
    // A borrowed pointer: the slot owns the texture, and the next call of uniforms destroys it and
    // publishes another.
    ArgCell(d, kArg("texture map ptr")).value.ptr = t;
    // sample tests the value WrappedFootprint returns, not the softness argument itself.
    UniformCell(d, Uni::softness) = kv_cell_float(WrappedFootprint(ArgFloat(d, kArg("softness"))));
    const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), aspect = ArgFloat(d, kArg(KI_PARAM_ASPECT_RATIO_ID)),
                  width = ArgFloat(d, kArg(KV_PARAM_WIDTH_ID)), height = ArgFloat(d, kArg(KV_PARAM_HEIGHT_ID));
    drop_space(d);
    UniformCell(d, Uni::space).value.ptr = WrappedSpaceCreate(scale, aspect, width, height);
    if (KtTextureInfo *i = info(d)) {
      // Three components map to layout 0, four to 1 and one to 3; any other count is treated as
      // three.
      const KtNat32 layout = c == 3 ? 0 : c == 4 ? 1 : c == 1 ? 3 : 0;
      // The info outlives the textures, so it must be pointed at the new one on every call; the
      // one it held before has been destroyed.
      KiTextureInfoSet(i, KI_TEXTURE_INFO_DATA, &UniformCell(d, Uni::texture));
      for (auto [field, value] : {std::pair{KI_TEXTURE_INFO_WIDTH, 0u}, std::pair{KI_TEXTURE_INFO_HEIGHT, 0u},
                                  std::pair{KI_TEXTURE_INFO_FLAGS, kInverseGamma},
                                  std::pair{KI_TEXTURE_INFO_PIXEL_LAYOUT, layout}}) {
        const KtData cell = kv_cell_nat32(value);
        KiTextureInfoSet(i, field, &cell);
      }
      if (floats) {
        const KtData one = kv_cell_nat32(1);
        KiTextureInfoSet(i, KI_TEXTURE_INFO_CHANNEL_TYPE, &one);
      }
      // sy is the length of a copy along t, and sx times sy its length along s. With scale 2,
      // aspect ratio 1.5, width 1 and height 4, sy is 8 and sx 0.375, so "Params" starts with
      // 0.125 for t and 1/3 for s. The floor of 1e-6 keeps a zero height from dividing in sx.
      // Software shading does not read these values.
      const KtFloat sy = scale * height, sx = aspect * width / (double(height) > 1e-6 ? height : 1e-6f);
      KtData &p = UniformCell(d, Uni::params);
      p = KtData{};
      p.type = KI_TYPE_HPOINT;
      p.value.f[0] = 1 / sy, p.value.f[1] = 1 / (sx * sy);
    }
    T::after_uniforms(d);
    return KI_STATUS_OK;
  }

  static KtStatus full(ShadeContext &c) noexcept {
    KtShaderGlobals &g = Globals(c);
    const KtShaderData &d = c.data;
    {
      KtTextureSpace2D *placed = space(d);
      const KtFloat k = UniformFloat(d, Uni::softness);
      if (placed) {
        // This must be a named object that lives across the sampling: the globals are put back
        // when it goes out of scope, so a temporary would undo the mapping before the look-up.
        WrappedLookup mapped(g, placed, true);
        sample(g, texture(d), k);
      } else {
        sample(g, texture(d), k);
      }
    }
    // Runs after the mapping has ended, as it needs only the colour in "Co".
    T::filter(d, g.Co);
    return KI_STATUS_OK;
  }

  // A factor of 0 means no footprint, so the nearest texel is taken. A factor of 1 leaves ds and
  // dt alone; otherwise both are scaled in the globals before the area look-up, so a factor of 2
  // turns a ds of 0.01 into 0.02.
  static void sample(KtShaderGlobals &g, KtTexture *t, KtFloat k) noexcept {
    if (k == 0) {
      KiTextureSamplePoint(g.Co, 3, t);
      return;
    }
    if (k != 1) g.ds *= k, g.dt *= k;
    KiTextureSampleArea(g.Co, 3, t);
  }

  // Uses the same placement as full but ignores the softness, so it can differ from full wherever
  // that one filters over an area.
  static KtStatus preview(ShadeContext &c) noexcept {
    KtShaderGlobals &g = Globals(c);
    const KtShaderData &d = c.data;
    if (KtTextureSpace2D *placed = space(d)) {
      WrappedLookup mapped(g, placed, false);
      KiTextureSamplePoint(g.Co, 3, texture(d));
    } else {
      KiTextureSamplePoint(g.Co, 3, texture(d));
    }
    T::filter(d, g.Co);
    return KI_STATUS_OK;
  }
};

constexpr const char *kGlobals[] = {"Co", "s", "t", "dPds", "dPdt", "ds", "dt"};

// The twins differ only in name, tables, hooks and GPU texts, so a change here reaches both
// shaders. The spec refers to the twin's static tables, which last as long as the program.
template <class T>
constexpr ShaderSpec Spec(const char *name, const char *cg, const char *glsl) {
  return {
      .user_name = name,
      .class_id = KI_SHADER_CLASS_COLOUR,
      .version = KI_VERSION_KERO56,
      .params = T::kParams,
      .histories = T::kHistories,
      .uniforms = T::kUniforms,
      .globals = kGlobals,
      .default_flags = {1, 0, 3, 35, 0, 0, 0, 0, 0, 0},
      .entries = {.preview = ShadeEntry<Wrapped<T>::preview>,
                  .full = ShadeEntry<Wrapped<T>::full>,
                  .uniforms = DataEntry<Wrapped<T>::uniforms>,
                  .load = DataEntry<Wrapped<T>::load>,
                  .unload = DataEntry<Wrapped<T>::unload>},
      .gpu = {GpuKind::kShader, cg, glsl},
  };
}

constexpr ShaderSpec kImage = Spec<ImageTwin>("wrapped image", cgki_shader_function_wrapped_image_colour,
                                              openglki_shader_function_wrapped_image_colour);
constexpr ShaderSpec kFiltered =
    Spec<FilteredTwin>("wrapped filtered image", cgki_shader_function_wrapped_filtered_image_colour,
                       openglki_shader_function_wrapped_filtered_image_colour);

}  // namespace

// The entries stand outside the unnamed namespace, and each shader has its own registration
// function, which hands the status of RegisterShader back to its caller.
KV_SHADER_ENTRIES(wrapped_image_colour, kImage)
KV_SHADER_ENTRIES(wrapped_filtered_image_colour, kFiltered)
KtStatus kvs_wrapped_image_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_image_colour)); }
KtStatus kvs_wrapped_filtered_image_colo() noexcept { return RegisterShader(KV_SHADER(wrapped_filtered_image_colour)); }
