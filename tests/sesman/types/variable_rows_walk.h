// A walk over an entity type's variable rows through its class callbacks,
// as the core asks them: each row answers its type code, a set of another
// type is refused with the "Bad type" status, a read-only row's set gets
// the type's refusal, and a set from bytecode reaches only the rows that
// let bytecode set it (a function never). For the type tests whose
// entities need a fixture of their own.
#ifndef VELUM_TEST_SESMAN_VARIABLE_ROWS_WALK_H
#define VELUM_TEST_SESMAN_VARIABLE_ROWS_WALK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <span>

#include "ki/entity_variables.h"
#include "sesman/core/public_api.h"
#include "sesman/core/tree.h"
#include "sesman/types/type_module.h"
#include "system/kit/cells.h"
#include "system/kit/variable_table.h"

namespace velum_test {

// `unserved`: the ids whose owner check refuses this entity (a kind without
// the variable); their probe must be refused too.
inline void ExpectVariableRowsKeepTheirRules(KtEntity e, KtNat32 type, KtStatus read_only,
                                             std::initializer_list<KtNat32> unserved = {}) {
  const KvVariableKey *rows = nullptr;
  const KtNat32 count = kv_sn_type_variable_rows(type, &rows);
  ASSERT_GT(count, 0u);
  ASSERT_NE(e, nullptr);
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
  auto set = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kSetVar);
  ASSERT_TRUE(get && set);
  // A cell of a type no row of the entity types takes.
  auto wrong = [](KtNat32 row_type) { return row_type == KI_TYPE_COMPLEX ? kv_cell_nat32(1) : kv_cell(KI_TYPE_COMPLEX); };
  for (const KvVariableKey &row : std::span(rows, count)) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << row.id);
    KtData cell{};
    if (std::find(unserved.begin(), unserved.end(), row.id) != unserved.end()) {
      EXPECT_NE(get(e, e->item->data, row.id | KI_ENTITY_ID_PROBE, nullptr), 0u);
      continue;
    }
    if (row.flags & KV_VAR_UNREAD) {
      EXPECT_EQ(get(e, e->item->data, row.id, &cell), KV_SN_NOT_SERVED);
      cell = kv_cell(row.type);
    } else {
      ASSERT_EQ(get(e, e->item->data, row.id | KI_ENTITY_ID_PROBE, nullptr), 0u);
      ASSERT_EQ(get(e, e->item->data, row.id, &cell), 0u);
      EXPECT_EQ(cell.type, row.type);
    }
    if (row.type == KI_TYPE_FUNC) {
      EXPECT_FALSE(row.flags & KV_VAR_BYTECODE);
    }
    if (!(row.flags & KV_VAR_WRITABLE)) {
      EXPECT_EQ(set(e, e->item->data, row.id, &cell), (row.flags & KV_VAR_SET_UNSERVED) ? KV_SN_NOT_SERVED : read_only);
      continue;
    }
    if (row.flags & KV_VAR_ANY_TYPE) continue;
    KtData other = wrong(row.type);
    EXPECT_EQ(set(e, e->item->data, row.id, &other), KtStatus(KI_STATUS_BAD_ARGUMENT));
    // From bytecode a row that allows it meets the type refusal; one that does not, the denial first.
    KvVariableBytecodeScope bytecode;
    EXPECT_EQ(set(e, e->item->data, row.id, &other),
              (row.flags & KV_VAR_BYTECODE) ? KtStatus(KI_STATUS_BAD_ARGUMENT) : KtStatus(KI_STATUS_ACCESS_DENIED));
  }
}

}  // namespace velum_test

#endif
