/*
** The JPEG file driver module (79, "kidrvjpg") as a least layer: the
** module protocol with an initialise and a terminate that hold no state.
** The driver's controls and in-memory codecs arrive with the driver itself.
*/
#include "ki/ids.h"
#include "ki/jpeg_driver.h"
#include "ki/status.h"
#include "system/kit/module_descriptor.h"

namespace {

KtStatus jpeg_driver_initialise() noexcept { return KI_STATUS_OK; }
KtStatus jpeg_driver_terminate() noexcept { return KI_STATUS_OK; }

const KtModuleDescriptor kJpegDriverModule = {
    .id = KI_MODULE_JPEG, .name = "kidrvjpg", .version = 0x08039303u,
    .initialise = jpeg_driver_initialise, .terminate = jpeg_driver_terminate,
};

}  // namespace

extern "C" KtStatus KiEntryDriverJPG(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kJpegDriverModule, query, answer);
}
