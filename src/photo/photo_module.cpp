/*
** The photometry module (66, "kiphoto"): its record (made at initialise,
** freed at terminate), its entry, and one function table that answers the
** get-only call-backs and registers the bytecode bindings. The module has
** no controls and executes nothing.
*/
#include <new>

#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "photo/photo_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// Keeps the one photometry record and describes the module to the module system. The descriptor
// holds the life-cycle functions, the refusals for controls and execution, and the call-back
// lookup. Initialise makes the record and its colour list, update registers the bindings once per
// record, and terminate undoes both allocations. KiEntryPhotometry hands each query to the shared
// answerer with this descriptor, while the module's other files reach the record through
// kv_ph_module.
#define KV_PH_BANNER "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"

// A plain pointer with no lock: initialise and terminate must not run while another thread is
// inside a call that uses the record.
KvPhotoModule *g_module = nullptr;

// Also cleans up after a half-done initialise, which is why a null colour list is accepted here.
KtStatus photo_terminate() noexcept {
  if (!g_module) return KI_STATUS_OK;
  // The list goes first because its handle lives in the record. A failure is only remembered, so
  // the module still ends up down and the caller still gets the status.
  KtStatus status = g_module->colours ? KiFreeListDestroy(g_module->colours) : KI_STATUS_OK;
  // The record was built by placement new in a KiAllocate block, so it is destroyed by hand and
  // its block returned to KiDeallocate; delete would not match.
  g_module->~KvPhotoModule();
  KiDeallocate(g_module);
  g_module = nullptr;
  return status;
}

KtStatus photo_initialise() noexcept {
  // Repeated calls are not counted: after two initialises, one terminate takes the module down.
  if (g_module) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KvPhotoModule));
  if (!block) return KI_STATUS_FATAL_NO_MEMORY;
  g_module = new (block) KvPhotoModule{};
  // Each cell holds three KtFloats, the red, green and blue that KiPhotoColourHandle writes; the
  // two must change together.
  g_module->colours = KiFreeListCreate(KI_FREE_LIST_PHOTO_COLOUR, 3 * sizeof(KtFloat));
  if (!g_module->colours) {
    photo_terminate();
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus no_control(KtNat32, KtData *) noexcept { return KI_STATUS_PHOTO_NO_CONTROL; }
KtStatus no_execute(KtNat32) noexcept { return KI_STATUS_PHOTO_NO_EXECUTE; }

const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_TONE_MAP_APPLY, KiToneMapApply),
    KV_FUNCTION(KI_CALL_BACK_TONE_MAP_INITIALISE, KiToneMapInitialise),
    KV_FUNCTION(KI_CALL_BACK_TONE_MAP_SET_ARG, KiToneMapSetArg),
    KV_FUNCTION(KI_CALL_BACK_TONE_MAP_GET_ARG, KiToneMapGetArg),
    KV_FUNCTION(KI_CALL_BACK_TONE_MAP_COPY, KiToneMapCopy),
    KV_FUNCTION(KI_CALL_BACK_TONE_MAP_DESTROY, KiToneMapDestroy),
    KV_FUNCTION(KI_CALL_BACK_TONE_MAP_CREATE, KiToneMapCreate),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_SET_GONIO_DIRECTION, KiPhotoSetGonioDirection),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_SET_GONIO_EQUATOR, KiPhotoSetGonioEquator),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_SET_GONIO_TEMPERATURE, KiPhotoSetGonioTemperature),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_GET_GONIO_EQUATOR, KiPhotoGetGonioEquator),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_GET_GONIO_DIRECTION, KiPhotoGetGonioDirection),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_GET_GONIO_TEMPERATURE, KiPhotoGetGonioTemperature),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_CONVERT_TO_PHOTO, KiPhotoConvertToPhoto),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_CONVERT_TO_RADIO, KiPhotoConvertToRadio),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_FREE_COLOUR_HANDLE, KiPhotoFreeColourHandle),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_COLOUR_HANDLE, KiPhotoColourHandle),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_GET_GONIO_RAD_INTENSITY, KiPhotoGetGonioRadIntensity),
    KV_FUNCTION(KI_CALL_BACK_PHOTO_GET_GONIO_INTENSITY, KiPhotoGetGonioIntensity),
    KV_FUNCTION_REFUSED(0, KiEntryPhotometry),  // bound by name; a program may not drive the life cycle
};

// Given to kv_call_back_from as a template argument, so it has to be a named object known at
// compile time.
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
};

// The flag lives in the record, so a module that is terminated and initialised again starts from
// zero and registers again.
KtStatus photo_update() noexcept {
  return g_module ? kv_functions_register_once(g_module->stubs_registered, kFunctions) : KI_STATUS_OK;
}

const KtModuleDescriptor kPhotoModule = {
    .id = KI_MODULE_PHOTO, .name = "kiphoto", .banner = KV_PH_BANNER, .version = KV_SS_VERSION_8_3_8_1,
    .control_set = no_control, .control_get = no_control,
    .initialise = photo_initialise, .execute = no_execute, .terminate = photo_terminate, .update = photo_update,
    .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

KvPhotoModule *kv_ph_module() noexcept { return g_module; }

extern "C" KtStatus KiEntryPhotometry(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kPhotoModule, query, answer);
}
