// Pattern objects in tests: the random table a kind's instance draws when
// two threads create patterns of that kind at once, twenty times each (the
// two announced to the engine, as render threads are).
#ifndef VELUM_TEST_PATTERN_SUPPORT_H
#define VELUM_TEST_PATTERN_SUPPORT_H

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ki/shading_patterns.h"
#include "ki/thread.h"
#include "system/kit/cells.h"

namespace kishader_test {

// table(pattern) answers the instance's table and its length (null for none).
template <class Table>
void ExpectEqualTablesFromTwoThreads(KtInt32 kind, Table table) {
  std::vector<KtFloat> tables[2];
  std::thread workers[2];
  ASSERT_EQ(KiThreadStarting(), 0u);
  ASSERT_EQ(KiThreadStarting(), 0u);
  for (int i = 0; i < 2; ++i)
    workers[i] = std::thread([&tables, &table, kind, i] {
      for (int n = 0; n < 20; ++n) {
        KtPattern *p = KiPatternCreate();
        const KtData k = kv_cell_enum(KtNat32(kind));
        if (p && KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &k) == 0) {
          size_t count = 0;
          const KtFloat *values = table(p, &count);
          if (values) tables[i].assign(values, values + count);
        }
        KiPatternDestroy(p);
      }
    });
  for (auto &w : workers) w.join();
  EXPECT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(KiThreadStopping(), 0u);
  ASSERT_FALSE(tables[0].empty());
  EXPECT_EQ(tables[0], tables[1]);
}

}  // namespace kishader_test

#endif
