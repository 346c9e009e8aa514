// The examples' data folder and the session manager's start over it, as an
// installed product brings the session manager into service: the folder
// (the engine's data folder, else the build's own) is the session manager's
// data folder, whose search path finds the message files in its locale
// folder, and the shader table is the compiled one in its shaders folder. velum_make_scenes
// compiles that table from its text once, in the build; every other start
// only reads it, so that any number of processes may start at once.
#ifndef VELUM_EXAMPLES_ENGINE_DATA_H
#define VELUM_EXAMPLES_ENGINE_DATA_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ki/bringup.h"
#include "ki/control.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "render_styles.h"

#ifndef VELUM_DATA_DIR
#error "VELUM_DATA_DIR must name the build's data folder"
#endif

namespace velum_example {

// The data folder: the engine's (VELUM_DATA, else the install's beside
// the library), else the build's.
inline std::string DataFolder() {
  const char *found = KvDataFolder();
  return found ? found : VELUM_DATA_DIR;
}

// The session manager brought into service over the data folder; compile
// reads the table's text and writes its compiled form beside it. The
// render styles the engine lacks are registered first. Plug-ins
// are not loaded: the examples name none.
inline KtStatus StartSessionManager(const std::string &data, bool compile) {
  KtStatus status = RegisterRenderStyles();
  if (KI_FAILED(status)) return status;
  const std::string table = data + (compile ? "/shaders/shaders.dat" : "/shaders/shaders.lob");
  if (compile) std::remove((data + "/shaders/shaders.lob").c_str());  // a compile never writes over an old table
  KtData cell{};
  cell.type = KI_TYPE_STRING;
  cell.value.str = table.c_str();  // the control keeps a copy
  status = KiControlSet(KI_CONTROL_SESMAN_CUSTOM_SHADERS, &cell);
  if (KI_FAILED(status)) return status;
  return KiInitialiseSesMan(0x40u | (compile ? 0x4u : 0u), data.c_str());
}

// A notification handler that shows the engine's errors on standard error
// and keeps the rest (the table compile's long account, progress) quiet.
inline KtNat32 ErrorsOnly(void *, KtNat32 notification_class, KtNat32, const char *text, KtData *, va_list) {
  if ((notification_class & 0xFFu) == KI_NOTIFY_ERROR && text && *text) std::fputs(text, stderr);
  return KI_NOTIFY_NOTED;
}

// Installs a notification handler for the session manager's start and after.
inline KtStatus SetNotifyHandler(KtNotifyHandler handler) {
  KtData cell{};
  cell.type = KI_TYPE_FUNC;
  cell.value.ptr = reinterpret_cast<void *>(handler);
  return KiControlSet(KI_CONTROL_SESMAN_NOTIFY_HANDLER, &cell);
}

}  // namespace velum_example

#endif
