/*
** Transforms as debug diagnostics: a header with the pointer, a flag
** string with the use count, then the class's own dump.
*/
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "view/transform/transform_private.h"

// Writes transforms to the diagnostic stream as a series of debug records, each opened, filled and
// closed before the next begins. KvDebugTransform drives the sequence: the header goes out even
// for a null transform, then flags and use count, then the class's debug call-back, whose status
// is the result. KvDebugTransformMatrix serves such call-backs; the linear class uses it for its
// two matrices.
KtStatus KvDebugTransformHeader(KtTransform t) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_XF_MSG_HEADER, KI_MODULE_TRANSFORM);
  KiDiagnosticGenericPtr(t);
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}

KtStatus KvDebugTransformMatrix(const char *text, const KtMatrix m) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_XF_MSG_MATRIX, KI_MODULE_TRANSFORM);
  KiDiagnosticString(text);
  for (int i = 0; i < 16; ++i) KiDiagnosticDouble(m[i]);
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}

KtStatus KvDebugTransform(KtTransform transform) noexcept {
  KvDebugTransformHeader(transform);
  if (!transform) return KI_STATUS_OK;
  static constexpr char kKinds[] = "ILPG";
  static constexpr KtNat16 kFlags[8] = {KV_XF_SIMILARITY, KV_XF_AFFINE,  KV_XF_PROJECTIVE, KV_XF_SINGULAR,
                                        KV_XF_REFLECTIVE, KV_XF_CARRIED, KV_XF_RELEASED,   KV_XF_UPDATE_FAILED};
  // Letters pair with kFlags by index. R occurs twice, and its place before or after the second
  // '#' tells similarity from reflective.
  static constexpr char kLetters[] = "RAPNRTDI";
  const KtInt32 kind = transform->klass->kind;
  // A kind outside 0 to 2 prints as G. The text needs eleven characters and the terminator, which
  // fills the array exactly: kind 1 with affine and reflective set reads L#-A--#R---.
  char text[12] = {kKinds[kind >= 0 && kind < 3 ? kind : 3], '#'};
  for (int i = 0, at = 2; i < 8; ++i, ++at) {
    if (i == 4) text[at++] = '#';
    text[at] = (transform->flags & kFlags[i]) ? kLetters[i] : '-';
  }
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_XF_MSG_FLAGS, KI_MODULE_TRANSFORM);
  KiDiagnosticString(text);
  KiDiagnosticInt32(transform->use_count);
  KiDiagnosticEnd();
  return transform->klass->debug(transform);
}

extern "C" KtStatus KiTransformDebug(KtTransform transform) noexcept { return KvDebugTransform(transform); }
