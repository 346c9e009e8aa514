/*
** The PNG file driver module (168, "kidrvpng"): its entry, its one state
** record, the driver's controls and operations. Initialising the module
** creates its driver (kept here) and terminating destroys it. Writing is
** png_write.cpp's, reading png_read.cpp's.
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

namespace {

KvPvVars *kv_pv_gv_vars = nullptr;
KtDriver g_driver = nullptr;
constexpr const char *kName = "kidrvpng";

// ---- operations ----

KtStatus display_begin() {
  if (!kv_pv_gv_vars || kv_pv_gv_vars->display_begun) return KI_STATUS_BAD_ARGUMENT;
  kv_pv_gv_vars->display_begun = 1;
  return KI_STATUS_OK;
}

KtStatus display_end() {
  if (!kv_pv_gv_vars || !kv_pv_gv_vars->display_begun || kv_pv_gv_vars->open_images) return KI_STATUS_BAD_ARGUMENT;
  kv_pv_gv_vars->display_begun = 0;
  return KI_STATUS_OK;
}

KtStatus kv_pv_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) {
  KvPvVars *v = kv_pv_gv_vars;
  if (!v || !v->display_begun || v->open_images) return KI_STATUS_BAD_ARGUMENT;  // one image at a time
  if (!v->common.output) return KI_STATUS_PNG_WRITE_FAILED;
  const int64_t wide = int64_t{static_cast<KtInt32>(x_max)} - static_cast<KtInt32>(x_min) + 1;
  const int64_t high = int64_t{static_cast<KtInt32>(y_max)} - static_cast<KtInt32>(y_min) + 1;
  if (wide <= 0 || high <= 0 || wide > INT32_MAX || high > INT32_MAX) return KI_STATUS_PNG_WRITE_FAILED;
  // Rows written uncorrected under a gAMA chunk would be wrong: without the buffer nothing opens.
  KtStatus status = kv_fd_gamma_begin(v->gamma_row, static_cast<KtNat32>(wide), v->common.gamma);
  if (status == KI_STATUS_OK) status = kv_pv_write_begin(*v, static_cast<KtNat32>(wide), static_cast<KtNat32>(high));
  if (status == KI_STATUS_OK) ++v->open_images;
  else kv_fd_gamma_end(v->gamma_row);
  return status;
}

KtStatus kv_pv_image_end() {
  KvPvVars *v = kv_pv_gv_vars;
  if (!v || !v->display_begun || !v->open_images) return KI_STATUS_BAD_ARGUMENT;
  --v->open_images;
  if (!v->common.output) {
    kv_pv_destroy_write_struct(*v);
    return KI_STATUS_PNG_WRITE_FAILED;
  }
  return kv_pv_write_end(*v);
}

// Rows are stored in arrival order: y is not read.
KtStatus scan_rgb_nat8(KtNat32, const KtNat8 *rgb) {
  KvPvVars *v = kv_pv_gv_vars;
  if (!v || !v->open_images) return KI_STATUS_BAD_ARGUMENT;
  return kv_pv_write_row(*v, rgb);
}

KtStatus nothing() { return KI_STATUS_PNG_NOTHING_DONE; }
KtStatus colour_rgb_nat8(const KtNat8 *) { return KI_STATUS_PNG_NOTHING_DONE; }
KtStatus line2(const KtInt32 *, const KtInt32 *) { return KI_STATUS_PNG_NOTHING_DONE; }
KtStatus edge_flag(KtNat32) { return KI_STATUS_PNG_NOTHING_DONE; }
KtStatus image_type(KtNat32 kind) { return kind == KI_IMAGE_KIND_8BIT ? KI_STATUS_OK : KI_STATUS_PNG_NOT_RASTER; }

const KvFdOperation kOperations[] = {
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_BEGIN, display_begin),
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_END, display_end),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_BEGIN, kv_pv_image_begin),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_END, kv_pv_image_end),
    KV_FD_OP(KI_DRIVER_OP_CLEAR, nothing),
    KV_FD_OP(KI_DRIVER_OP_COLOUR_RGB_NAT8, colour_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_BG_COLOUR_RGB_NAT8, colour_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_NAT8, scan_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_INPUT_DATA, kv_pv_input_data),
    KV_FD_OP(KI_DRIVER_OP_INPUT_TEST, kv_pv_input_test),
    KV_FD_OP(KI_DRIVER_OP_LINE2, line2),
    KV_FD_OP(KI_DRIVER_OP_EDGE_FLAG, edge_flag),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_TYPE, image_type),
};

KvFdVars *common() noexcept { return kv_pv_gv_vars ? &kv_pv_gv_vars->common : nullptr; }
void *record() noexcept { return kv_pv_gv_vars; }

const KvControlRow kControls[] = {KV_FD_GAMMA_ROW(KvPvVars)};

// ---- life ----

KtStatus kv_pv_init_vars() noexcept {
  void *block = KiAllocate(sizeof(KvPvVars));
  if (!block) return KI_STATUS_NO_MEMORY;
  kv_pv_gv_vars = new (block) KvPvVars{};
  return KI_STATUS_OK;
}
KtStatus kv_pv_init_driver() noexcept {
  g_driver = KiDriverCreate(KiEntryDriverPNG);  // a missing record leaves the module driverless, not failed
  return KI_STATUS_OK;
}
KtStatus png_initialise() noexcept {
  const KtStatus s = kv_pv_init_vars();
  return s ? s : kv_pv_init_driver();  // no record, so no driver either
}

KtStatus kv_pv_term_driver() noexcept {
  if (g_driver) KiDriverDestroy(g_driver);
  g_driver = nullptr;
  return KI_STATUS_OK;
}
KtStatus kv_pv_term_vars() noexcept {
  if (kv_pv_gv_vars) {
    kv_pv_destroy_write_struct(*kv_pv_gv_vars);
    kv_fd_gamma_end(kv_pv_gv_vars->gamma_row);
    kv_pv_gv_vars->~KvPvVars();
    KiDeallocate(kv_pv_gv_vars);
  }
  kv_pv_gv_vars = nullptr;
  return KI_STATUS_OK;
}
KtStatus png_terminate() noexcept { return kv_pv_term_driver() | kv_pv_term_vars(); }

KtStatus kv_pv_control_variable(bool set, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_pv_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept;

const FileDriverSpec kPng = {
    .id = KI_MODULE_PNG, .name = kName, .suffix = ".png", .format_name = "PNG",
    .capability = KI_PNG_DRIVER_CAPABILITY, .vars = common, .controls = kControls, .record = record,
    .operations = kOperations, .initialise = png_initialise, .terminate = png_terminate,
    .control_variable = kv_pv_control_variable, .call_back = kv_pv_call_back,
};

// The module's one control function (get or set) and its call-back: the frame's answers for its row.
KtStatus kv_pv_control_variable(bool set, KtNat32 id, KtData *cell) noexcept { return kv_fd_control(kPng, set, id, cell); }
KtStatus kv_pv_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept {
  return kv_fd_call_back(kPng, instance, id, out);
}

}  // namespace

KvPvVars *kv_pv_vars() noexcept { return kv_pv_gv_vars; }

KtStatus KiEntryDriverPNG(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kPng>(query, answer); }
