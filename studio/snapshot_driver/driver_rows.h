// C++ only. The driver's function table as one row list: every static
// function of tessera::TesseraDriver is a row, so the class declaration,
// the generated forwarders and the tests' list of exported names all come
// from here. Row kinds:
//   F(result, Name, Self, Operation, TSR_P(params), TSR_A(args))
//       self->Operation(args), self the first parameter;
//   CAST(result, Name, Self, Kind, Operation, fallback, TSR_P(params), TSR_A(args))
//       the same on self seen as a Kind, else the fallback (also for null);
//   STATIC(result, Name, Self, Class, Operation)
//       Class::Operation(), the object only naming the render it asks about;
//   APP(result, Name, Operation, (params), TSR_A(args))
//       on the application singleton;
//   TRAV(Name, kind)
//       the content manager's ResetTraversal(kind), its iterator;
//   OWN(result, Name, (params))
//       written by hand: more than a forward (the snapshot operations, and
//       the rows whose behaviour the table of exceptions fixes).
// Included by vl_driver.h inside the class body's expansion only.
#ifndef TSR_DRIVER_ROWS_H
#define TSR_DRIVER_ROWS_H

#define TSR_P(...) __VA_OPT__(, ) __VA_ARGS__
#define TSR_A(...) __VA_ARGS__

#define TSR_DRIVER_ROWS(F, CAST, STATIC, APP, TRAV, OWN)                                                           \
  /* the application */                                                                                            \
  APP(KtStatus, AppSetCurrentSession, SetCurrentSession, (velum::Session * session), TSR_A(session))               \
  APP(KtStatus, AppGetControl, GetControl, (int kind, _KtData *value), TSR_A(kind, value))                         \
  APP(KtStatus, AppSetControl, SetControl, (int kind, _KtData *value), TSR_A(kind, value))                         \
  APP(KtStatus, AppSetTexturePath, SetTexturePath, (void *path), TSR_A(path))                                     \
  APP(unsigned, AppGetUnits, GetUnits, (float *scale), TSR_A(scale))                                               \
  APP(KtStatus, AppFindFile, FindFile, (void *name, char **found), TSR_A(name, found))                             \
  OWN(int, AppIsUnicode, ())                                                                                       \
  OWN(KtStatus, AppSetRenderInfo, (BaseRenderInfo * receiver))                                                     \
  OWN(KtStatus, SetProgressWeight, (float weight))                                                                 \
  OWN(KtStatus, SetProgressStart, (float start))                                                                   \
  OWN(velum::Material *, GetMaterial, (void *name))                                                                \
  OWN(velum::Scenery *, GetScenery, (void *newName, void *name))                                                   \
  /* sessions */                                                                                                   \
  OWN(velum::Session *, SessNew, ())                                                                               \
  OWN(void, SessDelete, (velum::Session * session))                                                                \
  F(KtStatus, SessRestoreKGA, velum::Session, RestoreKGA, TSR_P(void *path, int assign), TSR_A(path, assign))      \
  F(KtStatus, SessExportKGA, velum::Session, ExportKGA, TSR_P(void *path, int embed), TSR_A(path, embed))          \
  F(velum::SessionView *, SessGetSessionView, velum::Session, GetSessionView, TSR_P(unsigned index), TSR_A(index)) \
  F(velum::SessionView *, SessCreateSessionView, velum::Session, CreateSessionView,                                \
    TSR_P(void *name, velum::SessionView *templ), TSR_A(name, templ))                                              \
  F(velum::Material *, SessGetMaterial, velum::Session, GetMaterial, TSR_P(unsigned index), TSR_A(index))          \
  OWN(velum::Material *, SessGetMaterial, (velum::Session * session, QString name))                                \
  F(KtStatus, SessGetBounds, velum::Session, GetBounds, TSR_P(float *bounds, int refresh), TSR_A(bounds, refresh)) \
  F(velum::Manifest *, SessGetManifest, velum::Session, GetManifest, TSR_P(), TSR_A())                             \
  OWN(KtStatus, SessUpdateSelectionSets,                                                                           \
      (velum::Session * session, velum::Material *material, VLSelectionSet **sets, int flag))                      \
  F(KtStatus, SessUpdateTransparency, velum::Session, UpdateSelectionTransparency,                                 \
    TSR_P(velum::Material *material), TSR_A(material))                                                             \
  F(KtStatus, SessUnHideAllGeometry, velum::Session, UnHideAllGeometry, TSR_P(), TSR_A())                          \
  OWN(KtStatus, SessOptimiseGeometryForRealtime, (velum::Session * session))                                       \
  F(void *, SessionGetName, velum::Session, GetName, TSR_P(), TSR_A())                                             \
  F(int, SessionIsValid, velum::Session, IsValid, TSR_P(), TSR_A())                                                \
  F(void *, EntityGetName, velum::Entity, GetName, TSR_P(), TSR_A())                                               \
  F(int, EntityIsValid, velum::Entity, IsValid, TSR_P(), TSR_A())                                                  \
  /* session views */                                                                                              \
  F(velum::Session *, SViewGetSession, velum::SessionView, GetSession, TSR_P(), TSR_A())                           \
  F(velum::Camera *, SViewGetCamera, velum::SessionView, GetCamera, TSR_P(), TSR_A())                              \
  F(velum::Camera *, SViewGetCameraDirect, velum::SessionView, GetCameraDirect, TSR_P(), TSR_A())                  \
  F(KtStatus, SViewAddCamera, velum::SessionView, AddCamera, TSR_P(velum::Camera *camera), TSR_A(camera))          \
  F(KtStatus, SViewSetCameraMode, velum::SessionView, SetCameraMode, TSR_P(velum::SessionView::CameraMode mode),   \
    TSR_A(mode))                                                                                                   \
  CAST(KtStatus, SViewFitView, velum::SessionView, velum::SessionViewImpl, FitView, VL_INVALID,                    \
       TSR_P(int includeScenery, float fov, int clamp), TSR_A(includeScenery, fov, clamp))                         \
  F(KtStatus, SViewGetClipping, velum::SessionView, GetClipping, TSR_P(double *nearClip, double *farClip),         \
    TSR_A(nearClip, farClip))                                                                                      \
  F(velum::Background *, SViewGetBackground, velum::SessionView, GetBackground, TSR_P(), TSR_A())                  \
  F(velum::Controller *, SViewGetController, velum::SessionView, GetController, TSR_P(), TSR_A())                  \
  F(velum::Scenery *, SViewGetScenery, velum::SessionView, GetScenery, TSR_P(), TSR_A())                           \
  OWN(velum::Scenery *, SViewGetDropScenery, (velum::SessionView * view))                                          \
  F(KtStatus, SViewAddScenery, velum::SessionView, AddScenery, TSR_P(velum::Scenery *scenery), TSR_A(scenery))     \
  OWN(velum::DropScenery *, SViewCreateDropScenery,                                                                \
      (velum::SessionView * view, int dropSkyShadow, unsigned shadowQuality, unsigned resolutionQuality,           \
       float contrast, float baseScale, int catchSpotLights, int createNextPhotoRender))                           \
  F(velum::NaturalLightStudio *, SViewGetNaturalLightStudio, velum::SessionView, GetNaturalLightStudio, TSR_P(),   \
    TSR_A())                                                                                                       \
  F(velum::ArtificialLightStudio *, SViewGetArtificialLightStudio, velum::SessionView, GetArtificialLightStudio,   \
    TSR_P(), TSR_A())                                                                                              \
  F(KtStatus, SViewPhotoRender, velum::SessionView, PhotoRender, TSR_P(void *name), TSR_A(name))                   \
  F(KtStatus, SViewProgressiveRender, velum::SessionView, ProgressiveRender, TSR_P(void *name), TSR_A(name))       \
  F(KtStatus, SViewSketchRender, velum::SessionView, SketchRender, TSR_P(void *name), TSR_A(name))                 \
  F(KtStatus, SViewRealTimeRender, velum::SessionView, RealTimeRender, TSR_P(void *name, int unused),              \
    TSR_A(name, unused))                                                                                           \
  F(KtStatus, SViewQTVRRender, velum::SessionView, QTVRRender, TSR_P(void *fileName), TSR_A(fileName))             \
  F(KtStatus, SViewRepaint, velum::SessionView, Repaint, TSR_P(), TSR_A())                                         \
  OWN(KtStatus, SViewExportLastRender, (velum::SessionView * view, QString type, void *file, int checkExistenceOnly)) \
  STATIC(KtStatus, SViewWaitForRender, velum::SessionView, velum::RenderHelper, WaitForRender)                     \
  STATIC(int, SViewIsRendering, velum::SessionView, velum::RenderHelper, IsRendering)                              \
  STATIC(KtStatus, SViewRenderCancel, velum::SessionView, velum::SessionView, RenderCancel)                        \
  OWN(KtStatus, SViewSetupDevice, (velum::SessionView * view, QString type, void *device))                        \
  F(KtStatus, SViewSetupDeviceSize, velum::SessionView, SetupDeviceSize,                                           \
    TSR_P(unsigned renderWidth, unsigned renderHeight, unsigned deviceWidth, unsigned deviceHeight,                \
          unsigned offsetX, unsigned offsetY, float *fillColour, int centreImage),                                 \
    TSR_A(renderWidth, renderHeight, deviceWidth, deviceHeight, offsetX, offsetY, fillColour, centreImage))        \
  F(KtStatus, SViewSetSubImage, velum::SessionView, SetSubImage,                                                   \
    TSR_P(unsigned xmin, unsigned xmax, unsigned ymin, unsigned ymax), TSR_A(xmin, xmax, ymin, ymax))              \
  F(KtStatus, SViewClearSubImage, velum::SessionView, ClearSubImage, TSR_P(), TSR_A())                             \
  F(KtStatus, SViewSetLightingQuality, velum::SessionView, SetLightingQuality, TSR_P(unsigned quality),            \
    TSR_A(quality))                                                                                                \
  F(unsigned, SViewGetLightingQuality, velum::SessionView, GetLightingQuality, TSR_P(), TSR_A())                   \
  F(KtStatus, SViewSetMaterialQuality, velum::SessionView, SetMaterialQuality, TSR_P(unsigned quality),            \
    TSR_A(quality))                                                                                                \
  F(unsigned, SViewGetMaterialQuality, velum::SessionView, GetMaterialQuality, TSR_P(), TSR_A())                   \
  F(KtStatus, SViewSetOrientationInfo, velum::SessionView, SetOrientationInfo,                                     \
    TSR_P(const float *up, const float *north, const float *frontFace), TSR_A(up, north, frontFace))               \
  F(KtStatus, SViewGetOrientationInfo, velum::SessionView, GetOrientationInfo,                                     \
    TSR_P(float *up, float *north, float *frontFace), TSR_A(up, north, frontFace))                                 \
  F(void, SViewSetEnvironmentTwist, velum::SessionView, SetEnvironmentTwist, TSR_P(float twist), TSR_A(twist))     \
  F(float, SViewGetEnvironmentTwist, velum::SessionView, GetEnvironmentTwist, TSR_P(), TSR_A())                    \
  F(KtStatus, SViewSetReflectBackplate, velum::SessionView, SetReflectBackplate, TSR_P(int flag), TSR_A(flag))     \
  F(int, SViewGetReflectBackplate, velum::SessionView, GetReflectBackplate, TSR_P(), TSR_A())                      \
  F(void, SViewSetRealTimeShadowsEnabled, velum::SessionView, SetRealTimeShadowsEnabled, TSR_P(int flag),          \
    TSR_A(flag))                                                                                                   \
  CAST(KtStatus, SViewMouseDown, velum::SessionView, velum::SessionViewImpl, MouseDown, VL_INVALID,                \
       TSR_P(int x, int y), TSR_A(x, y))                                                                           \
  CAST(KtStatus, SViewMouseMove, velum::SessionView, velum::SessionViewImpl, MouseMove, VL_INVALID,                \
       TSR_P(int x, int y), TSR_A(x, y))                                                                           \
  CAST(KtStatus, SViewMouseUp, velum::SessionView, velum::SessionViewImpl, MouseUp, VL_INVALID, TSR_P(int x, int y), \
       TSR_A(x, y))                                                                                                \
  CAST(int, SViewPick, velum::SessionView, velum::SessionViewImpl, Pick, 0, TSR_P(int x, int y, unsigned *status), \
       TSR_A(x, y, status))                                                                                        \
  CAST(int, SViewGetPickedPoint, velum::SessionView, velum::SessionViewImpl, GetPickedPoint, 0,                    \
       TSR_P(int x, int y, double *point, unsigned *status), TSR_A(x, y, point, status))                           \
  OWN(velum::Material *, SViewGetPickedMaterial, (velum::SessionView * view))                                      \
  OWN(KtStatus, SViewHidePickedPrim, (velum::SessionView * view))                                                  \
  CAST(float, SViewDistToFirstPrim, velum::SessionView, velum::SessionViewImpl, DistToFirstPrim, -1.0f,            \
       TSR_P(float *from, float *dir), TSR_A(from, dir))                                                           \
  /* cameras */                                                                                                    \
  F(velum::Camera *, CameraCopy, velum::Camera, CopyCamera, TSR_P(), TSR_A())                                      \
  OWN(void, CameraDestroy, (velum::Camera * camera))                                                               \
  F(KtStatus, CameraSetPinhole, velum::Camera, SetPinhole,                                                         \
    TSR_P(float *from, float *to, float *up, int orthographic, double viewDimension),                              \
    TSR_A(from, to, up, orthographic, viewDimension))                                                              \
  F(KtStatus, CameraGetPinhole, velum::Camera, GetPinhole,                                                         \
    TSR_P(float *from, float *to, float *up, int *orthographic, double *viewDimension),                            \
    TSR_A(from, to, up, orthographic, viewDimension))                                                              \
  F(KtStatus, CameraOrbit, velum::Camera, Orbit, TSR_P(double yaw, double pitch), TSR_A(yaw, pitch))               \
  OWN(void, SetCameraToNode, (Camera * node, velum::Camera *camera))                                               \
  OWN(void, SetNodeToCamera, (Camera * node, velum::Camera *camera))                                               \
  OWN(int, GetAnimatedCamera, (velum::Camera * from, velum::Camera *to, float t, velum::Camera *result))           \
  OWN(void, StoreCameraInSnapShot, (velum::SessionView * view, SnapShot *snapshot))                                \
  /* materials */                                                                                                  \
  F(KtStatus, MatSetPlainColour, velum::Material, SetPlainColour, TSR_P(float *colour), TSR_A(colour))             \
  F(KtStatus, MatSetTexture, velum::Material, SetTexture,                                                          \
    TSR_P(void *fileName, float width, float height, float bump, float *colour),                                   \
    TSR_A(fileName, width, height, bump, colour))                                                                  \
  F(KtStatus, MatSetTextureMapping, velum::Material, SetTextureMapping, TSR_P(int sreflect, int treflect),         \
    TSR_A(sreflect, treflect))                                                                                     \
  F(KtStatus, MatSetTextureOffset, velum::Material, SetTextureOffset, TSR_P(float soffset, float toffset),         \
    TSR_A(soffset, toffset))                                                                                       \
  F(KtStatus, MatSetTextureRotation, velum::Material, SetTextureRotation, TSR_P(float rotation), TSR_A(rotation))  \
  /* light studios */                                                                                              \
  F(KtStatus, NatLSGetSunIntensity, velum::NaturalLightStudio, GetSunIntensity, TSR_P(float *intensity),           \
    TSR_A(intensity))                                                                                              \
  F(KtStatus, NatLSSetAltitudeAzimuth, velum::NaturalLightStudio, SetAltitudeAzimuth,                              \
    TSR_P(float altitude, float azimuth), TSR_A(altitude, azimuth))                                                \
  F(KtStatus, NatLSGetAltitudeAzimuth, velum::NaturalLightStudio, GetAltitudeAzimuth,                              \
    TSR_P(float *altitude, float *azimuth), TSR_A(altitude, azimuth))                                              \
  OWN(KtStatus, ArtLSSetEnabled, (velum::ArtificialLightStudio * studio, int flag))                                \
  F(KtStatus, ArtLSSetIntensityScale, velum::ArtificialLightStudio, SetIntensityScale, TSR_P(float scale),         \
    TSR_A(scale))                                                                                                  \
  /* sceneries */                                                                                                  \
  F(velum::Scenery *, SceneryCopyScenery, velum::Scenery, CopyScenery, TSR_P(), TSR_A())                           \
  CAST(velum::DropScenery *, DropSceneryCopyScenery, velum::Scenery, velum::DropScenery, CopyScenery, nullptr,     \
       TSR_P(), TSR_A())                                                                                           \
  CAST(int, DropSceneryHasSkyShadow, velum::Scenery, velum::DropScenery, HasSkyShadow, 0, TSR_P(), TSR_A())        \
  CAST(void, DropScenerySetDropSunLightBrightness, velum::Scenery, velum::DropScenery, SetDropSunLightBrightness,  \
       void(), TSR_P(float brightness), TSR_A(brightness))                                                         \
  CAST(void, DropScenerySetDropReflectionBrightness, velum::Scenery, velum::DropScenery,                           \
       SetDropReflectionBrightness, void(), TSR_P(float brightness), TSR_A(brightness))                            \
  CAST(void, DropScenerySetDropReflectionBlur, velum::Scenery, velum::DropScenery, SetDropReflectionBlur, void(),  \
       TSR_P(float blur), TSR_A(blur))                                                                             \
  CAST(void, DropSceneryEnableSunShadow, velum::Scenery, velum::DropScenery, EnableSunShadow, void(),              \
       TSR_P(int on), TSR_A(on))                                                                                   \
  CAST(void, DropSceneryEnableSkyShadow, velum::Scenery, velum::DropScenery, EnableSkyShadow, void(),              \
       TSR_P(int on), TSR_A(on))                                                                                   \
  CAST(void, DropSceneryEnableReflection, velum::Scenery, velum::DropScenery, EnableReflection, void(),            \
       TSR_P(int on), TSR_A(on))                                                                                   \
  /* controllers and backgrounds */                                                                                \
  F(KtStatus, CtrllerSetModelHint, velum::Controller, SetModelHint,                                                \
    TSR_P(velum::Controller::ModelHint hint, float modelSize, float detailSize, int inUnits),                      \
    TSR_A(hint, modelSize, detailSize, inUnits))                                                                   \
  F(KtStatus, CtrllerSetAmbientOcclusionControls, velum::Controller, SetAmbientOcclusionControls,                  \
    TSR_P(float value, float *colour), TSR_A(value, colour))                                                       \
  F(KtStatus, CtrllerGetAmbientOcclusionControls, velum::Controller, GetAmbientOcclusionControls,                  \
    TSR_P(float *value, float colour[3]), TSR_A(value, colour))                                                    \
  F(int, BackgroundSetReflectedEnvironment, velum::Background, SetReflectedEnvironment,                            \
    TSR_P(void *fileName, float intensity), TSR_A(fileName, intensity))                                            \
  F(void *, BackgroundGetReflectedEnvironment, velum::Background, GetReflectedEnvironment, TSR_P(float *intensity), \
    TSR_A(intensity))                                                                                              \
  /* content iteration */                                                                                          \
  TRAV(ResetTraversalEnvMat, kMaterialEnvironment)                                                                 \
  TRAV(ResetTraversalStdMat, kMaterialStandard)                                                                    \
  TRAV(ResetTraversalAdvMat, kMaterialAdvanced)                                                                    \
  TRAV(ResetTraversalEnvFin, kFinishEnvironment)                                                                   \
  TRAV(ResetTraversalStdFin, kFinishStandard)                                                                      \
  TRAV(ResetTraversalAdvFin, kFinishAdvanced)                                                                      \
  TRAV(ResetTraversalBump, kBumps)                                                                                 \
  TRAV(ResetTraversalPlnBg, kPlainBackgrounds)                                                                     \
  TRAV(ResetTraversalGrdBg, kGraduatedBackgrounds)                                                                 \
  TRAV(ResetTraversal3Bg, kThreeGraduatedBackgrounds)                                                              \
  TRAV(ResetTraversalHorBg, kHorizonBackgrounds)                                                                   \
  TRAV(ResetTraversalImgBg, kImageBackgrounds)                                                                     \
  TRAV(ResetTraversalLights, kLights)                                                                              \
  TRAV(ResetTraversalIntSc, kSchemeInterior)                                                                       \
  TRAV(ResetTraversalPrdSc, kSchemeProduct)                                                                        \
  TRAV(ResetTraversalExtSc, kSchemeExterior)                                                                       \
  TRAV(ResetTraversalImg3DBg, kImage3DBackgrounds)                                                                 \
  TRAV(ResetTraversalImgReflection, kImageReflections)                                                             \
  TRAV(ResetTraversalIESLights, kGoniometricLights)                                                                \
  F(VLContentIterator *, IterGetFirstChild, VLContentIterator, GetFirstChild, TSR_P(), TSR_A())                    \
  F(VLContentIterator *, IterGetNext, VLContentIterator, GetNext, TSR_P(), TSR_A())                                \
  F(int, IterIsDirectory, VLContentIterator, IsDirectory, TSR_P(), TSR_A())                                        \
  /* manifests */                                                                                                  \
  F(KtStatus, ManifestDebug, velum::Manifest, Debug, TSR_P(), TSR_A())                                             \
  F(KtStatus, ManifestUpdate, velum::Manifest, Update, TSR_P(), TSR_A())                                           \
  F(KtStatus, ManifestGetSize, velum::Manifest, GetSize, TSR_P(int *count), TSR_A(count))                          \
  F(KtStatus, ManifestGetData, velum::Manifest, GetData, TSR_P(int index, unsigned kind, void **data),             \
    TSR_A(index, kind, data))                                                                                      \
  F(KtStatus, ManifestSetData, velum::Manifest, SetData, TSR_P(int index, unsigned kind, void *data),              \
    TSR_A(index, kind, data))                                                                                      \
  F(KtStatus, ManifestFind, velum::Manifest, Find, TSR_P(void *name, int *index), TSR_A(name, index))              \
  F(KtStatus, ManifestAdd, velum::Manifest, Add, TSR_P(void *name, void *path, int inventory),                     \
    TSR_A(name, path, inventory))                                                                                  \
  /* selection sets */                                                                                             \
  OWN(velum::Material *, SelSetGetMaterial, (VLSelectionSet * set))                                                \
  OWN(int, SelSetHasSelection, (VLSelectionSet * set))                                                             \
  OWN(void, SelSetDestroy, (VLSelectionSet * set))                                                                 \
  /* bridges */                                                                                                    \
  OWN(velum::Bridge *, BridgeRegisterFind, (void *name))                                                           \
  OWN(KtStatus, BridgeRegisterImport, (velum::Session * session, void *path, velum::Bridge *bridge))               \
  F(void *, GetBridgeFilter, velum::Bridge, GetFilter, TSR_P(), TSR_A())                                           \
  /* snapshots and content */                                                                                      \
  OWN(int, ApplySnapShot,                                                                                          \
      (SnapShot * snapshot, SnapShot *current, SnapShot *source, velum::Session *session,                          \
       velum::SessionView *view, int applyScenery, int settingsOnly, int deferScenery))                            \
  OWN(int, ApplySnapShotSettings,                                                                                  \
      (SnapShotSettings * settings, SnapShot *current, velum::Session *session, velum::SessionView *view))         \
  OWN(int, ApplyRenderTarget,                                                                                      \
      (RenderTargets * targets, SnapShot *current, velum::Session *session, velum::SessionView *view))             \
  OWN(int, ApplyScenery,                                                                                           \
      (Scenery * scenery, SnapShot *current, velum::Session *session, velum::SessionView *view,                    \
       int orientationChanged, int deferScenery))                                                                  \
  OWN(int, ApplyScheme, (Scheme * scheme, SnapShot *current, velum::SessionView *view, int recordView))            \
  OWN(velum::Scheme *, GetScheme, (Scheme * scheme))                                                               \
  OWN(int, RenderSnapShot, (SnapShot * snapshot, SnapShot *source, velum::Session *session, velum::SessionView *view)) \
  OWN(int, ApplyBackground, (Background * node, velum::SessionView *view, Background *target))                     \
  OWN(velum::Background *, GetBackground, (Background * node))                                                     \
  OWN(int, ApplyForeground, (TesseraNode * node, velum::SessionView *view))                                        \
  OWN(int, GetDefaultBackplate, (TesseraManager * manager, velum::SessionView *view))                              \
  OWN(int, ApplyMaterialRepository,                                                                                \
      (MaterialRepository * repository, SnapShot *current, SnapShot *source, velum::Session *session,              \
       velum::SessionView *view))                                                                                  \
  OWN(int, ApplyMaterial, (Material * node, velum::Material *material))                                            \
  OWN(int, ApplyColour, (Colour * node, velum::Material *material, int *mappingSet))                               \
  OWN(int, ApplyFinish, (Finish * node, velum::Material *material))                                                \
  OWN(int, ApplyTransparency, (Transparency * node, velum::Material *material))                                    \
  OWN(int, ApplyBump, (Bump * node, velum::Material *material, int mappingSet))                                    \
  /* thumbnails and file renders */                                                                                 \
  OWN(int, SessCreateNodeThumb,                                                                                    \
      (velum::Session * session, TesseraNode *node, QString folder, velum::SessionView *view, SnapShot *restore,   \
       SnapShot *source, int useImagePath))                                                                        \
  OWN(int, SessCreateMaterialThumb, (velum::Session * session, Material *node, QString folder))                    \
  OWN(int, SessRenderToFile, (velum::Session * session, velum::SessionView *view, void *path, int width, int height)) \
  OWN(int, SessAddMaterialScheme, (velum::Session * session))                                                      \
  OWN(velum::Material *, GetMaterial, (Material * node))                                                           \
  OWN(velum::Material *, GetBump, (Bump * node))                                                                   \
  OWN(velum::Material *, GetFinish, (Finish * node))                                                               \
  OWN(void, AddUpdateMaterialFromVLMaterial, (TesseraManager * manager, velum::Material *material))

#endif
