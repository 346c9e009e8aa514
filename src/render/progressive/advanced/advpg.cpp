/*
** The module's only way to its renderer: small wrappers that read the
** renderer from the calling thread's record, so that C code and the farm's
** jobs never see a C++ exception. An allocation failure inside the
** renderer answers KI_STATUS_NO_MEMORY; on the controlling thread the
** renderer is then terminated at once, on a worker the render that gets
** the status terminates it once the farm has stopped.
*/
#include <new>
#include <string>

#include "ki/memory.h"
#include "ki/progressive_ids.h"
#include "render/progressive/renderer/progressive_renderer.h"
#include "ki/status.h"
#include "render/progressive/module/progressive_private.h"

namespace {

KcRenderer *renderer() noexcept {
  const KtProgressiveContext *c = kv_px_context();
  return c ? c->renderer : nullptr;
}

// Runs f on the renderer; an allocation failure terminates it when asked.
template <class F>
KtStatus guarded(KcRenderer *r, bool terminate, F f) noexcept {
  try {
    return f(*r);
  } catch (const std::bad_alloc &) {
    if (terminate) {
      try {
        r->Terminate();
      } catch (...) {
      }
    }
    return KI_STATUS_NO_MEMORY;
  }
}

}  // namespace

KtStatus kv_px_advpg_create_renderer() noexcept {
  KtProgressiveContext *c = kv_px_context();
  if (!c) return KI_STATUS_NOT_READY;
  if (c->renderer) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KcRenderer));
  if (!block) return KI_STATUS_NO_MEMORY;
  try {
    c->renderer = new (block) KcRenderer;
  } catch (const std::bad_alloc &) {
    KiDeallocate(block);
    return KI_STATUS_NO_MEMORY;
  }
  if (!c->renderer->Whole()) {
    kv_px_advpg_destroy_renderer();
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus kv_px_advpg_destroy_renderer() noexcept {
  KtProgressiveContext *c = kv_px_context();
  if (!c || !c->renderer) return KI_STATUS_OK;
  c->renderer->~KcRenderer();
  KiDeallocate(c->renderer);
  c->renderer = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_px_advpg_initialise_renderer(const px_renderer_options *options) noexcept {
  KcRenderer *r = renderer();
  if (!r || !options) return KI_STATUS_OK;
  return guarded(r, true, [options](KcRenderer &x) { return x.Initialise(*options, 8); });
}

KtStatus kv_px_advpg_initialise_renderer_pass() noexcept {
  KcRenderer *r = renderer();
  return r ? r->InitialisePass() : KI_STATUS_OK;
}

KtStatus kv_px_advpg_set_pixel_skip(KtNat32 skip) noexcept {
  KcRenderer *r = renderer();
  if (!r) return KI_STATUS_PROGRESSIVE_UNAVAILABLE;
  r->SetPixelSkip(skip);
  return KI_STATUS_OK;
}

KtStatus kv_px_advpg_set_post_process(KtInt32 flag) noexcept {
  KcRenderer *r = renderer();
  if (!r) return KI_STATUS_PROGRESSIVE_UNAVAILABLE;
  r->SetPostProcess(flag);
  return KI_STATUS_OK;
}

KtStatus kv_px_advpg_render(KcRenderer *r) noexcept {
  if (!r) return KI_STATUS_OK;
  return guarded(r, false, [](KcRenderer &x) { return x.Render(); });  // a farm job: others may still run
}

KtStatus kv_px_advpg_post_render() noexcept {
  if (KcRenderer *r = renderer()) r->PostRender();
  return KI_STATUS_OK;
}

KtStatus kv_px_advpg_terminate_renderer_pass() noexcept {
  KcRenderer *r = renderer();
  return r ? r->TerminatePass() : KI_STATUS_OK;
}

KtStatus kv_px_advpg_terminate_renderer() noexcept {
  KcRenderer *r = renderer();
  return r ? guarded(r, false, [](KcRenderer &x) { return x.Terminate(); }) : KI_STATUS_OK;
}

KtInt32 kv_px_advpg_has_finished() noexcept {
  KcRenderer *r = renderer();
  return r ? r->HasFinished() : 0;
}

KtStatus kv_px_advpg_copy_image_to_drivers() noexcept {
  KcRenderer *r = renderer();
  if (!r) return KI_STATUS_OK;
  KtImage *image = r->GetBackingStoreImage();
  if (!image) return KI_STATUS_NO_MEMORY;
  const KtStatus s = KiDriverCopyImage(nullptr, image);
  KiImageDestroy(image);
  return s;
}

KtStatus kv_px_advpg_debug_backing_store(const char *path, KtNat32 pass) noexcept {
  KtProgressiveContext *c = kv_px_context();
  KcRenderer *r = renderer();
  if (!c || !r || !path || !*path) return KI_STATUS_OK;
  KtImage *image = r->GetBackingStoreImage();
  KtStatus status = KI_STATUS_OK;
  try {
    const std::string p(path);
    const size_t dot = p.rfind('.');
    if (dot == std::string::npos) {
      status = KI_STATUS_PROGRESSIVE_UNAVAILABLE;  // no extension to name a driver
    } else if (image) {
      const std::string ext = p.substr(dot + 1);
      const std::string file = p.substr(0, dot) + "_" + std::to_string(pass) + "." + ext;
      px_debug_write(*c, "kidrv" + ext, file, image, false);
    }
  } catch (const std::bad_alloc &) {
    status = KI_STATUS_NO_MEMORY;
  }
  if (image) KiImageDestroy(image);
  return status;
}
