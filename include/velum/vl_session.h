// C++ only. Sessions and their session views: a session's files, views,
// materials, texture spaces and geometry; a view's output, sizes, camera,
// clipping and plain settings, and the process-wide active view. Both are
// entity wrappers (the five entity slots first).
#ifndef VELUM_VL_SESSION_H
#define VELUM_VL_SESSION_H

#include "velum/vl_base.h"
#include "velum/vl_export.h"
#include "velum/vl_lists.h"
#include "velum/vl_render_helper.h"

struct _pref;
struct _KtImage;
struct _KtEntityRef;

namespace velum {

class AmbientLightStudio;
class ArchiveHandlerImpl;
class ArtificialLightStudio;
class Background;
class Camera;
class ContentUtils;
class Controller;
class Environment;
class FillLightStudio;
class Foreground;
class Image;
class KeyLightStudio;
class NaturalLightStudio;
class RealTimeLightStudio;
class Scenery;
class DropScenery;
class Scheme;
class ExportHelper;
class Manifest;
class Material;
class NaturalLightStudio;
class Prim;
class PrimList;
class SelectionSetManager;
class SessionView;
class TextureSpace;
class TextureSpaceImpl;
class Light;
class RenderHelper;

// Call-backs of a restore in progress: the bytes of the session entity
// (DataRead, answering 0 or a failure), then what the session found in it.
class VL_API RestoreHelper : public Base {
 public:
  virtual ~RestoreHelper();
  virtual KtStatus DataRead(void *buffer, unsigned length) = 0;
  virtual KtStatus AddMaterial(Material *material) = 0;
  virtual KtStatus AddTextureSpace(TextureSpace *space) = 0;
  virtual KtStatus BeginSessionView(SessionView *view) = 0;
  virtual KtStatus AddFixedLight(Light *light) = 0;
  virtual KtStatus AddRealTimeLight(Light *light) = 0;
  virtual KtStatus EndSessionView(SessionView *view) = 0;
  // Reads a session entity through DataRead; null when it cannot. One
  // restore at a time on each thread: a nested one reads nothing.
  _KtEntity *DoRestore() noexcept;
};

// Does nothing and answers 0 to every call.
class VL_API PrivateRestoreHelper : public RestoreHelper {
 public:
  ~PrivateRestoreHelper() override;
  KtStatus DataRead(void *, unsigned) noexcept override { return VL_OK; }
  KtStatus AddMaterial(Material *) noexcept override { return VL_OK; }
  KtStatus AddTextureSpace(TextureSpace *) noexcept override { return VL_OK; }
  KtStatus BeginSessionView(SessionView *) noexcept override { return VL_OK; }
  KtStatus AddFixedLight(Light *) noexcept override { return VL_OK; }
  KtStatus AddRealTimeLight(Light *) noexcept override { return VL_OK; }
  KtStatus EndSessionView(SessionView *) noexcept override { return VL_OK; }
};

// One engine session and the wrappers of the materials, texture spaces and
// views found in it or added to it. Each list puts its newest wrapper at
// index 0 and owns its wrappers; removing a material or texture space
// hands the wrapper back to the caller. A session gets its entity once:
// later Create and Restore calls answer at once.
class VL_API Session : public Entity {
 public:
  Session() noexcept;
  explicit Session(_KtEntity *entity) noexcept;
  ~Session() override;
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // A new empty engine session keeping the engine's length unit as its
  // length and display units; VL_INVALID when the engine refuses it.
  KtStatus Create(void *name) noexcept;
  // The session of a session file (its path kept as the file name), then
  // unpacked; VL_INVALID for a file that cannot be read.
  KtStatus RestoreKGA(void *path, int assign) noexcept;
  KtStatus RestoreSession(_KtEntity *entity, int assign) noexcept;
  // VL_FAIL when the session has an entity or the helper reads none.
  KtStatus RestoreSession(RestoreHelper &helper) noexcept;
  // Wraps what the adopted entity holds; with `assign`, gives every
  // primitive without a material a "Plain" one: one shared when some
  // primitive had a material, else one each.
  KtStatus UnpackSession(RestoreHelper &helper, int assign) noexcept;
  KtStatus UnpackSessionView(SessionView *view, RestoreHelper &helper) noexcept;

  // Writes the session file (with `embed`, the materials' textures go in);
  // the active view's two render-state variables are cleared first.
  KtStatus ExportKGA(void *path, int embed) noexcept;
  // VL_FAIL without an entity; else the helper's export of this session.
  KtStatus ExportSession(ExportHelper &helper) noexcept;
  // The session's manifest, made on first use; null without memory.
  Manifest *GetManifest() noexcept;
  // A new archive handler over the session's entity (the caller owns it); null without memory.
  ArchiveHandlerImpl *CreateArchiveHandler() noexcept;

  // A view copied from the template (its view variables and children);
  // owned by the session and made the active view. Null, and no active
  // view, when it cannot be made.
  SessionView *CreateSessionView(void *name, SessionView *templ) noexcept;
  KtStatus DestroySessionView(SessionView *view) noexcept;
  SessionView *GetSessionView(unsigned index) noexcept;

  KtStatus AddMaterial(Material *material) noexcept;
  KtStatus RemoveMaterial(Material *material) noexcept;
  Material *GetMaterial(unsigned index) noexcept;
  KtStatus DestroyMaterials() noexcept;
  Material *FindMaterial(_KtEntity *entity) noexcept;
  KtStatus AddTextureSpace(TextureSpace *space) noexcept;
  KtStatus RemoveTextureSpace(TextureSpace *space) noexcept;
  TextureSpace *GetTextureSpace(unsigned index) noexcept;
  KtStatus DestroyTextureSpaces() noexcept;
  // A new wrapper around the entity, not listed.
  TextureSpaceImpl *_CreateTextureSpace(_KtEntity *entity) noexcept;

  // The geometry actions' statuses; VL_INVALID without an entity, a
  // primitive or (for lists) any wrapped primitive.
  KtStatus AddPrim(Prim *prim) noexcept;
  KtStatus RemovePrim(Prim *prim) noexcept;
  KtStatus AddPrimList(PrimList *list) noexcept;
  KtStatus RemovePrimList(PrimList *list) noexcept;
  // Takes the primitive out of the session and keeps it for UnHideAllGeometry.
  KtStatus HidePrim(Prim *prim) noexcept;
  // 0 when nothing is hidden; else the status of putting it all back.
  KtStatus UnHideAllGeometry() noexcept;
  // Removes and destroys every primitive (a zero argument does nothing);
  // VL_INVALID always, as front ends expect.
  KtStatus ClearAllPrims(int destroy) noexcept;
  // A new list of new wrappers over the session's primitives (the caller
  // owns both); null when it has none.
  PrimList *GetPrimList() noexcept;
  // The cached model bounds (x min, x max, y min, y max, z min, z max):
  // with `refresh` read again, answering the read's status; without,
  // VL_INVALID. Nothing is written without an entity.
  KtStatus GetBounds(float bounds[6], int refresh) noexcept;
  // The session's length and display units; VL_INVALID always.
  KtStatus SetUnits(unsigned unit) noexcept;

  // The session's selection sets; null only when there was no memory for them.
  SelectionSetManager *GetSelectionSetManager() noexcept { return mSelectionSets; }
  // Brings the real-time shadow casting of the material's set (null: of
  // every listed material's) up to its transparency; when a set changed,
  // nudges the newest view's sun so real-time shadows are made again. 0.
  KtStatus UpdateSelectionTransparency(Material *material) noexcept;
  // Gives the primitive the session's copy of the packs' radiosity
  // reference "NoBounceNoReceive", made once: the primitive's status, or
  // VL_INVALID without an entity, a primitive, the pack's reference, or
  // once the copy exists (the primitive is then left alone).
  KtStatus OptimiseForMultipleBouncing(Prim *prim) noexcept;
  // Merges each material's primitives (and those without one) into few
  // meshes for real-time display and puts the merged ones in place of the
  // originals. Primitives of a material the session does not list, and
  // those without polygons, stay as they are. 0.
  KtStatus OptimiseGeometryForRealtime(int unused) noexcept;
  // A new "Plain" material (the caller owns it), not listed: a copy of the
  // packs' standard "Plain", else one of its own; null when neither can be made.
  static Material *NewPlainMaterial() noexcept;

 protected:
  GenListHdlr mMaterials, mSessionViews, mTextureSpaces;
  SelectionSetManager *mSelectionSets;
  _pref *mHidden;  // the hidden primitives (a reference list), or null
  float mBounds[6];
  Manifest *mManifest;
  _KtEntity *mMultipleBouncing;  // under the session entity, or null
};

// One view of a session: its engine session-view entity and the objects
// it owns (camera, controller, scenery, backgrounds, the light studios, the
// scheme, a held image and the scheme's content names; the picking state
// is the implementation's). Every operation
// that needs the entity answers VL_INVALID without one. Answers pinned
// for front ends: SetIBLName answers VL_FAIL even when it wrote the name;
// a successful GetClipping answers 0.
class VL_API SessionView : public Entity {
 public:
  // The output kinds; any other number writes to the display driver (an
  // int underneath: a front end may hand any number).
  enum FileExportType : int { kWindow = 0, kBMP = 1, kTIFF = 2, kJPEG = 3, kTarga = 4, kPNG = 5, kOwnImage = 6 };
  // Mouse navigation modes 0-6; the mode a new view starts with is 3.
  enum CameraMode { kCameraMode0, kCameraMode1, kCameraMode2, kCameraMode3, kCameraMode4, kCameraMode5, kCameraMode6 };

  // Sets the defaults; finds or makes the view's artificial light studio
  // and, below a given entity, the natural light studio.
  explicit SessionView(_KtEntity *entity) noexcept;
  ~SessionView() override;
  SessionView(const SessionView &) = delete;
  SessionView &operator=(const SessionView &) = delete;

  // Slot 5: a new engine view of the session, attached below it; 0 at
  // once when the view has an entity, VL_INVALID when the engine refuses.
  virtual KtStatus Create(void *name, Session *session) = 0;
  // Slot 6: the image driver of the output kind and its device (for a
  // file kind the FILE* it writes); VL_INVALID without an entity or device.
  virtual KtStatus SetupDevice(FileExportType fType, void *device) = 0;
  // Slots 7-12, the render requests. Each but Repaint first cancels a
  // running render and makes this view the active one; a photo, sketch or
  // progressive render installs a copy of the packs' style of that name in
  // the controller (an unknown name, no controller: the style it holds).
  // VL_INVALID without an entity; else the OR of the steps' statuses (on
  // the render thread, the status as it stood when the thread started).
  virtual KtStatus PhotoRender(void *name) = 0;
  virtual KtStatus SketchRender(void *name) = 0;
  virtual KtStatus ProgressiveRender(void *name) = 0;
  virtual KtStatus PostRender() = 0;
  // The packs' real-time style of that name (copied once while it stays the
  // same), rendered on the caller's thread; the view stops fitting itself
  // to the model, so later renders keep the user's camera.
  virtual KtStatus RealTimeRender(void *name, int unused) = 0;
  virtual KtStatus Repaint() = 0;
  // Sets the view record's near and far distances, kept across renders
  // (the automatic clipping is turned off).
  virtual KtStatus SetClipping(float nearClip, float farClip);
  // The near and far distances that enclose the session's cached bounds.
  virtual KtStatus GetClipping(double *nearClip, double *farClip);
  // An empty slot of the four sub-shader slots takes a copy of the
  // previous background's; a three-dimensional image kind is replaced by
  // a new image-3D object (VL_INVALID, and no background, when none can be
  // made: the object handed in stays the caller's).
  virtual KtStatus AddBackground(Background *background) noexcept;
  // Null removes and destroys the current foreground (VL_INVALID when there
  // is none), answering the detach's status.
  virtual KtStatus AddForeground(Foreground *foreground) noexcept;
  virtual KtStatus AddEnvironment(Environment *environment) noexcept;
  // The studio for the standard renders and a copy of it for the real-time
  // ones, both below the main light studio; the OR of the two attaches.
  virtual KtStatus AddNaturalLightStudio(NaturalLightStudio *studio) noexcept;
  // The studio is marked for the standard (real-time) renders and goes
  // below the main light studio.
  virtual KtStatus AddKeyLightStudio(KeyLightStudio *studio) noexcept;
  virtual KtStatus AddFillLightStudio(FillLightStudio *studio) noexcept;
  virtual KtStatus AddRealTimeLightStudio(RealTimeLightStudio *studio) noexcept;
  virtual KtStatus AddAmbientLightStudio(AmbientLightStudio *studio) noexcept;
  // The scheme's part of that name, a fresh copy found below its root with
  // the replay flag, wrapped in a new object of its kind and handed to the
  // Add operation of the kind; that status. The name is remembered for
  // AddScheme's replay before the add runs, so a failed add leaves it
  // remembered; a replay remembers nothing. VL_INVALID, nothing allocated
  // and the name kept, without an entity, a current scheme or such a part.
  virtual KtStatus AddBackgroundFromScheme(void *name);
  virtual KtStatus AddForegroundFromScheme(void *name);
  virtual KtStatus AddEnvironmentFromScheme(void *name);
  virtual KtStatus AddAmbientLightStudioFromScheme(void *name);
  virtual KtStatus AddFillLightStudioFromScheme(void *name);
  virtual KtStatus AddRealTimeLightStudioFromScheme(void *name);
  virtual KtStatus AddKeyLightStudioFromScheme(void *name);
  virtual KtStatus AddNaturalLightStudioFromScheme(void *name);
  virtual KtStatus AddControllerFromScheme(void *name);
  virtual KtStatus AddSceneryFromScheme(void *name);
  virtual AmbientLightStudio *GetAmbientLightStudio() { return mAmbientLightStudio; }
  virtual FillLightStudio *GetFillLightStudio() { return mFillLightStudio; }
  virtual RealTimeLightStudio *GetRealTimeLightStudio() { return mRealTimeLightStudio; }
  virtual KeyLightStudio *GetKeyLightStudio() { return mKeyLightStudio; }
  virtual NaturalLightStudio *GetNaturalLightStudio() { return mNaturalLightStudio; }
  virtual Background *GetBackground() { return mBackground; }
  virtual Foreground *GetForeground() { return mForeground; }
  virtual Environment *GetEnvironment() { return mEnvironment; }
  virtual Controller *GetController() { return mController; }
  virtual Scenery *GetScenery() { return mScenery; }
  // Purges the view's cached render data; the OR of the two purges.
  virtual KtStatus ResetCaches();
  // Nothing to do; 0.
  virtual KtStatus OptixRender(unsigned frames, int width, int height) = 0;

  // The object movie of the view into the file of that wide-character
  // name, rendered on the caller's thread; VL_INVALID without an entity.
  KtStatus QTVRRender(void *fileName) noexcept;
  // The last rendered image into the file (a FILE*) through the kind's
  // driver at gamma 1.0 (the driver's gamma restored after); with
  // checkExistanceOnly only whether there is one (0). VL_INVALID without
  // an entity or image, for kWindow or another kind, or an unregistered driver.
  KtStatus ExportLastRender(FileExportType fType, void *filePtr, int checkExistanceOnly) noexcept;
  // The image into a window (kWindow) or a file of that kind; the driver's
  // gamma left as it was. VL_INVALID as ExportLastRender.
  KtStatus SendToDevice(Image *image, FileExportType fType, void *devicePtr) noexcept;
  // A copy of the last rendered image (the caller owns it); null for none.
  Image *GetLastRenderAsImage() noexcept;
  // The packs' render styles of each kind: how many, and the name of one
  // (kept until the next name asked for; null past the end). 0 or null
  // without packs.
  static unsigned GetNumPhotoRenders() noexcept;
  static unsigned GetNumSketchRenders() noexcept;
  static unsigned GetNumProgressiveRenders() noexcept;
  static unsigned GetNumRealTimeRenders() noexcept;
  static void *GetNamePhotoRender(unsigned index) noexcept;
  static void *GetNameSketchRender(unsigned index) noexcept;
  static void *GetNameProgressiveRender(unsigned index) noexcept;
  static void *GetNameRealTimeRender(unsigned index) noexcept;

  // The output size, offsets, fill colour (null: kept) and centring.
  KtStatus SetupDeviceSize(unsigned renderWidth, unsigned renderHeight, unsigned deviceWidth, unsigned deviceHeight,
                           unsigned renderOffsetX, unsigned renderOffsetY, float *fillColour, int centreImage) noexcept;
  KtStatus EnableHighlight(int enable) noexcept;
  KtStatus EnableClearScreen(int enable) noexcept;
  KtStatus SetSubImage(unsigned xmin, unsigned xmax, unsigned ymin, unsigned ymax) noexcept;
  KtStatus ClearSubImage() noexcept;
  // The engine navigation mode of the camera mode; VL_FAIL above mode 6.
  KtStatus SetCameraMode(CameraMode camMode) noexcept;

  // Stored, 100 at most; 0.
  KtStatus SetLightingQuality(unsigned quality) noexcept;
  KtStatus SetMaterialQuality(unsigned quality) noexcept;
  unsigned GetLightingQuality() const noexcept { return mLightingQuality; }
  unsigned GetMaterialQuality() const noexcept { return mMaterialQuality; }
  void SetEnvironmentTwist(float twist) noexcept { mEnvironmentTwist = twist; }
  float GetEnvironmentTwist() const noexcept { return mEnvironmentTwist; }
  // The factors clamped to 0..1 (NaN kept); 0.
  KtStatus SetDepthOfFieldInfo(int useDepthOfField, float focusFactor, float blurFactor) noexcept;
  KtStatus GetDepthOfFieldInfo(int *useDepthOfField, float *focusFactor, float *blurFactor) const noexcept;
  void SetPreserveLightingCalculations(int flag) noexcept { mPreserveLightingCalculations = flag; }
  int GetPreserveLightingCalculations() const noexcept { return mPreserveLightingCalculations; }
  // Stores the vectors and re-aims the background's hemisphere; 0.
  KtStatus SetOrientationInfo(const float *up, const float *north, const float *frontFace) noexcept;
  // Copies the up, north and front-face vectors; 0.
  KtStatus GetOrientationInfo(float *up, float *north, float *frontFace) const noexcept;
  // Stores the flag and hands it to the natural light studio's real-time sun.
  void SetRealTimeShadowsEnabled(int flag) noexcept;
  int GetRealTimeShadowsEnabled() const noexcept { return mRealTimeShadows; }
  void SetUpDeferredScenery(float sunLightBrightness, float reflectionBrightness, float reflectionBlur, int sunLightOn,
                            int shadowOn, int reflectionOn) noexcept;
  // Drop scenery under the session's model: built now, or (with
  // createNextPhotoRender) kept for the next photo render, which builds it
  // and answers null here. The caller owns what comes back; null when
  // nothing was built.
  DropScenery *CreateDropScenery(int dropSkyShadow, unsigned shadowQuality, unsigned resolutionQuality, float contrast,
                                 float baseScale, int catchSpotLights, int createNextPhotoRender,
                                 int renderInSeparateThread) noexcept;
  // The view's artificial light studio (owned); null without memory.
  ArtificialLightStudio *GetArtificialLightStudio() const noexcept { return mArtificialLightStudio; }
  int GetReflectBackplate() const noexcept { return mReflectBackplate; }

  // A copy of the content packs' "Camera" holding a copy of the view's
  // view record (the caller owns it); null without an entity or camera.
  Camera *GetCamera() noexcept;
  // The view's camera, given one from GetCamera first when it has none.
  Camera *GetCameraDirect() noexcept;
  // Takes the camera (the one it replaces is destroyed); VL_INVALID for
  // none, one without an entity or the camera the view holds.
  KtStatus AddCamera(Camera *camera) noexcept;
  // The Add operations take the object (the one it replaces is destroyed)
  // and answer the attach's status; VL_INVALID without an entity, for none,
  // one without an entity or the object the view already holds.
  KtStatus AddController(Controller *controller) noexcept;
  KtStatus AddScenery(Scenery *scenery) noexcept;
  // Stores the flag, sets the renderer's reflect-background control and
  // gives the background a reference to its reflection; 0 unless that
  // reference is written.
  KtStatus SetReflectBackplate(int flag) noexcept;
  // Cancels a running render; 0 without an entity. A copy of the content
  // packs' background "Environment" whose environments show the image
  // (held by pointer: the image must outlive them), a copy of the first
  // lighting the scene, added as AddBackground adds it (that status).
  // VL_INVALID, nothing changed, for no image or no such background.
  KtStatus TempAddImageAsEnvironmentAndLight(Image *image) noexcept;
  // Replaces the whole content by the scheme's (or, with `updateOnly`,
  // rebuilds it from the remembered names), keeping the preserved objects.
  // VL_INVALID without an entity, for the current scheme or one without an
  // entity (with `updateOnly` and no other scheme, the current one is
  // kept); else 0 whatever the steps answer.
  KtStatus AddScheme(Scheme *scheme, int updateOnly, int preserveBackground, int preserveForeground,
                     int preserveScenery, int preserveEnvironment) noexcept;
  // The view's scene ("Default Scene") and main light studio ("Main"),
  // made on first use; null without an entity.
  _KtEntity *_GetScene() noexcept;
  _KtEntity *_GetLightStudio() noexcept;
  // The image-based lighting name of the scene's environments (the first
  // that has one); null when none answers.
  void *GetIBLName() noexcept;
  // Writes the name to the first environment; VL_FAIL always.
  KtStatus SetIBLName(void *iblName) noexcept;
  // The scene's environment entities (a list the caller frees); null for none.
  _KtEntityRef *_GetEnvironments() noexcept;

  // The active view of the process, or null.
  static SessionView *GetActiveSessionView() noexcept;
  static void SetActiveSessionView(SessionView *view) noexcept;
  // The session the view belongs to (not owned); null until told.
  void SetSession(Session *session) noexcept { mSession = session; }
  Session *GetSession() const noexcept { return mSession; }
  // The process's render state (the render helper's).
  static KtStatus RenderCancel() noexcept;
  static KtStatus RenderInSeparateThread(int flag) noexcept;
  static int IsRendering() noexcept;
  static KtStatus WaitForRender() noexcept;
  // A new three-dimensional image background on a copy of the background's
  // entity (the caller owns it); null for null, no entity or a failed copy.
  static Background *GetImage3DBackground(Background *background) noexcept;

  // The drop scenery made with the next photo render: its settings, kept
  // for the render that makes it.
  struct DeferredScenery {
    int withNextPhotoRender = 0, dropSkyShadow = 0;
    unsigned shadowQuality = 0, resolutionQuality = 0;
    float contrast = 0, baseScale = 0;
    int catchSpotLights = 0;
    float sunLightBrightness = 0, reflectionBrightness = 0, reflectionBlur = 0;
    int sunLightOn = 0, shadowOn = 0, reflectionOn = 0;
  };
  // The scheme's content names, in this order.
  enum SchemeName {
    kSchemeBackground, kSchemeForeground, kSchemeEnvironment, kSchemeNatural, kSchemeKey, kSchemeFill,
    kSchemeRealTime, kSchemeAmbient, kSchemeScenery, kSchemeController, kSchemeNames
  };

 protected:
  Session *mSession = nullptr;
  Camera *mCamera = nullptr;
  Scheme *mScheme = nullptr;
  Controller *mController = nullptr;
  Background *mBackground = nullptr;
  Foreground *mForeground = nullptr;
  Environment *mEnvironment = nullptr;
  Scenery *mScenery = nullptr;
  NaturalLightStudio *mNaturalLightStudio = nullptr;
  AmbientLightStudio *mAmbientLightStudio = nullptr;
  FillLightStudio *mFillLightStudio = nullptr;
  RealTimeLightStudio *mRealTimeLightStudio = nullptr;
  KeyLightStudio *mKeyLightStudio = nullptr;
  ArtificialLightStudio *mArtificialLightStudio = nullptr;  // an ArtificialLightStudioImpl
  _KtEntity *mLastRealTimeStyle = nullptr;      // the packs' style of the last real-time render; not owned
  _KtEntity *mRealTimeStyleCopy = nullptr;      // its copy in the controller
  _KtEntity *mBackgroundReflection = nullptr;   // owned, kept detached
  float mUp[3] = {0, 0, 1}, mNorth[3] = {0, 1, 0}, mFrontFace[3] = {1, 0, 0};
  unsigned mLightingQuality = 10, mMaterialQuality = 1;
  float mEnvironmentTwist = 0;
  int mReflectBackplate = 0;
  int mRealTimeShadows = 1;
  float mFocusFactor = 0.2f, mBlurFactor = 0.1f;
  int mUseDepthOfField = 0;
  int mFromScheme = 0;
  int mPreserveLightingCalculations = 0;
  DeferredScenery mDeferredScenery;
  _KtImage *mHeldImage = nullptr;               // owned
  char *mSchemeNames[kSchemeNames] = {};        // engine strings; owned
};

class VL_API SessionViewImpl : public SessionView {
 public:
  explicit SessionViewImpl(_KtEntity *entity) noexcept : SessionView(entity) {}
  ~SessionViewImpl() override;
  KtStatus Create(void *name, Session *session) noexcept override;
  KtStatus SetupDevice(FileExportType fType, void *device) noexcept override;
  KtStatus PhotoRender(void *name) noexcept override;
  KtStatus SketchRender(void *name) noexcept override;
  KtStatus ProgressiveRender(void *name) noexcept override;
  KtStatus PostRender() noexcept override;
  KtStatus RealTimeRender(void *name, int unused) noexcept override;
  KtStatus Repaint() noexcept override;
  KtStatus OptixRender(unsigned frames, int width, int height) noexcept override;
  // The entity part's, then with an entity the artificial light studio's
  // entity goes below the main light studio (that status).
  void _SetEntity(void *entity) noexcept override;
  FileExportType GetExportType() const noexcept { return mExportType; }
  Scheme *GetScheme() const noexcept { return mScheme; }
  void SetAlternateRenderMode(int mode) noexcept { mAlternateRenderMode = mode; }
  int GetAlternateRenderMode() const noexcept { return mAlternateRenderMode; }

 private:
  // A render with the packs' style of that name from the folder: a photo
  // render hands the deferred drop scenery to the helper first; a full one
  // (photo, progressive) also the model hint, depth of field and final
  // gather. The OR of the statuses.
  KtStatus StyledRender(void *name, _KtEntity *ContentUtils::*folder, bool photo, bool full) noexcept;
  FileExportType mExportType = kWindow;
  int mAlternateRenderMode = 1;
  RenderHelper *mRenderHelper = RenderHelper::Create();  // owned; null only without memory

  // ---- picking and mouse navigation (src/vl/views/picking.cpp) ----
 public:
  // Each answers VL_INVALID without an entity unless it says otherwise.
  // 1 when the pick at the window position hit a primitive, else 0; the
  // pick information then holds it (and its material), or nothing after a
  // miss; a failed pick leaves it alone. `status` gets the pick's status.
  int Pick(int x, int y, unsigned *status) noexcept;
  // 1 when the point the ray through the position meets first was written.
  int GetPickedPoint(int x, int y, double point[3], unsigned *status) noexcept;
  // The distance along the ray to the session's nearest primitive (in
  // units of dir's length), -1 on a miss or without a session; the
  // session's primitives stay the current primitive list.
  float DistToFirstPrim(float from[3], float dir[3]) noexcept;
  float DistToFirstPrim(unsigned x, unsigned y) noexcept { return (void)x, (void)y, 0.0f; }
  // One step of the engine's mouse navigation (down 3, move 5, up 0) in
  // the mode SetCameraMode chose; the engine's status. The first
  // MouseDown puts the rotation point at the centre of the model.
  KtStatus MouseDown(int x, int y) noexcept;
  KtStatus MouseMove(int x, int y) noexcept;
  KtStatus MouseUp(int x, int y) noexcept;
  // Keeps the point (or, with centreModel, the model's centre) in the
  // view alone: the engine is not told. 0.
  KtStatus SetRotatePoint(float pt[3], int centreModel) noexcept;
  // Fits the view to the model with the field of view `fov` (degrees) and
  // the view module's clamp, then makes a copy of the fitted camera with
  // its eye 15 % closer to the target the view's camera. With
  // includeScenery, only asks the view to fit itself to all it shows
  // (scenery too) at its next render.
  KtStatus FitView(int includeScenery, float fov, int clamp) noexcept;
  // Sets the controller's model-size hint from what an 8 x 8 grid of rays
  // through the view meets; VL_FAIL without a controller.
  KtStatus _AutoCalcModelHint() noexcept;
  // The size that hint takes: over 10 hits, the hit box's largest extent
  // across the viewing direction; else the model's largest extent.
  KtStatus _ModelHintSize(float *size) noexcept;
  PickInfoImpl *GetPickInfo() const noexcept { return mPickInfo; }
  const float *GetRotatePoint() const noexcept { return mRotationPoint; }
  int IsRotatePointSet() const noexcept { return mRotationPointSet; }
  void SetAutoCalculateModelHint(int on) noexcept { mAutoCalcModelHint = on; }
  int GetAutoCalculateModelHint() const noexcept { return mAutoCalcModelHint; }

 private:
  KtStatus MouseStep(int x, int y, unsigned phase) noexcept;
  KtStatus ModelCentre(float centre[3]) noexcept;
  // FitView's last step: the fitted camera's copy, its eye moved closer, made the view's camera.
  KtStatus _MoveFittedCamera() noexcept;
  PickInfoImpl *mPickInfo = new PickInfoImpl;  // owned; null only without memory
  float mRotationPoint[3] = {0, 0, 0};
  int mRotationPointSet = 0;
  int mLastMouse[2] = {0, 0};
  int mAutoCalcModelHint = 0;
};

// Places the background's fixed hemisphere below the session's model along
// `up` (a unit vector): centre at the bottom of the bounds along up, lowered
// by 1 % of the largest extent, size 6 x that extent (times the background's
// own size and the unit scale for the three-dimensional image kind).
// VL_INVALID without a session, background or bounds; else SetAsFixed's status.
VL_API KtStatus setUpHemiBackplates(Session *session, const float up[3], Background *background) noexcept;

}  // namespace velum

#endif
