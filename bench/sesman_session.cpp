// Sessions against doing their work by hand:
//   switching between two sessions that each keep the same 100 controls
//   (each switch puts the other session's 100 values in force), against
//   setting those 100 controls twice directly (KiControlSet);
//   writing a session whose repositories hold n directories to an archive
//   in memory and reading it back, against the same n directories written
//   and read as a plain directory tree; for n = 100, 1,000 and 10,000.
// The controls are the first 100 the engine has whose present value a
// document may set; both sessions keep the present values, so the engine's
// state does not change while the clock runs.
// Targets: a switch at most 3 times the direct sets; a save and load whose
// time per entity grows at most 1.2 times per tenfold (12 times the time).
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/sesman_session_ids.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr size_t kControls = 100;
// Modules whose controls are probed for settable plain values.
constexpr KtNat32 kModules[] = {5, 9, 10, 12, 15, 2, 136, 137, 138, 139, 170, 26, 81, 150, 149};

struct Switching {
  explicit Switching(int) {
    a = KiEntityCreateSession("bench a", nullptr);
    b = KiEntityCreateSession("bench b", nullptr);
    for (KtNat32 module : kModules)
      for (KtNat32 n = 1; n < 0x100 && controls.size() < kControls; ++n) {
        const KtNat32 id = module << 16 | n;
        KtData value{};
        if (KiControlGet(id, &value) != 0 || !KvControlDocumentMaySet(id, &value) || KiControlSet(id, &value) != 0)
          continue;
        controls.push_back({id, value});
      }
    for (auto &[id, value] : controls)
      for (KtEntity s : {a, b}) KiEntityAction(s, KI_SESSION_ACTION_KEEP_CONTROL, id, &value);
    work = 2;  // switches per iteration
  }
  ~Switching() {
    KiSessionSet(nullptr);
    if (a) KiEntityDestroy(a);
    if (b) KiEntityDestroy(b);
  }
  KtEntity a = nullptr, b = nullptr;
  std::vector<std::pair<KtNat32, KtData>> controls;
  double work = 2;
};

void VelumSwitch(benchmark::State &state, Switching &s) {
  if (s.controls.size() < kControls || !s.a || !s.b) return state.SkipWithError("fewer than 100 controls");
  for (auto _ : state) {
    if (KiSessionSet(s.a) != 0 || KiSessionSet(s.b) != 0) return state.SkipWithError("switch refused");
  }
}

void PeerSwitch(benchmark::State &state, Switching &s) {
  for (auto _ : state)
    for (int twice = 0; twice < 2; ++twice)
      for (auto &[id, value] : s.controls) {
        KtData cell = value;
        KiControlSet(id, &cell);
      }
}

// n directories in a session's repositories, and the same as a tree.
struct Saving {
  explicit Saving(int scale) {
    const int n = 100 * scale;
    session = KiEntityCreateSession("bench saved", nullptr);
    tree = KiEntityCreateDirectory("bench tree", 0);
    for (int i = 0; i < n && session && tree; ++i) {
      KiEntitySetEntity(session, KiEntityCreateDirectory("d", 0), nullptr, KI_ENTITY_MOVE_ADD);
      KiEntitySetEntity(tree, KiEntityCreateDirectory("d", 0), nullptr, KI_ENTITY_MOVE_ADD);
    }
    work = n;
  }
  ~Saving() {
    KiSessionSet(nullptr);
    if (session) KiEntityDestroy(session);
    if (tree) KiEntityDestroy(tree);
  }
  KtEntity session = nullptr, tree = nullptr;
  double work = 1;
};

bool RoundTrip(KtEntity e) {
  FILE *file = std::tmpfile();
  if (!file) return false;
  bool ok = KiEntityWrite(e, file, nullptr, 0) == 0;
  std::rewind(file);
  KtEntity back = ok ? KiEntityRead(file, nullptr, 0) : nullptr;
  std::fclose(file);
  if (back) KiEntityDestroy(back);
  return ok && back;
}

void VelumSave(benchmark::State &state, Saving &s) {
  for (auto _ : state)
    if (!RoundTrip(s.session)) return state.SkipWithError("session round trip failed");
}

void PeerSave(benchmark::State &state, Saving &s) {
  for (auto _ : state)
    if (!RoundTrip(s.tree)) return state.SkipWithError("tree round trip failed");
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager(velum_bench::Notices::kQuiet)) return 1;
  const Measure switching{"sesman.session.switch_100_controls", Unit::kItems, "switch",
                          ">= 0.33: at most 3x the direct sets"};
  Compare(switching, MakeData<Switching>(1), 1, VelumSwitch, PeerSwitch);
  const Measure saving{"sesman.session.save_and_load", Unit::kItems, "entity",
                       "per entity at most 1.2x per tenfold"};
  for (int scale : velum_bench::kScales) Compare(saving, MakeData<Saving>(scale), scale, VelumSave, PeerSave);
  return velum_bench::Run(argc, argv, "sessions");
}
