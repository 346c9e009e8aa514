// The session-view update against building the same primitive list
// directly: one update of a view whose geometry lists 10^2, 10^3 and 10^4
// primitives (x1, x10, x100), the render phases a no-op, with the view's
// list identity dropped before each update so that it lists its geometry
// anew (engine state saved, view initialised, driver readied, slot 0 and
// the model bounds rebuilt, engine state restored), per primitive,
// against making a primitive reference list of the same primitives node
// by node and freeing it. Targets: within 3 times the direct list (ratio
// >= 0.33), and the per-primitive cost of the x100 line within 1.5 times
// the x1 line (the interactive anchor is 100 ms for a whole request).
// The fixed part of an update is dominated by the module updates that
// every change of the current driver and of its check-interrupt
// operation runs (KiSystemUpdate), so the smallest scene shows it most.
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

int g_device;
void *MakeDevice(KtEntity, KtEntity, KtDriver, KtNat32, KtNat32) { return &g_device; }
KtStatus NoPhases(KtSessionViewData *) noexcept { return KI_STATUS_OK; }

struct Scene {
  explicit Scene(int scale) {
    const KtNat32 ids[] = {KI_PROP_PRIM_BOUNDS};
    contents = KiContentsMatch(1, ids);
    const int count = 100 * scale;
    for (int i = 0; i < count; ++i) {
      KtPrim p = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH);
      const KtFloat b[6] = {KtFloat(i), KtFloat(i) + 1, 0, 1, 0, 1};
      KiPrimitiveSetBounds(p, b);
      prims.push_back(p);
      KtPrimRef n = KiPrimitiveReferenceCreate(p);
      list = list ? KiPrimitiveReferenceAppend(list, n) : n;
    }
    session = KiEntityCreateSession("bench", nullptr);
    view = KiEntityCreateSessionView("v", session, reinterpret_cast<uintptr_t>(KiDriverFindFromName("kidrvnul")),
                                     nullptr, nullptr);
    v = sn_session_view_get(view);
    v->width = 64, v->height = 48;
    v->update_method = &v->std_method;
    kv_sn_session_view_set_geometry(v, 0x4u, 0, list);
    work = count;
  }
  ~Scene() {
    KiEntityDestroy(view);
    KiEntityDestroy(session);
    KiPrimitiveReferenceDestroy(list, 1);
  }
  KtContents contents = nullptr;
  std::vector<KtPrim> prims;
  KtPrimRef list = nullptr;
  KtEntity session = nullptr, view = nullptr;
  KtSessionViewData *v = nullptr;
  double work = 0;
};

void VelumUpdate(benchmark::State &state, Scene &s) {
  for (auto _ : state) {
    s.v->prim_lists.slot0_id = 0;  // list the geometry anew
    if (KI_FAILED(sn_session_view_run_update(s.v, KI_SESSION_VIEW_UPDATE_STANDARD)))
      return state.SkipWithError("the update failed");
  }
}

void PeerList(benchmark::State &state, Scene &s) {
  for (auto _ : state) {
    KtPrimRef l = nullptr;
    for (KtPrim p : s.prims) {
      KtPrimRef n = KiPrimitiveReferenceCreate(p);
      l = l ? KiPrimitiveReferenceAppend(l, n) : n;
    }
    benchmark::DoNotOptimize(l);
    KiPrimitiveReferenceDestroy(l, 0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  KtData maker = kv_cell_function(reinterpret_cast<void *>(&MakeDevice));
  if (!engine.ok() || !velum_bench::StartSessionManager(velum_bench::Notices::kQuiet) ||
      KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &maker) != KI_STATUS_OK)
    return 1;
  kv_sn_session_view_bind_execute(NoPhases);
  const Measure update{"sesman.view_update.no_op_render", Unit::kItems, "primitive",
                       ">= 0.33, per primitive flat within 1.5x"};
  for (int scale : velum_bench::kScales) Compare(update, MakeData<Scene>(scale), scale, VelumUpdate, PeerList);
  return velum_bench::Run(argc, argv, "session-view update");
}
