/*
** Devices of a session's views: made and destroyed by the application's
** device call-backs (session-manager controls 0x170009 and 0x17000A), which
** get the session entity (or null) and the view's arguments. A session
** has no device call-backs of its own yet, so the application's serve
** every session. Runs inside the session manager's guard or on the
** updating thread.
*/
#include <cstdint>

#include "ki/entity.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"

// The bring-up puts the session manager's own forwarders in the two
// controls; they take their arguments as untyped words, so they are called
// through their own types (a call through another type is undefined).
void *kv_sn_session_create_device(KtEntity session, KtEntity view, KtDriver driver, KtNat32 width,
                                  KtNat32 height) noexcept {
  using Create = void *(*)(KtEntity, KtEntity, KtDriver, KtNat32, KtNat32);
  const KtSesmanVars *v = kv_sn_vars();
  if (v && v->create_device == reinterpret_cast<void *>(&KiSessionCreateDevice))
    return KiSessionCreateDevice(reinterpret_cast<const char *>(session), view, driver,
                                 reinterpret_cast<void *>(uintptr_t{width}), reinterpret_cast<void *>(uintptr_t{height}));
  auto create = v ? reinterpret_cast<Create>(v->create_device) : nullptr;
  return create ? create(session, view, driver, width, height) : nullptr;
}

KtStatus kv_sn_session_destroy_device(KtEntity session, KtEntity view, KtDriver driver, void *device) noexcept {
  using Destroy = KtStatus (*)(KtEntity, KtEntity, KtDriver, void *);
  const KtSesmanVars *v = kv_sn_vars();
  if (v && v->destroy_device == reinterpret_cast<void *>(&KiSessionDestroyDevice))
    return KiSessionDestroyDevice(session, view, driver, device);
  auto destroy = v ? reinterpret_cast<Destroy>(v->destroy_device) : nullptr;
  return destroy ? destroy(session, view, driver, device) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}
