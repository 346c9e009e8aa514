// The items of a snapshot besides its materials: backgrounds and
// foregrounds, the camera with its lens and aspect ratio, render targets
// and settings, scenery, the two light studios and the scheme. Each lists
// its parameters once (item_rows.h); the few operations that read or write
// several parameters at once are written out with their own result rules.
#ifndef TESSERA_ITEMS_H
#define TESSERA_ITEMS_H

#include "tessera/components.h"

// The constructor that wraps an element itself rather than a copy.
#define TSR_WRAP_CONSTRUCTOR(Class) \
  explicit Class(const QDomNode &element) { SetDomNode(element); }

namespace tessera {

// The list is a macro that takes three macros and applies them row by row, so one table can yield
// declarations, definitions and parameter creation. Lines are joined before comments are stripped,
// so a // note inside it would swallow the rows below, and a missing backslash ends the list
// early. There is no ROW entry here because the parameters depend on the kind. The last three
// pairs all name "File Name": a path stored through one is what the other two read, and only the
// kind tells them apart.
#define TSR_BACKGROUND_ROWS(ROW, GET, SET)                                         \
  GET(Colour, "Colour", GetPlainColour, Keep, 0)                                   \
  SET(Colour, "Colour", SetPlainColour, Existing, false)                           \
  GET(Colour, "Primary Colour", GetPrimaryColour, Keep, 0)                         \
  SET(Colour, "Primary Colour", SetPrimaryColour, Existing, false)                 \
  GET(Colour, "Secondary Colour", GetSecondaryColour, Keep, 0)                     \
  SET(Colour, "Secondary Colour", SetSecondaryColour, Existing, false)             \
  GET(Colour, "Sky Colour", GetSkyColour, Keep, 0)                                 \
  SET(Colour, "Sky Colour", SetSkyColour, Existing, false)                         \
  GET(Colour, "Horizon Sky Colour", GetHorizonSkyColour, Keep, 0)                  \
  SET(Colour, "Horizon Sky Colour", SetHorizonSkyColour, Existing, false)          \
  GET(Colour, "Horizon Ground Colour", GetHorizonGroundColour, Keep, 0)            \
  SET(Colour, "Horizon Ground Colour", SetHorizonGroundColour, Existing, false)    \
  GET(Colour, "Ground Colour", GetGroundColour, Keep, 0)                           \
  SET(Colour, "Ground Colour", SetGroundColour, Existing, false)                   \
  GET(String, "File Name", GetImageBackground, Keep, 0)                            \
  SET(String, "File Name", SetImageBackground, Existing, false)                    \
  GET(String, "File Name", GetImage3DBackground, Keep, 0)                          \
  SET(String, "File Name", SetImage3DBackground, Existing, false)                  \
  GET(String, "File Name", GetReflectionBackground, Keep, 0)                       \
  SET(String, "File Name", SetReflectionBackground, Existing, false)

// A background's kind is its "subcat"; the kinds and their parameters are
// one table in backgrounds.cpp.
class TSR_API Background : public TesseraNode {
 public:
  // TSR_NODE_CONSTRUCTORS does not supply the element-wrapping constructor, which is why some
  // classes below add TSR_WRAP_CONSTRUCTOR beside it. Here an existing element is attached with
  // SetDomNode instead.
  TSR_NODE_CONSTRUCTORS(Background, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_BACKGROUND_ROWS)
  bool IsPlainColour() const;
  // These tests are about the kind, not about which parameters are present. The setters in the
  // list are marked Existing, so a background of the right kind still needs its parameters
  // populated before a colour or file name can be stored.
  bool IsGraduated() const;
  bool IsHorizon() const;
  bool IsImage() const;
  bool IsImage3D() const;
  bool IsReflection() const;
  // Visits the children, then adds the kind's parameters unless the first
  // child is a parameter.
  void PopulateParams();
  // Neither side is const: child nodes are made lazily as a tree is walked, so even a comparison
  // may create node objects, though the elements behind them stay the same.
  bool Equal(Background *other);
};

// The three parameters appear twice, as ROW entries that give type and starting value and as GET
// entries that name the readers. No SET entry exists, so writing them goes through the parameter
// objects. A 1 for a colour stands for the triple "1 1 1".
#define TSR_FOREGROUND_ROWS(ROW, GET, SET)                              \
  ROW(Float, "Near", 0, false)                                          \
  ROW(Float, "Far", 0, false)                                           \
  ROW(Colour, "Background Colour", 1, false)                            \
  GET(Float, "Near", GetDepthCueNear, Keep, 0)                          \
  GET(Float, "Far", GetDepthCueFar, Keep, 0)                            \
  GET(Colour, "Background Colour", GetDepthCueBackgroundColour, Keep, 0)

// Because PopulateParams sees only visited children, walk the children first when the element may
// already hold parameters. One that has not been visited counts as absent.
class TSR_API Foreground : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(Foreground, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_FOREGROUND_ROWS)
  bool IsDepthCue() const;
  // Looks only at the children visited so far.
  void PopulateParams();
};

// A new camera is orthographic until SetPinhole says otherwise.
#define TSR_CAMERA_ROWS(ROW, GET, SET)                        \
  ROW(Point, "From", 1, false)                                \
  ROW(Point, "To", 1, false)                                  \
  ROW(Vector, "Up", 1, false)                                 \
  ROW(Bool, "Orthographic", 1, false)                         \
  ROW(Float, "Field Of View", 0, false)                       \
  ROW(Float, "Near", 0, false)                                \
  ROW(Float, "Far", 0, false)                                 \
  ROW(Bool, "View Fit", 0, false)                             \
  GET(Bool, "View Fit", GetViewFit, OnFailure, 0)             \
  SET(Bool, "View Fit", SetViewFit, Adding, false)

// SetPinhole and SetClipping report differently. With "Near" missing and "Far" written,
// SetClipping gives 2 | 0 = 2, so one failure is enough to show. SetPinhole gives only the status
// of its last write, so it can return 0 although an earlier parameter was missing. Check that the
// parameters exist when each value matters.
class TSR_API Camera : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(Camera, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_CAMERA_ROWS)
  // Each of the five is written only when its parameter exists: the status
  // of the last write made, or 2 when none was.
  virtual int SetPinhole(float *from, float *to, float *up, int orthographic, float fieldOfView);
  // The status of the "Field Of View" read.
  virtual int GetPinhole(float *from, float *to, float *up, int *orthographic, float *fieldOfView);
  // The OR of the two writes, a missing parameter counting as 2.
  virtual int SetClipping(float nearDistance, float farDistance);
  // Call this before SetPinhole on a camera that has no parameters yet. Without them SetPinhole
  // writes nothing and returns 2, and the values passed in are lost.
  void PopulateParams();
  int SetSubCatAsUpVector();
  bool IsUpVector() const;
};

// "Angle" has no ROW entry and Lens has no PopulateParams, while the setter is marked Existing.
// The parameter therefore has to be in the element already, or be added through the parameter
// helper, before SetAngle can store anything.
#define TSR_LENS_ROWS(ROW, GET, SET)        \
  GET(Float, "Angle", GetAngle, Keep, 0)    \
  SET(Float, "Angle", SetAngle, Existing, false)
// This type offers a reader only. The render target's parameter of the same name belongs to
// another element, so changing one leaves the other as it was.
#define TSR_ASPECT_ROWS(ROW, GET, SET) GET(Float, "Aspect Ratio", GetAspectRatio, Keep, 0)
// The sense is the reverse of the render target's "Landscape": a value carried from here to there
// has to be inverted, portrait 1 becoming landscape 0.
#define TSR_ORIENT_ROWS(ROW, GET, SET) GET(Bool, "Portrait", IsPortrait, Keep, 0)

class TSR_API Lens : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(Lens, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_LENS_ROWS)
};

class TSR_API AspectRatio : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(AspectRatio, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_ASPECT_ROWS)
};

class TSR_API AspectRatioOrient : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(AspectRatioOrient, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_ORIENT_ROWS)
};

// Parameter names are exact keys: "Filename" here has no space, unlike the background's "File
// Name". The rows for "Width" and "Height" carry 0, so set both before asking for the size fitted
// to the aspect ratio. The 1 for "Landscape" stands both in its ROW and as the getter's fallback,
// so change the two together. "Model Hint" is the one name whose last argument is true, in ROW and
// SET alike, and these two belong together as well.
#define TSR_RENDER_TARGET_ROWS(ROW, GET, SET)                           \
  ROW(Int, "Lighting Quality", 0, false)                                \
  ROW(Int, "Material Quality", 0, false)                                \
  ROW(String, "Render Quality", 0, false)                               \
  ROW(Float, "Model Hint", 0, true)                                     \
  ROW(Int, "Width", 0, false)                                           \
  ROW(Int, "Height", 0, false)                                          \
  ROW(Bool, "Use Aspect Ratio", 1, false)                               \
  ROW(Float, "Aspect Ratio", 1.5, false)                                \
  ROW(Bool, "Landscape", 1, false)                                      \
  ROW(String, "Filename", 0, false)                                     \
  ROW(String, "Short Filename", 0, false)                               \
  ROW(String, "Output Format", 0, false)                                \
  ROW(Float, "Gamma", 0, false)                                         \
  GET(Int, "Width", GetWidth, Keep, 0)                                  \
  SET(Int, "Width", SetWidth, Existing, false)                          \
  GET(Int, "Height", GetHeight, Keep, 0)                                \
  SET(Int, "Height", SetHeight, Existing, false)                        \
  GET(Float, "Aspect Ratio", GetAspectRatio, Keep, 0)                   \
  SET(Float, "Aspect Ratio", SetAspectRatio, Existing, false)           \
  GET(Bool, "Use Aspect Ratio", GetUseAspectRatio, Keep, 0)             \
  SET(Bool, "Use Aspect Ratio", SetUseAspectRatio, Existing, false)     \
  GET(Bool, "Landscape", GetLandscape, OnFailure, 1)                    \
  SET(Bool, "Landscape", SetLandscape, Adding, false)                   \
  GET(Int, "Lighting Quality", GetLightingQuality, Keep, 0)             \
  SET(Int, "Lighting Quality", SetLightingQuality, Existing, false)     \
  GET(Int, "Material Quality", GetMaterialQuality, Keep, 0)             \
  SET(Int, "Material Quality", SetMaterialQuality, Existing, false)     \
  GET(String, "Render Quality", GetRenderQuality, Keep, 0)              \
  SET(String, "Render Quality", SetRenderQuality, Existing, false)      \
  GET(Float, "Model Hint", GetModelHint, Keep, 0)                       \
  SET(Float, "Model Hint", SetModelHint, Existing, true)                \
  GET(String, "Filename", GetFileName, Keep, 0)                         \
  SET(String, "Filename", SetFileName, Existing, false)                 \
  GET(String, "Short Filename", GetShortFileName, Keep, 0)              \
  SET(String, "Short Filename", SetShortFileName, Existing, false)      \
  GET(String, "Output Format", GetOutputFormat, Keep, 0)                \
  SET(String, "Output Format", SetOutputFormat, Existing, false)        \
  GET(Float, "Gamma", GetGamma, Keep, 0)                                \
  SET(Float, "Gamma", SetGamma, Adding, false)

// A render target's "subcat" is always "Image".
class TSR_API RenderTarget : public TesseraNode {
 public:
  // The constructors are written out here instead of coming from the shared macro, so a change to
  // that macro does not reach this class.
  RenderTarget();
  explicit RenderTarget(TesseraNode *source);
  // A QDomNode is a shared handle, so changes made through this object land in the document
  // itself. Destroying the object also takes the element out of its DOM parent, so a short-lived
  // wrapper used just to read an element would remove it from the document.
  explicit RenderTarget(const QDomNode &element);
  // This body runs before the base destructor, which then destroys the children and every later
  // sibling. At this point the element is still in its DOM parent.
  ~RenderTarget() override;
  TSR_DECLARE_ACCESSORS(TSR_RENDER_TARGET_ROWS)
  void PopulateParams();
  // The aspect ratio fitted into the stored width and height (products and
  // quotients in float, 0.5 added in double); the OR of the four reads.
  int GetWidthHeightUsingAspectRatio(int *width, int *height);
};

class TSR_API RenderTargets : public TesseraNode {
 public:
  // The wrapping form works on the list inside the document, whereas a node built from another
  // node gets a deep copy, and edits to that copy do not reach the document until it is attached.
  TSR_NODE_CONSTRUCTORS(RenderTargets, TesseraNode)
  TSR_WRAP_CONSTRUCTOR(RenderTargets)
  // Once per object: a chain already made is kept.
  void Populate();
  // The target belongs to the list. Do not delete it directly while it is linked: its destructor
  // destroys every later sibling too, so deleting the first of three targets would take all three.
  // Use DeleteNode or DetachNode on the list.
  RenderTarget *GetFirstRenderTarget();
  // Do not keep pointers obtained from GetFirstRenderTarget, or from walking on from it, across
  // this call.
  void Clear();
  // Unattached: a copy of source, or a new target with its defaults.
  RenderTarget *CreateRenderTarget(RenderTarget *source);
};

// "Selected" and "Reflect BackPlate" have accessors but no ROW, so they are not among the listed
// starting parameters; their setters are marked Adding for that reason. "Reflect BackPlate" uses
// OnMissing where other fallbacks use OnFailure, a distinction to keep. GetSessionName and
// SetSessionName work on "Session Folder", so look for that name in the XML.
#define TSR_SETTINGS_ROWS(ROW, GET, SET)                                              \
  ROW(Float, "Ambient Lights Intensity Scale", 0, false)                              \
  ROW(Float, "Twist", 0, false)                                                       \
  ROW(Vector, "Orientation Up", 1, false)                                             \
  ROW(Vector, "Orientation North", 1, false)                                          \
  ROW(Vector, "Orientation Front Face", 1, false)                                     \
  ROW(String, "Image File Name", 0, false)                                            \
  ROW(String, "Session Folder", 0, false)                                             \
  ROW(String, "Reflected Env Path", 0, false)                                         \
  ROW(Float, "Reflected Env Intensity", 0, false)                                     \
  GET(Bool, "Selected", IsSelected, Keep, 0)                                          \
  SET(Bool, "Selected", SetSelected, Adding, false)                                   \
  GET(Bool, "Reflect BackPlate", GetReflectBackPlate, OnMissing, 0)                   \
  SET(Bool, "Reflect BackPlate", SetReflectBackPlate, Adding, false)                  \
  GET(String, "Session Folder", GetSessionName, Keep, 0)                              \
  SET(String, "Session Folder", SetSessionName, Existing, false)                      \
  GET(Float, "Ambient Lights Intensity Scale", GetAmbientLightsIntensityScale, Keep, 0) \
  SET(Float, "Ambient Lights Intensity Scale", SetAmbientLightsIntensityScale, Existing, false) \
  GET(Float, "Twist", GetTwist, Keep, 0)                                              \
  SET(Float, "Twist", SetTwist, Existing, false)

class TSR_API SnapShotSettings : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(SnapShotSettings, TesseraNode)
  TSR_WRAP_CONSTRUCTOR(SnapShotSettings)
  TSR_DECLARE_ACCESSORS(TSR_SETTINGS_ROWS)
  void PopulateParams();
  // The environment path (empty when missing); the intensity is read into
  // *intensity when it exists.
  QString GetBackgroundReflected(float *intensity);
  // Path and intensity are two separate parameters. When reading them back, give the intensity
  // variable a value first, since it is left untouched if its parameter is missing, and an empty
  // path does not tell a missing parameter from an empty one.
  int SetBackgroundReflected(const QString &path, float intensity);
  // Each vector only when its parameter exists: the status of the last
  // one handled, or 2 when none was.
  int GetOrientationInfo(float *up, float *north, float *frontFace);
  // Each pointer stands for three floats. A 0 does not prove that all three were stored: if
  // "Orientation Up" is missing but the last vector handled is written, the result is still 0.
  int SetOrientationInfo(float *up, float *north, float *frontFace);
};

// The Enable... names are ordinary setters that take the value to store, so passing 0 switches the
// effect off. For "Base Size" the ROW value 0 and the getter's fallback 3.0 are independent, and
// changing one does not change the other. "Drop Shadow Catch Spots" has no ROW: scenery without it
// reads as 1, and the parameter appears once its setter is called.
#define TSR_SCENERY_ROWS(ROW, GET, SET)                                                   \
  ROW(Bool, "Drop Shadow", 1, false)                                                      \
  ROW(Bool, "Drop Sunlight", 1, false)                                                    \
  ROW(Bool, "Drop Reflection", 1, false)                                                  \
  ROW(Int, "Drop Shadow Quality", 0, false)                                               \
  ROW(Float, "Drop Shadow Contrast", 0, false)                                            \
  ROW(Float, "Drop Sunlight Brightness", 0, false)                                        \
  ROW(Float, "Drop Reflection Brightness", 0, false)                                      \
  ROW(Float, "Drop Reflection Blur", 0, false)                                            \
  ROW(Float, "Base Size", 0, false)                                                       \
  GET(Bool, "Drop Shadow", GetDropShadowEnabled, Keep, 0)                                 \
  SET(Bool, "Drop Shadow", EnableDropShadow, Existing, false)                             \
  GET(Bool, "Drop Sunlight", GetDropSunLightEnabled, Keep, 0)                             \
  SET(Bool, "Drop Sunlight", EnableDropSunLight, Existing, false)                         \
  GET(Bool, "Drop Reflection", GetDropReflectionEnabled, Keep, 0)                         \
  SET(Bool, "Drop Reflection", EnableDropReflection, Existing, false)                     \
  GET(Int, "Drop Shadow Quality", GetDropShadowQuality, Keep, 0)                          \
  SET(Int, "Drop Shadow Quality", SetDropShadowQuality, Existing, false)                  \
  GET(Float, "Drop Shadow Contrast", GetDropShadowContrast, Keep, 0)                      \
  SET(Float, "Drop Shadow Contrast", SetDropShadowContrast, Existing, false)              \
  GET(Float, "Drop Sunlight Brightness", GetDropSunLightBrightness, Keep, 0)              \
  SET(Float, "Drop Sunlight Brightness", SetDropSunLightBrightness, Existing, false)      \
  GET(Float, "Drop Reflection Brightness", GetDropReflectionBrightness, Keep, 0)          \
  SET(Float, "Drop Reflection Brightness", SetDropReflectionBrightness, Existing, false)  \
  GET(Float, "Drop Reflection Blur", GetDropReflectionBlur, Keep, 0)                      \
  SET(Float, "Drop Reflection Blur", SetDropReflectionBlur, Existing, false)              \
  GET(Float, "Base Size", GetBaseSize, OnFailure, 3.0)                                    \
  SET(Float, "Base Size", SetBaseSize, Adding, false)                                     \
  GET(Bool, "Drop Shadow Catch Spots", GetDropShadowCatchSpots, OnFailure, 1)             \
  SET(Bool, "Drop Shadow Catch Spots", SetDropShadowCatchSpots, Adding, false)

class TSR_API Scenery : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(Scenery, TesseraNode)
  TSR_WRAP_CONSTRUCTOR(Scenery)
  TSR_DECLARE_ACCESSORS(TSR_SCENERY_ROWS)
  void PopulateParams();
};

// The base SetEnabled is not virtual, so the static type decides what is written: through a studio
// pointer it is the "Enabled" parameter, through a TesseraNode pointer the "enabled" attribute.
// IsEnabled still reads the attribute, so after SetEnabled(0) on a studio it can answer 1 while
// GetEnabled answers 0.
#define TSR_ARTIFICIAL_ROWS(ROW, GET, SET)                           \
  ROW(Bool, "Enabled", 1, false)                                     \
  ROW(Float, "Intensity Scale", 0, false)                            \
  GET(Bool, "Enabled", GetEnabled, Keep, 0)                          \
  SET(Bool, "Enabled", SetEnabled, Existing, false)                  \
  GET(Float, "Intensity Scale", GetIntensityScale, Keep, 0)          \
  SET(Float, "Intensity Scale", SetIntensityScale, Existing, false)

// The studios' "Enabled" parameter hides the node's "enabled" attribute.
class TSR_API ArtificialLightStudio : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(ArtificialLightStudio, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_ARTIFICIAL_ROWS)
  void PopulateParams();
};

// The same split between parameter and attribute applies to "Enabled" here. Both sun setters are
// marked Existing, so populate the parameters before placing the sun.
#define TSR_NATURAL_ROWS(ROW, GET, SET)                          \
  ROW(Bool, "Enabled", 1, false)                                 \
  ROW(Float, "Sun Azimuth", 0, false)                            \
  ROW(Float, "Sun Altitude", 0, false)                           \
  GET(Bool, "Enabled", GetEnabled, Keep, 0)                      \
  SET(Bool, "Enabled", SetEnabled, Existing, false)              \
  GET(Float, "Sun Azimuth", GetSunAzimuth, Keep, 0)              \
  SET(Float, "Sun Azimuth", SetSunAzimuth, Existing, false)      \
  GET(Float, "Sun Altitude", GetSunAltitude, Keep, 0)            \
  SET(Float, "Sun Altitude", SetSunAltitude, Existing, false)

class TSR_API NaturalLightStudio : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(NaturalLightStudio, TesseraNode)
  TSR_DECLARE_ACCESSORS(TSR_NATURAL_ROWS)
  void PopulateParams();
};

// A scheme has no parameter list and no PopulateParams; it adds typed access to a background.
// Destroying a node destroys its child subtree, so a background held as a child must not be used
// after its scheme is gone.
class TSR_API Scheme : public TesseraNode {
 public:
  TSR_NODE_CONSTRUCTORS(Scheme, TesseraNode)
  Background *GetBackground();
};

}  // namespace tessera

#endif
