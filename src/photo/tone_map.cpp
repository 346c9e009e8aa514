/*
** The "contrast" tone-map operator: its record and arguments, the scale
** measured from a screen buffer's luminance and the display's maximum
** luminance, and its application. The buffer is read through the
** screen-buffer module's call-backs, so the operator needs no renderer.
**
** Initialising runs alone, outside renders (it flags the module while it
** renders its own image); applying is a multiply on any thread.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/handles.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/screen_buffer_ids.h"
#include "ki/status.h"
#include "photo/photo_private.h"


namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kLuminanceFloor = 1e-5;
constexpr double kLogAdaptationOffset = 0.84;

// The screen-buffer calls' own types, spelled here because the screen
// buffers sit above this module and are reached by call-back number: a
// call through another type is undefined, however alike the words.
using GetControl = KtStatus (*)(KtScreenBuffer, KtNat32, KtData *) noexcept;
using GetPixel = KtStatus (*)(KtScreenBuffer, KtNat32, KtNat32, KtNat32, KtData *) noexcept;

bool named(const char *name, const char *text) noexcept { return name && std::strcmp(name, text) == 0; }

KtNat32 buffer_size(GetControl get, KtScreenBuffer buffer, KtNat32 control) noexcept {
  KtData cell{};
  return get(buffer, control, &cell) == KI_STATUS_OK ? cell.value.n32 : 0;
}

// A luminance the scale can divide by; reported when it is not.
bool luminance_usable(KtFloat ld) noexcept {
  if (ld > 0 && std::isfinite(ld)) return true;
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KI_PHOTO_MSG_BAD_LUMINANCE, KI_MODULE_PHOTO);
  KiDiagnosticDouble(ld);
  KiDiagnosticEnd();
  return false;
}

// The log of the adaptation luminance of the window; the whole buffer but
// its last column and row when the map's window is empty. The window is
// held to the buffer: its size comes from outside (bytecode among it).
KtStatus log_adaptation(const KtToneMap *map, KtScreenBuffer buffer, double *level) noexcept {
  auto get_control = reinterpret_cast<GetControl>(KiCallBackGet(KI_CALL_BACK_SCREEN_BUFFER_GET_CONTROL));
  auto get_pixel = reinterpret_cast<GetPixel>(KiCallBackGet(KI_CALL_BACK_SCREEN_BUFFER_GET_PIXEL));
  if (!get_control || !get_pixel) return KI_STATUS_PHOTO_NO_RESOURCE;
  const KtNat32 width = buffer_size(get_control, buffer, KI_CONTROL_SCREEN_BUFFER_WIDTH);
  const KtNat32 height = buffer_size(get_control, buffer, KI_CONTROL_SCREEN_BUFFER_HEIGHT);
  KtNat32 x0 = 0, x1 = width ? width - 1 : 0, y0 = 0, y1 = height ? height - 1 : 0;
  const KtNat32 *s = map->subimage;
  if (s[1] > s[0] && s[3] > s[2]) x0 = s[0], x1 = std::min(s[1], width), y0 = s[2], y1 = std::min(s[3], height);
  double sum = 0;
  KtNat32 count = 0;
  for (KtNat32 y = y0; y < y1; ++y)
    for (KtNat32 x = x0; x < x1; ++x) {
      KtData pixel{};
      if (get_pixel(buffer, KI_SCREEN_BUFFER_RGB, x, y, &pixel) != KI_STATUS_OK) continue;
      const KtFloat l = KtFloat(double(KiPhotoConvertToPhoto(pixel.value.f)) / kTwoPi);
      if (l > kLuminanceFloor) {
        sum += std::log10(double(l));
        ++count;
      }
    }
  *level = (count ? sum / count : 0.0) + kLogAdaptationOffset;
  return KI_STATUS_OK;
}

}  // namespace

extern "C" {

KtToneMap *KiToneMapCreate(const char *kind) noexcept {
  if (!named(kind, "contrast")) return nullptr;
  auto *map = static_cast<KtToneMap *>(KiAllocate(sizeof(KtToneMap)));
  if (!map) return nullptr;
  std::memset(map, 0, sizeof *map);
  map->max_display_luminance = 100.0f;
  return map;
}

KtStatus KiToneMapDestroy(KtToneMap *map) noexcept {
  if (!map) return KI_STATUS_PHOTO_BAD_ARGUMENT;
  KiDeallocate(map);
  return KI_STATUS_OK;
}

KtToneMap *KiToneMapCopy(const KtToneMap *map) noexcept {
  if (!map) return nullptr;
  auto *copy = static_cast<KtToneMap *>(KiAllocate(sizeof(KtToneMap)));
  if (copy) std::memcpy(copy, map, sizeof *copy);
  return copy;
}

// The cell's type is checked: bytecode reaches this call, and a subimage
// cell of another type would be read as an address.
KtStatus KiToneMapSetArg(KtToneMap *map, const char *name, const KtData *value) noexcept {
  if (!map || !value) return KI_STATUS_PHOTO_BAD_ARGUMENT;
  if (named(name, "subimage") && value->type == KI_TYPE_NAT32_PTR && value->value.ptr) {
    std::memcpy(map->subimage, value->value.ptr, sizeof map->subimage);
  } else if (named(name, "prim list") && value->type == KI_TYPE_GENERIC_PTR) {
    map->primitive_list = value->value.ptr;
  } else if (named(name, "max display luminance") && value->type == KI_TYPE_FLOAT) {
    if (!luminance_usable(value->value.f32)) return KI_STATUS_PHOTO_BAD_ARGUMENT;
    map->max_display_luminance = value->value.f32;
  } else {
    return KI_STATUS_PHOTO_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

KtStatus KiToneMapGetArg(KtToneMap *map, const char *name, KtData *value) noexcept {
  if (!map || !value) return KI_STATUS_PHOTO_BAD_ARGUMENT;
  if (named(name, "subimage")) {
    value->type = KI_TYPE_NAT32_PTR;
    value->value.ptr = map->subimage;
  } else if (named(name, "prim list")) {
    value->type = KI_TYPE_GENERIC_PTR;
    value->value.ptr = map->primitive_list;
  } else if (named(name, "max display luminance")) {
    value->type = KI_TYPE_FLOAT;
    value->value.f32 = map->max_display_luminance;
  } else {
    return KI_STATUS_PHOTO_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

// The record is open to callers, so its luminance is checked here too.
KtStatus KiToneMapInitialise(KtToneMap *map, void *buffer) noexcept {
  if (!map || !luminance_usable(map->max_display_luminance)) return KI_STATUS_PHOTO_BAD_ARGUMENT;
  // An image of its own needs the standard renderer, which is not built.
  if (!buffer) return KI_STATUS_PHOTO_NO_RESOURCE;
  double level = 0;
  const KtStatus status = log_adaptation(map, static_cast<KtScreenBuffer>(buffer), &level);
  if (status != KI_STATUS_OK) return status;
  const double adaptation = KtFloat(std::pow(10.0, level));
  static const KtFloat kWhite[3] = {1, 1, 1};
  const double ld = map->max_display_luminance, white = KiPhotoConvertToPhoto(kWhite);
  const double ratio = (1.219 + std::pow(ld * 0.5, 0.4)) / (1.219 + std::pow(adaptation, 0.4));
  map->scale = KtFloat(white * (1.0 / ld) * std::pow(ratio, 2.5) / kTwoPi);
  return KI_STATUS_OK;
}

KtStatus KiToneMapApply(const KtToneMap *map, const KtFloat colour[3], KtFloat out[3]) noexcept {
  if (!map) return KI_STATUS_PHOTO_BAD_ARGUMENT;
  const KvPhotoModule *m = kv_ph_module();
  if (m && m->tone_map_initialising.load(std::memory_order_relaxed)) return KI_STATUS_OK;
  for (int i = 0; i < 3; ++i) out[i] = colour[i] * map->scale;
  return KI_STATUS_OK;
}

}  // extern "C"
