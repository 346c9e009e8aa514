/*
** The JPEG file driver module (79, "kidrvjpg"): its frame row, controls
** and state record, the call-backs of its in-memory coder
** (jpeg_memory_codec.cpp), which image codec 3 asks for at each call, and
** the driver's file operations (jpeg_file.cpp). The module entry answers
** the coder's call-back ids; the driver is made from the frame's driver
** entry, whose call-back answers the operations. Initialise makes the
** record and the driver; terminate destroys the driver found by its name
** and frees the record.
*/
#include <new>

#include "imaging/filedrv/jpeg/jpeg_private.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/jpeg_driver.h"
#include "ki/jpeg_ids.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

KvJpVars *g_vars = nullptr;

KvFdVars *common() noexcept { return g_vars ? &g_vars->common : nullptr; }
void *record() noexcept { return g_vars; }

// Above 100 stores 100.
template <KtNat32 KvJpVars::*Field>
KtStatus set_percent(void *rec, const KtData *cell) noexcept {
  static_cast<KvJpVars *>(rec)->*Field = cell->value.n32 > 100 ? 100 : cell->value.n32;
  return KI_STATUS_OK;
}

const KvControlRow kControls[] = {
    KV_FD_GAMMA_ROW(KvJpVars),
    KV_CONTROL_RULE_SET(KI_CONTROL_JPEG_QUALITY, KI_TYPE_NAT32, KvJpVars, quality, set_percent<&KvJpVars::quality>),
    KV_CONTROL_RULE_SET(KI_CONTROL_JPEG_SMOOTHING, KI_TYPE_NAT32, KvJpVars, smoothing, set_percent<&KvJpVars::smoothing>),
};

KtStatus kv_jp_image_type(KtNat32 kind) noexcept { return kv_fd_op_raster_only(kind); }

KtStatus jp_display_begin() noexcept { return KI_STATUS_OK; }
KtStatus jp_display_end() noexcept { return KI_STATUS_OK; }

const KvFdOperation kOperations[] = {
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_BEGIN, jp_display_begin),
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_END, jp_display_end),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_BEGIN, kv_jp_image_begin),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_END, kv_jp_image_end),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_NAT8, kv_jp_scan_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_INPUT_DATA, kv_jp_input_data),
    KV_FD_OP(KI_DRIVER_OP_INPUT_TEST, kv_jp_input_test),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_TYPE, kv_jp_image_type),
};

// Host pointers in and out: call-backs only, never bytecode's.
const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_JPEG_DRIVER_DECOMPRESS, KiDriverJPGDecompress),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_JPEG_DRIVER_COMPRESS, KiDriverJPGCompress),
};

KtStatus kv_jp_init_driver() noexcept;
KtStatus kv_jp_term_driver() noexcept;
KtStatus jp_entry_initialise() noexcept { return kv_jp_init_driver(); }
KtStatus jp_entry_terminate() noexcept { return kv_jp_term_driver(); }
KtStatus kv_jp_control_variable(bool set, KtNat32 id, KtData *cell) noexcept;

const FileDriverSpec kJpeg = {
    .id = KI_MODULE_JPEG, .name = "kidrvjpg", .version = KV_SS_VERSION, .suffix = ".jpg;.jpeg", .format_name = "JPEG",
    .capability = KI_JPEG_DRIVER_CAPABILITY, .vars = common, .controls = kControls, .record = record,
    .operations = kOperations, .call_backs = kFunctions,
    .initialise = jp_entry_initialise, .terminate = jp_entry_terminate,
    .control_variable = kv_jp_control_variable,
};

// The module's one control function (get or set): the frame's answers for its row.
KtStatus kv_jp_control_variable(bool set, KtNat32 id, KtData *cell) noexcept { return kv_fd_control(kJpeg, set, id, cell); }

KtStatus kv_jp_init_driver() noexcept {
  void *block = KiAllocate(sizeof(KvJpVars));
  if (!block) return KI_STATUS_FAIL;  // no record, so no driver either
  g_vars = new (block) KvJpVars{};
  g_vars->driver = KiDriverCreate(kv_fd_driver_entry<kJpeg>);
  return KI_STATUS_OK;
}

KtStatus kv_jp_term_driver() noexcept {
  if (KtDriver d = KiDriverFindFromName("kidrvjpg")) KiDriverDestroy(d);
  if (!g_vars) return KI_STATUS_OK;
  kv_jp_write_release(*g_vars);
  g_vars->~KvJpVars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}

}  // namespace

KvJpVars *kv_jp_vars() noexcept { return g_vars; }

extern "C" KtStatus KiEntryDriverJPG(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kJpeg>(query, answer); }
