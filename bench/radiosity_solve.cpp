// The radiosity module's progressive shooting against a direct solve of the
// same system: a closed unit box of n x n squares a face (two patches
// each) holding two blocks, its ceiling emitting, mesh-point mode,
// elements as patches, exact form factors with four visibility rays
// through the ray-trace core. The module shoots until 99 percent is done;
// the peer builds the form-factor matrix from the same irradiance function
// (one patch source of unit colour per column), then solves
// (I - rho F) B = E by Eigen's dense LU and by Gauss-Seidel sweeps. Printed:
// the unshot fraction after 1, 10, 100 and 1000 shots and at 99 percent,
// the visibility work of each side (form factors evaluated, rays cast;
// for shooting also the factors its rows gave, and rows given up or cut),
// Gauss-Seidel's residual per sweep, and the time ratio shooting /
// (matrix + LU) per size (target <= 1 at the largest). One thread. The
// first argument caps n (default 20: 300, 1,200 and 4,800 patches).
#include <Eigen/Dense>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "ki/geometry.h"
#include "ki/ray_core.h"
#include "render/radiosity/module/radiosity_private.h"
#include "support/fakes/fake_render_list.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr KtFloat kRho = 0.5f;

struct V {
  KtFloat x, y, z;
};

// Quads as two triangles each, facing along u x v.
void Face(std::vector<V> &p, std::vector<KtNat32> &ix, V o, V u, V v, int n) {
  const KtNat32 base = KtNat32(p.size());
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      p.push_back({o.x + (u.x * i + v.x * j) / n, o.y + (u.y * i + v.y * j) / n, o.z + (u.z * i + v.z * j) / n});
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const KtNat32 a = base + KtNat32(j * (n + 1) + i);
      ix.insert(ix.end(), {a, a + 1, a + KtNat32(n) + 2, a, a + KtNat32(n) + 2, a + KtNat32(n) + 1});
    }
}

// A box from lo to hi, faces inward (in) or outward.
void Box(std::vector<V> &p, std::vector<KtNat32> &ix, V lo, V hi, int n, bool in) {
  const V d = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  const V X = {d.x, 0, 0}, Y = {0, d.y, 0}, Z = {0, 0, d.z};
  struct F {
    V o, u, v;
  } faces[] = {{lo, X, Y}, {{lo.x, lo.y, hi.z}, Y, X}, {lo, Y, Z}, {{hi.x, lo.y, lo.z}, Z, Y},
               {lo, Z, X}, {{lo.x, hi.y, lo.z}, X, Z}};
  for (F f : faces) Face(p, ix, f.o, in ? f.u : f.v, in ? f.v : f.u, n);
}

KtPrim Mesh(const std::vector<V> &p, const std::vector<KtNat32> &ix) {
  std::vector<KtNat32> corners(ix.size() / 3, 3);
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<V *>(p.data());
  return KiPrimitiveCreateMesh(KtNat32(corners.size()), nullptr, corners.data(), ix.data(), 1, &id, &cell);
}

struct Scene {
  std::vector<KtPrim> prims;
  std::vector<KtRadiosityPatch *> patches;
  double emitted = 0;
};

Scene Build(int n) {
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KtRadiosityModuleState *s = kv_rp_state();
  s->shadows = KI_TRUE, s->mesh_points = KI_TRUE;
  s->default_refinement->bits &= ~KV_RP_ADAPTIVE;
  for (KtRadiosityRefinement *r : {s->default_refinement, s->effective_refinement})
    r->ff_accu = 2, r->min_samples = r->max_samples = 4;
  s->convergence_target = 99, s->num_primaries = 1u << 30, s->sources_per_step = 1;
  Scene sc;
  std::vector<V> p;
  std::vector<KtNat32> ix;
  Box(p, ix, {0, 0, 0}, {1, 1, 1}, n, true);
  sc.prims.push_back(Mesh(p, ix));
  for (V lo : {V{0.2f, 0.2f, 0}, V{0.6f, 0.55f, 0}}) {
    p.clear(), ix.clear();
    Box(p, ix, lo, {lo.x + 0.2f, lo.y + 0.25f, 0.4f}, 1, false);
    sc.prims.push_back(Mesh(p, ix));
  }
  for (KtPrim prim : sc.prims) {
    KtPrimRef node = KiPrimitiveReferenceCreate(prim);
    fake_render_list::g_list = fake_render_list::g_list ? KiPrimitiveReferenceAppend(fake_render_list::g_list, node) : node;
    KtRadiosityEntity *e = kv_rp_mesh_entity(prim, nullptr, nullptr, 1.0f, 0);
    for (KtRadiosityPatch *q = e->patches; q; q = q->next) {
      q->colour[0] = q->colour[1] = q->colour[2] = kRho;
      q->flags |= KV_RP_PAT_COLOUR_CACHED;
      const bool ceiling = prim == sc.prims[0] && q->plane[2] < -0.5f;
      q->unshot[0] = q->unshot[1] = q->unshot[2] = ceiling ? 1.0f : 0.0f;
      sc.emitted += ceiling ? q->area * kRho : 0;
      sc.patches.push_back(q);
    }
  }
  KtRadiositySource *own = kv_ra_create_source(KI_RP_SOURCE_AREA);  // lights nothing: the module needs a primary
  static_cast<KtRadiosityAreaSourceData *>(own->data)->entity = s->mesh.entity_list;
  KtRadiositySourceRef *ring = kv_rp_create_sref(own);
  kv_rp_build_src_list(ring);
  kv_rp_destroy_sref(ring, 0);
  kv_ra_init_source_ptr();
  KiRayTraceInitialise();
  return sc;
}

void Drop(Scene &sc) {
  KiRayTraceTerminate();
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KiPrimitiveReferenceDestroy(fake_render_list::g_list, 0);
  fake_render_list::g_list = nullptr;
  for (KtPrim p : sc.prims) KiPrimitiveDestroy(p);
}

// The energy still to shoot: area x colour x unshot over the patches.
double Unshot(const Scene &sc) {
  double d = 0;
  for (const KtRadiosityPatch *q : sc.patches)
    if (!(q->flags & KV_RP_PAT_NOT_BOUNCING)) d += q->area * (q->colour[0] * q->unshot[0]);
  return d;
}

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// One side in a child forked from the built scene, so that both sides
// start from the same memory and the same unrefined octree: the ray core
// refines its octree as rays come and keeps what it makes in the heap,
// and a side run second would trace through the first one's refinement,
// placed among the first one's blocks. The child hands back its figures.
template <size_t K, class F>
std::array<double, K> Side(F run) {
  std::array<double, K> got{};
  got.fill(-1);
  std::fflush(stdout);
  int fd[2];
  if (pipe(fd) != 0) return got;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    const std::array<double, K> mine = run();
    std::fflush(stdout);
    const ssize_t w = write(fd[1], mine.data(), sizeof mine);
    _exit(w == ssize_t(sizeof mine) ? 0 : 1);
  }
  close(fd[1]);
  if (pid > 0) {
    if (read(fd[0], got.data(), sizeof got) != ssize_t(sizeof got)) got.fill(-1);
    waitpid(pid, nullptr, 0);
  }
  close(fd[0]);
  return got;
}

void Size(int n) {
  KtRadiosityModuleState *s = kv_rp_state();
  Scene sc = Build(n);
  const size_t N = sc.patches.size();
  const auto [shooting] = Side<1>([&] {
    // Shooting, in chunks so the unshot fraction can be read between them.
    std::printf("radiosity.solve %zu patches: unshot fraction after shots", N);
    const auto t0 = Clock::now();
    KtNat32 shot = 0;
    for (KtNat32 mark : {1u, 10u, 100u, 1000u}) {
      s->num_primaries = mark - shot + (shot == 0);  // the first step is the dummy primary
      kv_ra_iterate(KI_EXECUTE_RADIOSITY_PRE_HYBRID, nullptr);
      shot = mark;
      std::printf(" %u: %.3g", mark, Unshot(sc) / sc.emitted);
      if (s->percent_done >= 99) break;
    }
    s->num_primaries = 1u << 30;
    while (s->percent_done < 99 && kv_ra_iterate(KI_EXECUTE_RADIOSITY_SECONDARY, nullptr) == 0) {
    }
    const double shooting = Seconds(t0);
    std::printf("; at 99%%: %.3g after %u shots (%.2f a patch)\n", Unshot(sc) / sc.emitted, s->iterations_done,
                double(s->iterations_done) / double(N));
    std::printf("radiosity.solve %zu patches: shooting evaluated %zu factors, cast %zu rays, took %zu from rows "
                "(rows given up %zu, cut %zu)\n",
                N, s->factors_evaluated, s->visibility_rays, s->row_hits, s->rows_evicted, s->rows_cut);
    s->factors_evaluated = s->visibility_rays = 0;
    return std::array<double, 1>{shooting};
  });
  const auto [matrix, lu, differ] = Side<3>([&] {
    // The peer: F from the same irradiance of one unit patch source per column.
    const auto t1 = Clock::now();
    Eigen::MatrixXd M = Eigen::MatrixXd::Identity(Eigen::Index(N), Eigen::Index(N));
    Eigen::VectorXd emission = Eigen::VectorXd::Zero(Eigen::Index(N));
    KtRadiositySource *src = kv_ra_create_source(KI_RP_SOURCE_PATCH);
    auto *data = static_cast<KtRadiosityPatchSourceData *>(src->data);
    data->colour[0] = data->colour[1] = data->colour[2] = 1;
    // The receivers, made once: patch i's centre and plane.
    std::vector<std::array<KtFloat, 3>> centres(N);
    std::vector<KtRadiosityReceiver> receivers(N);
    for (size_t i = 0; i < N; ++i) {
      KtRadiosityPatch *q = sc.patches[i];
      KtRadiosityShooter sh;
      kv_rp_shooter_of(q, &sh);
      for (int k = 0; k < 3; ++k) centres[i][k] = (sh.corner[0][k] + sh.corner[1][k] + sh.corner[2][k]) * 0.33333334f;
      KtRadiosityReceiver &r = receivers[i];
      r = KtRadiosityReceiver{};
      r.receives_shadows = 1;
      r.point = centres[i].data();
      for (int k = 0; k < 3; ++k) r.normal[k] = q->plane[k];
      r.plane_offset = q->plane[3];
      r.primitive = q->entity->mesh_primitive;
    }
    for (size_t j = 0; j < N; ++j) {
      data->patch = sc.patches[j];
      for (size_t i = 0; i < N; ++i) {
        if (i == j) continue;
        KtFloat f[3];
        KtNat32 got = 0;
        rp_irradiance(src, &receivers[i], f, &got);
        M(Eigen::Index(i), Eigen::Index(j)) = -double(kRho) * f[0];
      }
    }
    data->patch = nullptr;
    kv_ra_delete_source(src);
    for (size_t i = 0; i < N; ++i)
      if (sc.patches[i]->plane[2] < -0.5f && sc.patches[i]->entity == s->mesh.entity_list) emission(Eigen::Index(i)) = kRho;
    const double matrix = Seconds(t1);
    std::printf("radiosity.solve %zu patches: the matrix evaluated %zu factors, cast %zu rays\n", N, s->factors_evaluated,
                s->visibility_rays);
    const auto t2 = Clock::now();
    Eigen::VectorXd B = M.partialPivLu().solve(emission);
    const double lu = Seconds(t2);
    Eigen::VectorXd G = Eigen::VectorXd::Zero(Eigen::Index(N));
    std::printf("radiosity.solve %zu patches: Gauss-Seidel residual per sweep", N);
    for (int sweep = 1; sweep <= 8; ++sweep) {
      for (Eigen::Index i = 0; i < Eigen::Index(N); ++i) G(i) = emission(i) - (M.row(i).dot(G) - M(i, i) * G(i));
      std::printf(" %d: %.3g", sweep, (M * G - emission).norm() / emission.norm());
    }
    std::printf("\n");
    return std::array<double, 3>{matrix, lu, (B - G).norm() / B.norm()};
  });
  std::printf("radiosity.solve %zu patches: shooting %.3g s, matrix %.3g s + LU %.3g s, ratio shooting / (matrix + LU) %.3g "
              "(target <= 1 at the largest); "
              "LU and Gauss-Seidel differ by %.2g\n",
              N, shooting, matrix, lu, shooting / (matrix + lu), differ);
  Drop(sc);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_RADIOSITY);
  if (!engine.ok()) return 1;
  const int largest = argc > 1 ? std::atoi(argv[1]) : 20;
  for (int n : {5, 10, 20})
    if (n <= largest) Size(n);
  return 0;
}
