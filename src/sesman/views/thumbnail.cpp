/*
** The preview pictures of entities: the least layer until the preview
** renderer arrives. It makes a blank picture of the thumbnail slot's size
** (48 x 48 at start) into the caller's image word and leaves a picture the
** word already holds as it is.
**
** Runs inside the session manager's guard.
*/
#include "ki/image.h"
#include "sesman/core/sesman_private.h"
#include "sesman/views/views_private.h"

KtStatus kv_sn_thumbnail_create(KtEntity entity, KtNat32, KtImage **image) noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  if (!entity || !image || !v || !v->thumb) return KI_STATUS_BAD_ARGUMENT;
  if (*image) return KI_STATUS_OK;
  KtImage *made = KiImageCreate();
  if (!made) return KI_STATUS_NO_MEMORY;
  made->Width = v->thumb->width;
  made->Height = v->thumb->height;
  const KtStatus s = KiImageAllocateData(made);
  if (KI_FAILED(s)) {
    KiImageDestroy(made);
    return s;
  }
  *image = made;
  return KI_STATUS_OK;
}
