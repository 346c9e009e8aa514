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

// The type's encoder, decoder, allocator and deallocator (pair_object.cpp).
KtStatus PairEncode(void *object, _KtStream *s);
KtStatus PairDecode(void *destination, _KtStream *s);
void *PairAllocate(KtNat32);
void PairFree(void *block);

}  // namespace velum_test

#endif
