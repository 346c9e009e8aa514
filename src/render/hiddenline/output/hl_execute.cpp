/*
** The hidden-line render, single-shot (execute 0x190001) and continuous
** (0x190002, whose pieces go to the vector store, stages 5 and 6, and
** are drawn from it each stretch once): the stages in
** order. 0 evaluates the view; 1 expands the input primitives (the
** expansion filter skipping those wholly outside the view, the faceter
** sharing every seam, optionally interpenetrated); 2 turns them into
** edges and polygons (hl_visible.cpp); 3 cuts the edges (hl_segment.cpp);
** 4 draws the edges drawn whole and decides the segments' visibility
** (hl_visibility.cpp), the pieces going to the image driver as two-point
** lines (hl_output.cpp); 7 releases. Progress is reported per stage
** span. A render that finds nothing to draw, or fails, sends an empty
** image. The image goes through the driver module's calls, so its
** emulations (the in-memory rasteriser) serve drivers that draw no lines.
** One render at a time; the scene's primitives are only read.
*/
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <map>
#include <new>
#include <tuple>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/view.h"
#include "ki/diagnostics.h"
#include "ki/faceter_ids.h"
#include "ki/geometry_ids.h"
#include "ki/geomops_ids.h"
#include "ki/module.h"
#include "ki/surfaces_ids.h"
#include "ki/transform.h"
#include "render/hiddenline/arcs/hl_circular.h"
#include "render/hiddenline/hl_scene.h"
#include "render/hiddenline/store/hl_store.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kExpandFlags =
    KI_EXPAND_RENDER | KI_EXPAND_RECURSE | KI_EXPAND_PARENT | KI_EXPAND_IN_PLACE | KI_EXPAND_NO_RIBBONS;
constexpr KtNat32 kExpandComposite = 0x8u;    // added for composite kinds
constexpr KtNat32 kExpandParametric = 0x80u;  // added when parameters are output


bool trivial(KtNat32 kind) noexcept {
  return kind == KI_PRIM_KIND_POLYGON || kind == KI_PRIM_KIND_MESH || kind == KI_PRIM_KIND_LINE ||
         kind == KI_PRIM_KIND_LINE_SET;
}

// The expansion filter: primitives whose bounds project wholly outside
// the view are not expanded.
KtInt32 hl_expand_ignore(KtPrim prim) noexcept {
  KtBounds b;
  if (KI_FAILED(KiPrimitiveGetBounds(prim, b.v))) return 0;
  if (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_TRANSFORMED) {
    KtBounds t;
    if (KI_FAILED(KiTransformBounds(t.v, b.v, KiPrimitiveGetTransform(prim)))) return 0;
    b = t;
  }
  KtInt32 rect[4];
  return KiViewProjectBoundsToImage(&b, rect) == 0;
}

// A polygon, mesh or poly-line expands to itself; groups, instances and
// other composites to their members, recursively.
KtPrimRef hl_expand_trivial_prim(const KtHLVars &v, KtPrim prim) noexcept {
  return KiPrimitiveExpand(prim, nullptr, kExpandFlags | (v.parametric ? kExpandParametric : 0));
}
KtPrimRef hl_expand_non_trivial_prim(const KtHLVars &v, KtPrim prim) noexcept {
  return KiPrimitiveExpand(prim, nullptr, kExpandFlags | kExpandComposite | (v.parametric ? kExpandParametric : 0));
}

// The render's expansions, given back at its end; their primitives are
// what the scene's records and the output call-back name.
struct Expansions {
  std::vector<KtPrimRef> lists;
  ~Expansions() {
    for (KtPrimRef l : lists) KiPrimitiveReferenceContract(l);
  }
};

template <class F>
void for_each_ref(KtPrimRef list, F f) {
  if (!list) return;
  KtPrimRef n = list;
  do {
    if (n->primitive) f(n->primitive);
    n = n->next;
  } while (n && n != list);
}

// Stage 1: the visible primitives, each input primitive expanded with the
// ignore filter installed (and the faceter sharing every seam). A
// composite in view that expands to nothing has nothing to draw from: it
// is counted among the failed primitives (refused) and the render goes on.
KtStatus kv_hl_build_visible_prim(KtHLVars &v, Expansions &x, std::vector<KtPrim> &visible, KtNat32 &refused) {
  void *kept_filter = KiCallBackGet(KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER);
  KiCallBackSet(KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER, reinterpret_cast<void *>(&hl_expand_ignore));
  const bool faceter = KiModuleIsInitialised(KI_MODULE_FACETER, 0) == 0;
  KtData share{};
  if (faceter && KiControlGet(KI_CONTROL_FACET_SHARING, &share) == 0) {
    KtData all = share;
    all.value.n32 = KI_SURF_FLAG_SHARE;
    KiControlSet(KI_CONTROL_FACET_SHARING, &all);
  }
  KtStatus status = 0;
  KtPrimRef input = KiPrimitiveListGet();
  double total = 0, count = 0;
  for_each_ref(input, [&](KtPrim) { total += 1; });
  for_each_ref(input, [&](KtPrim prim) {
    if (status) return;
    const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(prim));
    KtPrimRef expanded = trivial(kind) ? hl_expand_trivial_prim(v, prim) : hl_expand_non_trivial_prim(v, prim);
    if (const KtStatus st = kv_hl_check_interrupt()) status = st;
    if (expanded) {
      x.lists.push_back(expanded);
      for_each_ref(expanded, [&](KtPrim p) { visible.push_back(p); });
    } else if ((trivial(kind) && !hl_expand_ignore(prim)) || (v.global_status && (*v.global_status & 0x4u))) {
      status = KI_STATUS_NO_MEMORY;  // a polygon or poly-line in view expands to itself unless memory ran out
    } else if (!trivial(kind) && !hl_expand_ignore(prim)) {
      ++refused;
    }
    count += 1;
    kv_hl_progress(1, std::floor(100 * count / total), status);
  });
  if (faceter) KiControlSet(KI_CONTROL_FACET_SHARING, &share);
  KiCallBackSet(KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER, kept_filter);
  return status;
}

// Stage 2: edges and polygons; a primitive that fails is counted and the
// count, with those refused in stage 1, reported once (diagnostic 1459);
// the render goes on.
KtStatus kv_hl_build_visible_list(KvHLScene &s, const std::vector<KtPrim> &visible) {
  double count = 0;
  for (KtPrim p : visible) {
    const size_t e = s.edges.size(), t = s.to_segment.size(), d = s.direct.size(), q = s.polys.size(),
                 l = s.visible_polys.size();
    KtStatus st;
    try {
      st = kv_hl_add_visible_prim(s, p);
    } catch (const std::bad_alloc &) {
      st = KI_STATUS_NO_MEMORY;
    }
    if (st) {  // what the primitive added is taken back
      ++s.failed;
      s.edges.resize(e), s.to_segment.resize(t), s.direct.resize(d), s.polys.resize(q), s.visible_polys.resize(l);
    }
    count += 1;
    kv_hl_progress(2, std::floor(100 * count / double(visible.size())), 0);
  }
  if (s.failed) {
    KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_HL_MSG_FAILED_PRIMITIVES, KI_MODULE_VECTOR);
    KiDiagnosticNat32(s.failed);
    KiDiagnosticEnd();
  }
  return 0;
}

void kv_hl_image_begin(const KtHLVars &v) noexcept {
  if (v.image_rect)
    KiDriverImageBegin(nullptr, KtNat32(v.image_rect[0]), KtNat32(v.image_rect[1]), KtNat32(v.image_rect[2]),
                       KtNat32(v.image_rect[3]));
}

void kv_hl_image_end() noexcept { KiDriverImageEnd(nullptr); }

// An empty image.
void kv_hl_image_reset(const KtHLVars &v) noexcept {
  kv_hl_image_begin(v);
  kv_hl_image_end();
}

struct Running {
  std::atomic<bool> &flag;
  ~Running() { flag.store(false); }
};

void report(KtNat32 id, KtNat32 process) noexcept {
  KtData empty{};
  KiProgress((process << 8) | id, &empty);
}

// The stages of one render; the failure path sends an empty image.
KtStatus render(KtHLVars &v, bool &begun, bool continuous) {
  const KtNat32 process = continuous ? KI_PROCESS_VECTOR_CONTINUOUS : KI_PROCESS_VECTOR;
  kv_hl_progress(0, -1, 0);
  report(KI_PROGRESS_VECTOR_BEGIN, process);
  if (v.global_status) *v.global_status &= ~0x40u;
  KtStatus status = KiViewEvaluate(KiViewGet());
  if (KI_FAILED(status)) {
    kv_hl_progress(7, -1, status);
    kv_hl_progress(7, 101, status);
    return status;
  }
  kv_hl_update_vars();  // the view's references and the driver's operations as they are now
  KiDriverImageType(nullptr, 1);
  const auto empty_image = [&] {
    begun = true;
    kv_hl_image_reset(v);
  };
  kv_hl_progress(0, 101, status);
  kv_hl_progress(1, -1, status);
  KtPrimRef input = KiPrimitiveListGet();
  if (!input) {
    empty_image();
    return status;
  }
  Expansions x;
  std::vector<KtPrim> visible;
  KvHLScene scene;  // its failed count starts with the primitives refused by expansion
  int stage = 1;
  const auto fail = [&](KtStatus st) {
    kv_hl_progress(stage, 101, st);
    kv_hl_progress(7, -1, st);
    empty_image();
    kv_hl_progress(7, 101, st);
    return st;
  };
  const auto stopped = [&] { return v.global_status && (*v.global_status & 0x40u); };
  // No record of an earlier render outlives it: the edge-list nodes start afresh.
  if (kv_hl_reset()) return fail(KI_STATUS_NO_MEMORY);
  status |= kv_hl_build_visible_prim(v, x, visible, scene.failed);
  std::vector<std::pair<KtPrim, KtInt32>> order;
  order.reserve(visible.size());
  for (size_t i = 0; i < visible.size(); ++i) order.emplace_back(visible[i], KtInt32(i));
  std::stable_sort(order.begin(), order.end(),
                   [](const auto &a, const auto &b) { return std::less<KtPrim>()(a.first, b.first); });
  struct Order {
    KtHLVars &v;
    ~Order() { v.prim_order = nullptr; }
  } kept_order{v};
  v.prim_order = &order;
  if (v.intersections && !status && !visible.empty()) {
    KtPrimRef list = nullptr;
    for (KtPrim p : visible) {
      KtPrimRef r = KiPrimitiveReferenceCreate(p);
      if (!r) return fail(KI_STATUS_NO_MEMORY);
      list = list ? KiPrimitiveReferenceAppend(list, r) : r;
    }
    KiPrimitiveListSet(list);
    status |= KiExecute(KI_EXECUTE_GEOMOPS_INTERPENETRATE);
    KiPrimitiveListSet(input);
    KiPrimitiveReferenceDestroy(list, 0);
  }
  if (status || stopped() || (visible.empty() && !scene.failed)) return fail(status);  // refusals are reported first
  kv_hl_progress(1, 101, status);
  stage = 2;
  kv_hl_progress(2, -1, status);
  status = kv_hl_build_visible_list(scene, visible);
  if (status || stopped() || (scene.to_segment.empty() && scene.direct.empty())) return fail(status);
  kv_hl_progress(2, 101, status);
  stage = 3;
  kv_hl_progress(3, -1, status);
  status = kv_hl_segment_edges(scene);
  if (!status) status = kv_hl_build_segment_list(scene);
  if (status || stopped() || (scene.segments.empty() && scene.direct.empty())) return fail(status);
  kv_hl_progress(3, 101, status);
  // The store's lists before the image: a refusal sends one empty image.
  if (continuous && (status = kv_hl_init_hidpp())) return fail(status);
  begun = true;
  kv_hl_image_begin(v);
  KvHLOutput out{v};
  out.scene = &scene;
  kv_hl_progress(4, -1, status);
  const KvHLDraw draw = continuous ? kv_hl_feed_piece : kv_hl_output_piece;
  if (!scene.direct.empty()) status = kv_hl_output_hidden_edges(out, scene, draw);
  if (!scene.segments.empty()) status |= kv_hl_compute_visibility(scene, draw, &out);
  kv_hl_progress(4, 101, status);
  if (continuous) {
    // The pieces into the store, each stretch once, then drawn.
    kv_hl_progress(5, -1, status);
    const KtStatus started = kv_hl_start_hidpp();
    status |= started;
    if (KI_FAILED(started)) {
      // A store without its grid or lists takes nothing: the image ends
      // empty, the pending pieces go with the clean-up.
      kv_hl_progress(5, 101, status);
      kv_hl_image_end();
      kv_hl_progress(7, -1, status);
      kv_hl_progress(7, 101, status);
      return status;
    }
    v.store.scene = &scene;
    status |= kv_hl_feed_pending();
    v.store.scene = nullptr;
    kv_hl_progress(5, 101, status);
    kv_hl_progress(6, -1, status);
    status |= kv_hl_output_hidpp(out);
    kv_hl_progress(6, 101, status);
    kv_hl_end_hidpp();
    kv_hl_term_hidpp();
  }
  kv_hl_image_end();
  kv_hl_progress(7, -1, status);
  kv_hl_progress(7, 101, status);
  report(KI_PROGRESS_VECTOR_END, process);
  return status;
}

}  // namespace

KtStatus kv_hl_progress(int stage, double percent, KtStatus status) noexcept {
  KtHLVars *v = kv_hl_vars();
  if (!v) return 0;
  static constexpr double kSpan[2][8][2] = {
      {{0, 1}, {1, 10}, {10, 40}, {40, 60}, {60, 99}, {99, 99}, {99, 99}, {100, 100}},
      {{0, 1}, {1, 5}, {5, 20}, {20, 30}, {30, 49.5}, {49.5, 90}, {90, 99}, {100, 100}}};
  const bool continuous = v->continuous;
  bool forced = false;
  if (v->report_all) {
    forced = stage != v->last_stage || status != v->last_status || percent < 0 || percent > 100;
    v->last_stage = stage, v->last_status = status;
  }
  double d = 0;
  if (stage >= 0 && stage <= 7) {
    const double lo = kSpan[continuous][stage][0], hi = kSpan[continuous][stage][1];
    d = stage == 0 ? (percent < 0 ? 0 : 1) : percent < 0 ? lo : percent > 100 ? hi : lo + percent / 100 * (hi - lo);
  }
  if (!(d >= v->progress_step || d >= 100 || forced)) return 0;
  KtData cell = kv_cell_double(d);
  const KtNat32 process = continuous ? KI_PROCESS_VECTOR_CONTINUOUS : KI_PROCESS_VECTOR;
  return KiProgress((process << 8) | KI_PROGRESS_VECTOR_PERCENT, &cell);
}

void hl_init_progress(double total) noexcept {
  if (KtHLVars *v = kv_hl_vars()) v->counted = {total, 0, -1};
}

void hl_update_progress(int stage, KtStatus status, double entries) noexcept {
  KtHLVars *v = kv_hl_vars();
  if (!v || !(v->counted.total > 0)) return;
  KtHLProgress &p = v->counted;
  p.count += entries;
  const int percent = int(std::min(100.0, std::floor(100 * p.count / p.total)));
  if (percent == p.reported) return;  // the same figure again tells nothing
  p.reported = percent;
  kv_hl_progress(stage, percent, status);
}

namespace {

// One render, one at a time; continuous sets control 0x19000A for it and
// leaves it off, whatever it was.
KtStatus hl_execute(bool continuous) noexcept {
  KtHLVars *vp = kv_hl_vars();
  if (!vp) return KI_STATUS_MODULE_NOT_INITIALISED;
  KtHLVars &v = *vp;
  if (v.rendering.exchange(true)) return KI_STATUS_REFUSED;
  Running running{v.rendering};
  struct Continuous {
    KtHLVars &v;
    bool set;
    ~Continuous() {
      if (set) v.continuous = KI_FALSE;
    }
  } mode{v, continuous};
  if (mode.set) v.continuous = KI_TRUE;
  bool begun = false;
  // A render that stops on the way leaves no store or pending vector
  // behind (a finished one has ended the store, keeping a kept grid).
  struct Store {
    KtHLVars &v;
    ~Store() {
      if (v.store.started) kv_hl_clean_hidpp();
    }
  } store{v};
  try {
    return render(v, begun, v.continuous != KI_FALSE);
  } catch (const std::bad_alloc &) {
    if (!begun) kv_hl_image_begin(v);  // an empty image, or the end of the one begun
    kv_hl_image_end();
    return KI_STATUS_NO_MEMORY;
  }
}

}  // namespace

KtStatus kv_hl_cont_execute() noexcept { return hl_execute(true); }

KtStatus kv_hl_execute(KtNat32 id) noexcept {
  if (id == KI_EXECUTE_VECTOR_CONTINUOUS) return kv_hl_cont_execute();
  if (id != KI_EXECUTE_VECTOR) return KV_HL_UNKNOWN;
  return hl_execute(false);  // continuous too while control 0x19000A is on
}
