// A stand-in for the shader library's "sun" light until it is registered:
// a light prototype of that name whose one argument is "kidirection" (a
// vector), enough for code that looks the sun up in the light list and
// reads its direction. Header only; needs the shader database and the
// shading module (the whole engine) and tests/support's prototypes.
#ifndef VELUM_TEST_FAKE_SUN_LIGHT_H
#define VELUM_TEST_FAKE_SUN_LIGHT_H

#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "support/shader_prototypes.h"

namespace velum_test {

constexpr KtVersion kFakeSunVersion = 0x7000000u;

// Registers "sun" (once a start) and makes the current light list one sun
// instance of the direction; the list, or null. The caller gives the list
// back (KiLightListSet(null), KiShaderReferenceDestroy(list, 1)).
inline KtShaderRef FakeSunLightList(const KtFloat direction[3]) {
  KtData d{};
  d.type = KI_TYPE_VECTOR;
  KtShader sun = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun");
  if (!sun) {
    KtData fallback = d;
    fallback.value.f[2] = -1;
    if (RegisterPrototype(KI_SHADER_CLASS_LIGHT, "sun", {kFakeSunVersion}, {{"kidirection", fallback}}) != 0)
      return nullptr;
    sun = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun");
  }
  if (!sun) return nullptr;
  for (int i = 0; i < 3; ++i) d.value.f[i] = direction[i];
  if (KiShaderSetArg(sun, "kidirection", &d) != 0) return nullptr;
  KtShaderRef list = KiShaderListCreate(1, &sun);
  if (!list) return nullptr;
  // The stand-in has no light record, which the light groups refuse;
  // the list is current all the same.
  KiLightListSet(list);
  if (KiLightListGet() != list) return nullptr;
  return list;
}

}  // namespace velum_test

#endif
