/*
** The JPEG file driver module (79, "kidrvjpg") as a least layer on the
** file driver frame: its row with an initialise and a terminate that hold
** no state, and the call-backs of its in-memory coder
** (jpeg_memory_codec.cpp), which image codec 3 asks for at each call. The
** driver's file operations, its record and its capability word arrive with
** the driver itself; until then it makes no driver.
*/
#include "imaging/filedrv/frame/file_driver.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/jpeg_driver.h"
#include "ki/status.h"

namespace {

KtStatus jpeg_driver_initialise() noexcept { return KI_STATUS_OK; }
KtStatus jpeg_driver_terminate() noexcept { return KI_STATUS_OK; }

// Host pointers in and out: call-backs only, never bytecode's.
const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_JPEG_DRIVER_DECOMPRESS, KiDriverJPGDecompress),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_JPEG_DRIVER_COMPRESS, KiDriverJPGCompress),
};

const FileDriverSpec kJpeg = {
    .id = KI_MODULE_JPEG, .name = "kidrvjpg", .version = KV_SS_VERSION, .suffix = ".jpg", .format_name = "JPEG",
    .answers_capability = false, .call_backs = kFunctions,
    .initialise = jpeg_driver_initialise, .terminate = jpeg_driver_terminate,
};

}  // namespace

extern "C" KtStatus KiEntryDriverJPG(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kJpeg>(query, answer); }
