/*
** A session view's backing store: its temporary image, fed by the view's
** image-output driver running beside the display driver while the view
** renders, so that a repaint can show the picture again without rendering.
** The image is kept while it has the view's effective size. A render of
** a region leaves the image's rectangle at that region; after a capture
** the whole image is valid again (the rest was there from before).
**
** Runs on the updating thread, with the view's driver current.
*/
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kRenderingIntoImage = 0x4000u;  // view_int_flags: a render into the temporary image runs

KtStatus set_nat(KtDriver driver, KtNat32 control, KtNat32 value) noexcept {
  KtData cell = kv_cell_nat32(value);
  return KiDriverSetControl(driver, control, &cell);
}

// The whole image holds what it shows: its rectangle is all of it.
void whole(KtImage *image) noexcept {
  image->XMin = 0, image->XMax = KtInt32(image->Width) - 1;
  image->YMin = 0, image->YMax = KtInt32(image->Height) - 1;
}

KtImage *make_image(KtNat32 width, KtNat32 height) noexcept {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = width, image->Height = height;
  whole(image);
  if (KiImageAllocateData(image) != KI_STATUS_OK) {
    KiImageDestroy(image);
    return nullptr;
  }
  return image;
}

}  // namespace

void kv_sn_sview_backing_store_valid(KtSessionViewData *v) noexcept {
  if (v && v->backing_image) whole(v->backing_image);
}

KtStatus kv_sn_sview_setup_backing_store(KtSessionViewData *v, KtBoolean on) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (!on || !v->output_driver) {
    if (v->backing_image && !(v->view_int_flags & kRenderingIntoImage)) {
      KiImageDestroy(v->backing_image);
      v->backing_image = nullptr;
    }
    return KI_STATUS_OK;
  }
  const KtNat32 w = v->effective_width, h = v->effective_height;
  if (!w || !h) return KI_STATUS_BAD_ARGUMENT;
  KtImage *image = v->backing_image;
  if (!image || image->Width != w || image->Height != h) {
    KtImage *fresh = make_image(w, h);
    if (!fresh) return KI_STATUS_NO_MEMORY;
    if (image) KiImageDestroy(image);
    v->backing_image = image = fresh;
  }
  KtStatus status = KiDriverEnable(v->output_driver);
  KtData target = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  status |= KiDriverSetControl(v->output_driver, KI_CONTROL_DRIVER_IMAGE, &target);
  status |= set_nat(v->output_driver, KI_CONTROL_DRIVER_WIDTH, w);
  return status | set_nat(v->output_driver, KI_CONTROL_DRIVER_HEIGHT, h);
}
