// A point lit by 8 point lights, through the lights' records (default
// context and sample, the light transfer with the 1/d^2 fall-off, no
// shadows), against a hand loop of the same 8 contributions: direction,
// distance, cosine, fall-off and colour x cosine summed (at most 2 times
// slower: ratio >= 0.5). 1,000 points per iteration at x1. Times are per
// point.
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "ki/shading_lights.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr int kLights = 8;

struct Lamp {
  KtFloat at[3];
  KtFloat colour[3];
};

// Method 0 of the benchmark's lights: the sample toward the lamp the
// record's render data names.
KtStatus LampCreate(KtGenericLight *light, KtLightContext **context) {
  // Points into Ops::lamps, so the hand loop reads the same positions and colours.
  const auto *lamp = static_cast<const Lamp *>(light->render_data);
  KtLightContext *c = *context;
  const KtFloat L[3] = {lamp->at[0] - c->point[0], lamp->at[1] - c->point[1], lamp->at[2] - c->point[2]};
  // The inverse needs a non-zero distance. Every lamp has z of at least 2 and every point has z =
  // 0, so d2 is at least 4. For lamp 0 at (-1, 0, 2) seen from the origin, d2 = 5, d = 2.236 and
  // inverse = 0.447.
  const KtFloat d2 = L[0] * L[0] + L[1] * L[1] + L[2] * L[2], d = std::sqrt(d2), inverse = 1 / d;
  KtLightSample *s = c->sample;
  s->distance = d;
  s->squared_distance = d2;
  s->inverse_distance = inverse;
  KtFloat cosine = 0;
  for (int i = 0; i < 3; ++i) {
    s->direction[i] = L[i] * inverse;
    cosine += s->direction[i] * c->normal[i];
    // The plain lamp colour, with no fall-off applied here; the hand loop has to multiply its own
    // in.
    s->colour[i] = lamp->colour[i];
  }
  // Left unclamped, so a lamp behind the surface would give a negative value. With these lamps
  // above the plane and the normal along +z it stays positive.
  s->cosine = cosine;
  return 0;
}

struct Ops {
  // The vector gets its full size here because the records keep pointers to its elements; growing
  // it later could move them and leave render_data dangling.
  explicit Ops(int scale) : count(size_t(1000) * scale), work(double(count)), lamps(kLights) {
    for (int k = 0; k < kLights; ++k) {
      // Lamp 5, for example, stands at (1, 1, 3.25) with colour (1, 0.5, 1.25).
      lamps[k] = Lamp{{KtFloat(k % 3) - 1, KtFloat(k % 2), 2 + 0.25f * KtFloat(k)}, {1, 0.5f, 0.25f * KtFloat(k)}};
      KtGenericLight *l = KiLightGenericLightCreate(KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT);
      // A failed creation only leaves the list short; VelumLights then sees a size other than
      // kLights and skips with an error.
      if (!l) continue;
      l->render_data = &lamps[k];
      l->fall_off_type = 5;
      // The cast hides LampCreate's signature from the compiler, so a change to its parameters
      // would not be caught here.
      KiLightSetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT, reinterpret_cast<KtFunc>(&LampCreate));
      KiLightGenericLightInitialise(l);
      lights.push_back(l);
    }
  }
  ~Ops() {
    for (KtGenericLight *l : lights) {
      // The lamp belongs to the vector, not to the record, so the link is cut before the record is
      // destroyed.
      l->render_data = nullptr;
      KiLightGenericLightDestroy(l);
    }
  }
  size_t count;
  double work;
  std::vector<Lamp> lamps;
  std::vector<KtGenericLight *> lights;
};

const KtFloat kNormal[3] = {0, 0, 1};

// Spreads the points over a 100 x 100 grid with step 0.001 in the plane z = 0. Index 1234 gives
// (0.034, 0.012, 0), and the grid repeats after 10,000 points.
void Point(size_t i, KtFloat P[3]) {
  P[0] = 0.001f * KtFloat(i % 100);
  P[1] = 0.001f * KtFloat(i / 100 % 100);
  P[2] = 0;
}

void VelumLights(benchmark::State &state, Ops &ops) {
  if (ops.lights.size() != kLights) return state.SkipWithError("no light records");
  KtFloat out[3];
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) {
      KtFloat P[3];
      Point(i, P);
      out[0] = out[1] = out[2] = 0;
      for (KtGenericLight *l : ops.lights) {
        // The method is looked up again for each light and point, so the lookup is part of the
        // measured time.
        auto f = reinterpret_cast<KtLightIlluminatePointFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_ILLUMINATE_POINT));
        // Reset for each light, so a call that hands back no sample adds nothing and cannot count
        // the previous light's sample twice.
        KtLightSample *list = nullptr;
        f(l, 0, nullptr, nullptr, P, kNormal, 0, 1, 0.1f, &list, nullptr);
        if (list)
          for (int k = 0; k < 3; ++k) out[k] += list->colour[k] * list->cosine;
      }
      benchmark::DoNotOptimize(out[0]);
    }
}

__attribute__((noinline)) void HandLights(const std::vector<Lamp> &lamps, const KtFloat P[3], KtFloat out[3]) {
  out[0] = out[1] = out[2] = 0;
  for (const Lamp &lamp : lamps) {
    KtFloat L[3], d2 = 0;
    for (int k = 0; k < 3; ++k) {
      L[k] = lamp.at[k] - P[k];
      d2 += L[k] * L[k];
    }
    const KtFloat inverse = 1 / std::sqrt(d2);
    KtFloat cosine = 0;
    for (int k = 0; k < 3; ++k) cosine += L[k] * inverse * kNormal[k];
    // For lamp 0 and the origin, d2 = 5 gives a fall-off of 0.2; with cosine 0.894 the red channel
    // gains 1 x 0.2 x 0.894 = 0.179.
    const double fall_off = 1.0 / double(d2);
    for (int k = 0; k < 3; ++k) out[k] += KtFloat(lamp.colour[k] * fall_off) * cosine;
  }
}

void PeerLoop(benchmark::State &state, Ops &ops) {
  KtFloat out[3];
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) {
      KtFloat P[3];
      Point(i, P);
      HandLights(ops.lamps, P, out);
      benchmark::DoNotOptimize(out[0]);
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure lights{"kishader.lights.point_by_8", Unit::kItems, "point", ">= 0.5"};
  for (int scale : velum_bench::kScales) {
    auto ops = MakeData<Ops>(scale);
    Compare(lights, ops, scale, VelumLights, PeerLoop);
  }
  return velum_bench::Run(argc, argv, "kishader_lights");
}
