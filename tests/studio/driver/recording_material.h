// A session-layer material that records every call the driver makes on it
// (name and arguments, "%g" numbers) and answers the getters from values
// a test sets: for checking what a description turns into without the
// engine's material shaders in between.
#ifndef TSR_TEST_RECORDING_MATERIAL_H
#define TSR_TEST_RECORDING_MATERIAL_H

#include <cstdio>
#include <string>
#include <vector>

#include "velum/vl_material.h"

namespace driver_test {

inline std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}
inline std::string Rgb(const float *c) { return c ? Num(c[0]) + " " + Num(c[1]) + " " + Num(c[2]) : "null"; }
inline std::string Str(void *text) { return text ? static_cast<const char *>(text) : "null"; }

// What the getters answer; a status other than 0 marks a value unreadable.
struct MaterialState {
  float plain[3] = {1, 1, 1};
  KtStatus plainStatus = 0;
  std::string texture;  // empty: none
  float textureSize[2] = {0, 0};
  int mapping[2] = {0, 0};
  float offset[2] = {0, 0}, rotation = 0;
  float filter[3] = {1, 1, 1};
  KtStatus filterStatus = 0;
  float transparency = 0;
  KtStatus transparencyStatus = 1;
  std::string transparencyTexture;
  float transparencySize[2] = {0, 0};
  int transparencyAlpha = 0, invertMask = 0;
  std::string bumpTexture;
  float bumpSize[2] = {0, 0}, amplitude = 0;
  int bumpAlpha = 0;
  std::string bump;  // the pack bump's name
  float bumpiness = 0;
  KtStatus bumpinessStatus = 1;
  std::string finish;
  int light = 0;
  float lightFinish[9] = {}, lightColour[3] = {1, 1, 1};
  KtStatus lightStatus = 1;
};

class RecordingMaterial : public velum::Material {
 public:
  explicit RecordingMaterial(_KtEntity *entity = nullptr) noexcept : velum::Material(entity) {}
  std::vector<std::string> calls;
  MaterialState state;

  KtStatus SetPlainColour(float *c) override { return Note("SetPlainColour " + Rgb(c)); }
  KtStatus GetPlainColour(float *c) override { return Copy(c, state.plain, 3), state.plainStatus; }
  KtStatus SetTexture(void *file, float w, float h, float bump, float *c) override {
    return Note("SetTexture " + Str(file) + " " + Num(w) + " " + Num(h) + " " + Num(bump) + " " + Rgb(c));
  }
  KtStatus SetTexture(velum::Image *, float, float, float, float *) override { return Note("SetTexture image"); }
  KtStatus SetTransparencyTexture(void *file, float w, float h, int alpha, int invert) override {
    return Note("SetTransparencyTexture " + Str(file) + " " + Num(w) + " " + Num(h) + " " + Num(alpha) + " " +
                Num(invert));
  }
  KtStatus SetTransparencyTexture(velum::Image *, float, float, int, int) override {
    return Note("SetTransparencyTexture image");
  }
  KtStatus SetBumpTexture(void *file, float w, float h, float bump, int alpha) override {
    return Note("SetBumpTexture " + Str(file) + " " + Num(w) + " " + Num(h) + " " + Num(bump) + " " + Num(alpha));
  }
  KtStatus SetBumpTexture(velum::Image *, float, float, float, int) override { return Note("SetBumpTexture image"); }
  KtStatus SetTextureMapping(int s, int t) override { return Note("SetTextureMapping " + Num(s) + " " + Num(t)); }
  KtStatus GetTextureMapping(int *s, int *t) override { return *s = state.mapping[0], *t = state.mapping[1], 0; }
  KtStatus SetTextureOffset(float s, float t) override { return Note("SetTextureOffset " + Num(s) + " " + Num(t)); }
  KtStatus GetTextureOffset(float *s, float *t) override { return *s = state.offset[0], *t = state.offset[1], 0; }
  KtStatus SetTextureRotation(float r) override { return Note("SetTextureRotation " + Num(r)); }
  KtStatus GetTextureRotation(float *r) override { return *r = state.rotation, 0; }
  KtStatus SetTransparency(float a) override { return Note("SetTransparency " + Num(a)); }
  KtStatus GetTransparency(float *a) override { return *a = state.transparency, state.transparencyStatus; }
  KtStatus SetBumpiness(float b) override { return Note("SetBumpiness " + Num(b)); }
  KtStatus GetBumpiness(float *b) override { return *b = state.bumpiness, state.bumpinessStatus; }
  KtStatus ReplaceMaterial(velum::Material *with) override {
    return Note("ReplaceMaterial " + (with ? Str(with->GetName()) : std::string("null")));
  }
  KtStatus SetFinish(void *name, velum::ContentManager::ContentLocatorType kind) override {
    return Note("SetFinish " + Str(name) + " " + Num(kind));
  }
  KtStatus SetFinish(velum::ContentManager::ContentIterator *) override { return Note("SetFinish iterator"); }
  void *GetFinish() override { return Text(state.finish); }
  KtStatus SetFinishShininess(float) override { return Note("SetFinishShininess"); }
  KtStatus GetFinishShininess(float *) override { return 1; }
  KtStatus SetFinishDiffuse(float) override { return Note("SetFinishDiffuse"); }
  KtStatus GetFinishDiffuse(float *) override { return 1; }
  KtStatus SetFinishSpecular(float) override { return Note("SetFinishSpecular"); }
  KtStatus GetFinishSpecular(float *) override { return 1; }
  KtStatus SetFinishTransmission(float) override { return Note("SetFinishTransmission"); }
  KtStatus GetFinishTransmission(float *) override { return 1; }
  KtStatus SetBump(void *name) override { return Note("SetBump " + Str(name)); }
  KtStatus SetBump(velum::ContentManager::ContentIterator *) override { return Note("SetBump iterator"); }
  void *GetBump() override { return Text(state.bump); }
  KtStatus SetFinishConstant() override { return Note("SetFinishConstant"); }
  KtStatus SetFinishMatte(float) override { return Note("SetFinishMatte"); }
  KtStatus SetFinishPlastic(float, float, float, float *) override { return Note("SetFinishPlastic"); }
  KtStatus SetFinishEnvironment(float, float, float, float, float) override { return Note("SetFinishEnvironment"); }
  KtStatus SetFinishMirror(float, float, float, float, float) override { return Note("SetFinishMirror"); }
  KtStatus SetFinishGlass(float, float, float, float, float, float) override { return Note("SetFinishGlass"); }
  KtStatus SetFinishLight(float d, float s, float t, float m, float r, float n, float i, float a, float z,
                          float *c) override {
    std::string text = "SetFinishLight";
    for (float v : {d, s, t, m, r, n, i, a, z}) text += " " + Num(v);
    return Note(text + " " + Rgb(c));
  }
  KtStatus GetFinishLight(float *d, float *s, float *t, float *m, float *r, float *n, float *i, float *a, float *z,
                          float *c) override {
    float *out[9] = {d, s, t, m, r, n, i, a, z};
    for (int k = 0; k < 9; ++k) *out[k] = state.lightFinish[k];
    Copy(c, state.lightColour, 3);
    return state.lightStatus;
  }
  void *GetTextureFileName(float *w, float *h) override {
    return *w = state.textureSize[0], *h = state.textureSize[1], Text(state.texture);
  }
  KtStatus GetTextureFilterColour(float *c) override { return Copy(c, state.filter, 3), state.filterStatus; }
  void *GetTransparencyTextureFileName(float *w, float *h, int *alpha, int *invert) override {
    *w = state.transparencySize[0], *h = state.transparencySize[1];
    *alpha = state.transparencyAlpha, *invert = state.invertMask;
    return Text(state.transparencyTexture);
  }
  void *GetBumpTextureFileName(float *w, float *h, float *amplitude, int *alpha) override {
    *w = state.bumpSize[0], *h = state.bumpSize[1], *amplitude = state.amplitude, *alpha = state.bumpAlpha;
    return Text(state.bumpTexture);
  }
  int IsTransparent() override { return 0; }
  int IsLight() override { return state.light; }
  KtStatus EnableLight(int) override { return Note("EnableLight"); }
  KtStatus AddSticker(velum::Prim *, int, int, void *, void *) override { return Note("AddSticker"); }

 private:
  KtStatus Note(std::string call) { return calls.push_back(std::move(call)), 0; }
  static void Copy(float *to, const float *from, int n) {
    for (int i = 0; i < n; ++i) to[i] = from[i];
  }
  // The text getters share one buffer, as the session layer's do.
  void *Text(const std::string &text) {
    if (text.empty()) return nullptr;
    buffer_ = text;
    return buffer_.data();
  }
  std::string buffer_;
};

}  // namespace driver_test

#endif
