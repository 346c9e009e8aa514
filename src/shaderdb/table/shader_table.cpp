/*
** Run-time modification of the shader table as a least layer: applying
** the table's settings to a prototype changes nothing yet, so plug-in
** announcements and the session manager's configured shaders leave the
** table as loaded. The shader operations on the table replace it.
*/
#include "ki/shader_table.h"

#include "ki/status.h"

KtStatus KvShaderTableModify(KtShaderPrototype prototype, KtNat32 mode) noexcept {
  (void)prototype;
  (void)mode;
  return KI_STATUS_OK;
}
