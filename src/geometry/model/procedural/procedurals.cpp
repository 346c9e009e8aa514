/*
** Procedural primitives (kinds 11, 14 and 15). Their classes, which make
** the geometry, are not part of the model yet: such a primitive does not
** expand, and the caller uses it as it is.
*/
#include "geometry/model/expand/expand_private.h"

KtPrimRef kv_pg_expand_procedural(KtPrim, KtContents, KtNat32, KtTransform, KtMaterial, KtShader, KtNat32) noexcept {
  return nullptr;
}
