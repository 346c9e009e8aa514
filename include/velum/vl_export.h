// C++ only. What a front end receives from the engine: the export helper,
// whose Write the engine's entity writer calls with every piece of a
// session's entity tree, and the pick information a session view fills.
#ifndef VELUM_VL_EXPORT_H
#define VELUM_VL_EXPORT_H

#include "velum/vl_base.h"

namespace velum {

class Session;
class Prim;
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

}  // namespace velum

#endif
