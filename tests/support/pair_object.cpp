// The functions of the tests' pair object type (tests/support/pair_object.h).
#include "support/pair_object.h"

namespace velum_test {

// The two statuses are joined with |, which does not short-circuit, so both fields are attempted
// and a failure of either shows in the result.
KtStatus PairEncode(void *object, _KtStream *s) {
  auto *p = static_cast<Pair *>(object);
  return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &p->count, s) |
         KvDataObjectWrite(nullptr, KI_DATA_OBJECT_DOUBLE, &p->weight, s);
}
KtStatus PairDecode(void *destination, _KtStream *s) {
  auto *p = static_cast<Pair *>(destination);
  return KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &p->count, s) |
         KvDataObjectRead(nullptr, KI_DATA_OBJECT_DOUBLE, &p->weight, s);
}
// Ignores the size it is handed: the block is one Pair, and null is returned unzeroed.
void *PairAllocate(KtNat32) {
  void *block = KiAllocate(sizeof(Pair));
  if (block) std::memset(block, 0, sizeof(Pair));
  return block;
}
// Pairs with the KiAllocate in PairAllocate.
void PairFree(void *block) { KiDeallocate(block); }

}  // namespace velum_test
