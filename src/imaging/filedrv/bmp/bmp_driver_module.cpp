/*
** The BMP file driver module (38, "kidrvbmp"): its frame row, its state
** record and its bytecode binding. Initialise makes the record and the
** driver (kept here); update binds KiEntryDriverBmp to bytecode once per
** initialisation; terminate destroys both. One image at a time from one
** thread.
*/
#include <new>

#include "imaging/filedrv/bmp/bmp_private.h"
#include "ki/bmp_driver.h"
#include "ki/bmp_ids.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"

KtStatus bm_autostub_KiEntryDriverBmp(KtNat32 query, KtData *out) noexcept;

namespace {

KvBmVars *g_vars = nullptr;

KvFdVars *common() noexcept { return g_vars ? &g_vars->common : nullptr; }
void *record() noexcept { return g_vars; }

const KvControlRow kControls[] = {KV_FD_GAMMA_ROW(KvBmVars)};

KtStatus image_type(KtNat32) noexcept { return KI_STATUS_OK; }  // every kind

const KvFdOperation kOperations[] = {
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_BEGIN, kv_fd_op_nothing),
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_END, kv_fd_op_nothing),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_BEGIN, kv_bm_image_begin),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_END, kv_bm_image_end),
    KV_FD_OP(KI_DRIVER_OP_CLEAR, kv_fd_op_nothing),
    KV_FD_OP(KI_DRIVER_OP_COLOUR_RGB_NAT8, kv_fd_op_nothing_colour),
    KV_FD_OP(KI_DRIVER_OP_BG_COLOUR_RGB_NAT8, kv_fd_op_nothing_colour),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_NAT8, kv_bm_scan_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_INPUT_DATA, kv_bm_input_data),
    KV_FD_OP(KI_DRIVER_OP_INPUT_TEST, kv_bm_input_test),
    KV_FD_OP(KI_DRIVER_OP_LINE2, kv_fd_op_nothing_line2),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_TYPE, image_type),
};

// The entry reaches bytecode through its adapter, which keeps function
// answers from the guest.
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION_THROUGH(0, KiEntryDriverBmp, bm_autostub_KiEntryDriverBmp, kCall),
};

KtStatus kv_bm_init_vars() noexcept {
  void *block = KiAllocate(sizeof(KvBmVars));
  if (!block) return KI_STATUS_FAIL;
  g_vars = new (block) KvBmVars{};
  return KI_STATUS_OK;
}
KtStatus kv_bm_init_drive() noexcept {
  if (g_vars) g_vars->driver = KiDriverCreate(KiEntryDriverBmp);
  return KI_STATUS_OK;
}
KtStatus kv_bm_init_input() noexcept { return KI_STATUS_OK; }  // the reader keeps its state per call
KtStatus kv_bm_init_bmp() noexcept {
  const KtStatus s = kv_bm_init_vars();
  return s ? s : kv_bm_init_input() | kv_bm_init_drive();  // no record, so no driver either
}

KtStatus kv_bm_register_vm_stubs() noexcept {
  return g_vars ? kv_functions_register_once(g_vars->stubs_registered, kFunctions) : KI_STATUS_OK;
}

KtStatus kv_bm_term_drive() noexcept {
  // Only while it is still listed: an application may have destroyed it.
  if (g_vars && g_vars->driver && KiDriverFindFromName("kidrvbmp") == g_vars->driver) KiDriverDestroy(g_vars->driver);
  if (g_vars) g_vars->driver = nullptr;
  return KI_STATUS_OK;
}
KtStatus kv_bm_term_input() noexcept { return KI_STATUS_OK; }
KtStatus kv_bm_term_vars() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  kv_bm_write_release(*g_vars);
  g_vars->~KvBmVars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}
KtStatus kv_bm_term_bmp() noexcept { return kv_bm_term_drive() | kv_bm_term_input() | kv_bm_term_vars(); }

KtStatus kv_bm_control_variable(bool set, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_bm_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept;

const FileDriverSpec kBmp = {
    .id = KI_MODULE_BMP, .name = "kidrvbmp", .version = KV_SS_VERSION_8_3_8_1,
    .suffix = ".bmp", .format_name = "Bitmap", .capability = KI_BMP_DRIVER_CAPABILITY,
    .vars = common, .controls = kControls, .record = record, .operations = kOperations,
    .initialise = kv_bm_init_bmp, .terminate = kv_bm_term_bmp, .update = kv_bm_register_vm_stubs,
    .control_variable = kv_bm_control_variable, .call_back = kv_bm_call_back,
};

KtStatus kv_bm_control_variable(bool set, KtNat32 id, KtData *cell) noexcept { return kv_fd_control(kBmp, set, id, cell); }
KtStatus kv_bm_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept {
  return kv_fd_call_back(kBmp, instance, id, out);
}

}  // namespace

KvBmVars *kv_bm_vars() noexcept { return g_vars; }

// What bytecode calls: the entry's answers, but a function answer (the
// module's own functions) is refused and the cell left empty.
KtStatus bm_autostub_KiEntryDriverBmp(KtNat32 query, KtData *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus s = KiEntryDriverBmp(query, out);
  if (out->type != KI_TYPE_FUNC) return s;
  *out = KtData{};
  return KI_STATUS_BAD_ARGUMENT;
}

KtStatus KiEntryDriverBmp(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kBmp>(query, answer); }
