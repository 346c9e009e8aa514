/*
** The application's start and stop of the engine: the passive start, the
** session manager on the root folder, the pack "base"; and the shut-down
** in reverse. This is the least application the studio libraries need:
** packs are checked by name, the content manager starts and stops with
** nothing to browse, and the session manager's messages and progress
** reach the front end's render information (notification.cpp; images
** and file questions do not yet).
** One thread drives it, as every session-layer object.
*/
#include "velum/vl_application.h"

#include "vl/app/notification.h"

#include <cstdlib>
#include <new>

#include "ki/status.h"
#include "velum/vl_bringup.h"
#include "velum/vl_render_info.h"

namespace velum {

Application *Application::m_instance = nullptr;

ContentManager::~ContentManager() = default;
KtStatus ContentManager::Initialise() noexcept { return VL_OK; }
KtStatus ContentManager::Terminate() noexcept { return VL_OK; }

void *Application::operator new(std::size_t size) noexcept { return std::malloc(size); }
void Application::operator delete(void *block) noexcept { std::free(block); }

Application *Application::Instance() noexcept {
  if (!m_instance) m_instance = new Application;
  return m_instance;
}

int Application::IsInitialised() noexcept { return m_instance ? m_instance->mInitialised : 0; }

KtStatus Application::Initialise(void *root, void *, unsigned, int charType, float) noexcept {
  mCharType = charType ? charType : 2;
  KtStatus s = VLInitialisePassive();
  if (KI_FAILED(s)) return s;
  s |= VLInitialiseSessionManager(0, static_cast<const char *>(root));
  if (KI_FAILED(s)) return s;
  InstallNotificationRelay();
  VLInitialisePlugins();
  static char base[] = "base";
  const KtStatus c = InitialisePack(base, 0, nullptr);
  mInitialised = 1;
  return s | c;
}

KtStatus Application::InitialisePack(void *name, unsigned, void **) noexcept {
  const char *text = static_cast<const char *>(name);
  if (!text || !*text || !GetContentManager()) return VL_INVALID;
  return VL_OK;
}

ContentManager *Application::GetContentManager() noexcept {
  if (!mContentManager) mContentManager = new ContentManager;  // engine heap: null before the engine runs
  return mContentManager;
}

KtStatus Application::SetRenderInfo(RenderInfo *info) noexcept {
  if (info != mRenderInfo) delete mRenderInfo;
  mRenderInfo = info;
  return VL_OK;
}

KtStatus Application::Terminate() noexcept {
  Application *app = Instance();
  app->mInitialised = 0;
  if (ContentManager *manager = app->GetContentManager()) manager->Terminate();
  // What the application owns goes back to the engine's heap while it runs.
  delete app->mContentManager;
  app->mContentManager = nullptr;
  delete app->mRenderInfo;
  app->mRenderInfo = nullptr;
  const KtStatus s = VLTerminateSessionManager();
  delete app;
  m_instance = nullptr;
  return s;
}

Application::~Application() {
  delete mContentManager;
  delete mRenderInfo;
}

}  // namespace velum
