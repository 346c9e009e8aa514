// C++ only. The driver library's life cycle and render progress: the four
// calls through which the foundation starts and stops the session layer,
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

// The driver library exports what it marks; the scene-description
// library has its own mark.
#define TSR_DRIVER_API __attribute__((visibility("default")))

namespace velum {
class Background;
class Camera;
class Material;
class Scheme;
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

class TSR_DRIVER_API TesseraDriver {
 public:
  // A new relay to `receiver` becomes the session layer's render
  // information; the mapping starts afresh.
  static KtStatus AppSetRenderInfo(BaseRenderInfo *receiver);
  // Outer weight := weight, inner weight := 1.
  static KtStatus SetProgressWeight(float weight);
  // Outer start := start, inner start := 0.
  static KtStatus SetProgressStart(float start);

  // Makes the view look like the snapshot. With a current snapshot each
  // part is copied into it, and parts it holds equal are not applied again;
  // settingsOnly stops after the settings (and the scenery when asked).
  static int ApplySnapShot(SnapShot *snapshot, SnapShot *current, SnapShot *source, velum::Session *session,
                           velum::SessionView *view, int applyScenery, int settingsOnly, int deferScenery);
  static int ApplySnapShotSettings(SnapShotSettings *settings, SnapShot *current, velum::Session *session,
                                   velum::SessionView *view);
  static int ApplyRenderTarget(RenderTargets *targets, SnapShot *current, velum::Session *session,
                               velum::SessionView *view);
  // Builds the drop scenery anew only when the view's cannot serve.
  static int ApplyScenery(Scenery *scenery, SnapShot *current, velum::Session *session, velum::SessionView *view,
                          int orientationChanged, int deferScenery);
  static int ApplyScheme(Scheme *scheme, SnapShot *current, velum::SessionView *view, int recordView);
  // The pack scheme, the caller's; null when the packs hold none.
  static velum::Scheme *GetScheme(Scheme *scheme);
  // Camera nodes and session-layer cameras; a null camera changes nothing.
  static void SetCameraToNode(Camera *node, velum::Camera *camera);
  static void SetNodeToCamera(Camera *node, velum::Camera *camera);
  // The pinhole a fraction t of the way from `from` to `to`, set on result.
  static int GetAnimatedCamera(velum::Camera *from, velum::Camera *to, float t, velum::Camera *result);
  static void StoreCameraInSnapShot(velum::SessionView *view, SnapShot *snapshot);

  // Materials of a snapshot onto the session's materials, matched by name;
  // with a current snapshot, entries it already holds unchanged are skipped.
  static int ApplyMaterialRepository(MaterialRepository *repository, SnapShot *current, SnapShot *source,
                                     velum::Session *session, velum::SessionView *view);
  static int ApplyMaterial(Material *node, velum::Material *material);
  // *mappingSet (may be null) becomes 1 once the texture's placement is set.
  static int ApplyColour(Colour *node, velum::Material *material, int *mappingSet);
  static int ApplyFinish(Finish *node, velum::Material *material);
  static int ApplyTransparency(Transparency *node, velum::Material *material);
  static int ApplyBump(Bump *node, velum::Material *material, int mappingSet);
  // New pack materials, the caller's; null when the packs hold none.
  static velum::Material *GetMaterial(Material *node);
  static velum::Material *GetBump(Bump *node);
  static velum::Material *GetFinish(Finish *node);
  static velum::Material *SessGetMaterial(velum::Session *session, QString name);
  // The pack background of the node's kind and reference name onto the
  // view: the node's values pushed into it, or, for a node without
  // parameters and a record target, its values pulled into the target.
  static int ApplyBackground(Background *node, velum::SessionView *view, Background *target);
  // The pack background, the caller's; null when the packs hold none.
  static velum::Background *GetBackground(Background *node);
  // Null, or a name the packs lack, leaves the view without a foreground.
  static int ApplyForeground(TesseraNode *node, velum::SessionView *view);
  // The view's horizon colours into the manager's original background (a
  // view without a background first gets the pack's "Custom Horizon").
  static int GetDefaultBackplate(TesseraManager *manager, velum::SessionView *view);

  // Records the material's look as the base of its entry in the current
  // snapshot's repository, and applies each part back.
  static void AddUpdateMaterialFromVLMaterial(TesseraManager *manager, velum::Material *material);
};

}  // namespace tessera

#endif
