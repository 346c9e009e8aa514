// Writes seeded polygons with 1-5 holes and the single corner rings the mesh
// creator bridges them into, for check_holes.py to judge with shapely:
//   case
//   outer x y x y ...   (counter-clockwise)
//   hole x y ...        (clockwise), one line per hole
//   ring x y ...        (the polygon's corners in ring order)
// Exits non-zero when the engine refuses a case.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "ki/memory.h"
#include "ki/poly.h"
#include "ki/module.h"
#include "ki/status.h"

namespace {

struct P {
  float x, y;
};

// Steps round the circle in n equal angles, negating the step for a clockwise loop. With n = 4,
// radius 1, no turn and clockwise set, the corners are (1,0), (0,-1), (-1,0), (0,1) about the
// centre.
std::vector<P> regular(P centre, double radius, int n, double turn, bool clockwise) {
  std::vector<P> out;
  for (int i = 0; i < n; ++i) {
    const double a = turn + (clockwise ? -1 : 1) * 2 * M_PI * i / n;
    out.push_back({float(centre.x + radius * std::cos(a)), float(centre.y + radius * std::sin(a))});
  }
  return out;
}

// Nine significant digits are enough to read a float back exactly, so the checker works on the
// same coordinates the engine was given.
void line(FILE *f, const char *tag, const std::vector<P> &points) {
  std::fprintf(f, "%s", tag);
  for (const P &p : points) std::fprintf(f, " %.9g %.9g", p.x, p.y);
  std::fprintf(f, "\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  FILE *f = std::fopen(argv[1], "w");
  // The chain stops at the first step that fails. Exit code 2 means the set-up failed, which keeps
  // it apart from 1, a refused case.
  if (!f || KiSystemInitialise() || KiInstallModule(KiEntryMemory) || KiInstallModule(KiEntryGeometry) ||
      KiInstallModule(KiEntryPolygons) || KI_FAILED(KiSystemStart()))
    return 2;
  // The fixed seed repeats the same cases from run to run of one build. The standard leaves the
  // distribution's mapping to the library, so another library may give other shapes.
  std::mt19937 random(54);
  std::uniform_real_distribution<double> unit(0, 1);
  int failures = 0;
  for (int c = 0; c < 200; ++c) {
    // A star-shaped outline round the origin, then holes apart from each other inside it.
    std::vector<P> outer;
    // Gives 12 to 20 corners, as the draw stays below 1.
    const int n = 12 + int(unit(random) * 9);
    for (int i = 0; i < n; ++i) {
      // The jitter is less than 0.4 of a step, so the angles strictly increase and the outline
      // runs counter-clockwise. With n = 12 the step is 30 degrees and neighbouring corners are
      // between 18 and 42 degrees apart.
      const double a = 2 * M_PI * (i + 0.4 * unit(random)) / n, r = 8 + 2 * unit(random);
      outer.push_back({float(r * std::cos(a)), float(r * std::sin(a))});
    }
    std::vector<std::vector<P>> holes;
    std::vector<P> centres;
    // Cycles through 1 to 5 holes, so the 200 cases ask for each number 40 times. The cap on tries
    // ends the search even if fewer have found room.
    const int wanted = 1 + c % 5;
    for (int tries = 0; int(holes.size()) < wanted && tries < 1000; ++tries) {
      const P centre{float(-5 + 10 * unit(random)), float(-5 + 10 * unit(random))};
      bool apart = true;
      // Hole radii stay within 1, so centres more than 2.2 apart leave a gap of at least about 0.2
      // between any two holes.
      for (const P &o : centres) apart = apart && std::hypot(o.x - centre.x, o.y - centre.y) > 2.2;
      if (!apart) continue;
      centres.push_back(centre);
      holes.push_back(regular(centre, 0.3 + 0.7 * unit(random), 3 + int(unit(random) * 4), 2 * M_PI * unit(random), true));
    }
    std::vector<float> world;
    std::vector<KtNat32> sizes, indices;
    // Each corner becomes a vertex of its own, numbered by the points stored before it. With an
    // outline of 12 corners, the first hole starts at index 12.
    auto add_loop = [&](const std::vector<P> &loop) {
      sizes.push_back(KtNat32(loop.size()));
      for (const P &p : loop) {
        indices.push_back(KtNat32(world.size() / 3));
        world.insert(world.end(), {p.x, p.y, 0.0f});
      }
    };
    add_loop(outer);
    for (const auto &h : holes) add_loop(h);
    // One polygon owns every loop: the outline comes first and the rest are its holes, so three
    // holes make loops 4.
    const KtNat32 loops = KtNat32(sizes.size()), id = KI_PROP_VERT_WORLD;
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    // Taken only after all loops are added, since a growing vector may move its storage.
    cell.value.ptr = world.data();
    KtPrim p = KiPrimitiveCreateMesh(1, &loops, sizes.data(), indices.data(), 1, &id, &cell);
    // A refused case writes nothing to the output file, so blocks there can be fewer than cases.
    // The run goes on and the refusal shows in the exit code.
    if (!p) {
      std::fprintf(stderr, "case %d: no primitive\n", c);
      ++failures;
      continue;
    }
    KtData polys{}, corners{};
    KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &polys);
    KtPoly poly = *static_cast<KtPoly *>(polys.value.ptr);
    KiPolygonGetProperty(p, poly, KI_PROP_POLY_VREFS, &corners);
    KtVref ring = *static_cast<KtVref *>(corners.value.ptr);
    std::vector<P> walked;
    // Starts at the handle's successor and stops after the handle itself has been stored, so the
    // handle's corner comes last and a full turn holds each corner once.
    for (KtVref r = ring->next;; r = r->next) {
      KtData w{};
      KiVertexGetProperty(p, r->vertex, KI_PROP_VERT_WORLD, &w);
      const float *xyz = static_cast<const float *>(w.value.ptr);
      walked.push_back({xyz[0], xyz[1]});
      if (r == ring) break;
    }
    std::fprintf(f, "case\n");
    line(f, "outer", outer);
    for (const auto &h : holes) line(f, "hole", h);
    line(f, "ring", walked);
    KiPrimitiveDestroy(p);
  }
  KiSystemTerminate();
  std::fclose(f);
  return failures ? 1 : 0;
}
