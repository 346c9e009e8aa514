/*
** The in-memory image driver "kidrvimg": renderers draw into a KtImage
** through it as into any other driver. A display begin pushes a binding,
** KI_CONTROL_DRIVER_IMAGE binds an image to it, image begin sets the image
** rectangle (moved to the origin when SET_AT_ORIGIN is on, clamped to the
** image) and clears it to the background, and RGB or RGBA nat8 scan lines
** land in the image's rows. Scan RGB float arrives converted by the driver
** model.
**
** Display images (the image utilities), points, lines, primitives,
** sub-image tracking and the real-time operations are not built: those
** operations come from the null driver. 8-bit images receive the mean of
** red, green and blue; float images (kind 3) receive value / 255.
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

KtNat32 bytes_per_pixel(const KtImage *image) { return (image->Depth + 7) / 8; }

// The image can be drawn into: pixels present, the rectangle inside the
// image and a depth that suits the kind.
bool ready(const KtImageDriverState *b) {
  const KtImage *im = b ? b->image : nullptr;
  if (!im || !im->Data) return false;
  if (im->XMin < 0 || im->YMin < 0 || im->XMax < im->XMin - 1 || im->YMax < im->YMin - 1) return false;
  if (static_cast<KtNat32>(im->XMax) + 1 > im->Width || static_cast<KtNat32>(im->YMax) + 1 > im->Height)
    return false;
  switch (im->Format) {
    case KI_IMAGE_KIND_TRUE_COLOUR: return im->Depth == 24 || im->Depth == 32;
    case KI_IMAGE_KIND_8BIT: return im->Depth == 8;
    default: return im->Depth >= 8;
  }
}

// Writes one pixel of rgba (4 bytes) at column x of row y.
void put_pixel(KtImage *im, KtNat32 x, KtNat32 y, const KtNat8 *rgba, bool keep_alpha) {
  KtNat8 *p = static_cast<KtNat8 *>(im->Data) + size_t{y} * im->RowOffset + size_t{x} * bytes_per_pixel(im);
  if (im->Format == KI_IMAGE_KIND_HDR) {
    const KtNat32 channels = im->Depth / 32;
    for (KtNat32 i = 0; i < channels && i < 4; ++i) {
      const KtFloat v = (i < 3 || keep_alpha) ? rgba[i] / 255.0f : 1.0f;
      std::memcpy(p + i * sizeof(KtFloat), &v, sizeof v);
    }
    return;
  }
  switch (im->Depth) {
    case 8: p[0] = static_cast<KtNat8>((rgba[0] + rgba[1] + rgba[2]) / 3); break;
    case 24: std::memcpy(p, rgba, 3); break;
    case 32:
      std::memcpy(p, rgba, 3);
      p[3] = keep_alpha ? rgba[3] : 255;
      break;
    default: break;  // other byte depths are no target of this driver
  }
}

KtStatus scan(KtNat32 row, const KtNat8 *pixels, KtNat32 stride) {
  KtImageDriverState *b = binding();
  if (!b || !pixels) return KI_STATUS_FAIL;
  if (!ready(b)) return KI_STATUS_FAIL;
  KtImage *im = b->image;
  const KtNat32 y = row - static_cast<KtNat32>(b->y_origin);
  if (y >= im->Height) return KI_STATUS_OK;
  KtNat8 px[4] = {0, 0, 0, 255};
  for (KtInt32 x = im->XMin; x <= im->XMax; ++x) {
    std::memcpy(px, pixels + size_t(x - im->XMin) * stride, stride);
    put_pixel(im, static_cast<KtNat32>(x), y, px, stride == 4);
  }
  return KI_STATUS_OK;
}

KtStatus scan_rgb_nat8(KtNat32 row, const KtNat8 *pixels) { return scan(row, pixels, 3); }
KtStatus scan_rgba_nat8(KtNat32 row, const KtNat8 *pixels) { return scan(row, pixels, 4); }

KtStatus clear() {
  KtImageDriverState *b = binding();
  if (!b) return KI_STATUS_FAIL;
  KtStatus status = b->image && !b->image->Data && b->image->CompressedData ? KiImageDataDecode(b->image) : 0;
  if (!ready(b)) return status | KI_STATUS_FAIL;
  KtImage *im = b->image;
  const bool bytes = im->Format == KI_IMAGE_KIND_TRUE_COLOUR || im->Format == KI_IMAGE_KIND_DISPLAY;
  if (im->Depth != 8 && im->Depth != 24 && im->Depth != 32) return status | KI_STATUS_DRIVER_NO_ANSWER;
  if (im->Depth != 8 && !bytes) return status | KI_STATUS_FAIL;
  // Display images would take the background's display value; without the
  // image utilities that value is 0.
  const KtNat8 zero[4] = {0, 0, 0, 255};
  const KtNat8 *fill = im->Format == KI_IMAGE_KIND_TRUE_COLOUR ? b->background : zero;
  for (KtInt32 y = im->YMin; y <= im->YMax; ++y)
    for (KtInt32 x = im->XMin; x <= im->XMax; ++x) {
      KtNat8 *p = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * bytes_per_pixel(im);
      if (im->Depth == 8) p[0] = 0;
      else std::memcpy(p, fill, im->Depth / 8);
    }
  return status;
}

KtStatus display_begin() {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  auto *b = static_cast<KtImageDriverState *>(KiAllocate(sizeof(KtImageDriverState)));
  if (!b) return KI_STATUS_NO_MEMORY;
  std::memset(b, 0, sizeof *b);
  b->colour[3] = 255;
  std::memset(b->background, 255, sizeof b->background);
  b->previous = c->binding;
  c->binding = b;
  return KI_STATUS_OK;
}

KtStatus display_end() {
  KvIdContext *c = kv_id_vars();
  if (!c || !c->binding) return KI_STATUS_FAIL;
  KtImageDriverState *b = c->binding;
  c->binding = b->previous;
  KiDeallocate(b);
  return KI_STATUS_OK;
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
  if (c->clear) status |= clear();
  return status;
}

KtStatus image_end() { return KI_STATUS_OK; }
KtStatus image_type(KtNat32) { return KI_STATUS_OK; }  // every type is taken

KtStatus colour(const KtNat8 *rgb, bool background) {
  KtImageDriverState *b = binding();
  if (!b || !rgb) return KI_STATUS_FAIL;
  KtNat8 *target = background ? b->background : b->colour;
  std::memcpy(target, rgb, 3);
  target[3] = 255;
  return KI_STATUS_OK;
}
KtStatus colour_rgb_nat8(const KtNat8 *rgb) { return colour(rgb, false); }
KtStatus bg_colour_rgb_nat8(const KtNat8 *rgb) { return colour(rgb, true); }

template <class F>
KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

KtFunc image_call_back(KtNat32 operation) {
  switch (operation) {
    case KI_DRIVER_OP_DISPLAY_BEGIN: return fn(&display_begin);
    case KI_DRIVER_OP_DISPLAY_END: return fn(&display_end);
    case KI_DRIVER_OP_IMAGE_BEGIN: return fn(&image_begin);
    case KI_DRIVER_OP_IMAGE_END: return fn(&image_end);
    case KI_DRIVER_OP_CLEAR: return fn(&clear);
    case KI_DRIVER_OP_COLOUR_RGB_NAT8: return fn(&colour_rgb_nat8);
    case KI_DRIVER_OP_BG_COLOUR_RGB_NAT8: return fn(&bg_colour_rgb_nat8);
    case KI_DRIVER_OP_SCAN_RGB_NAT8: return fn(&scan_rgb_nat8);
    case KI_DRIVER_OP_IMAGE_TYPE: return fn(&image_type);
    case KI_DRIVER_OP_SCAN_RGBA_NAT8: return fn(&scan_rgba_nat8);
    default: return nullptr;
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
  return KI_STATUS_OK;
}

// How the driver answers one of its controls.
enum class Kind {
  kFixed,      // reads the value; refuses a set
  kInactive,   // reads the value the image utilities publish while inactive; a set does nothing
  kMask,       // exists only while the utilities are active (never here)
  kWidth,
  kHeight,
  kImage,
  kRefresh,    // a request outside real-time mode is answered false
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
    {KI_CONTROL_DRIVER_GAMMA, Kind::kInactive, kv_cell_float(1.0f)},
    {KI_CONTROL_DRIVER_CONVERSION, Kind::kInactive, kv_cell_enum(6)},
    {KI_CONTROL_DRIVER_RGB_BASE, Kind::kInactive, kv_cell_int32(0)},
    {KI_CONTROL_DRIVER_RGB_SIZE, Kind::kInactive, kv_cell_int32(256)},
    {KI_CONTROL_DRIVER_RGB_R_MULT, Kind::kInactive, kv_cell_nat32(0x10000u)},
    {KI_CONTROL_DRIVER_RGB_G_MULT, Kind::kInactive, kv_cell_nat32(256)},
    {KI_CONTROL_DRIVER_RGB_B_MULT, Kind::kInactive, kv_cell_nat32(1)},
    {KI_CONTROL_DRIVER_DITHER_AMP, Kind::kInactive, kv_cell_float(0.0f)},
    {KI_CONTROL_DRIVER_PALETTE_CELLS, Kind::kInactive, kv_cell_nat32(0)},
    {KI_CONTROL_DRIVER_CAPABILITY, Kind::kInactive, kv_cell_word(KI_TYPE_BITFIELD, KI_DRIVER_CAPABILITY_IMAGE)},
    {KI_CONTROL_DRIVER_RGB_R_MASK, Kind::kMask, {}},
    {KI_CONTROL_DRIVER_RGB_G_MASK, Kind::kMask, {}},
    {KI_CONTROL_DRIVER_RGB_B_MASK, Kind::kMask, {}},
    {KI_CONTROL_DRIVER_REFRESH_REQUEST, Kind::kRefresh, kv_cell_boolean(KI_FALSE)},
};

}  // namespace

KtStatus kv_id_image_control_variable(bool set, KtNat32 control, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  const ImageControl *row = nullptr;
  for (const ImageControl &r : kImageControls)
    if (r.id == control) row = &r;
  if (!row) return KI_STATUS_UNKNOWN_ID;
  KtImageDriverState *b = binding();
  switch (row->kind) {
    case Kind::kFixed:
      if (set) return KI_STATUS_UNKNOWN_ID;
      *cell = row->value;
      return KI_STATUS_OK;
    case Kind::kInactive:
      if (set) return KI_STATUS_DRIVER_NOT_DONE;
      *cell = row->value;
      return KI_STATUS_OK;
    case Kind::kMask: return KI_STATUS_DRIVER_NOT_DONE;
    case Kind::kWidth:
      if (!b) return KI_STATUS_UNKNOWN_ID;
      return size_control(set, cell, b->width, b->image ? b->image->Width : 0, b->image != nullptr);
    case Kind::kHeight:
      if (!b) return KI_STATUS_UNKNOWN_ID;
      return size_control(set, cell, b->height, b->image ? b->image->Height : 0, b->image != nullptr);
    case Kind::kImage: return image_control(set, cell);
    case Kind::kRefresh:
      *cell = row->value;
      return KI_STATUS_OK;
  }
  return KI_STATUS_UNKNOWN_ID;
}

KtStatus kv_id_init_kidrvimg(KvIdContext *c) noexcept {
  c->shared->image_driver = KiDriverCreate(kidrvimg_entry);
  return c->shared->image_driver ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_id_term_kidrvimg(KvIdContext *c) noexcept {
  while (c->binding) {
    KtImageDriverState *b = c->binding;
    c->binding = b->previous;
    KiDeallocate(b);
  }
  return KI_STATUS_OK;
}
