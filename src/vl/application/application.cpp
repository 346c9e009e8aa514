/*
** The application: bring-up in its fixed steps (the engine's passive
** start, the session manager on the root folder, units, gamma, the render
** settings, the notification handler, the pack "base"), packs from the
** root's pack folders, application-level settings and the shut-down.
** The settings are the fixed tables below, set in their order.
*/
#include "velum/vl_application.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/entity_core.h"
#include "ki/geometry_ids.h"
#include "ki/iomgr_ids.h"
#include "ki/jpeg_ids.h"
#include "ki/multi_thread_ids.h"
#include "ki/opengl_device_ids.h"
#include "ki/opengl_ids.h"
#include "ki/poly_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/system_ids.h"
#include "ki/view_ids.h"
#include "ki/diagnostics.h"
#include "ki/entity.h"
#include "ki/gstring.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_manifests.h"
#include "ki/shading_texture.h"
#include "ki/vl_ids.h"
#include "velum/vl_bringup.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_notify.h"
#include "velum/vl_registers.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_session.h"
#include "vl/internal/vl_text.h"
#include "vl/registers/registers_private.h"

namespace velum {

namespace {

// The answer for a kind without a case. Kind 6 is answered by GetControl alone, so SetControl
// gives this status for 6 with a cell, as it does for 12.
constexpr KtStatus kUnknownKind = KI_STATUS_BAD_ARGUMENT;
constexpr KtNat32 kCustomise = KI_CONTROL_SESMAN_CUSTOMISE, kRoot = KI_CONTROL_SESMAN_ROOT,
                  kUnits = KI_CONTROL_GEOMETRY_UNITS, kUnitScale = KI_CONTROL_GEOMETRY_LENGTH_SCALE;
constexpr KtNat32 kDriverGamma = KI_CONTROL_DRIVER_GAMMA;
// InitialiseRemaining spells this name a second time as a wide literal, so both have to change
// together.
constexpr char kBasePack[] = "base";
constexpr char kArchiveSuffix[] = ".kva";

// The word goes into n32 whatever the tag says, so this serves booleans, enums, bit fields and
// counts. A float needs cell_float, which fills f32.
KtData cell_word(KtNat32 type, KtNat32 word) {
  KtData c{};
  c.type = type;
  c.value.n32 = word;
  return c;
}

KtData cell_float(float value) {
  KtData c{};
  c.type = KI_TYPE_FLOAT;
  c.value.f32 = value;
  return c;
}

// The cell comes by value, so callers can pass a temporary and the control still gets the address
// of a live copy.
KtStatus set(KtNat32 control, KtData cell) { return KiControlSet(control, &cell); }

// A driver that is not installed is skipped: a null driver would name the current one.
KtStatus set_driver(const char *name, KtNat32 control, KtData cell) {
  KtDriver d = KiDriverFindFromName(name);
  // A missing driver counts as VL_OK and so adds nothing to the status kv_set_gamma collects.
  return d ? KiDriverSetControl(d, control, &cell) : VL_OK;
}

const char *const kGammaDrivers[] = {"kidrvcca", "kidrvpng", "kidrvjpg", "kidrvtif", "kidrvbmp", "kidrvtga"};

// The display gamma on the shading module, the image drivers (the module
// and each file driver by name) and the OpenGL renderer; the status of
// every step but the OpenGL ones (13-15).
KtStatus kv_set_gamma(float g) {
  // The statuses are OR-ed, so the result is a union of bits and not the code of one step. A
  // failed step does not stop the later ones. The start runs this with 2.2, and SetControl kind 3
  // runs it again with the caller's value.
  KtStatus s = set(KI_CONTROL_SHADING_GAMMA_ON, cell_word(KI_TYPE_BOOLEAN, 1));
  s |= set(KI_CONTROL_SHADING_GAMMA, cell_float(g));
  s |= set(KI_CONTROL_DRIVER_READ_GAMMA_MODE, cell_word(KI_TYPE_ENUM, 1));
  s |= set(KI_CONTROL_DRIVER_READ_GAMMA, cell_float(g));
  s |= set(KI_CONTROL_DRIVER_GAMMA_OUTPUT, cell_word(KI_TYPE_BOOLEAN, 1));
  s |= set(KI_CONTROL_DRIVER_SCAN_GAMMA, cell_word(KI_TYPE_BOOLEAN, 1));
  for (const char *name : kGammaDrivers) s |= set_driver(name, kDriverGamma, cell_float(g));
  set(KI_CONTROL_OPENGL_GAMMA_CORRECTION, cell_word(KI_TYPE_BOOLEAN, 1));
  set(KI_CONTROL_OPENGL_GAMMA, cell_float(g));
  set(KI_CONTROL_OGLDRV_BACK_END, cell_word(KI_TYPE_ENUM, 1));
  s |= set(KI_CONTROL_SCAN_LINE_OUTPUT, cell_word(KI_TYPE_ENUM, KI_SCAN_LINE_OUTPUT_SETUP));
  s |= set(KI_CONTROL_IOMGR_IMAGE_GAMMA, cell_word(KI_TYPE_BOOLEAN, 1));
  return s;
}

// One row of kSettings. The word is sent through cell_word, so a control that takes a float or a
// text cannot be a row here.
struct Setting {
  KtNat32 control, type, word;
};

// The render settings of a start, in their order (row 18 repeats row 2).
const Setting kSettings[] = {
    {KI_CONTROL_SHADERDB_ISOLATE_SETUP, KI_TYPE_BOOLEAN, 1}, {KI_CONTROL_SHADERDB_SETUP_NO_BACKGROUND, KI_TYPE_BOOLEAN, 1}, {KI_CONTROL_SESMAN_PROGRESS_FLAGS, KI_TYPE_BITFIELD, 1},
    {KI_CONTROL_SHADING_TONE_IGNORE_SUB_IMAGES, KI_TYPE_BOOLEAN, 1},  {KI_CONTROL_JPEG_QUALITY, KI_TYPE_NAT32, 95},  {KI_CONTROL_SESMAN_CAMERA_SENSE, KI_TYPE_BITFIELD, 11},
    {KI_CONTROL_OGLDRV_RESERVED_06, KI_TYPE_NAT32, 16},  {KI_CONTROL_OPENGL_MULTISAMPLE, KI_TYPE_BOOLEAN, 1}, {KI_CONTROL_SHADING_TONE_AUTO_OPTION, KI_TYPE_BOOLEAN, 1},
    {KI_CONTROL_RAY_CORE_VISIBILITY_FILTER, KI_TYPE_BOOLEAN, 1}, {KI_CONTROL_OPENGL_TONE_OPTION, KI_TYPE_BOOLEAN, 1}, {KI_CONTROL_OPENGL_REFLECT_BACKGROUND, KI_TYPE_BOOLEAN, 0},
    {KI_CONTROL_OPENGL_PROGRAM_ATTRIBUTE_OPTION, KI_TYPE_BOOLEAN, 1}, {KI_CONTROL_OPENGL_MATERIAL_REUSE, KI_TYPE_BOOLEAN, 1}, {KI_CONTROL_OPENGL_SHADOW_CASTERS_ONLY_OPTION, KI_TYPE_BOOLEAN, 1},
    {KI_CONTROL_OPENGL_TRIANGLE_MESHES, KI_TYPE_BOOLEAN, 0}, {KI_CONTROL_SHADING_REFLECTANCE_SHADOW_OPTION, KI_TYPE_BOOLEAN, 1},  {KI_CONTROL_SHADERDB_SETUP_NO_BACKGROUND, KI_TYPE_BOOLEAN, 1},
    {KI_CONTROL_SHADING_RAY_PATH_OPTION, KI_TYPE_ENUM, 1},
};
// Counted from 0, unlike the row numbers in the comment on the table: index 10 is
// KI_CONTROL_OPENGL_TONE_OPTION. A row inserted above it moves the index, and another setting's
// status would then join the result.
constexpr KtNat32 kToneListsRow = 10;  // its status joins the gamma's

// Reports and returns nothing, so the caller decides whether to go on. The text and then the
// status are the two arguments of the message, and both must lie between Begin and End.
void report_pack(const std::string &what, KtStatus status) {
  KiDiagnosticBegin(KI_STATUS_WARNING, KI_VL_MSG_PACK_FAILED, KI_MODULE_PLUGIN);
  KiDiagnosticString(what.c_str());
  KiDiagnosticNat32(status);
  KiDiagnosticEnd();
}

}  // namespace


// Created by the first Instance call and cleared by Terminate. IsInitialised reads it directly, so
// asking for the state never creates the application.
Application *Application::m_instance = nullptr;

Application::Application() noexcept
    : mBridgeRegister(nullptr), mPluginRegister(nullptr), mContentManager(nullptr), mNotificationHandler(nullptr),
      charType(1), mInitialised(0), mFlags(0), mJournal(nullptr) {}

Application *Application::Instance() noexcept {
  // When the allocation fails the pointer stays null, the caller gets null, and the next call
  // tries again.
  if (!m_instance) {
    void *block = VLAllocate(sizeof(Application));
    if (block) m_instance = new (block) Application;
  }
  return m_instance;
}

int Application::IsInitialised() noexcept { return m_instance ? m_instance->mInitialised : 0; }

Application::~Application() {
  delete mContentManager;
  delete mPluginRegister;
  if (mBridgeRegister) {  // no virtual destructor: its own, then the block
    mBridgeRegister->~BridgeRegisterImpl();
    VLDeallocate(mBridgeRegister);
  }
  delete mNotificationHandler;
  // Terminate deletes the application after the session manager has ended, so the journal stream
  // stays open for as long as the engine may write to it.
  if (mJournal) std::fclose(static_cast<FILE *>(mJournal));
}

KtStatus Application::InitialisePartial(void *root, void *, int type) noexcept {
  // Type 0 means narrow text. The width is settled before the first text argument, root, is
  // converted.
  charType = type ? type : vl_text::kNarrow;
  KtStatus s = VLInitialisePassive();
  // Bit 0x2 alone stops the bring-up. Other bits, such as those of a warning, stay in s and are
  // merged into the final status.
  if (s & 0x2) return s;
  KtData customise{};
  customise.type = KI_TYPE_STRING;
  customise.value.str = ":::::ascii";
  // Set before the session manager starts. Its status is dropped, so a refusal does not show in
  // the result.
  KiControlSet(kCustomise, &customise);
  try {
    // Building the string can throw, and an exception leaving a noexcept function would end the
    // program, so it becomes VL_FAIL below.
    const std::string folder = vl_text::Narrow(root);
    // A null root is passed on as null, not as the empty text, so the two stay distinct for the
    // callee.
    s |= VLInitialiseSessionManager(0, root ? folder.c_str() : nullptr);
  } catch (...) {
    s |= VL_FAIL;
  }
  return s;
}

KtStatus Application::Initialise(void *root, void *locale, unsigned units, int type, float scale) noexcept {
  const KtStatus s = InitialisePartial(root, locale, type);
  // The same test as in InitialisePartial: after a stop there, neither the settings nor the
  // bridges are touched.
  if (s & 0x2) return s;
  return s | InitialiseRemaining(units, scale) | InitialiseBridges();
}

KtStatus Application::InitialiseRemaining(unsigned units, float scale) noexcept {
  VLInitialisePlugins();
  set(kUnits, cell_word(KI_TYPE_ENUM, units));
  // A scale of 0 means the caller gives none and the engine keeps its own. Any other value is set,
  // for example 0.001, and so is a NaN.
  if (scale != 0.0f || std::isnan(scale)) set(kUnitScale, cell_float(scale));
  KtStatus g = kv_set_gamma(2.2f);
  // The statuses are dropped except that of kToneListsRow, so a setting that is refused does not
  // fail the start.
  for (KtNat32 i = 0; i < sizeof kSettings / sizeof kSettings[0]; ++i) {
    const KtStatus status = set(kSettings[i].control, cell_word(kSettings[i].type, kSettings[i].word));
    if (i == kToneListsRow) g |= status;
  }
  // A repeated call keeps the handler that is already there instead of replacing it.
  if (!mNotificationHandler) {
    mNotificationHandler = new NotificationHandler;
    if (mNotificationHandler) mNotificationHandler->Initialise();
  }
  KtStatus c;
  // InitialisePack expects its name in the application's character width and narrows it itself, so
  // the constant is passed in the width in use.
  if (vl_text::IsWide()) {
    const wchar_t *base = L"base";
    c = InitialisePack(const_cast<wchar_t *>(base), 0, nullptr);
  } else {
    c = InitialisePack(const_cast<char *>(kBasePack), 0, nullptr);
  }
  // Set even when the pack or the gamma reported trouble: IsInitialised says that the steps have
  // run, and the returned status says how they went.
  mInitialised = 1;
  return c | g;
}

// Works in two ways. With a count it takes the named archives and loads the plug-in belonging to
// each. With count 0 it adds every archive found in the pack's folder and loads no plug-ins.
KtStatus Application::InitialisePack(void *pack, unsigned count, void **names) noexcept {
  try {
    const std::string name = vl_text::Narrow(pack);
    if (!pack || name.empty()) return VL_INVALID;
    KtData root{};
    KiControlGet(kRoot, &root);
    // This call also creates the manager, which is why mContentManager can be used directly below.
    if (!GetContentManager()) return VL_INVALID;
    // The name is about to be joined into a path, so it has to be a single component. A refused
    // name is reported and no folder is opened.
    if (!vl_is_path_component(name.c_str())) {
      report_pack(name, VL_INVALID);
      return VL_INVALID;
    }
    // With the root "/opt/app" and the pack "base", the folder is "/opt/app/base" and the archives
    // lie in "/opt/app/base/archives/".
    const std::string folder = std::string(root.value.str ? root.value.str : "") + "/" + name;
    const std::string archives = folder + "/archives/";
    if (count > 0) {
      if (!names) return VL_INVALID;
      KtStatus result = VL_OK;
      PluginRegisterImpl *plugins = static_cast<PluginRegisterImpl *>(GetPluginRegister());
      for (unsigned i = 0; i < count; ++i) {
        const std::string item = vl_text::Narrow(names[i]);
        std::string file = archives + item + kArchiveSuffix;
        // VL_INVALID marks an item that is not a single path component and keeps it from AddPack.
        // The other starting value is replaced by AddPack's own status.
        KtStatus added = vl_is_path_component(item.c_str()) ? KI_VL_STATUS_NO_ARCHIVE : VL_INVALID;
        if (added != VL_INVALID) {
          if (vl_text::IsWide()) {
            const std::wstring wide = vl_text::EngineKey<std::wstring>(file.c_str());
            added = mContentManager->AddPack(const_cast<wchar_t *>(wide.c_str()));
          } else {
            added = mContentManager->AddPack(file.data());
          }
        }
        if (added != VL_OK) report_pack(file, added);
        const int loaded = plugins ? plugins->LoadPackPlugin(name.c_str(), item.c_str()) : 0;
        if (!loaded) report_pack(folder + "/plugins/" + item + VL_PLUGIN_SUFFIX, VL_FAIL);
        result = static_cast<KtStatus>(loaded) & 0xFFu;
      }
      return result;
    }
    DIR *dir = opendir(archives.c_str());
    // A pack without an archives folder is not an error.
    if (!dir) return VL_OK;
    // The names are collected and the folder closed before the first archive is added. They keep
    // the order of readdir, which is not sorted.
    std::vector<std::string> found;
    while (const dirent *entry = readdir(dir)) {
      // The last dot decides: "a.b.kva" is taken, "a.kva.bak" and "a.KVA" are not.
      const char *dot = std::strrchr(entry->d_name, '.');
      if (dot && std::strcmp(dot, kArchiveSuffix) == 0) found.emplace_back(entry->d_name);
    }
    closedir(dir);
    KtStatus result = VL_OK;
    for (const std::string &entry : found) {
      const std::string file = archives + entry;
      KtStatus added;
      if (vl_text::IsWide()) {
        const std::wstring wide = vl_text::EngineKey<std::wstring>(file.c_str());
        added = mContentManager->AddPack(const_cast<wchar_t *>(wide.c_str()));
      } else {
        added = mContentManager->AddPack(const_cast<char *>(file.c_str()));
      }
      if (added != VL_OK) report_pack(file, added);
      // A failed archive does not stop the rest, and its bits stay in the result.
      result |= added;
    }
    return result;
  } catch (...) {
    // Archives added before the exception stay added.
    return VL_INVALID;
  }
}

KtStatus Application::Terminate() noexcept {
  Application *app = m_instance;
  if (!app) return VL_INVALID;
  // Cleared first, so IsInitialised already answers 0 while the parts below are taken down.
  app->mInitialised = 0;
  SessionView::RenderCancel();
  // The trees and content utilities go while the engine still runs. The manager's destructor calls
  // Terminate again after the engine has ended, and by then must find nothing left to free.
  if (ContentManager *content = app->GetContentManager()) content->Terminate();
  FactoryRegister::FactoryRegisterTerminate();
  // The drivers go with the engine: no hook may stay in one. The plug-ins'
  // engine texts go while the engine can still free them.
  if (app->mNotificationHandler) app->mNotificationHandler->RemoveHooks();
  if (app->mPluginRegister) app->mPluginRegister->Clear();
  const KtStatus s = VLTerminateSessionManager();
  delete app;
  m_instance = nullptr;
  return s;
}

KtStatus Application::GetControl(int kind, _KtData *value) noexcept {
  if (kind != 6 || !value) return kUnknownKind;
  // The cell is both input and output: n32 selects the version text and has to be read before the
  // string pointer is stored over the cell's value.
  const char *text = VLGetVersion(static_cast<int>(value->value.n32));
  value->type = KI_TYPE_STRING;
  value->value.str = text;
  return VL_OK;
}

KtStatus Application::SetControl(int kind, _KtData *value) noexcept {
  // A null cell is refused here for kinds 1 to 11, so the cases can read it freely. Other kinds
  // reach the default, which does not touch it.
  if (!value && kind >= 1 && kind <= 11) return VL_INVALID;
  // Kinds 4, 5, 8 and 9 rewrite the caller's cell, so a caller that uses the cell again finds the
  // converted value in it.
  switch (kind) {
    case 1: return KiControlSet(KI_CONTROL_OPENGL_PROGRAM_VALIDITY_OPTION, value);
    case 2: return KiControlSet(KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT, value);
    case 3: return kv_set_gamma(value->value.f32);
    // Only bit 0x2 is named, together with an add or a remove flag. The start writes 11 to this
    // control, that is 8 + 2 + 1, so the bit is on until this kind takes it away.
    case 4:
      *value = cell_word(KI_TYPE_BITFIELD, value->value.n32 ? (KI_ENTITY_ADD_FLAGS | 0x2u) : (KI_ENTITY_REMOVE_FLAGS | 0x2u));
      return KiControlSet(KI_CONTROL_SESMAN_CAMERA_SENSE, value);
    case 5:
      *value = cell_word(KI_TYPE_ENUM, value->value.n32 ? 1 : 0);
      return KiControlSet(KI_CONTROL_VIEW_ORBIT_MODE, value);
    case 7: return KiControlSet(KI_CONTROL_OPENGL_DISABLE_PROGRAMS, value);
    case 8: {
      // Read first, because the cell is overwritten after the control has received it in the
      // caller's own form.
      const bool on = value->value.n32 != 0;
      const KtStatus s = KiControlSet(KI_CONTROL_SHADING_TONE_POLYNOMIAL_OPTION, value);
      *value = cell_word(KI_TYPE_BITFIELD, on ? 1 : 0);
      return s;
    }
    case 9:
      *value = cell_word(KI_TYPE_BITFIELD, value->value.n32 ? 1 : 0);
      return VL_OK;
    case 10:
      // The cast gives null both without an active view and for a view of another class. Either
      // way nothing happens and the answer is VL_OK.
      if (auto *view = dynamic_cast<SessionViewImpl *>(SessionView::GetActiveSessionView()))
        view->SetAlternateRenderMode(static_cast<int>(value->value.n32));
      return VL_OK;
    case 11: {
      // The other option bits are kept by reading the word first: 5 becomes 7 when switched on,
      // and 7 becomes 5 when switched off. The caller's cell is left as it was.
      KtData flags{};
      const KtStatus got = KiControlGet(KI_CONTROL_POLY_OPTIONS, &flags);
      const KtNat32 word = value->value.n32 ? (flags.value.n32 | 0x2u) : (flags.value.n32 & ~0x2u);
      KtData out = cell_word(KI_TYPE_BITFIELD, word);
      return got | KiControlSet(KI_CONTROL_POLY_OPTIONS, &out);
    }
    default: return kUnknownKind;
  }
}

KtStatus Application::EnableJournaling(void *file, int on) noexcept {
  KtData flags = cell_word(KI_TYPE_BITFIELD, on ? 1 : 0);
  // Switching off goes in this order: the flags, the engine's pointer to the stream, then the
  // stream itself. Closing earlier would leave the engine with a pointer to a closed stream. The
  // result is the status of the flags alone.
  if (!on) {
    const KtStatus s = KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FLAGS, &flags);
    KtData none{};
    none.type = KI_TYPE_GENERIC_PTR;
    KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FILE, &none);
    if (mJournal) std::fclose(static_cast<FILE *>(mJournal));
    mJournal = nullptr;
    return s;
  }
  std::string name;
  try {
    name = vl_text::Narrow(file);
  } catch (...) {
    return VL_INVALID;
  }
  if (name.empty()) return VL_INVALID;
  // The engine's journal writes to an open stream: made here, private to
  // the user and never through a link.
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return VL_FAIL;
  FILE *stream = fdopen(fd, "a");
  // Without a stream the descriptor still belongs to this function and must be closed here. Once
  // fdopen succeeds, fclose closes both.
  if (!stream) {
    close(fd);
    return VL_FAIL;
  }
  KtData path{};
  path.type = KI_TYPE_GENERIC_PTR;
  path.value.ptr = stream;
  const KtStatus s = KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FILE, &path) | KiControlSet(KI_CONTROL_SYSTEM_JOURNAL_FLAGS, &flags);
  // The previous stream is closed only after the engine has been handed the new one.
  if (mJournal) std::fclose(static_cast<FILE *>(mJournal));
  mJournal = stream;
  return s;
}

KtStatus Application::SetTexturePath(void *path) noexcept {
  try {
    const std::string text = vl_text::Narrow(path);
    return KiApplicationModifyPath(1, text.c_str(), KI_VL_PATH_ADD_OR_CURRENT, nullptr);
  } catch (...) {
    return VL_INVALID;
  }
}

unsigned Application::GetUnits(float *scale) noexcept {
  // Both cells start at zero and the statuses are not looked at. The scale is optional, the units
  // are the return value.
  KtData units{}, factor{};
  KiControlGet(kUnits, &units);
  KiControlGet(kUnitScale, &factor);
  if (scale) *scale = factor.value.f32;
  return units.value.n32;
}

const char *Application::GetRoot() noexcept {
  KtData root{};
  // The engine's pointer is handed out without a copy.
  return KiControlGet(kRoot, &root) == VL_OK ? root.value.str : nullptr;
}

KtStatus Application::FindFile(void *name, char **found) noexcept {
  try {
    const std::string text = vl_text::Narrow(name);
    return KiFindFile(text.c_str(), found);
  } catch (...) {
    return VL_INVALID;
  }
}

// The argument is ignored: whatever the value, the texture cache is purged.
KtStatus Application::Purge(unsigned) noexcept { return KiTextureCachePurge(); }

KtStatus Application::SetCurrentSession(Session *session) noexcept {
  // A null session passes a null entity to the engine.
  return KiSessionSet(session ? session->GetEntity() : nullptr);
}

char *Application::CreateKtGString(void *text) noexcept { return vl_text::Create(text); }

KtStatus Application::DestroyKtGString(char *text) noexcept { return KiGStringDestroy(text); }

RenderInfo *Application::GetRenderInfo() const noexcept {
  return mNotificationHandler ? NotificationHandler::GetRenderInfo() : nullptr;
}

KtStatus Application::SetRenderInfo(RenderInfo *info) noexcept {
  // The handler is made in InitialiseRemaining, so render information set before that is refused.
  if (!mNotificationHandler) return VL_INVALID;
  return mNotificationHandler->SetRenderInfo(info);
}

BridgeRegister *Application::GetBridgeRegister() noexcept {
  // Made on first use from a raw block, which is why the destructor of the application destroys it
  // by hand in two steps.
  if (!mBridgeRegister) {
    void *block = VLAllocate(sizeof(BridgeRegisterImpl));
    if (block) mBridgeRegister = new (block) BridgeRegisterImpl;
  }
  return mBridgeRegister;
}

PluginRegister *Application::GetPluginRegister() noexcept {
  // Made on first use. Terminate looks at the member itself, so shutting down does not create a
  // register just to clear it.
  if (!mPluginRegister) mPluginRegister = new PluginRegisterImpl;
  return mPluginRegister;
}

ContentManager *Application::GetContentManager() noexcept {
  if (!mContentManager) mContentManager = new ContentManagerImpl;
  return mContentManager;
}

// Accepts any locale and does nothing with it. InitialisePartial ignores its locale argument
// likewise.
KtStatus SetLocale(void *) noexcept { return VL_OK; }

}  // namespace velum
