/*
** The cores of the public entity interface whose layers are not built yet:
** archive read, write and restore, masks,
** session lookup, the render queue, the application's
** library directories and the creators of references, sceneries, plug-ins
** and decals. Each answers the
** refusal its shell passes on: KI_STATUS_BAD_ARGUMENT, null or -1, and
** leaves every argument alone. A layer that arrives replaces its functions
** here with its own.
*/
#include "sesman/core/public_api.h"

namespace {

constexpr KtStatus kPending = KI_STATUS_BAD_ARGUMENT;

}  // namespace


KtEntity kv_sn_session_lookup(const char *) noexcept { return nullptr; }
KtStatus kv_sn_render_queue_action(KtNat32, void *) noexcept { return kPending; }

KtEntity kv_sn_session_get_directory(KtEntity, KtNat32, KtNat32, KtNat32, const KtNat32 *, KtNat32) noexcept {
  return nullptr;
}

KtEntity kv_sn_scenery_create(const char *, KtNat32) noexcept { return nullptr; }
KtEntity kv_sn_decal_create(const char *, KtEntity, KtEntity, KtEntity, KtEntity) noexcept { return nullptr; }
KtStatus kv_sn_decal_destroy(KtEntity) noexcept { return kPending; }
