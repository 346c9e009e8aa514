// C++ only. Backgrounds: a background entity whose shader slots (the shader
// seen directly, the one seen in reflections and two further ones) carry the
// shaders that draw it. The common layer reports the kind, reads the slots,
// places an environment background as fixed or infinite and sets the
// environment seen in reflections; the kind classes edit their own shader's
// arguments. Every kind keeps Background's slots (the entity's five, then
// GetType) and adds its operations after them.
#ifndef VELUM_VL_BACKGROUND_H
#define VELUM_VL_BACKGROUND_H

#include "velum/vl_base.h"

namespace velum {

class Image;

class VL_API Background : public Entity {
 public:
  explicit Background(_KtEntity *entity) noexcept;
  ~Background() override;
  // Slot 5: 0 image, 1 image 3D and image reflection, 2 graduated, 3 horizon,
  // 4 plain, 5 three-colour graduated, 6 unknown (by the main slot's shader).
  virtual int GetType();

  // The shader entities of the main, reflection and the two further slots
  // (null where empty); the OR of the four reads.
  KtStatus _GetShaderData(_KtEntity *slots[4]) noexcept;
  // 1 when the main slot's environment is infinite.
  int IsInfinite() noexcept;
  // The main slot's environment placement; VL_INVALID when any output is null.
  KtStatus GetFixedData(int *hemisphere, float *centre, float *size, float *horizon) noexcept;
  // The four below change every environment background slot. An environment
  // of the alternative argument set leaves the refused primary write in the
  // status, so later slots are not visited after it.
  KtStatus SetAsFixed(int hemisphere, const float *centre, float size) noexcept;
  KtStatus SetAsInfinite() noexcept;
  KtStatus SetFixedSize(float size) noexcept;
  KtStatus SetFixedHorizonPosition(float position) noexcept;
  // The reflection slot's environment image and intensity. Answers 2 on
  // every path, also when both writes took: read back to learn the effect.
  int SetReflectedEnvironment(void *fileName, float intensity) noexcept;
  // The reflection slot's environment file name (the engine's text: copy it
  // to keep it) and intensity; null when there is none.
  void *GetReflectedEnvironment(float *intensity) noexcept;

  // The hemisphere backplate's last placement: the size it wrote and the
  // background's own size it scaled. A re-aim that finds its own size still
  // in place scales the own size again, not the placed one.
  struct HemispherePlacement {
    bool placed = false;
    float written = 0.0f, own = 1.0f;
  } mHemispherePlacement;
};

// A background of a kind not known when it was wrapped.
class VL_API BackgroundImpl : public Background {
 public:
  using Background::Background;
  ~BackgroundImpl() override;
};

class VL_API PlainBackground : public Background {
 public:
  using Background::Background;
  ~PlainBackground() override;
  int GetType() override;  // 4
  virtual KtStatus SetColour(float *colour) = 0;
  virtual KtStatus GetColour(float *colour) = 0;
};

class VL_API PlainBackgroundImpl : public PlainBackground {
 public:
  using PlainBackground::PlainBackground;
  ~PlainBackgroundImpl() override;
  KtStatus SetColour(float *colour) noexcept override;
  KtStatus GetColour(float *colour) noexcept override;
};

class VL_API GraduatedBackground : public Background {
 public:
  using Background::Background;
  ~GraduatedBackground() override;
  int GetType() override;  // 2
  virtual KtStatus SetColours(float *top, float *bottom) = 0;
  virtual KtStatus GetColours(float *top, float *bottom) = 0;
};

class VL_API GraduatedBackgroundImpl : public GraduatedBackground {
 public:
  using GraduatedBackground::GraduatedBackground;
  ~GraduatedBackgroundImpl() override;
  KtStatus SetColours(float *top, float *bottom) noexcept override;
  KtStatus GetColours(float *top, float *bottom) noexcept override;
};

class VL_API HorizonBackground : public Background {
 public:
  using Background::Background;
  ~HorizonBackground() override;
  int GetType() override;  // 3
  virtual KtStatus SetColours(float *sky, float *horizonSky, float *horizonGround, float *ground) = 0;
  // The blend and the up direction go to every filled slot, so a slot
  // whose shader lacks them adds its refusal to the status.
  virtual KtStatus SetBlend(float blend) = 0;
  virtual KtStatus SetUp(float *up) = 0;
  virtual KtStatus GetColours(float *sky, float *horizonSky, float *horizonGround, float *ground) = 0;
};

class VL_API HorizonBackgroundImpl : public HorizonBackground {
 public:
  using HorizonBackground::HorizonBackground;
  ~HorizonBackgroundImpl() override;
  KtStatus SetColours(float *sky, float *horizonSky, float *horizonGround, float *ground) noexcept override;
  KtStatus SetBlend(float blend) noexcept override;
  KtStatus SetUp(float *up) noexcept override;
  KtStatus GetColours(float *sky, float *horizonSky, float *horizonGround, float *ground) noexcept override;
};

// Top through middle to bottom: the colours go to every filled slot.
class VL_API ThreeGraduatedBackground : public Background {
 public:
  using Background::Background;
  ~ThreeGraduatedBackground() override;
  int GetType() override;  // 5
  // VL_INVALID without an entity; the slots' read failure; else the OR of the writes.
  virtual KtStatus SetColours(float *top, float *middle, float *bottom) = 0;
  // From the main slot: VL_INVALID without an entity, 0 when it is empty,
  // else the OR of the three reads (an output gets its value when its read took).
  virtual KtStatus GetColours(float *top, float *middle, float *bottom) = 0;
};
class VL_API ThreeGraduatedBackgroundImpl : public ThreeGraduatedBackground {
 public:
  using ThreeGraduatedBackground::ThreeGraduatedBackground;
  ~ThreeGraduatedBackgroundImpl() override;
  KtStatus SetColours(float *top, float *middle, float *bottom) noexcept override;
  KtStatus GetColours(float *top, float *middle, float *bottom) noexcept override;
};

// Images that GetImage returns are the caller's; each holds its own
// reference to the shader's engine image, so deleting one leaves the
// background's image in place.
class VL_API ImageBackground : public Background {
 public:
  enum RotationType : int { kRotate0 = 0, kRotate90 = 1, kRotate180 = 2, kRotate270 = 3, kRotateMinus90 = 4 };
  enum AspectModeType : int { kAspectNone = 0 };  // 1-5: the image shader's modes

  using Background::Background;
  ~ImageBackground() override;
  int GetType() override;  // 0
  virtual Image *GetImage() = 0;
  virtual KtStatus SetXOffset(float x) = 0;
  virtual float GetXOffset() = 0;
  virtual KtStatus SetYOffset(float y) = 0;
  virtual float GetYOffset() = 0;
  virtual KtStatus SetRotation(RotationType rotation) = 0;  // 4 writes 270, which reads back as 3
  virtual RotationType GetRotation() = 0;
  virtual KtStatus SetAspectMode(AspectModeType mode) = 0;
  virtual AspectModeType GetAspectMode() = 0;
  virtual void *GetImageName() = 0;
  virtual KtStatus SetImage(void *fileName) = 0;
  virtual KtStatus SetImage(Image *image) = 0;
};

class VL_API ImageBackgroundImpl : public ImageBackground {
 public:
  using ImageBackground::ImageBackground;
  ~ImageBackgroundImpl() override;
  Image *GetImage() noexcept override;
  KtStatus SetXOffset(float x) noexcept override;
  float GetXOffset() noexcept override;
  KtStatus SetYOffset(float y) noexcept override;
  float GetYOffset() noexcept override;
  KtStatus SetRotation(RotationType rotation) noexcept override;
  RotationType GetRotation() noexcept override;
  KtStatus SetAspectMode(AspectModeType mode) noexcept override;
  AspectModeType GetAspectMode() noexcept override;
  void *GetImageName() noexcept override;
  KtStatus SetImage(void *fileName) noexcept override;
  KtStatus SetImage(Image *image) noexcept override;
};

// The environment map behind the model (main and further image slot).
class VL_API Image3DBackground : public Background {
 public:
  using Background::Background;
  ~Image3DBackground() override;
  int GetType() override;  // 1
  virtual Image *GetImage() = 0;
  virtual void *GetImageName() = 0;
  virtual KtStatus SetImage(void *fileName) = 0;
  virtual KtStatus SetImage(Image *image) = 0;
};

class VL_API Image3DBackgroundImpl : public Image3DBackground {
 public:
  using Image3DBackground::Image3DBackground;
  ~Image3DBackgroundImpl() override;
  Image *GetImage() noexcept override;
  void *GetImageName() noexcept override;
  KtStatus SetImage(void *fileName) noexcept override;
  KtStatus SetImage(Image *image) noexcept override;
};

// The environment map seen in reflections (the reflection slot alone).
class VL_API ImageReflection : public Background {
 public:
  using Background::Background;
  ~ImageReflection() override;
  int GetType() override;  // 1
  virtual Image *GetImage() = 0;
  virtual void *GetImageName() = 0;
  virtual KtStatus SetImage(void *fileName) = 0;
  virtual KtStatus SetImage(Image *image) = 0;
};

class VL_API ImageReflectionImpl : public ImageReflection {
 public:
  using ImageReflection::ImageReflection;
  ~ImageReflectionImpl() override;
  Image *GetImage() noexcept override;
  void *GetImageName() noexcept override;
  KtStatus SetImage(void *fileName) noexcept override;
  KtStatus SetImage(Image *image) noexcept override;
};

}  // namespace velum

#endif
