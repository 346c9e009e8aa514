/*
** The in-memory image driver "kidrvimg": renderers draw into a KtImage
** through it as into any other driver. A display begin pushes a binding,
** KI_CONTROL_DRIVER_IMAGE binds an image to it, image begin sets the image
** rectangle (moved to the origin when SET_AT_ORIGIN is on, clamped to the
** image), the line-clip rectangle and, for a display image once a primary
** display has published its parameters, the image utilities that turn
** colours into display values; then it clears the rectangle to the
** background. This file holds the bindings, colours, controls and the
** real-time operations; the pixel writers are in image_driver_pixels.cpp.
**
** A nested binding saves the clip rectangle and the utilities' state of
** the one under it, and its display end gives them back. The outermost
** binding's image is remembered: when the driver is made current again
** after another, its new outermost binding takes that image up, if it
** still exists. In real-time mode
** the driver hands out colour cells and a blit image, an 8-bit image it
** makes itself when none is bound. Per thread: each context has its own
** binding stack; the main record's cells and blit images die with it.
*/
#include <cstring>

#include "imaging/driver/driver_private.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "system/kit/cells.h"

namespace {

KtImageDriverState *binding() {
  KvIdContext *c = kv_id_vars();
  return c ? c->binding : nullptr;
}

KtStatus display_begin() {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  auto *b = static_cast<KtImageDriverState *>(KiAllocate(sizeof(KtImageDriverState)));
  if (!b) return KI_STATUS_NO_MEMORY;
  std::memset(b, 0, sizeof *b);
  b->colour[3] = 255;
  std::memset(b->background, 255, sizeof b->background);
  if (KtImageDriverState *under = c->binding) {  // what this binding will change, kept for its end
    const KtDriver d = kv_id_top(c);
    under->saved_clip[0] = d->clip_x_min, under->saved_clip[1] = d->clip_x_max;
    under->saved_clip[2] = d->clip_y_min, under->saved_clip[3] = d->clip_y_max;
    under->saved_utilities = c->image_utilities_active;
  }
  b->previous = c->binding;
  c->binding = b;
  // An outermost display begun again (the driver made current after
  // another) has the picture it had, while that image still exists.
  if (!b->previous && c->bound_image && KvImageIsKnown(c->bound_image)) {
    b->image = c->bound_image;
    b->width = b->image->Width, b->height = b->image->Height;
  }
  return KI_STATUS_OK;
}

// The binding's colours as display values, while the utilities are up.
void colour_indices(KtImageDriverState *b) {
  b->colour_index = KiDriverIndexFromRGBNat8(b->colour);
  b->background_index = KiDriverIndexFromRGBNat8(b->background);
}

// Sets the utilities up for the bound display image (again, when the
// display's conversion or dither amplitude changed) and sizes them.
KtStatus set_image_utils(KvIdContext *c, KtImageDriverState *b) {
  if (!b || !b->image) return KI_STATUS_FAIL;
  KvIdShared *s = c->shared;
  KtStatus status = KI_STATUS_OK;
  bool changed = false;
  if (KtDriver primary = s->primary_display) {
    KtData conversion{}, amplitude{};
    status |= primary->control_get(KI_CONTROL_DRIVER_CONVERSION, &conversion);
    status |= primary->control_get(KI_CONTROL_DRIVER_DITHER_AMP, &amplitude);
    std::lock_guard<std::mutex> hold(s->lock);
    if (conversion.value.i32 != s->display.conversion) s->display.conversion = conversion.value.i32, changed = true;
    if (amplitude.value.f32 != s->display.dither_amplitude) s->display.dither_amplitude = amplitude.value.f32, changed = true;
  }
  if (changed || !c->image_utilities_active) {
    status |= kv_id_image_reset_utils(c);
    KtInt32 type = 0;
    {
      std::lock_guard<std::mutex> hold(s->lock);
      type = s->display.display_type;
    }
    c->image_utilities_active = KI_TRUE;
    const KtStatus set = KiDriverInitialiseImageUtils(type);
    if (set == KI_STATUS_OK) colour_indices(b);
    else c->image_utilities_active = KI_FALSE;
    status |= set;
  }
  const KtImage *im = b->image;
  KiDriverSetImageSize(im->XMax - im->XMin + 1, im->YMax - im->YMin + 1);
  return status;
}

KtStatus display_end() {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtImageDriverState *b = c->binding;
  if (!b) {
    kv_id_image_reset_utils(c);
    return KI_STATUS_FAIL;
  }
  if (c->sub_image && b->image && b->tracked_valid) {
    b->image->XMin = static_cast<KtInt32>(b->tracked[0]), b->image->XMax = static_cast<KtInt32>(b->tracked[1]);
    b->image->YMin = static_cast<KtInt32>(b->tracked[2]), b->image->YMax = static_cast<KtInt32>(b->tracked[3]);
  }
  c->binding = b->previous;
  if (b->blit_owned) KiImageDestroy(b->blit_image);
  KiDeallocate(b);
  KtStatus status = KI_STATUS_OK;
  if (KtImageDriverState *under = c->binding) {
    KiDriverInitLineClip(under->saved_clip[0], under->saved_clip[1], under->saved_clip[2], under->saved_clip[3]);
    if (c->image_utilities_active && !under->saved_utilities) status |= kv_id_image_reset_utils(c);
    else if (!c->image_utilities_active && under->saved_utilities) status |= set_image_utils(c, under);
  } else {
    status |= kv_id_image_reset_utils(c);
  }
  return status;
}

KtStatus image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) {
  KvIdContext *c = kv_id_vars();
  KtImageDriverState *b = c ? c->binding : nullptr;
  if (!b) return KI_STATUS_FAIL;
  KtImage *im = b->image;
  KtStatus status = im && !im->Data && im->CompressedData ? KiImageDataDecode(im) : 0;
  b->origin_mode = c->set_at_origin;
  if (!im) {
    kv_id_report(KI_SEVERITY_ERROR, KV_ID_DIAG_NO_IMAGE);
    return status | KI_STATUS_UNKNOWN_ID;
  }
  KtNat32 x_origin = 0, y_origin = 0;
  if (b->origin_mode) {
    x_origin = x_min;
    y_origin = y_min;
    x_max -= x_min;
    y_max -= y_min;
    x_min = y_min = 0;
  }
  if ((x_min >= im->Width && x_max >= im->Width) || (y_min >= im->Height && y_max >= im->Height)) {
    kv_id_report(KI_SEVERITY_ERROR, KV_ID_DIAG_OUTSIDE_IMAGE);
    return status | KI_STATUS_UNKNOWN_ID;
  }
  bool clamped = false;
  if (x_max >= im->Width) x_max = im->Width - 1, clamped = true;
  if (y_max >= im->Height) y_max = im->Height - 1, clamped = true;
  if (clamped) kv_id_report(KI_STATUS_WARNING, KV_ID_DIAG_CLAMPED);
  im->XMin = static_cast<KtInt32>(x_min);
  im->XMax = static_cast<KtInt32>(x_max);
  im->YMin = static_cast<KtInt32>(y_min);
  im->YMax = static_cast<KtInt32>(y_max);
  b->x_origin = static_cast<KtInt32>(x_origin);
  b->y_origin = static_cast<KtInt32>(y_origin);
  KiDriverInitLineClip(im->XMin, im->XMax, im->YMin, im->YMax);
  if (im->Format != KI_IMAGE_KIND_DISPLAY) {
    status |= kv_id_image_reset_utils(c);
  } else {
    bool published = false;
    {
      std::lock_guard<std::mutex> hold(c->shared->lock);
      published = c->shared->display.valid != 0;
    }
    if (published) status |= set_image_utils(c, b);
  }
  if (c->clear) {
    auto clear = reinterpret_cast<KtStatus (*)()>(kv_id_image_pixel_operation(KI_DRIVER_OP_CLEAR));
    status |= clear();
  }
  return status;
}

KtStatus image_end() { return KI_STATUS_OK; }
KtStatus image_type(KtNat32) { return KI_STATUS_OK; }  // every type is taken

KtStatus colour(const KtNat8 *rgb, bool background) {
  KvIdContext *c = kv_id_vars();
  KtImageDriverState *b = c ? c->binding : nullptr;
  if (!b || !rgb) return KI_STATUS_FAIL;
  KtNat8 *target = background ? b->background : b->colour;
  std::memcpy(target, rgb, 3);
  target[3] = 255;
  if (c->image_utilities_active) (background ? b->background_index : b->colour_index) = KiDriverIndexFromRGBNat8(target);
  return KI_STATUS_OK;
}
KtStatus colour_rgb_nat8(const KtNat8 *rgb) { return colour(rgb, false); }
KtStatus bg_colour_rgb_nat8(const KtNat8 *rgb) { return colour(rgb, true); }

// ---- real-time operations ----

KtStatus rt_initialise() {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  c->real_time = KI_TRUE;
  c->refresh_request = KI_FALSE;
  return KI_STATUS_OK;
}

KtStatus rt_terminate() {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KiDeallocate(c->colour_cells);
  c->colour_cells = nullptr;
  if (KtImageDriverState *b = c->binding) {
    if (b->blit_owned) KiImageDestroy(b->blit_image);
    b->blit_image = nullptr;
    b->blit_owned = KI_FALSE;
  }
  c->real_time = KI_FALSE;
  return KI_STATUS_OK;
}

KtStatus rt_update(KtImage *) {
  KvIdContext *c = kv_id_vars();
  return c && c->real_time ? KI_STATUS_OK : KI_STATUS_DRIVER_REFUSED;
}

// Cells 0 .. count - 1 in an array the driver keeps; *cells receives it.
KtStatus rt_set_colour_cells(const void *, void *cells, KtNat32 count) {
  auto **out = static_cast<KtNat32 **>(cells);
  if (out) *out = nullptr;
  KvIdContext *c = kv_id_vars();
  if (count > 256) return KI_STATUS_UNKNOWN_ID;
  if (!c || !c->real_time) return KI_STATUS_DRIVER_NO_ANSWER;
  auto *made = static_cast<KtNat32 *>(KiAllocate((count ? count : 1) * sizeof(KtNat32)));
  if (!made) return KI_STATUS_FAIL;
  for (KtNat32 i = 0; i < count; ++i) made[i] = i;
  KiDeallocate(c->colour_cells);
  c->colour_cells = made;
  if (out) *out = made;
  return KI_STATUS_OK;
}

KtImage *rt_bitblt(KtImage *) {
  KvIdContext *c = kv_id_vars();
  KtImageDriverState *b = c ? c->binding : nullptr;
  if (!b || !c->real_time) return nullptr;
  if (b->blit_image) return b->blit_image;
  if (b->image && b->image->Format == KI_IMAGE_KIND_8BIT) return b->image;
  if (!b->width || !b->height) return nullptr;
  KtImage *im = KiKirtImageCreate();
  if (!im) return nullptr;
  im->Width = b->width;
  im->Height = b->height;
  KiImageAllocateData(im);  // its status is not the caller's
  b->blit_image = im;
  b->blit_owned = KI_TRUE;
  return im;
}

template <class F>
KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

KtFunc image_call_back(KtNat32 operation) {
  switch (operation) {
    case KI_DRIVER_OP_DISPLAY_BEGIN: return fn(&display_begin);
    case KI_DRIVER_OP_DISPLAY_END: return fn(&display_end);
    case KI_DRIVER_OP_IMAGE_BEGIN: return fn(&image_begin);
    case KI_DRIVER_OP_IMAGE_END: return fn(&image_end);
    case KI_DRIVER_OP_COLOUR_RGB_NAT8: return fn(&colour_rgb_nat8);
    case KI_DRIVER_OP_BG_COLOUR_RGB_NAT8: return fn(&bg_colour_rgb_nat8);
    case KI_DRIVER_OP_IMAGE_TYPE: return fn(&image_type);
    case KI_DRIVER_OP_RT_INITIALISE: return fn(&rt_initialise);
    case KI_DRIVER_OP_RT_TERMINATE: return fn(&rt_terminate);
    case KI_DRIVER_OP_SET_COLOUR_CELLS: return fn(&rt_set_colour_cells);
    case KI_DRIVER_OP_BIT_BLT: return fn(&rt_bitblt);
    case KI_DRIVER_OP_UPDATE: return fn(&rt_update);
    default: return kv_id_image_pixel_operation(operation);
  }
}

KtStatus call_back(KtNat32 set, KtNat32 operation, KtFunc *function) {
  if (set) return KI_STATUS_BAD_ARGUMENT;  // look-ups only
  if (function) *function = image_call_back(operation);
  return KI_STATUS_OK;
}

KtStatus control_get(KtNat32 control, KtData *cell) { return kv_id_image_control_variable(false, control, cell); }
KtStatus control_set(KtNat32 control, KtData *cell) { return kv_id_image_control_variable(true, control, cell); }

const KvIdBuiltInDriver kImageDriver = {
    .name = "kidrvimg",
    .control_set = control_set,
    .control_get = control_get,
    .call_back = call_back,
};

KtStatus kidrvimg_entry(KtNat32 query, KtData *answer) { return kv_id_built_in_entry(kImageDriver, query, answer); }

// WIDTH and HEIGHT: a bound image fixes them; otherwise they are stored.
KtStatus size_control(bool set, KtData *cell, KtNat32 &field, KtNat32 image_size, bool bound) {
  if (!set) {
    *cell = kv_cell_nat32(field);
    return KI_STATUS_OK;
  }
  if (bound) return cell->value.n32 == image_size ? KI_STATUS_OK : KI_STATUS_UNKNOWN_ID;
  field = cell->value.n32;
  return KI_STATUS_OK;
}

KtStatus image_control(bool set, KtData *cell) {
  KtImageDriverState *b = binding();
  if (!b) return KI_STATUS_UNKNOWN_ID;
  if (!set) {
    *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, b->image);
    return KI_STATUS_OK;
  }
  b->image = static_cast<KtImage *>(cell->value.ptr);
  b->width = b->image ? b->image->Width : 0;
  b->height = b->image ? b->image->Height : 0;
  if (!b->previous)
    if (KvIdContext *c = kv_id_vars()) c->bound_image = b->image;
  return KI_STATUS_OK;
}

// How the driver answers one of its controls.
enum class Kind {
  kFixed,      // reads the value; refuses a set
  kPublished,  // the primary display's published value while the utilities are active, else the row's; read only
  kMask,       // the published mask, only while the utilities are active
  kCells,      // 256 in real-time mode, else 0
  kWidth,
  kHeight,
  kImage,
  kRefresh,    // kept in real-time mode; outside it a request is answered false
};

struct ImageControl {
  KtNat32 id;
  Kind kind;
  KtData value;
};

const ImageControl kImageControls[] = {
    {KI_CONTROL_DRIVER_NAME, Kind::kFixed, kv_cell_string("kidrvimg")},
    {KI_CONTROL_DRIVER_BUFFER, Kind::kFixed, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)},
    {KI_CONTROL_DRIVER_WIDTH, Kind::kWidth, {}},
    {KI_CONTROL_DRIVER_HEIGHT, Kind::kHeight, {}},
    {KI_CONTROL_DRIVER_IMAGE, Kind::kImage, {}},
    {KI_CONTROL_DRIVER_GAMMA, Kind::kPublished, kv_cell_float(1.0f)},
    {KI_CONTROL_DRIVER_CONVERSION, Kind::kPublished, kv_cell_enum(6)},
    {KI_CONTROL_DRIVER_RGB_BASE, Kind::kPublished, kv_cell_int32(0)},
    {KI_CONTROL_DRIVER_RGB_SIZE, Kind::kPublished, kv_cell_int32(256)},
    {KI_CONTROL_DRIVER_RGB_R_MULT, Kind::kPublished, kv_cell_nat32(0x10000u)},
    {KI_CONTROL_DRIVER_RGB_G_MULT, Kind::kPublished, kv_cell_nat32(256)},
    {KI_CONTROL_DRIVER_RGB_B_MULT, Kind::kPublished, kv_cell_nat32(1)},
    {KI_CONTROL_DRIVER_DITHER_AMP, Kind::kPublished, kv_cell_float(0.0f)},
    {KI_CONTROL_DRIVER_PALETTE_CELLS, Kind::kCells, kv_cell_nat32(0)},
    {KI_CONTROL_DRIVER_CAPABILITY, Kind::kFixed, kv_cell_word(KI_TYPE_BITFIELD, KI_DRIVER_CAPABILITY_IMAGE)},
    {KI_CONTROL_DRIVER_RGB_R_MASK, Kind::kMask, kv_cell_nat32(0)},
    {KI_CONTROL_DRIVER_RGB_G_MASK, Kind::kMask, kv_cell_nat32(0)},
    {KI_CONTROL_DRIVER_RGB_B_MASK, Kind::kMask, kv_cell_nat32(0)},
    {KI_CONTROL_DRIVER_REFRESH_REQUEST, Kind::kRefresh, kv_cell_boolean(KI_FALSE)},
};

// The primary display's published value of a control, in the row's type.
KtData published(const KvIdDisplayParameters &p, const ImageControl &row) {
  KtData v = row.value;
  switch (row.id) {
    case KI_CONTROL_DRIVER_GAMMA: v.value.f32 = p.gamma; break;
    case KI_CONTROL_DRIVER_CONVERSION: v.value.i32 = p.conversion; break;
    case KI_CONTROL_DRIVER_RGB_BASE: v.value.i32 = p.rgb_base; break;
    case KI_CONTROL_DRIVER_RGB_SIZE: v.value.i32 = p.rgb_size; break;
    case KI_CONTROL_DRIVER_RGB_R_MULT: v.value.i32 = p.multiplier[0]; break;
    case KI_CONTROL_DRIVER_RGB_G_MULT: v.value.i32 = p.multiplier[1]; break;
    case KI_CONTROL_DRIVER_RGB_B_MULT: v.value.i32 = p.multiplier[2]; break;
    case KI_CONTROL_DRIVER_DITHER_AMP: v.value.f32 = p.dither_amplitude; break;
    case KI_CONTROL_DRIVER_RGB_R_MASK: v.value.n32 = p.mask[0]; break;
    case KI_CONTROL_DRIVER_RGB_G_MASK: v.value.n32 = p.mask[1]; break;
    case KI_CONTROL_DRIVER_RGB_B_MASK: v.value.n32 = p.mask[2]; break;
    default: break;
  }
  return v;
}

}  // namespace

KtStatus kv_id_image_control_variable(bool set, KtNat32 control, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  const ImageControl *row = nullptr;
  for (const ImageControl &r : kImageControls)
    if (r.id == control) row = &r;
  if (!row) return KI_STATUS_UNKNOWN_ID;
  KvIdContext *c = kv_id_vars();
  KtImageDriverState *b = c ? c->binding : nullptr;
  const bool active = c && c->image_utilities_active;
  switch (row->kind) {
    case Kind::kFixed:
      if (set) return row->id == KI_CONTROL_DRIVER_CAPABILITY ? KI_STATUS_DRIVER_NOT_DONE : KI_STATUS_UNKNOWN_ID;
      *cell = row->value;
      return KI_STATUS_OK;
    case Kind::kPublished:
    case Kind::kMask:
      if (set || (row->kind == Kind::kMask && !active)) return KI_STATUS_DRIVER_NOT_DONE;
      if (active) {
        std::lock_guard<std::mutex> hold(c->shared->lock);
        *cell = published(c->shared->display, *row);
      } else {
        *cell = row->value;
      }
      return KI_STATUS_OK;
    case Kind::kCells:
      if (set) return KI_STATUS_DRIVER_NOT_DONE;
      *cell = kv_cell_nat32(c && c->real_time ? 256 : 0);
      return KI_STATUS_OK;
    case Kind::kWidth:
      if (!b) return KI_STATUS_UNKNOWN_ID;
      return size_control(set, cell, b->width, b->image ? b->image->Width : 0, b->image != nullptr);
    case Kind::kHeight:
      if (!b) return KI_STATUS_UNKNOWN_ID;
      return size_control(set, cell, b->height, b->image ? b->image->Height : 0, b->image != nullptr);
    case Kind::kImage: return image_control(set, cell);
    case Kind::kRefresh:
      if (set && c && c->real_time) {
        c->refresh_request = cell->value.boolean;
        return KI_STATUS_OK;
      }
      *cell = kv_cell_boolean(c && c->real_time ? c->refresh_request : KI_FALSE);
      return KI_STATUS_OK;
  }
  return KI_STATUS_UNKNOWN_ID;
}

KtStatus kv_id_init_kidrvimg(KvIdContext *c) noexcept {
  c->shared->image_driver = KiDriverCreate(kidrvimg_entry);
  return c->shared->image_driver ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_id_image_reset_utils(KvIdContext *c) noexcept {
  if (!c || !c->image_utilities_active) return KI_STATUS_OK;
  c->image_utilities_active = KI_FALSE;
  // The utilities hang on the record of the driver in use; at module stop
  // no operation runs, so the image driver is pushed for them.
  const bool pushed = kv_id_top(c) != c->shared->image_driver && kv_id_top_record(c) != c->shared->image_driver &&
                      kv_id_push_driver(c, c->shared->image_driver);
  const KtStatus status = KiDriverTerminateImageUtils();
  if (pushed) kv_id_pop_driver(c);
  return status;
}

void kv_id_image_term_driver(KvIdContext *c) noexcept {
  while (c->binding) {
    KtImageDriverState *b = c->binding;
    c->binding = b->previous;
    if (b->blit_owned) KiImageDestroy(b->blit_image);
    KiDeallocate(b);
  }
  kv_id_image_reset_utils(c);
  KiDeallocate(c->colour_cells);
  c->colour_cells = nullptr;
}

KtStatus kv_id_term_kidrvimg(KvIdContext *c) noexcept {
  kv_id_image_term_driver(c);
  return KI_STATUS_OK;
}
