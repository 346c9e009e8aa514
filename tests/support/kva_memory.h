// One object through a tagged archive held in memory, binary or XML: the
// bytes written, and the object read back from bytes. Tests only.
#ifndef VELUM_TEST_KVA_MEMORY_H
#define VELUM_TEST_KVA_MEMORY_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/memory.h"

namespace velum_test {

// The archive of one object written as an element of tag.
inline std::string KvaWrite(KtNat32 tag, void *object, bool xml) {
  KcDataSource *source = KvKVACreateDataSourceMemory(xml ? KI_TRUE : KI_FALSE);
  _KtKVAObject record{tag, object};
  EXPECT_EQ(KvKVAWrite(source, &record, 0), 0u);
  void *data = nullptr;
  const KtNat32 length = KvKVADataSourceMemoryGetBuffer(source, &data);
  std::string bytes(static_cast<const char *>(data), length);
  KvKVADestroyDataSource(source);
  return bytes;
}

// The first object of an archive; the read's status.
inline KtStatus KvaRead(const std::string &bytes, bool xml, _KtKVAObject *back) {
  KcDataSource *source = KvKVACreateDataSourceMemory(xml ? KI_TRUE : KI_FALSE);
  auto *copy = static_cast<char *>(KiAllocate(bytes.size() ? bytes.size() : 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(bytes.size())), 0u);  // the source owns the copy
  *back = _KtKVAObject{KI_KVA_TAG_NONE, nullptr};
  const KtStatus status = KvKVARead(source, back);
  KvKVADestroyDataSource(source);
  return status;
}

}  // namespace velum_test

#endif
