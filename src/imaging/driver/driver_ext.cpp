/*
** Channel images and RGBA float scan lines through a driver, and the
** forwarding of image reads and destructions that the render farm's
** workers make to the farm's farmer thread, where images live.
**
** Forwarding happens only on a child thread whose farm context is a
** worker of a farmed job: a child thread outside a job reads and destroys
** for itself, since nobody would serve its request. The farm is reached
** late-bound through its call-backs; without the farm module nothing is
** forwarded. Who may call: anyone; each call runs on the calling thread's
** driver context.
*/
#include "imaging/driver/driver_private.h"
#include "ki/control.h"
#include "ki/image_driver_ext.h"
#include "ki/multi_thread_ids.h"

namespace {

// Runs one operation of the driver (null: the current one) as the driver in use.
template <class F, class... A>
KtStatus run_operation(KtDriver driver, KtNat32 id, A... args) {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver d = driver ? driver : &c->copy;
  if (!kv_id_push_driver(c, d)) return KI_STATUS_DRIVER_STACK_FAILED;
  KtFunc *slot = kv_id_operation_slot(d, id);
  auto f = reinterpret_cast<F>(slot ? *slot : nullptr);
  KtStatus s = f ? f(args...) : KI_STATUS_DRIVER_NOT_DONE;
  kv_id_pop_driver(c);
  return s;
}

// The driver's answer for the channel, or false when it cannot be asked.
bool supports(KtDriver driver, KtNat32 channel, KtStatus *status) {
  KtBoolean answer = KI_FALSE;
  *status = KiDriverChannelSupported(driver, channel, &answer);
  return *status == 0 && answer;
}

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

KtStatus KiDriverChannelSupported(KtDriver driver, KtNat32 channel, KtBoolean *supported) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver d = driver ? driver : &c->copy;
  if (!kv_id_push_driver(c, d)) return KI_STATUS_DRIVER_STACK_FAILED;
  KtFunc *slot = kv_id_operation_slot(d, KI_DRIVER_OP_CHANNEL_SUPPORTED);
  auto f = reinterpret_cast<KtDriverOpChannelSupported>(slot ? *slot : nullptr);
  const KtNat32 answer = f ? f(channel) : 0;
  kv_id_pop_driver(c);
  if (supported) *supported = answer ? KI_TRUE : KI_FALSE;
  return KI_STATUS_OK;
}

KtStatus KiDriverImageBeginExt(KtDriver driver, const KtDriverChannelDesc *desc, KtDriverChannelHandle **handle) noexcept {
  if (!desc) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  if (handle && !supports(driver, desc->channel, &status)) return status;
  return run_operation<KtDriverOpChannelBegin>(driver, KI_DRIVER_OP_CHANNEL_IMAGE_BEGIN, desc, handle);
}

KtStatus KiDriverImageEndExt(KtDriver driver, KtDriverChannelHandle *handle) noexcept {
  KtStatus status = 0;
  if (handle && !supports(driver, handle->channel, &status)) return status;
  return run_operation<KtDriverOpChannelEnd>(driver, KI_DRIVER_OP_CHANNEL_IMAGE_END, handle);
}

KtStatus KiDriverImageExt(KtDriver driver, KtDriverChannelHandle *handle, KtInt32 x, KtInt32 y, KtNat32 width,
                          KtNat32 height, const void *data) noexcept {
  KtStatus status = 0;
  if (handle && !supports(driver, handle->channel, &status)) return status;
  return run_operation<KtDriverOpChannelScan>(driver, KI_DRIVER_OP_CHANNEL_SCAN, handle, x, y, width, height, data);
}

KtStatus KiDriverScanRGBAFloat(KtDriver driver, KtNat32 row, const KtFloat *pixels) noexcept {
  return pixels ? run_operation<KtDriverOpScanFloat>(driver, KI_DRIVER_OP_SCAN_RGBA_FLOAT, row, pixels)
                : KI_STATUS_BAD_ARGUMENT;
}
