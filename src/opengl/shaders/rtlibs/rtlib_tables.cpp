/*
** The GPU libraries' fixed tables: noise gradients and permutations,
** the pre-sampled "KVD snoise" fields (2 MB), the replication hash and
** the "KVD simple noise2" corner table. Built once while instances hold
** them; see rtlib_tables.h for the life and the lock.
**
** The listed first entries of each table are the published ones; the
** rest are drawn here from fixed seeds of a generator object, so every
** build and run has the same tables.
*/
#include "opengl/shaders/rtlibs/rtlib_tables.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "ki/memory.h"
#include "ki/random.h"
#include "ki/shading.h"

namespace {

std::mutex g_lock;
KtRtTables *g_tables = nullptr;  // while count > 0
KtNat32 g_count = 0;

// The generator object of a fixed seed; null when memory runs out.
struct Local {
  KtRandomGenerator r = KiRandomGeneratorCreate();
  explicit Local(KtInt32 seed) { if (r) KiRandomGeneratorInitialise(seed, r); }
  ~Local() { KiRandomGeneratorDestroy(r); }
  double next() { return r ? double(KiRandomGeneratorFloat(r)) : 0.0; }
};

// A permutation of 0-255 starting with the given values, the rest shuffled.
void permutation(KtNat8 out[256], const KtNat8 *first, int n, Local &g) {
  bool used[256] = {};
  for (int i = 0; i < n; ++i) out[i] = first[i], used[first[i]] = true;
  int k = n;
  for (int v = 0; v < 256; ++v)
    if (!used[v]) out[k++] = KtNat8(v);
  for (int i = 255; i > n; --i) {
    const int j = n + int(g.next() * (i - n + 1)) % (i - n + 1);
    const KtNat8 t = out[i];
    out[i] = out[j], out[j] = t;
  }
}

void unit(Local &g, KtFloat out[3]) {
  const double z = 2 * g.next() - 1, r = std::sqrt(std::max(0.0, 1 - z * z)), a = g.next() * 6.283185;
  out[0] = KtFloat(std::cos(a) * r), out[1] = KtFloat(std::sin(a) * r), out[2] = KtFloat(z);
}

// Base table of 256 (gradient, permutation) with the given first entries, doubled to 1024.
void gradient_table(KtFloat out[][4], int entries, const KtFloat first[][4], int n, KtInt32 seed) {
  Local g(seed);
  KtNat8 first_perm[4], perm[256];
  for (int i = 0; i < n; ++i) first_perm[i] = KtNat8(first[i][3]);
  permutation(perm, first_perm, n, g);
  for (int i = 0; i < 256; ++i) {
    if (i < n) std::memcpy(out[i], first[i], 3 * sizeof(KtFloat));
    else unit(g, out[i]);
    out[i][3] = perm[i];
  }
  for (int i = 256; i < entries; ++i) std::memcpy(out[i], out[i % 256], 4 * sizeof(KtFloat));
}

constexpr KtFloat kNoise3First[4][4] = {{-0.59391f, -0.31352f, -0.74093f, 83},
                                        {-0.02046f, -0.66360f, -0.74781f, 49},
                                        {-0.69098f, 0.54090f, 0.47956f, 0},
                                        {0.78236f, 0.44954f, -0.43108f, 237}};
constexpr KtFloat kPerlinFirst[4][4] = {{-0.0005f, -0.7527f, 0.6583f, 252},
                                        {0.4053f, -0.4291f, 0.8073f, 27},
                                        {0.2204f, -0.9631f, -0.1546f, 52},
                                        {-0.6267f, 0.6778f, -0.3844f, 239}};
constexpr KtNat8 kPermFirst[8] = {255, 155, 210, 108, 175, 199, 221, 144};

KtNat8 sample_byte(double n) { return KtNat8(int((n * 0.5 + 0.5) * 255)); }

void build(KtRtTables &t) {
  gradient_table(t.noise3, 1024, kNoise3First, 4, 17);
  for (int i = 0; i < 1024; ++i)
    for (int c = 0; c < 4; ++c) t.glsl_noise3[i][c] = c < 3 ? t.noise3[i][c] : t.noise3[i][3] / 255.0f;
  gradient_table(t.perlin, 256, kPerlinFirst, 4, 29);
  {
    Local g(31);
    permutation(t.perm, kPermFirst, 8, g);
    t.perm[255] = t.perm[0];  // one value twice, as the hash was published
  }
  {
    Local g(665);  // the gradients of gradientTabInit(665): u1 then u2 per entry
    for (auto &v : t.gradients) {
      const double z = 2 * g.next() - 1, r = std::sqrt(std::max(0.0, 1 - z * z)), a = g.next() * 6.283185;
      v[0] = KtFloat(std::cos(a) * r), v[1] = KtFloat(std::sin(a) * r), v[2] = KtFloat(z);
    }
  }
  for (int k = 0; k < 256; ++k) {
    for (int c = 0; c < 3; ++c) t.inoise_lut[k][c] = KtNat8(int((t.gradients[k][c] * 0.5 + 0.5) * 255));
    t.inoise_lut[k][3] = t.perm[k];
  }
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) t.inoise_perm[i * 256 + j] = t.perm[(t.perm[i] + j) % 256];
  for (int i = 0; i < 128; ++i) t.snoise1[i] = sample_byte(kv_rt_gnoise(t, i / 4.0, 0, 0));
  for (int j = 0; j < 128; ++j)
    for (int i = 0; i < 128; ++i) t.snoise2[j * 128 + i] = sample_byte(kv_rt_gnoise(t, i / 4.0, j / 4.0, 0));
  for (int k = 0; k < 128; ++k)
    for (int j = 0; j < 128; ++j)
      for (int i = 0; i < 128; ++i)
        t.snoise3[(k * 128 + j) * 128 + i] = sample_byte(kv_rt_gnoise(t, i / 4.0, j / 4.0, k / 4.0));
  {
    Local g(5);
    for (auto &h : t.hash) h[0] = h[1] = h[2] = KtFloat(g.next() * 1000);
  }
}

}  // namespace

double kv_rt_gnoise(const KtRtTables &t, double x, double y, double z) noexcept {
  const auto prm = [&](int k) { return int(t.perm[k & 255]); };
  const auto lattice = [&](int a, int b, int c, double dx, double dy, double dz) {
    const KtFloat *g = t.gradients[prm(a + prm(b + prm(c)))];
    return g[0] * dx + g[1] * dy + g[2] * dz;
  };
  const double fx0 = std::floor(x), fy0 = std::floor(y), fz0 = std::floor(z);
  const int ix = int(fx0) & 255, iy = int(fy0) & 255, iz = int(fz0) & 255;
  const double fx = x - fx0, fy = y - fy0, fz = z - fz0;
  const double wx = (3 - 2 * fx) * fx * fx, wy = (3 - 2 * fy) * fy * fy, wz = (3 - 2 * fz) * fz * fz;
  const auto lerp = [](double w, double a, double b) { return a + w * (b - a); };
  double v[2];
  for (int c = 0; c < 2; ++c) {
    const double dz = c ? fz - 1 : fz;
    const double a = lerp(wx, lattice(ix, iy, iz + c, fx, fy, dz), lattice(ix + 1, iy, iz + c, fx - 1, fy, dz));
    const double b = lerp(wx, lattice(ix, iy + 1, iz + c, fx, fy - 1, dz), lattice(ix + 1, iy + 1, iz + c, fx - 1, fy - 1, dz));
    v[c] = lerp(wy, a, b);
  }
  return lerp(wz, v[0], v[1]);
}

const KtRtTables *kv_rt_tables_hold() noexcept {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_tables) {
    if (!(g_tables = static_cast<KtRtTables *>(KiAllocate(sizeof(KtRtTables))))) return nullptr;
    std::memset(static_cast<void *>(g_tables), 0, sizeof *g_tables);
    build(*g_tables);
  }
  ++g_count;
  return g_tables;
}

void kv_rt_tables_release() noexcept {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_count && --g_count == 0) KiDeallocate(g_tables), g_tables = nullptr;
}

void kv_rt_tables_fill_simple_noise2() noexcept {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_tables) return;
  auto &b = g_tables->simple_noise2;
  const auto N = [](int a, int c) { return KiNoise2(a * 30.0 / 256, c * 30.0 / 256); };
  for (int j = 0; j < 256; ++j)
    for (int i = 0; i < 256; ++i) {
      KtFloat *t = b[j * 256 + i];
      t[0] = N(i, j), t[1] = N(i + 1, j), t[2] = N(i, j + 1), t[3] = N(i + 1, j + 1);
    }
  const auto at = [&](int col, int row) { return b[row * 256 + col]; };
  for (int r = 1; r < 256; ++r) {  // made to wrap: column 0's corners from its neighbours
    at(0, r)[0] = (at(1, r)[0] + at(255, r)[0]) / 2;
    at(0, r - 1)[2] = at(0, r)[0];
  }
  for (int c = 1; c < 256; ++c) {
    at(c, 0)[0] = (at(c, 1)[0] + at(c, 255)[0]) / 2;
    at(c - 1, 0)[1] = at(c, 0)[0];
  }
  for (int r = 0; r < 255; ++r) at(255, r)[1] = at(0, r)[0], at(255, r)[3] = at(0, r + 1)[0];
  for (int c = 0; c < 255; ++c) at(c, 255)[2] = at(c, 0)[0], at(c, 255)[3] = at(c + 1, 0)[0];
}
