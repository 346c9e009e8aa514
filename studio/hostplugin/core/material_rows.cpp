// The scripting methods on materials.
#include "hostplugin/core/selector_table.h"
#include "velum/vl_material.h"

namespace fastglow {

using namespace velum;
using Iterator = ContentManager::ContentIterator;

namespace {

// The layer's integer outputs into the host's BOOL arguments.
void Put(Bool *to, int value) {
  if (to) *to = Flag(value);
}

}  // namespace

std::span<const SelectorRow> MaterialRows() {
  static const SelectorRow rows[] = {
      Row("materialCopy:", [](Material *m) -> void * { return Material::Copy(m); }),
      Row("materialSetPlainColour:colour:", [](Material *m, float *c) { return Ok(m->SetPlainColour(c)); }),
      Row("materialGetPlainColour:colour:", [](Material *m, float *c) { return Ok(m->GetPlainColour(c)); }),
      Row("materialSetTexture:fileName:width:height:bump:colour:",
          [](Material *m, Text file, float w, float h, float bump, float *c) { return Ok(m->SetTexture(In(file), w, h, bump, c)); }),
      Row("materialSetTexture:image:width:height:bump:colour:",
          [](Material *m, Image *image, float w, float h, float bump, float *c) { return Ok(m->SetTexture(image, w, h, bump, c)); }),
      Row("materialSetTransparencyTexture:fileName:width:height:useAlpha:invertMask:",
          [](Material *m, Text file, float w, float h, Bool alpha, Bool invert) {
            return Ok(m->SetTransparencyTexture(In(file), w, h, alpha, invert));
          }),
      Row("materialSetTransparencyTexture:image:width:height:useAlpha:invertMask:",
          [](Material *m, Image *image, float w, float h, Bool alpha, Bool invert) {
            return Ok(m->SetTransparencyTexture(image, w, h, alpha, invert));
          }),
      Row("materialSetBumpTexture:fileName:width:height:bump:useAlpha:",
          [](Material *m, Text file, float w, float h, float bump, Bool alpha) {
            return Ok(m->SetBumpTexture(In(file), w, h, bump, alpha));
          }),
      Row("materialSetBumpTexture:image:width:height:bump:useAlpha:",
          [](Material *m, Image *image, float w, float h, float bump, Bool alpha) {
            return Ok(m->SetBumpTexture(image, w, h, bump, alpha));
          }),
      Row("materialSetTextureMapping:sreflect:treflect:",
          [](Material *m, Bool s, Bool t) { return Ok(m->SetTextureMapping(s, t)); }),
      Row("materialGetTextureMapping:sreflect:treflect:",
          [](Material *m, Bool *s, Bool *t) {
            int sr = 0, tr = 0;
            const unsigned status = m->GetTextureMapping(&sr, &tr);
            Put(s, sr);
            Put(t, tr);
            return Ok(status);
          }),
      Row("materialSetTextureOffset:soffset:toffset:", [](Material *m, float s, float t) { return Ok(m->SetTextureOffset(s, t)); }),
      Row("materialGetTextureOffset:soffset:toffset:", [](Material *m, float *s, float *t) { return Ok(m->GetTextureOffset(s, t)); }),
      Row("materialSetTextureRotation:rotation:", [](Material *m, float r) { return Ok(m->SetTextureRotation(r)); }),
      Row("materialGetTextureRotation:rotation:", [](Material *m, float *r) { return Ok(m->GetTextureRotation(r)); }),
      Row("materialSetTransparency:alpha:", [](Material *m, float a) { return Ok(m->SetTransparency(a)); }),
      Row("materialGetTransparency:alpha:", [](Material *m, float *a) { return Ok(m->GetTransparency(a)); }),
      Row("materialSetBumpiness:bump:", [](Material *m, float b) { return Ok(m->SetBumpiness(b)); }),
      Row("materialGetBumpiness:bump:", [](Material *m, float *b) { return Ok(m->GetBumpiness(b)); }),
      Row("materialReplaceMaterial:with:", [](Material *m, Material *with) { return Ok(m->ReplaceMaterial(with)); }),
      Row("materialSetFinish:finishName:locatorType:",
          [](Material *m, Text name, int type) {
            return Ok(m->SetFinish(In(name), static_cast<ContentManager::ContentLocatorType>(type)));
          }),
      Row("materialSetFinish:useIter:", [](Material *m, Iterator *i) { return Ok(m->SetFinish(i)); }),
      Row("materialGetFinish:", [](Material *m) { return Out(m->GetFinish()); }),
      Row("materialSetFinishShininess:shininess:", [](Material *m, float v) { return Ok(m->SetFinishShininess(v)); }),
      Row("materialGetFinishShininess:shininess:", [](Material *m, float *v) { return Ok(m->GetFinishShininess(v)); }),
      Row("materialSetFinishDiffuse:diffuse:", [](Material *m, float v) { return Ok(m->SetFinishDiffuse(v)); }),
      Row("materialGetFinishDiffuse:diffuse:", [](Material *m, float *v) { return Ok(m->GetFinishDiffuse(v)); }),
      Row("materialSetFinishSpecular:specular:", [](Material *m, float v) { return Ok(m->SetFinishSpecular(v)); }),
      Row("materialGetFinishSpecular:specular:", [](Material *m, float *v) { return Ok(m->GetFinishSpecular(v)); }),
      Row("materialSetFinishTransmission:transmission:", [](Material *m, float v) { return Ok(m->SetFinishTransmission(v)); }),
      Row("materialGetFinishTransmission:transmission:", [](Material *m, float *v) { return Ok(m->GetFinishTransmission(v)); }),
      Row("materialSetBump:bumpName:", [](Material *m, Text name) { return Ok(m->SetBump(In(name))); }),
      Row("materialSetBump:useIter:", [](Material *m, Iterator *i) { return Ok(m->SetBump(i)); }),
      Row("materialGetBump:", [](Material *m) { return Out(m->GetBump()); }),
      Row("materialSetFinishConstant:", [](Material *m) { return Ok(m->SetFinishConstant()); }),
      Row("materialSetFinishMatte:diffuseFactor:", [](Material *m, float d) { return Ok(m->SetFinishMatte(d)); }),
      Row("materialSetFinishPlastic:diffuseFactor:specularFactor:roughness:specularColour:",
          [](Material *m, float d, float s, float r, float *c) { return Ok(m->SetFinishPlastic(d, s, r, c)); }),
      Row("materialSetFinishEnvironment:diffuseFactor:specularFactor:roughness:environmentFactor:blurFactor:",
          [](Material *m, float d, float s, float r, float e, float b) { return Ok(m->SetFinishEnvironment(d, s, r, e, b)); }),
      Row("materialSetFinishMirror:diffuseFactor:specularFactor:roughness:mirrorFactor:blurFactor:",
          [](Material *m, float d, float s, float r, float mi, float b) { return Ok(m->SetFinishMirror(d, s, r, mi, b)); }),
      Row("materialSetFinishGlass:specularFactor:roughness:transmissionFactor:mirrorFactor:refraction:blurFactor:",
          [](Material *m, float s, float r, float t, float mi, float re, float b) {
            return Ok(m->SetFinishGlass(s, r, t, mi, re, b));
          }),
      Row("materialSetFinishLight:diffuseFactor:specularFactor:transmissionFactor:mirrorFactor:roughness:refraction:"
          "lightIntensity:objectArea:objectSize:lightColour:",
          [](Material *m, float d, float s, float t, float mi, float r, float re, float i, float a, float size, float *c) {
            return Ok(m->SetFinishLight(d, s, t, mi, r, re, i, a, size, c));
          }),
      Row("materialGetFinishLight:diffuseFactor:specularFactor:transmissionFactor:mirrorFactor:roughness:refraction:"
          "lightIntensity:objectArea:objectSize:lightColour:",
          [](Material *m, float *d, float *s, float *t, float *mi, float *r, float *re, float *i, float *a, float *size,
             float *c) { return Ok(m->GetFinishLight(d, s, t, mi, r, re, i, a, size, c)); }),
      Row("materialGetTextureFileName:width:height:", [](Material *m, float *w, float *h) { return Out(m->GetTextureFileName(w, h)); }),
      Row("materialGetTextureFilterColour:filterColour:", [](Material *m, float *c) { return Ok(m->GetTextureFilterColour(c)); }),
      Row("materialGetTransparencyTextureFileName:width:height:useAlpha:invertMask:",
          [](Material *m, float *w, float *h, Bool *alpha, Bool *invert) {
            int a = 0, i = 0;
            const Text name = Out(m->GetTransparencyTextureFileName(w, h, &a, &i));
            Put(alpha, a);
            Put(invert, i);
            return name;
          }),
      Row("materialGetBumpTextureFileName:width:height:amplitude:useAlpha:",
          [](Material *m, float *w, float *h, float *amplitude, Bool *alpha) {
            int a = 0;
            const Text name = Out(m->GetBumpTextureFileName(w, h, amplitude, &a));
            Put(alpha, a);
            return name;
          }),
      Row("materialIsTransparent:", [](Material *m) { return Flag(m->IsTransparent()); }),
      Row("materialIsLight:", [](Material *m) { return Flag(m->IsLight()); }),
      Row("materialEnableLight:enable:", [](Material *m, Bool on) { return Ok(m->EnableLight(on)); }),
      Row("materialAddSticker:prim:x:y:decalImage:decalMaskImage:",
          [](Material *m, Prim *p, int x, int y, Text decal, Text mask) {
            return Ok(m->AddSticker(p, x, y, In(decal), In(mask)));
          }),
  };
  return rows;
}

}  // namespace fastglow
