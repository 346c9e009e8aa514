// Picks on two threads at once, each its own ray and results (walked, and
// through kept scenes), and an interrupt another thread sets during picks:
// it stops them and stays set.
#include <atomic>

#include "ki/thread.h"
#include "select_fixture.h"
#include "support/sanitizers.h"

namespace select_test {
namespace {

constexpr int kRounds = VELUM_TEST_TSAN ? 60 : 300;

struct Picker {
  KtDouble origin[3];
  KtPrim expected = nullptr;
  double distance = 0;
  std::atomic<int> wrong{0}, done{0};
};

void *Pick(void *argument) {
  auto *p = static_cast<Picker *>(argument);
  const KtDouble down[3] = {0, 0, -1};
  for (int i = 0; i < kRounds; ++i) {
    _gref *list = nullptr;
    if (KiIntersectionPickRay(p->origin, down, nullptr, &list) != 0u || !list) {
      ++p->wrong;
      continue;
    }
    const auto *r = static_cast<KtIntersection *>(list->item);
    if (r->primitive != p->expected || r->distance != p->distance || list->next != list) ++p->wrong;
    KiIntersectionReferenceDestroy(list, 1);
    ++p->done;
  }
  return nullptr;
}

// Two squares side by side at different heights: each thread's ray meets
// its own square only, at its own distance.
class SelectThreads : public SelectTest {};

TEST_F(SelectThreads, TwoPickersGetTheirOwnResults) {
  Soup left = Square(1), right = Square(2);
  for (V3 &v : right.vertices) v[0] += 4;
  Picker a{{0.5, 0.5, 5}}, b{{4.5, -0.5, 5}};
  a.expected = Add(left), a.distance = 4;
  b.expected = Add(right), b.distance = 3;
  KtThread ta = KiThreadCreate(Pick, &a, nullptr), tb = KiThreadCreate(Pick, &b, nullptr);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(KiThreadJoin(ta, nullptr), 0u);
  EXPECT_EQ(KiThreadJoin(tb, nullptr), 0u);
  EXPECT_EQ(a.wrong.load(), 0);
  EXPECT_EQ(b.wrong.load(), 0);
  EXPECT_EQ(a.done.load() + b.done.load(), 2 * kRounds);
}

// The same with two tiled squares, large enough for scenes of their own:
// the first picks of both threads meet while the scenes are being made.
TEST_F(SelectThreads, TwoPickersShareTheKeptScenes) {
  Soup left = Grid(8, 1), right = Grid(8, 2);
  for (V3 &v : right.vertices) v[0] += 4;
  Picker a{{0.55, 0.35, 5}}, b{{4.55, -0.35, 5}};
  a.expected = Add(left), a.distance = 4;
  b.expected = Add(right), b.distance = 3;
  KtThread ta = KiThreadCreate(Pick, &a, nullptr), tb = KiThreadCreate(Pick, &b, nullptr);
  ASSERT_NE(ta, nullptr);
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(KiThreadJoin(ta, nullptr), 0u);
  EXPECT_EQ(KiThreadJoin(tb, nullptr), 0u);
  EXPECT_EQ(a.wrong.load(), 0);
  EXPECT_EQ(b.wrong.load(), 0);
  EXPECT_EQ(a.done.load() + b.done.load(), 2 * kRounds);
}

struct Interrupter {
  std::atomic<bool> go{false};
};

void *Interrupt(void *argument) {
  auto *i = static_cast<Interrupter *>(argument);
  while (!i->go.load()) {
  }
  std::atomic_ref<KtNat32>(*StatusWord()).fetch_or(KI_SELECT_INTERRUPTED);
  return nullptr;
}

// A thread sets the interrupt while this one picks through a stack of
// squares: picks after it stop at the first square, and the bit is still
// set when the picks are over.
TEST_F(SelectThreads, AnInterruptSetDuringPicksSurvivesThem) {
  for (int k = 0; k < 40; ++k) Add(Square(KtFloat(k) / 10));
  Interrupter i;
  KtThread t = KiThreadCreate(Interrupt, &i, nullptr);
  ASSERT_NE(t, nullptr);
  const KtDouble o[3] = {0, 0, 10}, d[3] = {0, 0, -1};
  size_t whole = 0, stopped = 0;
  bool joined = false;
  for (int round = 0; round < 200; ++round) {
    if (round == 20) i.go = true;
    if (round == 100) {
      EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
      joined = true;
    }
    const size_t n = PickRay(o, d).size();
    whole += n == 40;
    stopped += n == 1;
  }
  if (!joined) KiThreadJoin(t, nullptr);
  EXPECT_GE(whole, 20u);
  EXPECT_GE(stopped, 100u);
  EXPECT_GE(whole + stopped, 199u);  // at most one pick was under way when it came
  EXPECT_EQ(std::atomic_ref<KtNat32>(*StatusWord()).load() & KI_SELECT_INTERRUPTED, KI_SELECT_INTERRUPTED);
}

}  // namespace
}  // namespace select_test
