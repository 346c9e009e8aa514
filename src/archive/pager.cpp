/*
** Page stream of a binary archive: the part the data sources use (cursor,
** drop, reset). With no page records built yet the cache is always empty,
** so every page access fails the way a missing page does.
*/
#include "archive/pager.h"

#include "ki/status.h"

KcPager::~KcPager() { Reset(); }

KtStatus KcPager::Get(void *, size_t) noexcept { return KI_STATUS_FAIL; }

size_t KcPager::GetReadPos() const noexcept { return 0; }

KtStatus KcPager::Put(const void *, size_t) noexcept { return KI_STATUS_FAIL; }

KtNat32 KcPager::GetCurrentPage() const noexcept { return 0; }

KtStatus KcPager::GotoPage(KtNat32) noexcept {
  m_end_of_data = KI_TRUE;
  return KI_STATUS_FAIL;
}

void KcPager::DropCurrentPage() noexcept {}

KtStatus KcPager::Reset() noexcept {
  m_end_of_data = 0;
  return 0;
}
