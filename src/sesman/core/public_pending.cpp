/*
** The cores of the public entity interface whose layers are not built yet:
** the session lookup and the session's directories. Each answers the
** refusal its shell passes on (null) and leaves every argument alone. A
** layer that arrives replaces its functions here with its own.
*/
#include "sesman/core/public_api.h"

KtEntity kv_sn_session_lookup(const char *) noexcept { return nullptr; }

KtEntity kv_sn_session_get_directory(KtEntity, KtNat32, KtNat32, KtNat32, const KtNat32 *, KtNat32) noexcept {
  return nullptr;
}
