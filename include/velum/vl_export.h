// C++ only. What a front end receives from the engine: the export helper,
// whose Write the engine's entity writer calls with every piece of a
// session's entity tree, and the pick information a session view fills.
#ifndef VELUM_VL_EXPORT_H
#define VELUM_VL_EXPORT_H

#include "velum/vl_base.h"
#include "velum/vl_prim.h"

namespace velum {

class Session;
class Material;

class VL_API ExportHelper : public Base {
 public:
  ExportHelper() noexcept : mSession(nullptr) {}
  virtual ~ExportHelper();
  // One piece of output; the result goes back to the writer as that write's.
  virtual int Write(void *data, unsigned length) = 0;
  void SetSession(Session *session) noexcept { mSession = session; }
  // Writes the session's entity tree through Write; VL_FAIL without a session.
  KtStatus DoExport() noexcept;
  // The helper of the export running (the last one begun).
  static ExportHelper *mCurrExportHelper;

 protected:
  Session *mSession;
};

class VL_API PickInfo : public Base {
 public:
  PickInfo() noexcept = default;
  virtual ~PickInfo();
  virtual Prim *GetPickedPrim() = 0;
  virtual Material *GetPickedMaterial() = 0;
};

// A session view's pick information: the picked primitive in its own
// holder (not owning the engine primitive, which belongs to the scene) and
// the picked material (not owned).
class VL_API PickInfoImpl : public PickInfo {
 public:
  PickInfoImpl() noexcept : mPrim(nullptr, 0), mMaterial(nullptr) {}
  ~PickInfoImpl() override;
  Prim *GetPickedPrim() noexcept override { return &mPrim; }
  Material *GetPickedMaterial() noexcept override { return mMaterial; }
  // What a pick found; either may be null.
  void SetPicked(_KtPrim *prim, Material *material) noexcept {
    mPrim.SetPrim(prim, 0);
    mMaterial = material;
  }

 private:
  Prim mPrim;
  Material *mMaterial;
};

}  // namespace velum

#endif
