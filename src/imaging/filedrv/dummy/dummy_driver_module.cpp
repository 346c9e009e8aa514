/*
** The null file driver module (37, "kidrvdum"): the smallest member of the
** file driver frame. It keeps no state and creates no driver record, so it
** never enters the driver list; an application may make a driver from its
** entry with KiDriverCreate(KiEntryDriverDummy). Every operation it answers
** does nothing; its input test and input data refuse every file.
*/
#include "imaging/filedrv/frame/file_driver.h"
#include "ki/driver_ids.h"
#include "ki/dummy_driver.h"
#include "ki/ids.h"

namespace {

KtStatus dummy_initialise() noexcept { return KI_STATUS_OK; }
KtStatus dummy_terminate() noexcept { return KI_STATUS_OK; }

const KvFdOperation kOperations[] = {
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_BEGIN, kv_fd_op_nothing),
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_END, kv_fd_op_nothing),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_BEGIN, kv_fd_op_nothing_rectangle),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_END, kv_fd_op_nothing),
    KV_FD_OP(KI_DRIVER_OP_CLEAR, kv_fd_op_nothing),
    KV_FD_OP(KI_DRIVER_OP_COLOUR_RGB_NAT8, kv_fd_op_nothing_colour),
    KV_FD_OP(KI_DRIVER_OP_BG_COLOUR_RGB_NAT8, kv_fd_op_nothing_colour),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_NAT8, kv_fd_op_nothing_row),
    KV_FD_OP(KI_DRIVER_OP_INPUT_DATA, kv_fd_op_reads_nothing),
    KV_FD_OP(KI_DRIVER_OP_INPUT_TEST, kv_fd_op_reads_nothing),
    KV_FD_OP(KI_DRIVER_OP_LINE2, kv_fd_op_nothing_line2),
    KV_FD_OP(KI_DRIVER_OP_EDGE_FLAG, kv_fd_op_nothing_word),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_TYPE, kv_fd_op_nothing_word),
};

KtStatus kv_dd_control_variable(bool set, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_dd_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept;

const FileDriverSpec kDummy = {
    .id = KI_MODULE_DRIVER_DUMMY, .name = "kidrvdum", .version = KV_SS_VERSION_8_3_8_1,
    .suffix = "DUM", .answers_capability = false, .answers_name = false, .file = KvFdFileControl::kIgnored,
    .operations = kOperations, .initialise = dummy_initialise, .terminate = dummy_terminate,
    .control_variable = kv_dd_control_variable, .call_back = kv_dd_call_back,
};

// The module's one control function (get or set) and its call-back: the frame's answers for its row.
KtStatus kv_dd_control_variable(bool set, KtNat32 id, KtData *cell) noexcept { return kv_fd_control(kDummy, set, id, cell); }
KtStatus kv_dd_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept {
  return kv_fd_call_back(kDummy, instance, id, out);
}

}  // namespace

KtStatus KiEntryDriverDummy(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kDummy>(query, answer); }
