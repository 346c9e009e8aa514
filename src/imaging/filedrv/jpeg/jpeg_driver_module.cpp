/*
** The JPEG file driver module (79, "kidrvjpg") as a least layer: the
** module protocol with an initialise and a terminate that hold no state,
** and the call-backs of its in-memory coder (jpeg_memory_codec.cpp), which
** image codec 3 asks for at each call. The driver's controls and file
** operations arrive with the driver itself.
*/
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/jpeg_driver.h"
#include "ki/status.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

KtStatus jpeg_driver_initialise() noexcept { return KI_STATUS_OK; }
KtStatus jpeg_driver_terminate() noexcept { return KI_STATUS_OK; }

// Host pointers in and out: call-backs only, never bytecode's.
const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_JPEG_DRIVER_DECOMPRESS, KiDriverJPGDecompress),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_JPEG_DRIVER_COMPRESS, KiDriverJPGCompress),
};

const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
};

const KtModuleDescriptor kJpegDriverModule = {
    .id = KI_MODULE_JPEG, .name = "kidrvjpg", .version = 0x08039303u,
    .initialise = jpeg_driver_initialise, .terminate = jpeg_driver_terminate,
    .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

extern "C" KtStatus KiEntryDriverJPG(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kJpegDriverModule, query, answer);
}
