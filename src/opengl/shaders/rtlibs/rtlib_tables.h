// C++ only.
/*
** The fixed tables of the GPU library shaders ("realtime libs"), built
** once and shared read-only by every loaded instance: held while any
** library instance holds them (kv_rt_tables_hold at load,
** kv_rt_tables_release at unload) and freed with the last release, so
** nothing outlives the instances of one engine life. The generated
** noise fields that depend on the engine's noise method ("KVD simple
** noise2") are rewritten at each load.
**
** Loads and unloads run on the thread that owns the shader instances;
** holding and releasing take a lock of their own. Included by the files
** of src/opengl/shaders/rtlibs/ and their tests' reference evaluation.
*/
#ifndef KV_RT_TABLES_H
#define KV_RT_TABLES_H

#include "ki/types.h"

struct KtRtTables {
  KtFloat noise3[1024][4];       // gradient, permutation 0-255 (entries 0-513 read)
  KtFloat glsl_noise3[1024][4];  // the same with w / 255
  KtNat8 perm[256];              // "KVD inoise" and "KVD snoise" (one value twice)
  KtFloat gradients[256][3];     // drawn from seed 665
  KtNat8 inoise_lut[256][4];     // gradients as bytes with the permutation
  KtNat8 inoise_perm[256 * 256];
  KtFloat perlin[256][4];        // gradient, permutation 0-255
  KtNat8 snoise1[128], snoise2[128 * 128], snoise3[128 * 128 * 128];
  KtFloat hash[1024][3];         // "KVD replication", seed 5
  KtFloat simple_noise2[256 * 256][4];
};

// The shared tables, built at the first hold; null when memory runs out.
const KtRtTables *kv_rt_tables_hold() noexcept;
void kv_rt_tables_release() noexcept;
// Rebuilds the "KVD simple noise2" field from the current KiNoise2.
void kv_rt_tables_fill_simple_noise2() noexcept;

// The gradient lattice noise the "KVD snoise" textures sample.
double kv_rt_gnoise(const KtRtTables &t, double x, double y, double z) noexcept;

#endif
