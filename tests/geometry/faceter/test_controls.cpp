// The faceter's controls through KiControlGet/Set: defaults, the tolerance
// clamps and restores with the precision tolerances they drive, the
// sampling bytes, type refusals, and each failure code through the mask
// into its status and diagnostic; eight threads reading while one sets,
// and the working sections every thread gets of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "support/diagnostics_support.h"
#include "faceter_fixture.h"

namespace {

using velum_test::DiagnosticRecorder;

using FaceterControls = velum_test::FaceterFixture;
using FaceterThreads = FaceterControls;
using velum_test::Double;
using velum_test::Word;

KtData Get(KtNat32 id) {
  KtData c{};
  EXPECT_EQ(KiControlGet(id, &c), 0u) << std::hex << id;
  return c;
}
double Precision(int i) { return kv_fa_get_precision_tols()->tol[i].load(); }

TEST_F(FaceterControls, DefaultsAsTheModuleStarts) {
  const struct {
    KtNat32 id, type;
    double value;  // a double's value, or a word's
  } cases[] = {
      {KI_CONTROL_FACET_VIEW_DEPENDENT, KI_TYPE_BOOLEAN, 1},
      {KI_CONTROL_FACET_RETAIN_EDGE_DATA, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_FACET_SHARING, KI_TYPE_BITFIELD, 0},
      {KI_CONTROL_FACET_TOLERANCE_0, KI_TYPE_DOUBLE, 1e-5},
      {KI_CONTROL_FACET_TOLERANCE_1, KI_TYPE_DOUBLE, 1e-10},
      {KI_CONTROL_FACET_SAMPLING, KI_TYPE_NAT32, 0x02020202},  // set 1 has count 0: set 0 in both halves
      {KI_CONTROL_FACET_GENERATOR_MODE, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_FACET_QUALITY, KI_TYPE_ENUM, 0},
      {KI_CONTROL_FACET_FAILURE_MASK, KI_TYPE_BITFIELD, 0x180},
      {KI_CONTROL_FACET_TOLERANCE_4, KI_TYPE_DOUBLE, 1e-10},
      {KI_CONTROL_FACET_COVE_FAST_CONNECT, KI_TYPE_BOOLEAN, 1},
  };
  for (const auto &c : cases) {
    const KtData got = Get(c.id);
    EXPECT_EQ(got.type, c.type) << std::hex << c.id;
    EXPECT_EQ(c.type == KI_TYPE_DOUBLE ? got.value.f64 : double(got.value.n32), c.value) << std::hex << c.id;
  }
  const KtData r = Get(KI_CONTROL_FACET_REFINEMENT);
  EXPECT_EQ(r.type, KtNat32(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(r.value.ptr, nullptr);
  EXPECT_DOUBLE_EQ(KvGetFacetTolerance(2), 1e-10);
  EXPECT_DOUBLE_EQ(KvGetFacetTolerance(3), 2.5e-7);
  EXPECT_EQ(Precision(0), 1e-10);
  EXPECT_EQ(Precision(1), 1e-10);
  EXPECT_DOUBLE_EQ(Precision(2), 2.5e-7);
  // The sixteen fractions, as the faceter's table holds them.
  const KtDouble *f = KvGetFacetSubdivisionSampling(0, nullptr, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f[0], 0.318309886);
  EXPECT_EQ(f[7], 0.9590664494883754);
  EXPECT_EQ(f[15], 0.6921941534586402);
  // The first and ninth are 1/pi and 1/e to nine places.
  EXPECT_NEAR(f[0], 1 / M_PI, 1e-9);
  EXPECT_NEAR(f[8], std::exp(-1.0), 1e-9);
  KtData other{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_FACET_COVE_FAST_CONNECT + 1, &other), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(FaceterControls, TolerancesClampRestoreAndDriveThePrecision) {
  const struct {
    KtNat32 id;
    double set, stored;
    KtStatus status;
  } cases[] = {
      {KI_CONTROL_FACET_TOLERANCE_0, 0.5, 1e-3, KI_STATUS_BAD_ARGUMENT},
      {KI_CONTROL_FACET_TOLERANCE_0, -1, 1e-5, 0},
      {KI_CONTROL_FACET_TOLERANCE_0, 2e-3, 1e-3, KI_STATUS_BAD_ARGUMENT},
      {KI_CONTROL_FACET_TOLERANCE_1, 1e-20, 1e-15, KI_STATUS_BAD_ARGUMENT},
      {KI_CONTROL_FACET_TOLERANCE_1, 3e-7, 3e-7, 0},
      {KI_CONTROL_FACET_TOLERANCE_4, 1e-8, 1e-8, 0},
      {KI_CONTROL_FACET_TOLERANCE_4, 0, 1e-10, 0},
      {KI_CONTROL_FACET_TOLERANCE_4, 1e-3, 1e-3, 0},
  };
  for (const auto &c : cases) {
    KtData v = Double(c.set);
    EXPECT_EQ(KiControlSet(c.id, &v), c.status) << c.set;
    EXPECT_EQ(Get(c.id).value.f64, c.stored) << c.set;
    if (c.id == KI_CONTROL_FACET_TOLERANCE_4) {
      // Precision 2 is 2.5e-7 raised to log10(t4) / log10(1e-10).
      EXPECT_EQ(Precision(0), c.stored);
      EXPECT_EQ(Precision(1), c.stored);
      const double expected = std::pow(2.5e-7, std::log10(c.stored) / -10.0);
      EXPECT_NEAR(Precision(2), expected, 1e-14 * expected) << c.set;
    }
  }
  KtData v = Double(1e-8);
  ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_TOLERANCE_4, &v), 0u);
  EXPECT_NEAR(Precision(2), std::pow(2.5e-7, 0.8), 1e-14 * std::pow(2.5e-7, 0.8));
  // Index modulo 5, straight through the accessor; 2 and 3 have no control.
  EXPECT_EQ(KvSetFacetTolerance(7, 4e-6), 1);
  EXPECT_EQ(KvGetFacetTolerance(2), 4e-6);
  EXPECT_EQ(KvSetFacetTolerance(3, std::nan("")), 1);  // not above 0: the default
  EXPECT_EQ(KvGetFacetTolerance(3), 2.5e-7);
  // A tolerance control refuses another type and keeps its value.
  KtData word = Word(KI_TYPE_NAT32, 1);
  EXPECT_EQ(KiControlSet(KI_CONTROL_FACET_TOLERANCE_0, &word), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Get(KI_CONTROL_FACET_TOLERANCE_0).value.f64, 1e-3);
}

TEST_F(FaceterControls, SamplingBytes) {
  const struct {
    KtNat32 write, read;
  } cases[] = {
      {0xFFFF0A03, 0x0A030A03},  // set 0 to 3, 10; set 1 unchanged (count 0: reads as set 0)
      {0x07050000, 0x07050000},  // set 0 to 0, 0; set 1 to 5, 7
      {0xFEFE0000, 0x00000000},  // set 1 back to its default (0, 0)
      {0x0000FEFE, 0x02020202},  // set 0 back to (2, 2)
      {0x0409FF0A, 0x04080208},  // counts above 8 are 8; level 255 keeps 2
      {0x00FD00FD, 0x00080008},  // 253 is a count above 8 too
  };
  for (const auto &c : cases) {
    KtData v = Word(KI_TYPE_NAT32, c.write);
    ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_SAMPLING, &v), 0u);
    EXPECT_EQ(Get(KI_CONTROL_FACET_SAMPLING).value.n32, c.read) << std::hex << c.write;
  }
}

TEST_F(FaceterControls, WordsAndTheirTypes) {
  KtData mask = Word(KI_TYPE_BITFIELD, 0x1FF);
  EXPECT_EQ(KiControlSet(KI_CONTROL_FACET_FAILURE_MASK, &mask), 0u);
  EXPECT_EQ(Get(KI_CONTROL_FACET_FAILURE_MASK).value.n32, 0x1FFu);
  KtData share = Word(KI_TYPE_BITFIELD, 0x3F0000);
  EXPECT_EQ(KiControlSet(KI_CONTROL_FACET_SHARING, &share), 0u);
  EXPECT_EQ(Get(KI_CONTROL_FACET_SHARING).value.n32, 0x3F0000u);
  KtData off = Word(KI_TYPE_BOOLEAN, 0);
  EXPECT_EQ(KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &off), 0u);
  EXPECT_EQ(Get(KI_CONTROL_FACET_VIEW_DEPENDENT).value.n32, 0u);
  // The module's own set: the cove's switch takes the payload of any type,
  // the others refuse another type.
  KtData entry{};
  ASSERT_EQ(KiEntryFaceter(KI_QUERY_CONTROL_SET, &entry), 0u);
  const auto set = reinterpret_cast<KtControlFunc>(entry.value.ptr);
  KtData as_int = Word(KI_TYPE_INT32, 0);
  EXPECT_EQ(set(KI_CONTROL_FACET_COVE_FAST_CONNECT, &as_int), 0u);
  EXPECT_EQ(Get(KI_CONTROL_FACET_COVE_FAST_CONNECT).value.n32, 0u);
  EXPECT_EQ(set(KI_CONTROL_FACET_QUALITY, &as_int), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(set(KI_CONTROL_FACET_COVE_FAST_CONNECT + 1, &as_int), KI_STATUS_BAD_ARGUMENT);
  // The default refinement: a boolean is refused, a record gains a use.
  KtData b = Word(KI_TYPE_BOOLEAN, 1);
  EXPECT_EQ(KiControlSet(KI_CONTROL_FACET_REFINEMENT, &b), KI_STATUS_BAD_ARGUMENT);
  KtFacetRefinement *r = KiFacetRefinementCreate();
  ASSERT_NE(r, nullptr);
  KtData p{};
  p.type = KI_TYPE_GENERIC_PTR;
  p.value.ptr = r;
  ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_REFINEMENT, &p), 0u);
  EXPECT_EQ(Get(KI_CONTROL_FACET_REFINEMENT).value.ptr, r);
  EXPECT_EQ(r->uses, 2u);
  KtData flat = Double(0.25);
  ASSERT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_FLATNESS, &flat), 0u);
  KtFacetRefinement *made = KiFacetRefinementCreate();  // a copy of the module's default
  KtData got{};
  ASSERT_EQ(KiFacetRefinementGetCriterion(made, KI_FACET_CRITERION_FLATNESS, &got), 0u);
  EXPECT_EQ(got.value.f64, 0.25);
  EXPECT_EQ(made->uses, 1u);
  EXPECT_EQ(KiFacetRefinementDestroy(made), 0u);
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);  // the module's use keeps it; terminate lets it go
}

TEST_F(FaceterControls, FailureCodesThroughTheMask) {
  DiagnosticRecorder recorder;
  int marker = 0;
  KtPrim const primitive = reinterpret_cast<KtPrim>(&marker);
  const KtNat32 negative = 0x80000000u;
  const struct {
    KtNat32 mask, code;
    KtStatus status;
    KtInt32 message;  // 0: none
  } cases[] = {
      {0x180, 0x2, 0, 0},
      {0x182, 0x2, KI_STATUS_BAD_ARGUMENT, 855},
      {0x180, negative | 0x101, KI_STATUS_NO_MEMORY, 0},
      {0x1FF, negative | 0x1, 0x20000022, 947},
      {0x1FF, 0x4, 0, 0},  // the polygon codes count only in a negative code
      {0x1FF, negative | 0x4, KI_STATUS_BAD_ARGUMENT, 948},
      {0x1FF, negative | 0x8, KI_STATUS_BAD_ARGUMENT, 949},
      {0x1FF, negative | 0x10, KI_STATUS_BAD_ARGUMENT, 950},
      {0x1FF, 0x20, KI_STATUS_BAD_ARGUMENT, 951},
      {0x1FF, negative | 0x40, KI_STATUS_BAD_ARGUMENT, 1405},
      {0x1FF, 0x40, 0, 0},
      {0x180, 0x80, 0x20000042, 0},
      {0x180, 0x180, KI_STATUS_NO_MEMORY, 0},  // memory wins over the interrupt
      {0x000, negative | 0x1FF, 0, 0},
  };
  for (const auto &c : cases) {
    KtData mask = Word(KI_TYPE_BITFIELD, c.mask);
    ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_FAILURE_MASK, &mask), 0u);
    recorder.Seen().clear();
    EXPECT_EQ(KvFacetCheckForFailure(c.code, primitive), c.status) << std::hex << c.code << " " << c.mask;
    if (!c.message) {
      EXPECT_TRUE(recorder.Seen().empty()) << std::hex << c.code;
      continue;
    }
    ASSERT_EQ(recorder.Seen().size(), 1u) << std::hex << c.code;
    const auto &d = recorder.Seen()[0];
    EXPECT_EQ(d.number, c.message);
    EXPECT_EQ(d.module, KI_MODULE_FACETER);
    EXPECT_EQ(d.status, c.status);
    ASSERT_EQ(d.cells.size(), 1u);
    EXPECT_EQ(d.cells[0].value.ptr, primitive);
  }
  // With mask 0x1FF, 0x101 in a negative code reports 947 and ends as memory.
  KtData all = Word(KI_TYPE_BITFIELD, 0x1FF);
  ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_FAILURE_MASK, &all), 0u);
  recorder.Seen().clear();
  EXPECT_EQ(KvFacetCheckForFailure(negative | 0x101, primitive), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(recorder.With(947).size(), 1u);
}

TEST_F(FaceterControls, PurgeKeepsSettingsAndASecondStartIsRefused) {
  KtData v = Double(1e-8);
  ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_TOLERANCE_4, &v), 0u);
  KtData purge{}, init{};
  ASSERT_EQ(KiEntryFaceter(KI_QUERY_PURGE, &purge), 0u);
  ASSERT_EQ(KiEntryFaceter(KI_QUERY_INITIALISE, &init), 0u);
  EXPECT_EQ(reinterpret_cast<KtModuleFunc>(purge.value.ptr)(), 0u);
  EXPECT_EQ(Get(KI_CONTROL_FACET_TOLERANCE_4).value.f64, 1e-8);
  EXPECT_EQ(reinterpret_cast<KtModuleFunc>(init.value.ptr)(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Get(KI_CONTROL_FACET_TOLERANCE_4).value.f64, 1e-8);  // the refusal changed nothing
}

TEST_F(FaceterThreads, EightReadersWhileOneSets) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const double t4 = KvGetFacetTolerance(4), p1 = Precision(1);
        KtData mask{};
        KiControlGet(KI_CONTROL_FACET_FAILURE_MASK, &mask);
        if (!(t4 == 1e-10 || t4 == 1e-8) || !(p1 == 1e-10 || p1 == 1e-8)) bad.fetch_add(1);
        if (mask.value.n32 != 0x180 && mask.value.n32 != 0x1FF) bad.fetch_add(1);
        KtFacetRefinement *r = KiFacetRefinementCreate();
        if (!r) bad.fetch_add(1);
        KiFacetRefinementDestroy(r);
      }
    });
  for (int i = 0; i < 2000; ++i) {
    KtData v = Double(i % 2 ? 1e-8 : 1e-10);
    KiControlSet(KI_CONTROL_FACET_TOLERANCE_4, &v);
    KtData m = Word(KI_TYPE_BITFIELD, i % 2 ? 0x1FF : 0x180);
    KiControlSet(KI_CONTROL_FACET_FAILURE_MASK, &m);
  }
  stop.store(true);
  for (auto &t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// Eight workers with their own copies build chains at once from their own
// reserves while the main thread sets a control they all see; copies end
// with their threads and the main record stays.
// Once the eight announced workers are ready, sets tolerance 4 (which they
// wait to see), joins them and stops their announcements.
void SetToleranceAndJoin(std::atomic<int> &ready, std::atomic<bool> &set, std::vector<std::thread> &workers) {
  while (ready.load() < 8) std::this_thread::yield();
  KtData v = Double(1e-8);
  EXPECT_EQ(KiControlSet(KI_CONTROL_FACET_TOLERANCE_4, &v), 0u);
  set.store(true);  // even after a failed set, so the workers end
  for (auto &w : workers) w.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(KiThreadStopping(), 0u);
}

TEST_F(FaceterThreads, CopiesHaveTheirOwnWorkingSections) {
  KtFacetContext *const main = KvFacetGetContext();
  std::atomic<int> bad{0}, ready{0};
  std::atomic<bool> set{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) ASSERT_EQ(KiThreadStarting(), 0u);
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&, t] {
      const KtStatus copied = KiContextCopy();
      EXPECT_EQ(copied, 0u);
      KtFacetContext *c = copied == KI_STATUS_OK ? KvFacetGetContext() : nullptr;
      if (!c || c == main || c->settings != main->settings) bad.fetch_add(1);
      if (!c || kv_fa_memory_begin(&c->memory, nullptr, "test") != KI_STATUS_OK) {
        bad.fetch_add(1);
      } else {
        for (int round = 0; round < 20; ++round) {
          if (KvBeginSegments() != KI_STATUS_OK) bad.fetch_add(1);
          for (int i = 0; i < 10; ++i) {
            const KtDouble p[2] = {double(t), double(i)};
            if (!KvAddSegment(p, nullptr)) bad.fetch_add(1);
          }
          KtSegmentLoop *l = KvEndSegments(0x80, nullptr);
          if (KvSegmentCount(l) != 10 || l->first->x != t) bad.fetch_add(1);
          KvDeallocateSegmentLoop(&l, 1, nullptr);  // reserve records are kept by the reserve
        }
        kv_fa_memory_end(&c->memory);
      }
      ready.fetch_add(1);
      while (!set.load()) std::this_thread::yield();
      if (KvGetFacetTolerance(4) != 1e-8) bad.fetch_add(1);
      KiContextDestroy();
    });
  SetToleranceAndJoin(ready, set, workers);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(KvFacetGetContext(), main);
  EXPECT_EQ(KvGetFacetTolerance(4), 1e-8);
  EXPECT_EQ(KvBeginSegments(), 0u);
  EXPECT_EQ(KvEndSegments(0, nullptr), nullptr);
}

}  // namespace

namespace {

// Threads that never asked for copies (no render farm, no execute) each
// get working sections of their own on first asking, building chains at
// once while the main thread sets a control they all see. A thread that
// outlives a restart of the module leaves its old copy to the terminate
// that took it and gets a new one.
TEST_F(FaceterThreads, PlainThreadsGetCopiesOnFirstAsking) {
  KtFacetContext *const main = KvFacetGetContext();
  std::atomic<int> bad{0}, ready{0};
  std::atomic<bool> set{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) ASSERT_EQ(KiThreadStarting(), 0u);  // announced, as the engine asks
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&, t] {
      KtFacetContext *c = KvFacetGetContext();
      if (!c || c == main || c->settings != main->settings || KvFacetGetContext() != c) bad.fetch_add(1);
      if (c && kv_fa_memory_begin(&c->memory, nullptr, "test") != KI_STATUS_OK) bad.fetch_add(1);
      for (int round = 0; c && round < 20; ++round) {
        if (KvBeginSegments() != KI_STATUS_OK) bad.fetch_add(1);
        for (int i = 0; i < 10; ++i) {
          const KtDouble p[2] = {double(t), double(i)};
          if (!KvAddSegment(p, nullptr)) bad.fetch_add(1);
        }
        KtSegmentLoop *l = KvEndSegments(0x80, nullptr);
        if (KvSegmentCount(l) != 10 || l->first->x != t) bad.fetch_add(1);
        KvDeallocateSegmentLoop(&l, 1, nullptr);
      }
      if (c) kv_fa_memory_end(&c->memory);
      ready.fetch_add(1);
      while (!set.load()) std::this_thread::yield();
      if (KvGetFacetTolerance(4) != 1e-8) bad.fetch_add(1);
    });
  SetToleranceAndJoin(ready, set, workers);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(KvFacetGetContext(), main);

  // One thread keeps its copy across a restart of the module.
  std::atomic<int> step{0};
  KtFacetContext *before = nullptr, *after = nullptr;
  std::thread keeper([&] {
    before = KvFacetGetContext();
    step.store(1);
    while (step.load() != 2) std::this_thread::yield();
    after = KvFacetGetContext();
    if (after && KvBeginSegments() != KI_STATUS_OK) bad.fetch_add(1);
  });
  while (step.load() != 1) std::this_thread::yield();
  TearDown();  // the engine stops and starts again under the thread
  EXPECT_EQ(KvFacetGetContext(), nullptr);
  SetUp();
  step.store(2);
  keeper.join();
  EXPECT_NE(before, nullptr);
  EXPECT_NE(after, nullptr);
  EXPECT_NE(after, KvFacetGetContext());
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
