// C++ only. The process-wide application object through which a front end
// starts the engine on a root folder, loads content packs, sets
// application-level settings and shuts everything down:
//
//   velum::Application *app = velum::Application::Instance();
//   app->Initialise(root, nullptr, units, 1, 0.0f);  // loads the pack "base"
//   app->InitialisePack("studio", 0, nullptr);       // every .kva of <root>/studio/archives/
//   ...
//   velum::Application::Terminate();                 // joins a running render first
//
// It owns the bridge and plug-in registers, the content manager and the
// notification handler, and holds the character type of the whole layer
// (0 wide 32-bit wchar_t texts, anything else narrow). On Linux pack
// paths use "/" in both forms; wide names are taken down to 8 bits.
// Driven from one thread.
#ifndef VELUM_VL_APPLICATION_H
#define VELUM_VL_APPLICATION_H

#include "velum/vl_base.h"

struct _KtData;

namespace velum {

class BridgeRegister;
class BridgeRegisterImpl;
class ContentManager;
class ContentManagerImpl;
class NotificationHandler;
class PluginRegister;
class PluginRegisterImpl;
class RenderInfo;
class Session;

class VL_API Application : public Base {
 public:
  // The application, made on first use (character type 1, not initialised); null only without memory.
  static Application *Instance() noexcept;
  // The initialised field of the instance; 0 without one.
  static int IsInitialised() noexcept;
  // Shuts down: cancels and joins a render, terminates the content manager
  // and the factory register, stops the session manager and the engine and
  // deletes the instance. VL_INVALID without an instance.
  static KtStatus Terminate() noexcept;

  virtual ~Application();

  // The whole bring-up, stopping at the first status with bit 0x2; the locale is not used.
  KtStatus Initialise(void *root, void *locale, unsigned units, int charType, float scale) noexcept;
  // Steps up to the session manager's start.
  KtStatus InitialisePartial(void *root, void *locale, int charType) noexcept;
  // Units and scale, the gamma, the render settings, the notification handler and the pack "base".
  KtStatus InitialiseRemaining(unsigned units, float scale) noexcept;
  // With names: each <root>/<pack>/archives/<name>.kva added and the plug-in
  // <root>/<pack>/plugins/<name>.so loaded; the result is the low byte of
  // the last load (every failure is also reported). With count 0: every
  // "*.kva" of the archives folder added, the OR of their statuses.
  // VL_INVALID for an empty name or no content manager.
  KtStatus InitialisePack(void *pack, unsigned count, void **names) noexcept;
  KtStatus InitialiseBridges() noexcept { return VL_OK; }

  // Kind 6: the layer's version text (with the engine's when the cell's word is non-zero).
  KtStatus GetControl(int kind, _KtData *value) noexcept;
  // Kinds 1-11; 0x20000012 for others. Kinds 4, 5, 8 and 9 rewrite the cell.
  KtStatus SetControl(int kind, _KtData *value) noexcept;
  // The journal (controls 0x10005 and 0x10006): on into the file (made
  // 0600, never through a link, appended to; the engine's journal takes
  // the open stream, which the application closes when the journal goes
  // off or the application ends), or off.
  KtStatus EnableJournaling(void *file, int on) noexcept;
  KtStatus SetTexturePath(void *path) noexcept;
  // The unit code; the unit scale through `scale` when given.
  unsigned GetUnits(float *scale) noexcept;
  // The session manager's root folder (its engine text), or null.
  const char *GetRoot() noexcept;
  KtStatus FindFile(void *name, char **found) noexcept;
  KtStatus Purge(unsigned level) noexcept;
  KtStatus SetCurrentSession(Session *session) noexcept;
  char *CreateKtGString(void *text) noexcept;
  KtStatus DestroyKtGString(char *text) noexcept;

  NotificationHandler *GetNotificationHandler() const noexcept { return mNotificationHandler; }
  RenderInfo *GetRenderInfo() const noexcept;
  // The handler holds the object from then on (it deletes the one it holds
  // at its end; a replaced one stays the caller's); VL_INVALID before the
  // handler exists.
  KtStatus SetRenderInfo(RenderInfo *info) noexcept;
  void DisableOpenGLRendering() noexcept { mFlags |= 0x1; }
  int GetFlags() const noexcept { return mFlags; }
  // Made on first use; null without memory.
  BridgeRegister *GetBridgeRegister() noexcept;
  PluginRegister *GetPluginRegister() noexcept;
  ContentManager *GetContentManager() noexcept;

  static Application *m_instance;

 private:
  Application() noexcept;

  // The fields in their fixed order.
  BridgeRegisterImpl *mBridgeRegister;
  PluginRegisterImpl *mPluginRegister;
  ContentManagerImpl *mContentManager;
  NotificationHandler *mNotificationHandler;

 public:
  int charType;  // 0 wide, else narrow

 private:
  int mInitialised;
  int mFlags;
  void *mJournal;  // FILE * of the journal; owned
};

// Takes a locale text and does nothing: 0.
VL_API KtStatus SetLocale(void *locale) noexcept;

}  // namespace velum

#endif
