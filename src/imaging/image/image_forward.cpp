/*
** The forwarding of image reads that the render farm's workers make to the
** farm's farmer thread, which reads image files for the whole farm.
**
** Forwarding happens only on a child thread whose farm context is a
** worker of a farmed job: a child thread outside a job reads for itself,
** since nobody would serve its request. The farm is reached late-bound
** through its call-backs; without the farm module nothing is forwarded.
** Images are on one process-wide list, so a destruction is forwarded only
** for a pointer the module does not know.
*/
#include "imaging/driver/driver_private.h"
#include "ki/control.h"
#include "ki/multi_thread_ids.h"

namespace {

using KtFlagFunc = KtBoolean (*)(void);

// Whether the calling thread is a worker of a farmed job.
bool farmed_worker() {
  if (!KiThreadIsChild()) return false;
  auto farming = reinterpret_cast<KtFlagFunc>(KiCallBackGet(KI_CALL_BACK_MULTI_THREAD_MULTITHREADING));
  auto worker = reinterpret_cast<KtFlagFunc>(KiCallBackGet(KI_CALL_BACK_MULTI_THREAD_IS_WORKER));
  return farming && worker && farming() && worker();
}

}  // namespace

bool kv_id_forward_image_read(const char *file_name, KtImage **image) noexcept {
  if (!farmed_worker()) return false;
  auto read = reinterpret_cast<KtImage *(*)(const char *)>(KiCallBackGet(KI_CALL_BACK_MULTI_THREAD_IMAGE_READ));
  if (!read) return false;
  *image = read(file_name);
  return true;
}

bool kv_id_forward_image_destroy(KtImage *image, KtStatus *status) noexcept {
  // An image the worker made itself is its own to destroy.
  if (!farmed_worker() || kv_id_image_known(kv_id_vars(), image)) return false;
  auto destroy = reinterpret_cast<KtStatus (*)(KtImage *)>(KiCallBackGet(KI_CALL_BACK_MULTI_THREAD_IMAGE_DESTROY));
  if (!destroy) return false;
  *status = destroy(image);
  return true;
}

