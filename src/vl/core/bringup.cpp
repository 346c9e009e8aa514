/*
** The engine's bring-up and shut-down (ki/bringup.h). Every start takes the
** install order from the engine's one list: its first three rows (memory,
** image drivers, display driver) at their own steps, the rest in one pass.
** The message file opened at a start lives until KiTerminate closes it,
** after every module has stopped. The session manager's data folder, when
** no one names it, is the install's, found beside the library itself.
** Main thread only; nothing here locks.
*/
#include "ki/bringup.h"

#include <dlfcn.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ki/containers.h"
#include "ki/control.h"
#include "ki/display_driver_ids.h"
#include "ki/driver_ids.h"
#include "ki/engine_modules.h"
#include "ki/entity.h"
#include "ki/file.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/object_stream.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "system/kit/cells.h"

// The install's data folder from its library folder (the build sets it
// from the install's layout; other builds of this file take the usual one).
#ifndef VELUM_DATA_FROM_LIBRARY
#define VELUM_DATA_FROM_LIBRARY "../share/velum"
#endif

namespace {

// The engine's folders come from the environment only for the process's own
// user: a set-user-id start reads none of them.
const char *environment(const char *name) noexcept { return secure_getenv(name); }


constexpr KtNat32 kSesmanPredefinedArchive = 2;  // KiInitialise's session-manager flags
constexpr KtInt32 kMsgInvalidArgument = 1206;   // module 1's "invalid argument" (function name)
constexpr KtNat32 kStartRows = 3;               // memory, image drivers, display driver

FILE *g_message_file = nullptr;

const KtEngineModule *start_rows() noexcept {
  KtNat32 count = 0;
  const KtEngineModule *rows = KvEngineModules(&count);
  assert(count > kStartRows && rows[0].id == KI_MODULE_MEMORY && rows[1].id == KI_MODULE_DRIVER &&
         rows[2].id == KI_MODULE_DISPLAY);
  return rows;
}

KtStatus refuse_long_path(const char *function) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, kMsgInvalidArgument, KI_MODULE_SYSTEM);
  KiDiagnosticString(function);
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

// The message file under KI_DIR, handed to the diagnostics (null when it does
// not open). A path past its buffer would name another file: refused.
KtStatus open_message_file(const char *function) noexcept {
  FILE *previous = g_message_file;  // a second start without a terminate
  g_message_file = nullptr;
  KtStatus status = KI_STATUS_OK;
  if (const char *dir = environment("KI_DIR")) {
    char path[KI_BRINGUP_MESSAGE_PATH_SIZE];
    const int length = std::snprintf(path, sizeof path, "%s/messages/english/diagnos", dir);
    if (length < 0 || size_t(length) >= sizeof path) {
      status = refuse_long_path(function);
    } else {
      g_message_file = KiFileOpen(path, 1);
      KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, g_message_file);
      KiControlSet(KI_CONTROL_SYSTEM_MESSAGE_FILE, &cell);
    }
  }
  if (previous) {
    if (!g_message_file) {
      KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
      KiControlSet(KI_CONTROL_SYSTEM_MESSAGE_FILE, &none);
    }
    KiFileClose(previous);
  }
  return status;
}

// Steps shared by both starts: platform, system services, memory module,
// diagnostic handler, message file, internal heaps, image drivers.
KtStatus start_system(KtDiagnosticHandler handler, const char *function) noexcept {
  if (KiAlignmentGet() != KI_ALIGNMENT) return KI_STATUS_UNSUPPORTED_PLATFORM;
  const KtStatus status = KiSystemInitialise();
  if (KI_FAILED(status)) return status;
  const KtEngineModule *rows = start_rows();
  KiInstallModule(rows[0].entry);
  if (handler) KiCallBackSet(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(handler));
  const KtStatus file = open_message_file(function);
  if (KI_FAILED(file)) return file;
  if (const char *heaps = environment("KI_INTERNAL_HEAPS")) {
    KtData cell = kv_cell_boolean(static_cast<KtBoolean>(std::atoi(heaps)));
    KiControlSet(KI_CONTROL_SYSTEM_INTERNAL_HEAPS, &cell);
  }
  KiInstallModule(rows[1].entry);
  return status;
}

}  // namespace

const char *KvDataFolder(void) noexcept {
  thread_local std::string folder;
  try {
    if (const char *given = environment("VELUM_DATA"); given && *given) return (folder = given).c_str();
    Dl_info library{};
    if (!dladdr(reinterpret_cast<void *>(&KvDataFolder), &library) || !library.dli_fname) return nullptr;
    std::error_code error;
    const std::filesystem::path beside =
        std::filesystem::path(library.dli_fname).parent_path() / VELUM_DATA_FROM_LIBRARY;
    if (!std::filesystem::is_directory(beside, error)) return nullptr;
    folder = std::filesystem::weakly_canonical(beside, error).string();
    return error || folder.empty() ? nullptr : folder.c_str();
  } catch (...) {
    return nullptr;  // no memory for the path
  }
}

KtStatus KiInitialise(void) noexcept {
  const KtStatus passive = KiInitialisePassive(nullptr, nullptr);
  return passive | KiInitialiseSesMan(kSesmanPredefinedArchive, nullptr);
}

KtStatus KiInitialisePassive(KtDiagnosticHandler handler, void *window) noexcept {
  const KtStatus system = start_system(handler, "KiInitialisePassive");
  if (KI_FAILED(system)) return system;
  KiSystemStart();  // the memory module and the image drivers, before the display driver
  KtData mode = kv_cell_word(KI_TYPE_BITFIELD, 1);
  KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  KiInstallModule(start_rows()[2].entry);
  const KtStatus status = KiInitialiseModules();
  if (KI_FAILED(status) || !window) return status;
  KtDriver display = KiDriverFindFromName(KI_DISPLAY_DRIVER_NAME);
  KtData output = kv_cell_pointer(KI_TYPE_GENERIC_PTR, window);
  KiDriverSetControl(display, KI_CONTROL_DRIVER_WINDOW, &output);
  KiDriverSet(display);
  return status;
}

KtStatus KiInitialiseActive(KtDiagnosticHandler handler) noexcept {
  const KtStatus system = start_system(handler, "KiInitialiseActive");
  if (KI_FAILED(system)) return system;
  KiInstallModule(start_rows()[2].entry);
  return system | KiInitialiseModules();
}

KtStatus KiInitialiseModules(void) noexcept {
  KtNat32 count = 0;
  const KtEngineModule *rows = KvEngineModules(&count);
  for (KtNat32 i = kStartRows; i < count; ++i) KiInstallModule(rows[i].entry);  // a refusal leaves it absent
  return KiSystemStart();
}

KtStatus KiInitialiseSesMan(KtNat32 flags, const char *folder) noexcept {
  const struct {
    KtNat32 id;
    KtModuleEntry entry;
  } needed[] = {{KI_MODULE_OBJECT, KiEntryObject}, {KI_MODULE_SESMAN, KiEntrySessionManager}};
  bool installed = false;
  for (const auto &module : needed) {
    if (!KI_FAILED(KiModuleIsInitialised(module.id, 0))) continue;
    const KtStatus status = KiInstallModule(module.entry);
    if (KI_FAILED(status)) return status;
    installed = true;
  }
  if (installed) {
    const KtStatus status = KiSystemStart();
    if (KI_FAILED(status)) return status;
  }
  KtData root{};
  const KtStatus read = KiControlGet(KI_CONTROL_SESMAN_ROOT, &root);
  if (root.value.str) return read;  // the session manager has its folder
  char smdata[KI_BRINGUP_FOLDER_SIZE];
  if (!folder) folder = environment("KI_VESNA_DIR");
  if (!folder) {
    if (const char *dir = environment("KI_DIR")) {
      const int length = std::snprintf(smdata, sizeof smdata, "%s/smdata", dir);
      if (length < 0 || size_t(length) >= sizeof smdata) return refuse_long_path("KiInitialiseSesMan");
      folder = smdata;
    } else if (const char *installed = KvDataFolder()) {
      folder = installed;
    } else {
      folder = ".";
    }
  }
  KtData cell = kv_cell_string(folder);
  KtStatus status = KiControlSet(KI_CONTROL_SESMAN_ROOT, &cell);
  if (KI_FAILED(status)) return status;
  status |= KiSessionManagerInitialise(flags);
  if (KI_FAILED(status)) return status;
  KtData create = kv_cell_function(reinterpret_cast<void *>(KiSessionCreateDevice));
  KtData destroy = kv_cell_function(reinterpret_cast<void *>(KiSessionDestroyDevice));
  status |= KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &create);
  return status | KiControlSet(KI_CONTROL_SESMAN_DESTROY_DEVICE, &destroy);
}

KtStatus KiTerminate(void) noexcept {
  const KtStatus status = KiSystemTerminate();
  if (g_message_file) KiFileClose(g_message_file);  // only now: every module has stopped
  g_message_file = nullptr;
  return status;
}

KtStatus KiTerminateSesMan(void) noexcept { return KiSessionManagerTerminate(); }
