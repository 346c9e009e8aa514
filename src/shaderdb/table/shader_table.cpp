/*
** The shader table as a least layer: an empty table. No name has an index
** and applying the table's settings to a prototype changes nothing, so the
** session manager's start configures no shader from it. The table file and
** its indices arrive with the table itself.
*/
#include "ki/shader_table.h"

#include "ki/status.h"

KtStatus KvShaderTableModify(KtShaderPrototype prototype, KtNat32 mode) noexcept {
  (void)prototype;
  (void)mode;
  return KI_STATUS_OK;
}

KtNat32 kv_sn_shade_get_index(KtNat32 count, const char *const *names) noexcept {
  (void)count;
  (void)names;
  return 0;
}

KtNat32 kv_sn_shader_get_index(const char *name) noexcept {
  (void)name;
  return 0;
}

KtStatus kv_sn_shade_load_tables(KtNat32 flag, const char *file) noexcept {
  (void)flag;
  (void)file;
  return KI_STATUS_OK;
}
