/*
** A text copied into its own block of KiAllocate (freed with KiDeallocate),
** for the names, paths and settings modules keep in their records. C++
** only; any module may include it.
*/
#ifndef KV_SS_TEXT_COPY_H
#define KV_SS_TEXT_COPY_H

#include <cstring>

#include "ki/memory.h"

// Null for a null text or without memory.
inline char *kv_ss_text_copy(const char *text) noexcept {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

#endif
