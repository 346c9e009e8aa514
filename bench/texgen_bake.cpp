// Texture baking against the A-buffer rendering the same pieces in the
// same run: N unit squares over a large sphere, each in a plane of its own
// (one faceted mesh of N polygons), baked at 16 x 16 texels a square into KVI
// files under a scratch folder; the peer renders each square alone by
// the A-buffer's Full mode, through an orthographic camera one unit along
// its normal, 16 x 16 pixels, into an image in memory. The bake's own cost
// is what it adds: copying, fitting, writing the files and swapping the
// copies in. Prints per N (10^2, 10^3, 10^4) the time per piece of both
// and the ratio (the bake's time over the peer's; target at most 1.3).
// Each piece copies only its own polygons, and each piece's render, whose
// scene is the whole primitive, projects and files only the polygons a
// polygon index finds near its view, so the time per piece stays flat in N.
//
//   velum_bench_texgen_bake [N]   (one ring of N squares instead)
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/texgen.h"
#include "ki/view.h"
#include "support/shader_prototypes.h"

namespace {

constexpr KtFloat kTexel = 1.0f / 16;
constexpr KtNat32 kSide = 16;

// The baked copies' material: "constant" reflectance over a "wrapped
// image" colour, stand-ins that shade nothing (the bake only names them).
KtStatus Nothing(KtShaderPrototype, void *, KtShaderData *, void *) { return 0; }

// Square i of n unit squares on a large sphere, facing out, their normals
// on a grid of half a degree (far apart enough that no two pieces merge),
// corners counter-clockwise seen from outside.
struct Square {
  float corner[4][3];
  float centre[3], normal[3];
};
Square FacetSquare(int i, int n) {
  const int k = int(std::ceil(std::sqrt(double(n))));
  const double step = 0.5 * M_PI / 180, radius = 1.5 / step;
  const double a = (i % k - k / 2) * step, b = (i / k - k / 2) * step;
  const double nrm[3] = {std::cos(b) * std::sin(a), std::sin(b), std::cos(b) * std::cos(a)};
  const double u[3] = {std::cos(a), 0, -std::sin(a)};  // tangent, across
  const double v[3] = {nrm[1] * u[2] - nrm[2] * u[1], nrm[2] * u[0] - nrm[0] * u[2], nrm[0] * u[1] - nrm[1] * u[0]};
  Square s{};
  const double du[4] = {-0.5, 0.5, 0.5, -0.5}, dv[4] = {-0.5, -0.5, 0.5, 0.5};
  for (int c = 0; c < 3; ++c) {
    s.centre[c] = float(radius * nrm[c]), s.normal[c] = float(nrm[c]);
    for (int q = 0; q < 4; ++q) s.corner[q][c] = float(radius * nrm[c] + du[q] * u[c] + dv[q] * v[c]);
  }
  return s;
}

KtMaterial Grey() {
  KtMaterial m = KiMaterialCreate();
  const KtFloat grey[3] = {0.6f, 0.6f, 0.6f};
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  KiMaterialSetColour(m, grey);
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
  return m;
}

// The squares as one mesh (first..last), with the grey material.
KtPrim Mesh(const std::vector<Square> &squares, size_t first, size_t last, KtMaterial material) {
  std::vector<float> xyz;
  for (size_t i = first; i < last; ++i)
    for (const auto &c : squares[i].corner) xyz.insert(xyz.end(), c, c + 3);
  const KtNat32 faces = KtNat32(last - first);
  std::vector<KtNat32> sizes(faces, 4), index(4 * faces);
  for (KtNat32 i = 0; i < 4 * faces; ++i) index[i] = i;
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = xyz.data();
  KtPrim prim = KiPrimitiveCreateMesh(faces, nullptr, sizes.data(), index.data(), 1, ids, &cell);
  if (prim) KiPrimitiveSetMaterial(prim, material);
  return prim;
}

KtStatus SetControl(KtNat32 id, KtNat32 type, auto value) {
  KtData d{};
  d.type = type;
  if constexpr (std::is_same_v<decltype(value), float>) d.value.f32 = value;
  else if constexpr (std::is_pointer_v<decltype(value)>) d.value.ptr = const_cast<void *>(static_cast<const void *>(value));
  else d.value.n32 = KtNat32(value);
  return KiControlSet(id, &d);
}

struct Timing {
  double bake = 0, peer = 0;
  bool ok = false;
};

Timing Measure(int n, const std::filesystem::path &folder, KtView view) {
  Timing t;
  std::vector<Square> squares;
  for (int i = 0; i < n; ++i) squares.push_back(FacetSquare(i, n));
  KtMaterial grey = Grey();
  const int rounds = n >= 10000 ? 1 : 3;

  // The bake: the whole ring as one primitive; undone and the files removed between rounds.
  KtPrim ring = Mesh(squares, 0, squares.size(), grey);
  KtPrimRef list = ring ? KiPrimitiveReferenceCreate(ring) : nullptr;
  if (!list || KiPrimitiveListSet(list)) return t;
  bool baked = true;
  std::vector<double> bakes;
  for (int r = 0; r < rounds && baked; ++r) {
    std::filesystem::remove_all(folder / "p");
    std::filesystem::create_directory(folder / "p");
    const auto a = std::chrono::steady_clock::now();
    const KtStatus s = KiExecute(KI_EXECUTE_TEXGEN_BAKE);
    bakes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    size_t files = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(folder / "p")) ++files;
    if (KI_FAILED(s) || files != size_t(n)) {
      std::fprintf(stderr, "texgen.bake: the bake of %d squares answered 0x%08x with %zu files\n", n, unsigned(s), files);
      baked = false;
    }
    KiExecute(KI_EXECUTE_TEXGEN_UNDO);
  }
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
  if (!baked) {
    KiMaterialDestroy(grey);
    return t;
  }

  // The peer: each square alone through the camera the bake fits to it.
  std::vector<KtPrimRef> alone;
  for (size_t i = 0; i < squares.size(); ++i) alone.push_back(KiPrimitiveReferenceCreate(Mesh(squares, i, i + 1, grey)));
  // An image in memory takes the rows.
  KtImage *image = KiImageCreate();
  image->Width = image->Height = kSide;
  KiImageSetDepth(image, 24);
  KiImageAllocateData(image);
  KtDriver memory = KiDriverFindFromName("kidrvimg");
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = image;
  bool rendered = true;
  auto peer = [&] {
    KiDriverSet(memory);
    KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell);
    for (size_t i = 0; i < squares.size(); ++i) {
      const Square &s = squares[i];
      const KtPoint from = {s.centre[0] + s.normal[0], s.centre[1] + s.normal[1], s.centre[2] + s.normal[2]};
      const KtPoint to = {s.centre[0], s.centre[1], s.centre[2]};
      KtStatus st = KiPrimitiveListSet(alone[i]);
      st |= KiViewSetResolution(view, kSide, kSide, 1.0);
      const KtVector up = {s.corner[3][0] - s.corner[0][0], s.corner[3][1] - s.corner[0][1], s.corner[3][2] - s.corner[0][2]};
      st |= KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 1.0);
      st |= KiViewAutoClipping(view);
      st |= KiExecute(KI_EXECUTE_ADVANCED_FULL);
      if (KI_FAILED(st) && rendered) std::fprintf(stderr, "texgen.bake: square %zu rendered alone: 0x%08x\n", i, unsigned(st));
      rendered &= !KI_FAILED(st);
    }
    KiPrimitiveListSet(nullptr);
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
  };
  t.peer = velum_bench::MedianSeconds(peer, rounds);
  t.bake = velum_bench::Median(std::move(bakes));
  for (KtPrimRef r : alone) KiPrimitiveReferenceDestroy(r, 1);
  KiImageDestroy(image);
  KiMaterialDestroy(grey);
  t.ok = rendered;
  return t;
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  if (velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "constant", {0x8030300u}, {}, Nothing) ||
      velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "wrapped image", {0x8030300u},
                                    {{"file name", KtData{KI_TYPE_STRING, 0, {}}}}, Nothing)) {
    std::fprintf(stderr, "texgen.bake: the copies' stand-in shaders could not be registered\n");
    return 1;
  }
  char scratch[] = "/tmp/velum-bench-texgen-XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  const std::filesystem::path folder = scratch;
  KtStatus set = KiTexGenSetOutputDirectory(scratch);
  set |= SetControl(KI_CONTROL_TEXGEN_TEXEL_SIZE, KI_TYPE_FLOAT, kTexel);
  set |= SetControl(KI_CONTROL_TEXGEN_BASE_NAME, KI_TYPE_STRING, "p/s");
  KtView view = KiViewCreate();
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  set |= KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 1.0);
  set |= KiViewSet(view);
  if (KI_FAILED(set)) {
    std::fprintf(stderr, "texgen.bake: set-up failed: 0x%08x\n", unsigned(set));
    return 1;
  }
  std::vector<int> sizes = {100, 1000, 10000};
  if (argc > 1) sizes.assign(1, std::atoi(argv[1]));
  int status = 0;
  for (int n : sizes) {
    const Timing t = Measure(n, folder, view);
    if (!t.ok) {
      status = 1;
      continue;
    }
    std::printf("texgen.bake x%d: bake %.1f us a piece, A-buffer alone %.1f us a piece, ratio %.2f (target <= 1.3)\n",
                n, 1e6 * t.bake / n, 1e6 * t.peer / n, t.bake / t.peer);
  }
  KiViewDestroy(view);
  std::filesystem::remove_all(folder);
  return status;
}
