// C++ only. The driver library's interface: the four calls through which
// the foundation starts and stops the session layer, the studio's function
// table (tessera::TesseraDriver, every function a row of driver_rows.h),
// and the relay that hands a render's progress, scan lines and messages to
// the studio's receiver, with progress mapped into one bar shared by
// several renders (outer segment) and a render's phases (inner segment):
//   sent = (p * inner weight + inner start) * outer weight + outer start.
// The mapping is written by the studio's thread between renders and read
// by the render thread, so its values are atomic.
#ifndef TSR_VL_DRIVER_H
#define TSR_VL_DRIVER_H

#include <atomic>

#include <QString>

#include "ki/types.h"
#include "snapshot_driver/driver_rows.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_controller.h"
#include "velum/vl_session.h"

// The driver library exports what it marks; the scene-description
// library has its own mark.
#define TSR_DRIVER_API __attribute__((visibility("default")))

struct _KtData;

namespace velum {
class ArtificialLightStudio;
class Background;
class Bridge;
class Camera;
class DropScenery;
class Entity;
class Manifest;
class Material;
class NaturalLightStudio;
class Scenery;
class Scheme;
class SelectionSet;
class Session;
class SessionView;
}  // namespace velum

namespace tessera {

class Background;
class Bump;
class Camera;
class Colour;
class Finish;
class Material;
class MaterialRepository;
class RenderTargets;
class Scenery;
class Scheme;
class SnapShot;
class SnapShotSettings;
class TesseraManager;
class TesseraNode;
class Transparency;

// What the studio's user interface implements to receive a render; the
// driver calls every operation but the destructors.
class TSR_DRIVER_API BaseRenderInfo {
 public:
  virtual ~BaseRenderInfo();
  virtual int ProgressBegin() = 0;
  virtual int ProgressPercent(float percentage) = 0;
  virtual int ProgressEnd() = 0;
  virtual int Diagnostic(void *text, unsigned messageId) = 0;
  virtual int ImageBegin(unsigned width, unsigned height, unsigned x, unsigned y) = 0;
  virtual int ImageScanline(float *pixels, unsigned row) = 0;
  virtual int ImageEnd() = 0;
  virtual int RealTimeImageEnd() = 0;
  virtual void *Filename(void *question) = 0;
};

// The progress mapping, process-wide; AppSetRenderInfo resets it.
struct ProgressMapping {
  std::atomic<float> ProgressStart{0.0f};
  std::atomic<float> ProgressWeight{1.0f};
  std::atomic<float> IntProgressStart{0.0f};
  std::atomic<float> IntProgressWeight{1.0f};
  std::atomic<int> UseIntProgress{0};
};
TSR_DRIVER_API ProgressMapping &Progress();

class TSR_DRIVER_API VLDriver {
 public:
  // Starts the session layer on `root` (always its default character type),
  // reports the outcome to the diagnostic sink and returns its status.
  static KtStatus AppInitialise(void *root, char *locale, unsigned units, int charType, float scale);
  static KtStatus AppInitialisePack(void *name, unsigned count, void **names);
  static KtStatus AppContentManagerInitialise();
  static KtStatus AppTerminate();
};

// Selection sets and content iterators as the studio holds them: opaque.
using VLSelectionSet = velum::SelectionSet;
using VLContentIterator = velum::ContentManager::ContentIterator;

// The studio's one interface to sessions: static functions, each a row of
// driver_rows.h (the forwarders are generated from it, the rest written by
// hand beside the operation they serve). Driven from one thread.
class TSR_DRIVER_API TesseraDriver {
 public:
#define TSR_DECLARE_F(R, Name, Self, Op, P, A) static R Name(Self *self P);
#define TSR_DECLARE_CAST(R, Name, Self, Kind, Op, Fallback, P, A) static R Name(Self *self P);
#define TSR_DECLARE_STATIC(R, Name, Self, Class, Op) static R Name(Self *self);
#define TSR_DECLARE_APP(R, Name, Op, L, A) static R Name L;
#define TSR_DECLARE_TRAV(Name, kind) static VLContentIterator *Name();
#define TSR_DECLARE_OWN(R, Name, L) static R Name L;
  TSR_DRIVER_ROWS(TSR_DECLARE_F, TSR_DECLARE_CAST, TSR_DECLARE_STATIC, TSR_DECLARE_APP, TSR_DECLARE_TRAV,
                  TSR_DECLARE_OWN)
#undef TSR_DECLARE_F
#undef TSR_DECLARE_CAST
#undef TSR_DECLARE_STATIC
#undef TSR_DECLARE_APP
#undef TSR_DECLARE_TRAV
#undef TSR_DECLARE_OWN
};

}  // namespace tessera

#endif
