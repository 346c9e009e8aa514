// C++ only. The session layer's application: the process-wide object
// through which a front end starts the engine on a data folder, loads
// content packs, hands over its render information and shuts everything
// down. Created by Instance, destroyed by Terminate. The object itself
// lives in the process heap (the engine's heap exists only once the
// engine has started); what it owns lives in the engine's.
#ifndef VELUM_VL_APPLICATION_H
#define VELUM_VL_APPLICATION_H

#include <cstddef>

#include "velum/vl_base.h"

namespace velum {

class RenderInfo;

// The content packs' manager (created by the application on first use).
class VL_API ContentManager : public Base {
 public:
  ContentManager() noexcept = default;
  virtual ~ContentManager();
  virtual KtStatus Initialise() noexcept;
  virtual KtStatus Terminate() noexcept;
};

class VL_API Application : public Base {
 public:
  // The object, made when there is none.
  static Application *Instance() noexcept;
  // 1 once Initialise finished; 0 without an object.
  static int IsInitialised() noexcept;
  // Starts the engine and the session manager on `root` (narrow unless the
  // character type is 0, which the layer then reads as narrow 2); the
  // locale is not used.
  KtStatus Initialise(void *root, void *locale, unsigned units, int charType, float scale) noexcept;
  // Loads one pack of the root's folder; VL_INVALID for a null or empty name.
  KtStatus InitialisePack(void *name, unsigned count, void **names) noexcept;
  // Shuts the session manager and the engine down and destroys the object.
  static KtStatus Terminate() noexcept;
  // The object is the application's from then on (the previous one is deleted).
  KtStatus SetRenderInfo(RenderInfo *info) noexcept;
  RenderInfo *GetRenderInfo() noexcept { return mRenderInfo; }
  // The render information of the application there is, or null.
  static RenderInfo *CurrentRenderInfo() noexcept { return m_instance ? m_instance->mRenderInfo : nullptr; }
  ContentManager *GetContentManager() noexcept;
  int GetCharType() const noexcept { return mCharType; }

  static void *operator new(std::size_t size) noexcept;
  static void operator delete(void *block) noexcept;

 protected:
  Application() noexcept = default;
  virtual ~Application();

 private:
  ContentManager *mContentManager = nullptr;
  RenderInfo *mRenderInfo = nullptr;
  int mCharType = 1;
  int mInitialised = 0;
  static Application *m_instance;
};

}  // namespace velum

#endif
