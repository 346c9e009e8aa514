/*
** The "known image" query: whether a pointer is an image of the module.
** Callers that hold images as untyped argument values (shader arguments
** named "image") ask it before they read an image's fields or drop a
** reference, so that other pointers are left alone. Linear in the images;
** under the module's shared lock (one list for all threads).
*/
#include "imaging/driver/driver_private.h"
#include "ki/image.h"

KtBoolean KvImageIsKnown(const KtImage *image) noexcept {
  return kv_id_image_known(kv_id_vars(), image) ? KI_TRUE : KI_FALSE;
}
