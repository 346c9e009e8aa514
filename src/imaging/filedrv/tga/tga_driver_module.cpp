/*
** The Targa file driver module (39, "kidrvtga"): its frame row, controls
** and state record. Initialise makes the record and the driver; terminate
** destroys the driver found by its name and frees the record. One image at
** a time from one thread.
*/
#include <new>

#include "imaging/filedrv/tga/tga_private.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/tga_driver.h"
#include "ki/tga_ids.h"

namespace {

// The module's single state record, made by kv_tg_init_driver and freed by kv_tg_term_driver. The
// frame reaches it through common() and record(), the reader and writer operations through
// kv_tg_vars(); outside that span all three give null, which callers must test for.
KvTgVars *g_vars = nullptr;

KvFdVars *common() noexcept { return g_vars ? &g_vars->common : nullptr; }
void *record() noexcept { return g_vars; }

// Above 1 is refused and the value kept.
KtStatus set_compression(void *rec, const KtData *cell) noexcept {
  if (cell->value.n32 > KI_TGA_COMPRESSION_RLE) return KI_STATUS_FILEDRV_UNKNOWN;
  // Takes effect at the next image begin, which copies it into rle, so a change in mid-image can't
  // mix raw and run-length rows.
  static_cast<KvTgVars *>(rec)->compression = cell->value.n32;
  return KI_STATUS_OK;
}

const KvControlRow kControls[] = {
    KV_FD_GAMMA_ROW(KvTgVars),
    KV_CONTROL_RULE_SET(KI_CONTROL_DRIVER_COMPRESSION, KI_TYPE_ENUM, KvTgVars, compression, set_compression),
    KV_CONTROL_FIELD(KI_CONTROL_TGA_AUTHOR, KI_TYPE_NAT32, KvTgVars, author),
};

// Display end has nothing left to do: image end has already flushed the stream and released the
// writer.
const KvFdOperation kOperations[] = {
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_BEGIN, kv_tg_display_begin),
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_END, kv_fd_op_nothing),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_BEGIN, kv_tg_image_begin),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_END, kv_tg_image_end),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_NAT8, kv_tg_scan_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_INPUT_DATA, kv_tg_input_data),
    KV_FD_OP(KI_DRIVER_OP_INPUT_TEST, kv_tg_input_test),
};

KtStatus kv_tg_init_driver() noexcept {
  void *block = KiAllocate(sizeof(KvTgVars));
  if (!block) return KI_STATUS_FAIL;  // no record, so no driver either
  g_vars = new (block) KvTgVars{};
  // The record is published in g_vars first, so the entry point already finds it while the driver
  // is being created.
  g_vars->driver = KiDriverCreate(KiEntryDriverTga);
  return KI_STATUS_OK;
}

KtStatus kv_tg_term_driver() noexcept {
  // Goes before the record, which the driver's operations use. The lookup by name doesn't need
  // g_vars, so it also works when there is no record.
  if (KtDriver d = KiDriverFindFromName("kidrvtga")) KiDriverDestroy(d);
  if (!g_vars) return KI_STATUS_OK;
  kv_tg_write_release(*g_vars);
  // Placement new built the record in a KiAllocate block, so the destructor is called by hand
  // before the block is returned.
  g_vars->~KvTgVars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}

// Declared ahead because kTga points to both functions while their bodies pass kTga on.
KtStatus kv_tg_control_variable(bool set, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_tg_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept;

const FileDriverSpec kTga = {
    .id = KI_MODULE_TGA, .name = "kidrvtga", .version = KV_SS_VERSION,
    .suffix = ".tga", .format_name = "Targa", .capability = KI_TGA_DRIVER_CAPABILITY,
    .vars = common, .controls = kControls, .record = record, .operations = kOperations,
    .initialise = kv_tg_init_driver, .terminate = kv_tg_term_driver,
    .control_variable = kv_tg_control_variable, .call_back = kv_tg_call_back,
};

KtStatus kv_tg_control_variable(bool set, KtNat32 id, KtData *cell) noexcept { return kv_fd_control(kTga, set, id, cell); }
KtStatus kv_tg_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept {
  return kv_fd_call_back(kTga, instance, id, out);
}

}  // namespace

KvTgVars *kv_tg_vars() noexcept { return g_vars; }

KtStatus KiEntryDriverTga(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kTga>(query, answer); }
