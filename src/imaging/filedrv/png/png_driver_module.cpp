/*
** The PNG file driver module (168, "kidrvpng"): its entry, its one state
** record, the driver's controls and operations. Initialising the module
** creates its driver (kept here) and terminating destroys it. Writing is
** png_write.cpp's; reading is not built, so the input test refuses every
** file and the image reader goes on to the next driver.
**
** One image at a time from one thread (the driver model's rule for file
** drivers): the record is unguarded.
*/
#include <cstdint>
#include <cstdio>
#include <new>

#include "imaging/filedrv/png/png_private.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/png_driver.h"
#include "ki/png_ids.h"
#include "ki/status.h"
#include "system/kit/cells.h"
#include "system/kit/module_descriptor.h"

namespace {

KvPvVars *g_vars = nullptr;
KtDriver g_driver = nullptr;
constexpr const char *kName = "kidrvpng";

// ---- operations ----

KtStatus display_begin() {
  if (!g_vars || g_vars->display_begun) return KI_STATUS_BAD_ARGUMENT;
  g_vars->display_begun = 1;
  return KI_STATUS_OK;
}

KtStatus display_end() {
  if (!g_vars || !g_vars->display_begun || g_vars->open_images) return KI_STATUS_BAD_ARGUMENT;
  g_vars->display_begun = 0;
  return KI_STATUS_OK;
}

KtStatus image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) {
  KvPvVars *v = g_vars;
  if (!v || !v->display_begun || v->open_images) return KI_STATUS_BAD_ARGUMENT;  // one image at a time
  if (!v->output) return KI_STATUS_PNG_WRITE_FAILED;
  const int64_t wide = int64_t{static_cast<KtInt32>(x_max)} - static_cast<KtInt32>(x_min) + 1;
  const int64_t high = int64_t{static_cast<KtInt32>(y_max)} - static_cast<KtInt32>(y_min) + 1;
  if (wide <= 0 || high <= 0 || wide > INT32_MAX || high > INT32_MAX) return KI_STATUS_PNG_WRITE_FAILED;
  KtData on{};
  const bool gamma = KiControlGet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &on) == KI_STATUS_OK && on.value.n32 != 0;
  const KtStatus status = kv_pv_write_begin(*v, static_cast<KtNat32>(wide), static_cast<KtNat32>(high), gamma);
  if (status == KI_STATUS_OK) ++v->open_images;
  return status;
}

KtStatus image_end() {
  KvPvVars *v = g_vars;
  if (!v || !v->display_begun || !v->open_images) return KI_STATUS_BAD_ARGUMENT;
  --v->open_images;
  if (!v->output) {
    kv_pv_destroy_write_struct(*v);
    return KI_STATUS_PNG_WRITE_FAILED;
  }
  return kv_pv_write_end(*v);
}

// Rows are stored in arrival order: y is not read.
KtStatus scan_rgb_nat8(KtNat32, const KtNat8 *rgb) {
  KvPvVars *v = g_vars;
  if (!v || !v->open_images) return KI_STATUS_BAD_ARGUMENT;
  return kv_pv_write_row(*v, rgb);
}

KtStatus nothing() { return KI_STATUS_PNG_NOTHING_DONE; }
KtStatus colour_rgb_nat8(const KtNat8 *) { return KI_STATUS_PNG_NOTHING_DONE; }
KtStatus line2(const KtInt32 *, const KtInt32 *) { return KI_STATUS_PNG_NOTHING_DONE; }
KtStatus edge_flag(KtNat32) { return KI_STATUS_PNG_NOTHING_DONE; }
KtStatus input(KtImage *) { return KI_STATUS_PNG_NOT_READ; }
KtStatus image_type(KtNat32 kind) { return kind == KI_IMAGE_KIND_8BIT ? KI_STATUS_OK : KI_STATUS_PNG_NOT_RASTER; }

template <class F>
KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

KtFunc operation(KtNat32 id) {
  switch (id) {
    case KI_DRIVER_OP_DISPLAY_BEGIN: return fn(&display_begin);
    case KI_DRIVER_OP_DISPLAY_END: return fn(&display_end);
    case KI_DRIVER_OP_IMAGE_BEGIN: return fn(&image_begin);
    case KI_DRIVER_OP_IMAGE_END: return fn(&image_end);
    case KI_DRIVER_OP_CLEAR: return fn(&nothing);
    case KI_DRIVER_OP_COLOUR_RGB_NAT8:
    case KI_DRIVER_OP_BG_COLOUR_RGB_NAT8: return fn(&colour_rgb_nat8);
    case KI_DRIVER_OP_SCAN_RGB_NAT8: return fn(&scan_rgb_nat8);
    case KI_DRIVER_OP_INPUT_DATA:
    case KI_DRIVER_OP_INPUT_TEST: return fn(&input);
    case KI_DRIVER_OP_LINE2: return fn(&line2);
    case KI_DRIVER_OP_EDGE_FLAG: return fn(&edge_flag);
    case KI_DRIVER_OP_IMAGE_TYPE: return fn(&image_type);
    default: return nullptr;  // filled by the driver model
  }
}

// The instance must be null; the word receives the operation's function.
KtStatus call_back(KtNat32 instance, KtNat32 id, KtFunc *function) {
  if (instance) return KI_STATUS_BAD_ARGUMENT;
  if (function) *function = (id >> 16) == KI_MODULE_DRIVER ? operation(id) : nullptr;
  return KI_STATUS_OK;
}

// ---- controls ----

KtStatus control(bool set, KtNat32 id, KtData *cell) {
  KvPvVars *v = g_vars;
  if (!cell || !v) return KI_STATUS_UNKNOWN_ID;
  switch (id) {
    case KI_CONTROL_DRIVER_GAMMA:
      if (set) v->gamma = cell->value.f32;
      else *cell = kv_cell_float(v->gamma);
      return KI_STATUS_OK;
    case KI_CONTROL_DRIVER_FILE:
      if (set) v->output = cell->value.ptr ? static_cast<FILE *>(cell->value.ptr) : stdout;
      else *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->output);
      return KI_STATUS_OK;
    default: break;
  }
  if (set) return KI_STATUS_UNKNOWN_ID;  // the rest are read-only
  switch (id) {
    case KI_CONTROL_DRIVER_NAME: *cell = kv_cell_string(kName); return KI_STATUS_OK;
    case KI_CONTROL_DRIVER_FILE_SUFFIX: *cell = kv_cell_string(".png"); return KI_STATUS_OK;
    case KI_CONTROL_DRIVER_FORMAT_NAME: *cell = kv_cell_string("PNG"); return KI_STATUS_OK;
    case KI_CONTROL_DRIVER_CAPABILITY: *cell = kv_cell_word(KI_TYPE_BITFIELD, KI_PNG_DRIVER_CAPABILITY); return KI_STATUS_OK;
    default: return KI_STATUS_UNKNOWN_ID;
  }
}
KtStatus control_set(KtNat32 id, KtData *cell) { return control(true, id, cell); }
KtStatus control_get(KtNat32 id, KtData *cell) { return control(false, id, cell); }

// ---- life ----

KtStatus png_initialise() noexcept {
  void *block = KiAllocate(sizeof(KvPvVars));
  if (!block) return KI_STATUS_NO_MEMORY;  // no record, so no driver either
  g_vars = new (block) KvPvVars{};
  g_vars->output = stdout;
  g_driver = KiDriverCreate(KiEntryDriverPNG);  // a missing record leaves the module driverless, not failed
  return KI_STATUS_OK;
}

KtStatus png_terminate() noexcept {
  if (g_driver) KiDriverDestroy(g_driver);
  g_driver = nullptr;
  if (g_vars) {
    kv_pv_destroy_write_struct(*g_vars);
    KiDeallocate(g_vars->gamma_row);
    g_vars->~KvPvVars();
    KiDeallocate(g_vars);
  }
  g_vars = nullptr;
  return KI_STATUS_OK;
}

const KtModuleDescriptor kPngModule = {
    .id = KI_MODULE_PNG, .name = kName, .build_time = 0x509A8269u,
    .control_set = control_set, .control_get = control_get,
    .initialise = png_initialise, .terminate = png_terminate,
    .driver_call_back = call_back,  // no call-backs of its own ids
};

}  // namespace

KtStatus KiEntryDriverPNG(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kPngModule, query, answer);
}
