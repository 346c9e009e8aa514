/*
** The GPU library shaders of the class "realtime libs": each carries a
** Cg and a GLSL library text (embedded from the .cg and .glsl files
** here) that the program assembler pastes into programs calling its
** functions, and the look-up textures those functions read, made at load
** as texture descriptors in the instance's uniforms and destroyed at
** unload. Descriptors point into the shared tables (rtlib_tables.h) and
** are destroyed without their data.
**
** Registration: main thread, start-up. Loads and unloads run where the
** instances are made and destroyed.
*/
#include <cassert>
#include <iterator>

#include "ki/opengl_ids.h"
#include "ki/parameter.h"
#include "ki/random.h"
#include "ki/shader_kit.h"
#include "ki/shading_texture.h"
#include "ki/version.h"
#include "ki_opengl_gpu.h"
#include "opengl/shaders/rtlibs/rtlib_tables.h"

namespace {

constexpr KtVersion kVersion = KI_VERSION_KERO56;
constexpr DefaultFlagWords kFlags = {0, 0, 4, 19, 0, 0, 0, 0, 0, 0};
// One texture can serve both languages under kBoth, while kCg and kGlsl let two uniforms of one
// name carry differently shaped textures.
constexpr KtNat32 kBoth = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kCg = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kGlsl = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kExtended = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_EXTENDED;
constexpr KtNat32 kGradientSeed = 665, kHashSeed = 5;

// The numbers of these five enums are written unchanged into the KtTextureInfo fields by make, so
// they must keep matching the values of that interface.
enum Layout : KtNat32 { kRgb = 0, kRgba = 1, kAlpha = 3 };
enum Channel : KtNat32 { kByte = 0, kFloat = 1 };
enum Kind : KtNat32 { k1D = 0, k2D = 1, k3D = 2, kRect = 4 };
enum Filter : KtNat32 { kNearest = 0, kLinear = 1 };
enum Wrap : KtNat32 { kRepeat = 0, kClamp = 1 };

struct Texture {
  const void *data;
  KtNat32 width, height, depth;
  Layout layout;
  Channel channel;
  Kind kind;
  Filter filter;
  Wrap wrap;
};

// A descriptor of the texture as uniform `slot`'s value; the slot stays
// empty when it cannot be made. Each loader names slots of its own
// description's uniforms.
void make(KtShaderData &d, KtNat32 slot, const Texture &t) noexcept {
  assert(slot < d.uniform_count);
  KtTextureInfo *info = KiTextureInfoCreate();
  // Stored before the null check, so a failed creation leaves a null that load_with_tables and
  // unload_textures both read as an empty slot.
  d.uniforms[slot].value.ptr = info;
  if (!info) return;
  info->data = const_cast<void *>(t.data);
  info->width = t.width, info->height = t.height, info->depth = t.depth;
  info->pixel_layout = t.layout, info->channel_type = t.channel, info->texture_type = t.kind;
  info->min_filter = info->mag_filter = t.filter;
  info->wrap_s = info->wrap_t = info->wrap_r = t.wrap;
  info->mip_mapped = 0;
  info->flags = 0x1;  // the full size the GL context allows
}

// Descriptors of the slots, made from the shared tables; none without them.
template <typename Build>
KtStatus load_with_tables(KtShaderData &d, Build build) noexcept {
  // Takes one hold for the whole instance, whatever the number of descriptors. Running out of
  // memory is not reported as a failure: the shader loads with its slots left as they were.
  const KtRtTables *t = kv_rt_tables_hold();
  if (!t) return KI_STATUS_OK;
  build(*t);
  // One descriptor is enough to keep the hold, because unload_textures releases once if it finds
  // at least one. If one of three creations fails, the hold stays until unload; if all three fail,
  // it must be given back here, as unload would find nothing and the count would stay one too
  // high.
  for (KtNat32 i = 0; i < d.uniform_count; ++i)
    if (d.uniforms[i].value.ptr) return KI_STATUS_OK;
  kv_rt_tables_release();  // nothing made: nothing holds them
  return KI_STATUS_OK;
}

// The counterpart of load_with_tables: the non-null slots themselves record whether this instance
// holds the tables. It reads each uniform's value as a descriptor pointer, so it fits only
// libraries whose uniforms are all textures.
KtStatus unload_textures(KtShaderData &d) noexcept {
  bool held = false;
  for (KtNat32 i = 0; i < d.uniform_count; ++i)
    if (auto *info = static_cast<KtTextureInfo *>(d.uniforms[i].value.ptr)) {
      KiTextureInfoDestroy(info, 0);
      // Cleared so that a second unload finds no descriptor and releases nothing twice.
      d.uniforms[i].value.ptr = nullptr;
      held = true;
    }
  // After the loop, because the last release frees the tables the descriptors point into.
  if (held) kv_rt_tables_release();
  return KI_STATUS_OK;
}

KtStatus noise_load(KtShaderData &d) noexcept {
  return load_with_tables(d, [&](const KtRtTables &t) {
    // The Cg rectangle covers just the 514 entries that are read; the GLSL texture takes the full
    // 1024 from its own table, whose w is scaled differently.
    make(d, 0, {t.noise3, 514, 1, 1, kRgba, kFloat, kRect, kNearest, kClamp});
    make(d, 1, {t.glsl_noise3, 1024, 1, 1, kRgba, kFloat, k1D, kNearest, kClamp});
  });
}

KtStatus inoise_load(KtShaderData &d) noexcept {
  // Done at each load and ahead of the hold, so the shared generator is moved even when the tables
  // exist already or cannot be had.
  KvRandomInitialiseAndSkip(kGradientSeed, 512);  // where gradientTabInit(665) leaves the shared generator
  return load_with_tables(d, [&](const KtRtTables &t) {
    make(d, 0, {t.inoise_lut, 256, 1, 1, kRgba, kByte, k1D, kNearest, kRepeat});
    // The same 65536 bytes back two textures: slot 1 is the 2D one for GLSL, slot 2 the rectangle
    // for Cg, in the order of kInoiseUniforms.
    make(d, 1, {t.inoise_perm, 256, 256, 1, kAlpha, kByte, k2D, kNearest, kRepeat});
    make(d, 2, {t.inoise_perm, 256, 256, 1, kAlpha, kByte, kRect, kNearest, kRepeat});
  });
}

KtStatus snoise_load(KtShaderData &d) noexcept {
  KvRandomInitialiseAndSkip(kGradientSeed, 512);  // gradTabInit(665)
  return load_with_tables(d, [&](const KtRtTables &t) {
    // Linear filtering blends neighbouring entries and repeat wraps an axis after 128, so the last
    // entry blends with the first. The volume takes 128 * 128 * 128 = 2097152 bytes, one per
    // texel.
    make(d, 0, {t.snoise1, 128, 1, 1, kAlpha, kByte, k1D, kLinear, kRepeat});
    make(d, 1, {t.snoise2, 128, 128, 1, kAlpha, kByte, k2D, kLinear, kRepeat});
    make(d, 2, {t.snoise3, 128, 128, 128, kAlpha, kByte, k3D, kLinear, kRepeat});
  });
}

KtStatus perlin_load(KtShaderData &d) noexcept {
  return load_with_tables(d, [&](const KtRtTables &t) {
    make(d, 0, {t.perlin, 256, 1, 1, kRgba, kFloat, kRect, kNearest, kClamp});
    make(d, 1, {t.perlin, 256, 1, 1, kRgba, kFloat, k1D, kNearest, kClamp});
  });
}

KtStatus simple_noise2_load(KtShaderData &d) noexcept {
  return load_with_tables(d, [&](const KtRtTables &t) {
    // Must run inside the build, while the tables are held. It rewrites the shared field in place,
    // so the descriptors of earlier instances of this library point at the new values too.
    kv_rt_tables_fill_simple_noise2();
    make(d, 0, {t.simple_noise2, 256, 256, 1, kRgba, kFloat, kRect, kNearest, kClamp});
    make(d, 1, {t.simple_noise2, 256, 256, 1, kRgba, kFloat, k2D, kNearest, kClamp});
  });
}

KtStatus replication_load(KtShaderData &d) noexcept {
  KvRandomInitialiseAndSkip(kHashSeed, 1024);  // the hash's 1024 draws from seed 5
  return load_with_tables(d, [&](const KtRtTables &t) {
    // The Cg rectangle exposes the first 1000 entries, the GLSL texture the full 1024; three
    // floats an entry match kRgb.
    make(d, 0, {t.hash, 1000, 1, 1, kRgb, kFloat, kRect, kNearest, kClamp});
    make(d, 1, {t.hash, 1024, 1, 1, kRgb, kFloat, k1D, kNearest, kClamp});
  });
}

// The program layer reads private word 7 as the fragment inputs the text needs.
KtStatus wood_uniforms(KtShaderData &d) noexcept {
  // Assigned rather than merged, so repeated calls give the same word and earlier bits are
  // dropped.
  d.flags[7] = 0x24;
  return KI_STATUS_OK;
}
KtStatus drop_off_uniforms(KtShaderData &d) noexcept {
  d.flags[7] = KI_OPENGL_DROP_OFF_INPUTS;
  return KI_STATUS_OK;
}

constexpr UniformSpec Lut(KtNat32 flags, const char *name) { return {flags, KI_TYPE_GENERIC_PTR, name}; }

// The position in these arrays is the slot number the loaders pass to make: here 0 is the Cg
// rectangle and 1 the GLSL 1D texture. Reordering an array without its loader would give a uniform
// a texture of the wrong kind.
constexpr UniformSpec kNoiseUniforms[] = {Lut(kCg, "kvd_noise3_LUT"), Lut(kGlsl, "kvd_noise3_LUT")};
constexpr UniformSpec kInoiseUniforms[] = {Lut(kBoth, "kvd_noise_LUT"), Lut(kGlsl, "kvd_noise_PERM"),
                                           Lut(kCg, "kvd_noise_PERM")};
constexpr UniformSpec kSnoiseUniforms[] = {Lut(kBoth, "kvd_simple_noise_1DLUT"), Lut(kBoth, "kvd_simple_noise_2DLUT"),
                                           Lut(kBoth, "kvd_simple_noise_3DLUT")};
constexpr UniformSpec kPerlinUniforms[] = {Lut(kCg, "kvd_perlin_noise_LUT"), Lut(kGlsl, "kvd_perlin_noise_LUT")};
constexpr UniformSpec kSimpleNoise2Uniforms[] = {Lut(kCg, "kvd_snoise2_LUT"), Lut(kGlsl, "glsl_kvd_snoise2_LUT")};
constexpr UniformSpec kReplicationUniforms[] = {Lut(kCg, "hash_table_LUT"), Lut(kGlsl, "glsl_hash_table_LUT")};
constexpr UniformSpec kShadowUniforms[] = {{kExtended, KI_TYPE_FLOAT, "kvdZBias", {}, 12},
                                           {kExtended, KI_TYPE_FLOAT, "kvdGradClamp", {}, 13}};

constexpr ShaderSpec Library(const char *name, std::span<const UniformSpec> uniforms, GpuCode gpu, DataFn uniforms_fn,
                             DataFn load, DataFn unload) {
  return {.user_name = name,
          .class_id = KI_SHADER_CLASS_REALTIME_LIBS,
          .version = kVersion,
          .uniforms = uniforms,
          .default_flags = kFlags,
          .shading = ShadingSlots::kNone,
          .entries = {.uniforms = uniforms_fn, .load = load, .unload = unload},
          .gpu = gpu};
}
// Pastes the file name into both symbol names: KV_RT_TEXTS(kvd_noise) names cgki_library_kvd_noise
// and openglki_library_kvd_noise.
#define KV_RT_TEXTS(file) GpuCode{GpuKind::kLibrary, cgki_library_##file, openglki_library_##file}

constexpr DataFn kRead = NothingToDo;  // reads the thread's globals, changes nothing
constexpr DataFn kUnload = DataEntry<unload_textures>;

const ShaderSpec kNoise = Library("KVD noise", kNoiseUniforms, KV_RT_TEXTS(kvd_noise), kRead, DataEntry<noise_load>, kUnload);
const ShaderSpec kInoise =
    Library("KVD inoise", kInoiseUniforms, KV_RT_TEXTS(kvd_inoise), kRead, DataEntry<inoise_load>, kUnload);
const ShaderSpec kSnoise =
    Library("KVD snoise", kSnoiseUniforms, KV_RT_TEXTS(kvd_snoise), kRead, DataEntry<snoise_load>, kUnload);
// Without uniforms there is nothing to load, so the load and unload entries stay null.
const ShaderSpec kTurbulence = Library("KVD turbulence", {}, KV_RT_TEXTS(kvd_turbulence), kRead, nullptr, nullptr);
const ShaderSpec kPerlin =
    Library("KVD perlin noise", kPerlinUniforms, KV_RT_TEXTS(kvd_perlin_noise), kRead, DataEntry<perlin_load>, kUnload);
const ShaderSpec kSimpleNoise2 = Library("KVD simple noise2", kSimpleNoise2Uniforms, KV_RT_TEXTS(kvd_simple_noise2),
                                         kRead, DataEntry<simple_noise2_load>, kUnload);
const ShaderSpec kWood = Library("KVD wood", {}, KV_RT_TEXTS(kvd_wood), DataEntry<wood_uniforms>, nullptr, nullptr);
const ShaderSpec kWoodFloor = Library("KVD wood floor", {}, KV_RT_TEXTS(kvd_wood_floor), kRead, nullptr, nullptr);
const ShaderSpec kReplication = Library("KVD replication", kReplicationUniforms, KV_RT_TEXTS(kvd_replication), kRead,
                                        DataEntry<replication_load>, kUnload);
const ShaderSpec kDisplacement = Library("KVD displacement", {}, KV_RT_TEXTS(kvd_displacement), kRead, nullptr, nullptr);
// Must not take kUnload: unload_textures would read the two float values as descriptor pointers
// and destroy them.
const ShaderSpec kShadow =
    Library("KVD shadow", kShadowUniforms, KV_RT_TEXTS(kvd_shadow), kRead, NothingToDo, NothingToDo);
const ShaderSpec kDropOff =
    Library("KVD drop off", {}, KV_RT_TEXTS(kvd_drop_off), DataEntry<drop_off_uniforms>, NothingToDo, NothingToDo);
const ShaderSpec kSaturation =
    Library("KVD saturation", {}, KV_RT_TEXTS(kvd_saturation), kRead, NothingToDo, NothingToDo);

}  // namespace

// Each function registers one spec and hands back the registration's status; the specs are static
// objects, so they stay in place after the call.
KtStatus kvs_KVD_noise_rtlib() noexcept { return RegisterShader(kNoise); }
KtStatus kvs_KVD_inoise_rtlib() noexcept { return RegisterShader(kInoise); }
KtStatus kvs_KVD_snoise_rtlib() noexcept { return RegisterShader(kSnoise); }
KtStatus kvs_KVD_turbulence_rtlib() noexcept { return RegisterShader(kTurbulence); }
KtStatus kvs_KVD_perlin_noise_rtlib() noexcept { return RegisterShader(kPerlin); }
KtStatus kvs_KVD_simple_noise2_rtlib() noexcept { return RegisterShader(kSimpleNoise2); }
KtStatus kvs_KVD_wood_rtlib() noexcept { return RegisterShader(kWood); }
KtStatus kvs_KVD_wood_floor_rtlib() noexcept { return RegisterShader(kWoodFloor); }
KtStatus kvs_KVD_replication_rtlib() noexcept { return RegisterShader(kReplication); }
KtStatus kvs_KVD_displacement_rtlib() noexcept { return RegisterShader(kDisplacement); }
KtStatus kvs_KVD_shadow_rtlib() noexcept { return RegisterShader(kShadow); }
KtStatus kvs_KVD_drop_off_rtlib() noexcept { return RegisterShader(kDropOff); }
KtStatus kvs_KVD_saturation_rtlib() noexcept { return RegisterShader(kSaturation); }
