/*
** The own image format driver module (28, "kidrvkvi"): its frame row,
** controls and state record. Initialise makes the record and creates the
** driver without keeping it (the image-driver module destroys it when it
** terminates); terminate frees the record.
*/
#include <new>

#include "imaging/filedrv/kvi/kvi_private.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/kvi_driver.h"
#include "ki/kvi_ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

KvKiVars *g_vars = nullptr;

KvFdVars *common() noexcept { return g_vars ? &g_vars->common : nullptr; }
void *record() noexcept { return g_vars; }

KtStatus get_creator(const void *rec, KtData *cell) noexcept {
  auto *v = static_cast<const KvKiVars *>(rec);
  *cell = v->creator_set ? kv_cell_string(v->creator.c_str()) : kv_cell_string(nullptr);
  return KI_STATUS_OK;
}
// Copied, so the caller's text may go; null returns to USER.
KtStatus set_creator(void *rec, const KtData *cell) noexcept {
  auto *v = static_cast<KvKiVars *>(rec);
  v->creator_set = cell->value.str != nullptr;
  v->creator = v->creator_set ? cell->value.str : "";
  return KI_STATUS_OK;
}

const KvControlRow kControls[] = {
    KV_FD_GAMMA_ROW(KvKiVars),
    KV_CONTROL_RULES(KI_CONTROL_KVI_CREATOR, KI_TYPE_STRING, get_creator, set_creator),
};

KtStatus kv_ki_init_driver() noexcept {
  void *block = KiAllocate(sizeof(KvKiVars));
  if (!block) return KI_STATUS_FAIL;
  g_vars = new (block) KvKiVars{};
  KiDriverCreate(KiEntryDriverKvi);  // left in the image-driver module's list
  return KI_STATUS_OK;
}

KtStatus kv_ki_term_driver() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  kv_fd_gamma_end(g_vars->scan_ptr);  // rows still held stay unwritten: the stream may be closed by now
  g_vars->~KvKiVars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}

const KvFdOperation kOperations[] = {
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_BEGIN, kv_ki_display_begin),
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_END, kv_ki_display_end),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_BEGIN, kv_ki_image_begin),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_END, kv_ki_image_end),
    KV_FD_OP(KI_DRIVER_OP_CLEAR, kv_ki_clear),
    KV_FD_OP(KI_DRIVER_OP_COLOUR_RGB_NAT8, kv_ki_colour_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_BG_COLOUR_RGB_NAT8, kv_ki_bg_colour_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_NAT8, kv_ki_scan_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_INPUT_DATA, kv_ki_input_data),
    KV_FD_OP(KI_DRIVER_OP_INPUT_TEST, kv_ki_input_test),
    KV_FD_OP(KI_DRIVER_OP_LINE2, kv_ki_line2),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_TYPE, kv_ki_image_type),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_PRIMITIVE, kv_ki_write_image_prim),
};

KtStatus kv_ki_control_variable(bool set, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_ki_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept;

const FileDriverSpec kKvi = {
    .id = KI_MODULE_KVI, .name = "kidrvkvi", .version = KV_SS_VERSION_8_3_8_1,
    .suffix = ".kvi", .format_name = "KVI", .capability = KI_KVI_DRIVER_CAPABILITY,
    .vars = common, .controls = kControls, .record = record, .operations = kOperations,
    .initialise = kv_ki_init_driver, .terminate = kv_ki_term_driver,
    .control_variable = kv_ki_control_variable, .call_back = kv_ki_call_back,
};

// The module's one control function (get or set) and its call-back: the frame's answers for its row.
// The rows held go to the stream they were written for before another is set.
KtStatus kv_ki_control_variable(bool set, KtNat32 id, KtData *cell) noexcept {
  if (set && id == KI_CONTROL_DRIVER_FILE && g_vars) kv_ki_write_rows_held(*g_vars);
  return kv_fd_control(kKvi, set, id, cell);
}
KtStatus kv_ki_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept {
  return kv_fd_call_back(kKvi, instance, id, out);
}

}  // namespace

KvKiVars *kv_ki_vars() noexcept { return g_vars; }

KtStatus KiEntryDriverKvi(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kKvi>(query, answer); }
