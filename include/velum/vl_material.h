// C++ only. A material entity and its five components (colour, finish,
// transparency, bump, texture space), edited through the shader-table
// numbers of their shaders. Results are engine statuses: VL_OK, VL_FAIL,
// VL_INVALID (no entity, or the component's shader is not the one the
// operation reads); several operations answer the OR of their writes.
// Texts the getters return stay owned by the object until its next text
// getter or its deletion.
//
// Three results are kept as callers have always seen them although the
// operation acted: SetTransparency(alpha >= 1) answers VL_INVALID after
// making the material opaque, GetTransparency on an opaque material
// answers VL_INVALID after writing 1.0, and SetBumpiness without a bump
// shader answers VL_INVALID after storing the value for GetBumpiness.
#ifndef VELUM_VL_MATERIAL_H
#define VELUM_VL_MATERIAL_H

#include "velum/vl_base.h"
#include "velum/vl_content_manager.h"

namespace velum {

// Gives callers one object for changing how a material entity looks, split into an abstract
// interface and a single implementation. Setters and getters act on whichever shader a component
// currently holds, so a call that chooses a texture or finish comes before the calls that tune it.
// The implementation reaches shader arguments through private helpers and keeps a little state of
// its own: the last text handed out, a modified mark, a bumpiness and a light intensity. That
// state belongs to the C++ object and not to the entity, so two objects around one entity do not
// share it.
class Image;
class Prim;

// The pure virtual operations let callers hold a Material pointer without knowing the implementing
// class. Where an answer is the OR of several writes, it may equal neither VL_FAIL nor VL_INVALID,
// so compare it with VL_OK to detect trouble.
class VL_API Material : public Entity {
 public:
  // Explicit, so an entity pointer passed where a Material is expected does not silently become a
  // temporary wrapper.
  explicit Material(_KtEntity *entity) noexcept : Entity(entity) {}
  ~Material() override;

  // The trailing numbers count virtual slots in declaration order: this is 5, the next 6, and the
  // Image form of SetTransparencyTexture is 10. Inserting, removing or reordering a virtual shifts
  // every later slot, and callers built against the former order would then reach the wrong
  // operation.
  virtual KtStatus SetPlainColour(float *colour) = 0;                                            // 5
  virtual KtStatus GetPlainColour(float *colour) = 0;                                            // 6
  // Overload choice rests on the pointer's static type. An Image pointer takes the next form,
  // while a non-const pointer to an unrelated type converts to void * and is taken as a file name
  // without a diagnostic. A bare nullptr is ambiguous between the two and does not compile; cast
  // it. The transparency, bump texture and SetBump pairs behave alike.
  virtual KtStatus SetTexture(void *fileName, float width, float height, float bump, float *colour) = 0;
  virtual KtStatus SetTexture(Image *image, float width, float height, float bump, float *colour) = 0;
  virtual KtStatus SetTransparencyTexture(void *fileName, float width, float height, int useAlpha,
                                          int invertMask) = 0;
  virtual KtStatus SetTransparencyTexture(Image *image, float width, float height, int useAlpha,
                                          int invertMask) = 0;                                   // 10
  virtual KtStatus SetBumpTexture(void *fileName, float width, float height, float bump, int useAlpha) = 0;
  virtual KtStatus SetBumpTexture(Image *image, float width, float height, float bump, int useAlpha) = 0;
  virtual KtStatus SetTextureMapping(int sreflect, int treflect) = 0;
  virtual KtStatus GetTextureMapping(int *sreflect, int *treflect) = 0;
  virtual KtStatus SetTextureOffset(float soffset, float toffset) = 0;                           // 15
  virtual KtStatus GetTextureOffset(float *soffset, float *toffset) = 0;
  virtual KtStatus SetTextureRotation(float rotation) = 0;
  virtual KtStatus GetTextureRotation(float *rotation) = 0;
  // The value runs as opacity: 1 or more is opaque, so 0.25 asks for a see-through material and
  // 1.0 for a solid one.
  virtual KtStatus SetTransparency(float alpha) = 0;
  virtual KtStatus GetTransparency(float *alpha) = 0;                                            // 20
  // For example, SetBumpiness(0.3) without a bump shader answers VL_INVALID, yet GetBumpiness then
  // gives 0.3 from the object's own field. A caller must not take that status to mean the value
  // was dropped.
  virtual KtStatus SetBumpiness(float bump) = 0;
  virtual KtStatus GetBumpiness(float *bump) = 0;
  virtual KtStatus ReplaceMaterial(Material *with) = 0;
  // Locator 4: the environment finishes, 5 the standard ones, any other the advanced ones.
  virtual KtStatus SetFinish(void *finishName, ContentManager::ContentLocatorType locatorType) = 0;
  virtual KtStatus SetFinish(ContentManager::ContentIterator *iterator) = 0;                     // 25
  // Copy the text before asking for another. GetFinish followed by GetBump on the same object
  // leaves the first pointer dangling, because one cached string serves both.
  virtual void *GetFinish() = 0;
  // The finish operations that take a single factor depend on the shader already installed, so
  // call SetFinish or one of the SetFinish builders first; a shader without the property gives
  // VL_INVALID.
  virtual KtStatus SetFinishShininess(float shininess) = 0;
  virtual KtStatus GetFinishShininess(float *shininess) = 0;
  virtual KtStatus SetFinishDiffuse(float diffuse) = 0;
  virtual KtStatus GetFinishDiffuse(float *diffuse) = 0;                                         // 30
  virtual KtStatus SetFinishSpecular(float specular) = 0;
  virtual KtStatus GetFinishSpecular(float *specular) = 0;
  virtual KtStatus SetFinishTransmission(float transmission) = 0;
  virtual KtStatus GetFinishTransmission(float *transmission) = 0;
  virtual KtStatus SetBump(void *bumpName) = 0;                                                  // 35
  virtual KtStatus SetBump(ContentManager::ContentIterator *iterator) = 0;
  virtual void *GetBump() = 0;
  virtual KtStatus SetFinishConstant() = 0;
  virtual KtStatus SetFinishMatte(float diffuseFactor) = 0;
  virtual KtStatus SetFinishPlastic(float diffuseFactor, float specularFactor, float roughness,
                                    float *specularColour) = 0;                                  // 40
  // Takes the same five float types as SetFinishMirror; only the meaning of the fourth differs,
  // environment here and mirror there. The compiler cannot tell a mix-up.
  virtual KtStatus SetFinishEnvironment(float diffuseFactor, float specularFactor, float roughness,
                                        float environmentFactor, float blurFactor) = 0;
  virtual KtStatus SetFinishMirror(float diffuseFactor, float specularFactor, float roughness, float mirrorFactor,
                                   float blurFactor) = 0;
  virtual KtStatus SetFinishGlass(float specularFactor, float roughness, float transmissionFactor,
                                  float mirrorFactor, float refraction, float blurFactor) = 0;
  // Roughness is the fifth argument here, after the mirror factor, but the third in the plastic,
  // environment and mirror forms and the second in the glass form. All are plain floats, so an
  // order carried over from another form compiles and sets the wrong properties.
  virtual KtStatus SetFinishLight(float diffuseFactor, float specularFactor, float transmissionFactor,
                                  float mirrorFactor, float roughness, float refraction, float lightIntensity,
                                  float objectArea, float objectSize, float *lightColour) = 0;
  // The places follow the argument order of SetFinishLight exactly, so values read here can be
  // passed straight back.
  virtual KtStatus GetFinishLight(float *diffuseFactor, float *specularFactor, float *transmissionFactor,
                                  float *mirrorFactor, float *roughness, float *refraction, float *lightIntensity,
                                  float *objectArea, float *objectSize, float *lightColour) = 0;  // 45
  // Width and height go into the caller's own floats and outlive the returned text, which the next
  // text getter replaces.
  virtual void *GetTextureFileName(float *width, float *height) = 0;
  virtual KtStatus GetTextureFilterColour(float *filterColour) = 0;
  virtual void *GetTransparencyTextureFileName(float *width, float *height, int *useAlpha, int *invertMask) = 0;
  virtual void *GetBumpTextureFileName(float *width, float *height, float *amplitude, int *useAlpha) = 0;
  virtual int IsTransparent() = 0;                                                               // 50
  virtual int IsLight() = 0;
  // Switching a light back on needs an intensity, which comes from the last SetFinishLight on this
  // same object. After an intensity of 80, switching off and on again works from 80; a new object
  // around the same entity has not seen that call.
  virtual KtStatus EnableLight(int enable) = 0;
  virtual KtStatus AddSticker(Prim *prim, int x, int y, void *decalImage, void *decalMaskImage) = 0;

  // A new unnamed material entity (owned by the caller) holding a copy of
  // `from`'s components when `from` is a valid material; null without memory.
  static Material *Copy(Material *from) noexcept;
};

// Overrides every operation of the interface. A virtual added to Material must be added here too,
// or this class becomes abstract and can no longer be created. The overrides are noexcept although
// the interface is not, so an exception escaping one ends the program.
class VL_API MaterialImpl : public Material {
 public:
  explicit MaterialImpl(_KtEntity *entity) noexcept;
  ~MaterialImpl() override;

  KtStatus SetPlainColour(float *colour) noexcept override;
  KtStatus GetPlainColour(float *colour) noexcept override;
  KtStatus SetTexture(void *fileName, float width, float height, float bump, float *colour) noexcept override;
  KtStatus SetTexture(Image *image, float width, float height, float bump, float *colour) noexcept override;
  KtStatus SetTransparencyTexture(void *fileName, float width, float height, int useAlpha,
                                  int invertMask) noexcept override;
  KtStatus SetTransparencyTexture(Image *image, float width, float height, int useAlpha,
                                  int invertMask) noexcept override;
  KtStatus SetBumpTexture(void *fileName, float width, float height, float bump, int useAlpha) noexcept override;
  KtStatus SetBumpTexture(Image *image, float width, float height, float bump, int useAlpha) noexcept override;
  KtStatus SetTextureMapping(int sreflect, int treflect) noexcept override;
  KtStatus GetTextureMapping(int *sreflect, int *treflect) noexcept override;
  KtStatus SetTextureOffset(float soffset, float toffset) noexcept override;
  KtStatus GetTextureOffset(float *soffset, float *toffset) noexcept override;
  KtStatus SetTextureRotation(float rotation) noexcept override;
  KtStatus GetTextureRotation(float *rotation) noexcept override;
  KtStatus SetTransparency(float alpha) noexcept override;
  KtStatus GetTransparency(float *alpha) noexcept override;
  KtStatus SetBumpiness(float bump) noexcept override;
  KtStatus GetBumpiness(float *bump) noexcept override;
  // VL_INVALID for an invalid or null `with`; else the assignment's status.
  KtStatus ReplaceMaterial(Material *with) noexcept override;
  KtStatus SetFinish(void *finishName, ContentManager::ContentLocatorType locatorType) noexcept override;
  KtStatus SetFinish(ContentManager::ContentIterator *iterator) noexcept override;
  void *GetFinish() noexcept override;
  KtStatus SetFinishShininess(float shininess) noexcept override;
  KtStatus GetFinishShininess(float *shininess) noexcept override;
  KtStatus SetFinishDiffuse(float diffuse) noexcept override;
  KtStatus GetFinishDiffuse(float *diffuse) noexcept override;
  KtStatus SetFinishSpecular(float specular) noexcept override;
  KtStatus GetFinishSpecular(float *specular) noexcept override;
  KtStatus SetFinishTransmission(float transmission) noexcept override;
  KtStatus GetFinishTransmission(float *transmission) noexcept override;
  // VL_INVALID when the pack has no such bump or its material has no displacement.
  KtStatus SetBump(void *bumpName) noexcept override;
  KtStatus SetBump(ContentManager::ContentIterator *iterator) noexcept override;
  void *GetBump() noexcept override;
  KtStatus SetFinishConstant() noexcept override;
  KtStatus SetFinishMatte(float diffuseFactor) noexcept override;
  KtStatus SetFinishPlastic(float diffuseFactor, float specularFactor, float roughness,
                            float *specularColour) noexcept override;
  KtStatus SetFinishEnvironment(float diffuseFactor, float specularFactor, float roughness, float environmentFactor,
                                float blurFactor) noexcept override;
  KtStatus SetFinishMirror(float diffuseFactor, float specularFactor, float roughness, float mirrorFactor,
                           float blurFactor) noexcept override;
  KtStatus SetFinishGlass(float specularFactor, float roughness, float transmissionFactor, float mirrorFactor,
                          float refraction, float blurFactor) noexcept override;
  KtStatus SetFinishLight(float diffuseFactor, float specularFactor, float transmissionFactor, float mirrorFactor,
                          float roughness, float refraction, float lightIntensity, float objectArea,
                          float objectSize, float *lightColour) noexcept override;
  KtStatus GetFinishLight(float *diffuseFactor, float *specularFactor, float *transmissionFactor,
                          float *mirrorFactor, float *roughness, float *refraction, float *lightIntensity,
                          float *objectArea, float *objectSize, float *lightColour) noexcept override;
  void *GetTextureFileName(float *width, float *height) noexcept override;
  KtStatus GetTextureFilterColour(float *filterColour) noexcept override;
  void *GetTransparencyTextureFileName(float *width, float *height, int *useAlpha, int *invertMask) noexcept override;
  void *GetBumpTextureFileName(float *width, float *height, float *amplitude, int *useAlpha) noexcept override;
  int IsTransparent() noexcept override;
  int IsLight() noexcept override;
  KtStatus EnableLight(int enable) noexcept override;
  KtStatus AddSticker(Prim *prim, int x, int y, void *decalImage, void *decalMaskImage) noexcept override;

  // Neither accessor is virtual or part of Material, so code holding only a Material pointer
  // cannot reach the mark.
  void SetModified(int value) noexcept { mModified = value; }
  int GetModified() const noexcept { return mModified; }

 private:
  // Replaces the cached text (an engine string, owned) and answers it.
  VL_LOCAL void *Cache(char *text) noexcept;
  VL_LOCAL KtStatus AdoptComponent(_KtEntity *from, KtNat32 variable, KtStatus missing) noexcept;
  // The table arrives untyped and without its length, so rows must be the count of that very
  // table; too large a count would read past its end.
  VL_LOCAL KtStatus SetProperty(const void *table, unsigned rows, float value) noexcept;
  VL_LOCAL KtStatus GetProperty(const void *table, unsigned rows, float *value) noexcept;
  // Takes the pointer by reference, so the caller's own variable can be changed to another entity.
  // A copy of the pointer taken before the call may no longer name the component in use.
  VL_LOCAL KtStatus InstallFinish(_KtEntity *&component, KtNat32 index) noexcept;
  // The two arrays run in step: with a count of 3, ids[0] to ids[2] pair with cells[0] to
  // cells[2]. Both need at least count elements.
  VL_LOCAL KtStatus Place(const KtNat32 *ids, const KtData *cells, int count) noexcept;

  // Cache takes over the string given to it, so the code that obtained the string must not free it
  // as well.
  char *mText;          // the last text handed out; KtGString, owned
  int mModified;
  float mBumpiness;     // kept while the bump component has no bump shader
  float mLightIntensity;  // the last SetFinishLight intensity, for EnableLight
};

}  // namespace velum

#endif
