// A small caller-defined object type for tests of object streams and the
// object interface: a count and a weight, stored as a natural number and a
// double, allocated zeroed on the engine heap.
#ifndef VELUM_TEST_PAIR_OBJECT_H
#define VELUM_TEST_PAIR_OBJECT_H

#include <cstring>

#include "ki/data_object.h"
#include "ki/memory.h"
#include "ki/stream.h"

namespace velum_test {

struct Pair {
  KtNat32 count;
  KtDouble weight;
};

inline KtStatus PairEncode(void *object, _KtStream *s) {
  auto *p = static_cast<Pair *>(object);
  return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &p->count, s) |
         KvDataObjectWrite(nullptr, KI_DATA_OBJECT_DOUBLE, &p->weight, s);
}
inline KtStatus PairDecode(void *destination, _KtStream *s) {
  auto *p = static_cast<Pair *>(destination);
  return KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &p->count, s) |
         KvDataObjectRead(nullptr, KI_DATA_OBJECT_DOUBLE, &p->weight, s);
}
inline void *PairAllocate(KtNat32) {
  void *block = KiAllocate(sizeof(Pair));
  if (block) std::memset(block, 0, sizeof(Pair));
  return block;
}
inline void PairFree(void *block) { KiDeallocate(block); }

}  // namespace velum_test

#endif
