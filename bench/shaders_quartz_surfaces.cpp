// The Quartz surfaces at work: "plastic" shading fixed hits (normal, view
// and one light sample each) through the shader database against a plain
// C++ Blinn-Phong loop of the same formula written here (target: at most
// 1.3 times slower, ratio >= 0.77); and "link to colour" bumping fixed
// points by a material's "solid polka" against the same bump with the
// colour shader's enquiries made at every point, as asking without keeping
// the answers does (target: at least 3 times faster). 10^3 hits per
// iteration at x1, 10^5 at x100.
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "shaders/quartz/displacement/colour_bump.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Hit {
  KtFloat N[3], I[3], L[3];
};

// The constructor lends the address of its own sample to the default light group, so an instance
// must stay where it was built until the destructor takes the pointer back.
struct Hits {
  // work is computed from hits, so hits has to stay declared before it.
  explicit Hits(int scale) : hits(size_t(1000) * scale), work(double(hits.size())) {
    for (size_t i = 0; i < hits.size(); ++i) {
      // 997 and 491 are both prime, so a pair (a, b) comes back only after 997 x 491 = 489,527
      // hits, more than the 100,000 of x100. Both angles stay within 0 to 1, which keeps N.L above
      // zero: every hit is lit.
      const double a = 0.001 * double(i % 997), b = 0.002 * double(i % 491);
      const double n[3] = {0.3 * std::sin(a), 0.3 * std::cos(b), 1}, l[3] = {std::sin(b), 0.2, 1 + a};
      const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]),
                   ll = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
      Hit &h = hits[i];
      for (int k = 0; k < 3; ++k) h.N[k] = KtFloat(n[k] / nl), h.L[k] = KtFloat(l[k] / ll);
      h.I[0] = 0, h.I[1] = 0, h.I[2] = -1;
    }
    plastic = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "plastic");
    if (!plastic) return;
    KtData ambient = kv_cell_float(0);
    KiShaderSetArg(plastic, "ambient factor", &ambient);
    KiShaderReset(plastic);
    group = KvLightGroupGetDefault();
    // The group is borrowed, not created here, so the destructor only switches it off and never
    // destroys it.
    if (group) group->active = 1, group->shared = &sample, group->initialised = ~0u;
    // The list is a ring of one: following next from the sample leads back to it, not to null.
    sample.next = &sample;
    sample.colour[0] = sample.colour[1] = sample.colour[2] = 1;
  }
  ~Hits() {
    if (group) group->active = 0, group->shared = nullptr;
    if (plastic) KiShaderDestroy(plastic);
  }
  std::vector<Hit> hits;
  double work;
  KtShader plastic = nullptr;
  KtLightGroup *group = nullptr;
  KtLightSample sample{};
};

void VelumPlastic(benchmark::State &state, Hits &h) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!h.plastic || !h.group || !g) return state.SkipWithError("no plastic");
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const Hit &hit : h.hits) {
      for (int k = 0; k < 3; ++k) {
        // Co carries the surface colour in and the result out, so it is set back to 0.5 before
        // every hit; otherwise one hit's result would colour the next.
        g->N[k] = g->Ng[k] = hit.N[k], g->unitI[k] = hit.I[k], g->Co[k] = 0.5f;
        h.sample.direction[k] = hit.L[k];
      }
      // The sample's cosine is supplied with its direction, so both must be refreshed before the
      // shader runs.
      h.sample.cosine = hit.N[0] * hit.L[0] + hit.N[1] * hit.L[1] + hit.N[2] * hit.L[2];
      KvShaderPerformExecution(h.plastic, g, 3);
      sum += g->Co[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

// Plastic's defaults at ambient 0: diffuse 0.75 x cos + 0.5 x (N.H)^10.
__attribute__((noinline)) KtFloat HandPlastic(const Hit &hit, KtFloat colour) {
  const KtFloat cosine = hit.N[0] * hit.L[0] + hit.N[1] * hit.L[1] + hit.N[2] * hit.L[2];
  KtFloat H[3];
  for (int k = 0; k < 3; ++k) H[k] = hit.L[k] - hit.I[k];
  const double length = std::sqrt(double(H[0]) * H[0] + double(H[1]) * H[1] + double(H[2]) * H[2]);
  const double nh = (hit.N[0] * H[0] + hit.N[1] * H[1] + hit.N[2] * H[2]) / length;
  const KtFloat diffuse = cosine > 0 ? 0.75f * cosine : 0.0f;
  // Only the diffuse part takes the surface colour. In the head-on case above, colour 0.5 gives
  // 0.75 x 0.5 + 0.5 = 0.875.
  return diffuse * colour + (nh > 0 ? 0.5f * KtFloat(std::pow(nh, 10.0)) : 0.0f);
}

void PeerPlastic(benchmark::State &state, Hits &h) {
  for (auto _ : state) {
    KtFloat sum = 0;
    // 0.5 matches the Co that VelumPlastic sets, so both loops shade the same surface.
    for (const Hit &hit : h.hits) sum += HandPlastic(hit, 0.5f);
    benchmark::DoNotOptimize(sum);
  }
}

// Points on a unit sphere at the origin, each with its normal.
struct Bumps {
  explicit Bumps(int scale) : points(size_t(1000) * scale), work(double(points.size())) {
    for (size_t i = 0; i < points.size(); ++i) {
      const double a = 0.013 * double(i % 997), b = 0.007 * double(i % 491);
      const double n[3] = {std::cos(a) * std::sin(b + 0.3), std::sin(a) * std::sin(b + 0.3), std::cos(b + 0.3)};
      for (int k = 0; k < 3; ++k) points[i].N[k] = points[i].I[k] = KtFloat(n[k]);
    }
    material = KiMaterialCreate();
    link = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "link to colour");
    // A failure here leaves colour null, which is what both loops test before running; the
    // destructor still frees whatever was made.
    if (!material || !link || KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_COLOUR, "solid polka") != 0)
      return;
    // This shader is fetched from the material, and the destructor does not destroy it separately.
    colour = KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR);
    KtData off = kv_cell_boolean(0);
    // With view dependence off, the link can be compared with PeerLink, which bumps by a fixed
    // step.
    KiShaderSetArg(link, "view dependent sampling", &off);
    KiShaderReset(link);
    KiShaderReset(colour);
  }
  ~Bumps() {
    // The loops leave the material in the globals, so it is cleared there before being destroyed,
    // or the globals would keep a dangling handle.
    if (KtShaderGlobals *g = KiShaderGetGlobals()) g->material = nullptr;
    if (link) KiShaderDestroy(link);
    if (material) KiMaterialDestroy(material);
  }
  std::vector<Hit> points;  // I holds the position
  double work;
  KtMaterial material = nullptr;
  KtShader link = nullptr, colour = nullptr;
};

void Place(KtShaderGlobals *g, const Hit &p) {
  // Bumping changes N, so each point starts again from its own normal, written to the globals' own
  // storage wherever the pointers were left.
  g->P = g->P_storage, g->N = g->N_storage;
  for (int k = 0; k < 3; ++k) g->P[k] = p.I[k], g->N[k] = p.N[k];
}

void VelumLink(benchmark::State &state, Bumps &b) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!b.colour || !g) return state.SkipWithError("no link to colour");
  g->material = b.material;
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const Hit &p : b.points) {
      Place(g, p);
      KvShaderPerformExecution(b.link, g, 3);
      sum += g->N[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The same bump, the colour shader enquired at every point.
void PeerLink(benchmark::State &state, Bumps &b) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!b.colour || !g) return state.SkipWithError("no link to colour");
  g->material = b.material;
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const Hit &p : b.points) {
      Place(g, p);
      // Fetching and inspecting the shader inside the loop is the cost being measured; moving
      // either out would defeat the comparison.
      KtShader colour = KiMaterialGetShader(g->material, KI_SHADER_CLASS_COLOUR);
      qz_bump::BumpInputs in{};
      if (colour && qz_bump::Inspect(colour, qz_bump::ScaleRule::kAskFirst, &in.facts)) {
        // The amplitude follows the pattern's scale: a scale of 2 gives 0.02. When the inspection
        // fails, the normal is summed unbumped.
        in.amplitude = 0.01f * in.facts.scale;
        in.step = qz_bump::kFixedStep;
        qz_bump::Bump(colour, in, *g);
      }
      sum += g->N[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  // The ratio is the peer's time over ours: 1 / 1.3 is about 0.77, and three times faster reads as
  // 3.
  const Measure plastic{"quartz.surfaces.plastic", Unit::kItems, "hit", ">= 0.77"};
  for (int scale : velum_bench::kScales) Compare(plastic, MakeData<Hits>(scale), scale, VelumPlastic, PeerPlastic);
  const Measure link{"quartz.surfaces.link_to_colour", Unit::kItems, "point", ">= 3"};
  for (int scale : velum_bench::kScales) Compare(link, MakeData<Bumps>(scale), scale, VelumLink, PeerLink);
  return velum_bench::Run(argc, argv, "shaders_quartz_surfaces");
}
