/*
** The change clock that time-stamps shader changes (per module context,
** so per render thread), and exact duplicates of instance records for the
** snapshots of the model state: a duplicate holds the same field values,
** shares the data and takes no use; it is given back with
** KvShaderDuplicateDestroy, never through the instance functions.
*/
#include <cstring>

#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

extern "C" {

KtNat32 KvShaderCurrentTime(void) noexcept {
  KvDbState *s = kv_db_state();
  return s ? kv_db_counter(s->shader_time).load(std::memory_order_relaxed) : 0;
}

KtNat32 KvShaderAdvanceTime(void) noexcept {
  KvDbState *s = kv_db_state();
  return s ? kv_db_counter(s->shader_time).fetch_add(1, std::memory_order_relaxed) : 0;
}

void KvShaderTimeWarp(void) noexcept {
  if (KvDbState *s = kv_db_state()) kv_db_counter(s->shader_time).fetch_add(0xFFFFFu, std::memory_order_relaxed);
}

void KvShaderResetTime(void) noexcept {
  if (KvDbState *s = kv_db_state()) kv_db_counter(s->shader_time).store(1, std::memory_order_relaxed);
}

KtShader KvShaderDuplicateExact(KtShader shader) noexcept {
  if (!shader) return nullptr;
  auto copy = static_cast<KtShader>(KiAllocate(sizeof(_KtShader)));
  if (copy) std::memcpy(static_cast<void *>(copy), shader, sizeof *copy);
  return copy;
}

KtStatus KvShaderDuplicateDestroy(KtShader duplicate) noexcept {
  KiDeallocate(duplicate);
  return KI_STATUS_OK;
}

KtNat32 KvShaderMemory(void) noexcept { return static_cast<KtNat32>(sizeof(_KtShader)); }

}  // extern "C"
