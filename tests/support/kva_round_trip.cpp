/*
 * Carries one tagged object into an in-memory archive and back, each call creating and destroying
 * its own data source. A scope object zeroes two engine-wide controls and puts them back at its
 * end, so it has to outlive the writes whose bytes are compared. Reading takes the same text flag
 * as the write, since it picks the form of the source.
 */
#include "support/kva_round_trip.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ki/kva_ids.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/random.h"
#include "system/kit/cells.h"

namespace velum_test {

PlainArchives::PlainArchives() {
  EXPECT_EQ(KiControlGet(KI_CONTROL_KVA_PAGE_OPTIONS, &options_), 0u);
  EXPECT_EQ(KiControlGet(KI_CONTROL_KVA_ARCHIVE_FLAGS, &flags_), 0u);
  KtData none = kv_cell_word(KI_TYPE_BITFIELD, 0);
  EXPECT_EQ(KiControlSet(KI_CONTROL_KVA_PAGE_OPTIONS, &none), 0u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FLAGS, &none), 0u);
}

PlainArchives::~PlainArchives() {
  KiControlSet(KI_CONTROL_KVA_PAGE_OPTIONS, &options_);
  KiControlSet(KI_CONTROL_KVA_ARCHIVE_FLAGS, &flags_);
}

std::string WriteArchive(KtNat32 tag, void *object, bool text, KtNat32 flags) {
  // Restarts the engine's shared generator, so the caller's own random sequence starts over too.
  KiRandomInitialise(23);
  KcDataSource *source = KvKVACreateDataSourceMemory(text ? KI_TRUE : KI_FALSE);
  _KtKVAObject record{tag, object};
  EXPECT_FALSE(KI_FAILED(KvKVAWrite(source, &record, flags)));
  void *bytes = nullptr;
  const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
  // Copied out before the source that supplied the buffer is destroyed.
  std::string out(static_cast<const char *>(bytes), n);
  KvKVADestroyDataSource(source);
  return out;
}

_KtKVAObject ReadArchive(const std::string &bytes, bool text) {
  KcDataSource *source = KvKVACreateDataSourceMemory(text ? KI_TRUE : KI_FALSE);
  // The extra byte keeps the allocation from being zero-sized for empty input.
  void *copy = KiAllocate(bytes.size() + 1);
  std::memcpy(copy, bytes.data(), bytes.size());
  EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(bytes.size())), 0u);
  _KtKVAObject record{KI_KVA_TAG_NONE, nullptr};
  // The status is not passed on; a caller looks at the record, which starts out with a null
  // object.
  KvKVARead(source, &record);
  KvKVADestroyDataSource(source);
  return record;
}

}  // namespace velum_test
