/*
** The session layer's allocation: every velum::Base object lives in the
** engine's heap, so an engine that runs out of memory says so once (the
** allocator records the exhaustion) and a null answer stops the
** construction.
*/
#include "ki/memory.h"
#include "velum/vl_base.h"

namespace velum {

void *Base::VLAllocate(unsigned size) noexcept { return KiAllocate(size); }

void Base::VLDeallocate(void *block) noexcept {
  if (block) KiDeallocate(block);
}

void *Base::operator new(std::size_t size) noexcept {
  return size > 0xFFFFFFFFu ? nullptr : VLAllocate(static_cast<unsigned>(size));
}

void Base::operator delete(void *block) noexcept { VLDeallocate(block); }

}  // namespace velum
