// The JPEG file driver module's entry answers the module protocol.
#include <gtest/gtest.h>

#include <cstring>

#include "ki/data.h"
#include "ki/ids.h"
#include "ki/jpeg_driver.h"
#include "ki/module.h"

// Queries one entry point through a reused cell: name and id come back as values, initialise and
// terminate as functions the caller must run itself.
TEST(JpegDriverModule, EntryAnswersItsIdNameAndLifeFunctions) {
  KtData cell{};
  ASSERT_EQ(KiEntryDriverJPG(KI_QUERY_NAME, &cell), 0u);
  ASSERT_EQ(cell.type, KI_TYPE_STRING);
  EXPECT_STREQ(cell.value.str, "kidrvjpg");
  cell = {};
  ASSERT_EQ(KiEntryDriverJPG(KI_QUERY_ID, &cell), 0u);
  EXPECT_EQ(cell.value.n32, KI_MODULE_JPEG);
  for (KtNat32 query : {KI_QUERY_INITIALISE, KI_QUERY_TERMINATE}) {
    // Cleared so that the previous query's answer cannot satisfy the type check.
    cell = {};
    ASSERT_EQ(KiEntryDriverJPG(query, &cell), 0u);
    // Fatal, because the next line calls whatever the cell holds.
    ASSERT_EQ(cell.type, KI_TYPE_FUNC);
    EXPECT_EQ(reinterpret_cast<KtStatus (*)()>(cell.value.func)(), 0u);
  }
}
