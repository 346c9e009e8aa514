// The scripting methods on lights, light studios and cameras.
#include "hostplugin/core/selector_table.h"
#include "velum/vl_camera.h"
#include "velum/vl_light.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_natural_light_studio.h"

namespace fastglow {

using namespace velum;

std::span<const SelectorRow> LightCameraRows() {
  static const SelectorRow rows[] = {
      Row("lightSetIntensity:intensity:", [](Light *l, float i) { return Ok(l->SetIntensity(i)); }),
      Row("lightGetIntensity:", [](Light *l) { return l->GetIntensity(); }),
      Row("lightSetColour:colour:", [](Light *l, float *c) { return Ok(l->SetColour(c)); }),
      Row("lightGetColour:colour:", [](Light *l, float *c) { return Ok(l->GetColour(c)); }),
      Row("lightSetShadows:shadows:softShadows:", [](Light *l, Bool on, Bool soft) { return Ok(l->SetShadows(on, soft)); }),
      Row("lightGetShadows:softShadows:", [](Light *l, Bool *soft) {
        int s = 0;
        const Bool on = Flag(l->GetShadows(&s));
        if (soft) *soft = Flag(s);
        return on;
      }),
      Row("lightSetLocation:point:", [](Light *l, float *p) { return Ok(l->SetLocation(p)); }),
      Row("lightGetLocation:point:", [](Light *l, float *p) { return Ok(l->GetLocation(p)); }),
      Row("lightSetTo:to:", [](Light *l, float *p) { return Ok(l->SetTo(p)); }),
      Row("lightGetTo:to:", [](Light *l, float *p) { return Ok(l->GetTo(p)); }),
      Row("lightSetConeAngle:coneAngle:coneDeltaAngle:", [](Light *l, float a, float d) { return Ok(l->SetConeAngle(a, d)); }),
      Row("lightGetConeAngle:", [](Light *l) { return l->GetConeAngle(); }),
      Row("lightSetQuality:quality:", [](Light *l, unsigned q) { return Ok(l->SetQuality(q)); }),
      Row("lightSetFallOff:falloff:", [](Light *l, int f) { return Ok(l->SetFallOff(static_cast<Light::LightFallOff>(f))); }),
      Row("lightGetFallOff:", [](Light *l) { return static_cast<int>(l->GetFallOff()); }),
      Row("lightSetPhysical:physical:", [](Light *l, Bool on) { return Ok(l->SetPhysical(on)); }),
      Row("lightIsPhysical:", [](Light *l) { return Flag(l->IsPhysical()); }),
      Row("lightSetScattering:scattering:", [](Light *l, Bool on) { return Ok(l->SetScattering(on)); }),
      Row("lightIsScattering:", [](Light *l) { return Flag(l->IsScattering()); }),

      Row("lightStudioSetIntensityScale:scale:", [](LightStudio *s, float f) { return Ok(s->SetIntensityScale(f)); }),
      Row("lightContainsLight:light:", [](LightStudio *s, Light *l) { return Flag(s->ContainsLight(l)); }),
      Row("artificialLightStudioAddFixedLight:light:", [](ArtificialLightStudio *s, Light *l) { return Ok(s->AddFixedLight(l)); }),
      Row("artificialLightStudioRemoveFixedLight:light:",
          [](ArtificialLightStudio *s, Light *l) { return Ok(s->RemoveFixedLight(l)); }),
      Row("artificialLightStudioAddRealTimeLight:light:",
          [](ArtificialLightStudio *s, Light *l) { return Ok(s->AddRealTimeLight(l)); }),
      Row("artificialLightStudioRemoveRealTimeLight:light:",
          [](ArtificialLightStudio *s, Light *l) { return Ok(s->RemoveRealTimeLight(l)); }),
      Row("artificialGetFixedLight:position:", [](ArtificialLightStudio *s, unsigned i) -> void * { return s->GetFixedLight(i); }),
      Row("artificialGetRealTimeLight:position:",
          [](ArtificialLightStudio *s, unsigned i) -> void * { return s->GetRealTimeLight(i); }),
      Row("naturalLightStudioSetAltitudeAzimuth:altitude:azimuth:",
          [](NaturalLightStudio *s, float alt, float az) { return Ok(s->SetAltitudeAzimuth(alt, az)); }),
      Row("naturalGetAltitudeAzimuth:altitude:azimuth:",
          [](NaturalLightStudio *s, float *alt, float *az) { return Ok(s->GetAltitudeAzimuth(alt, az)); }),
      Row("naturalSetLocationTime:year:month:day:hour:min:sec:zone:latitude:longitude:northAngle:",
          [](NaturalLightStudio *s, int y, int mo, int d, int h, int mi, int se, int z, float lat, float lon, float north) {
            return Ok(s->SetLocationTime(y, mo, d, h, mi, se, z, lat, lon, north));
          }),
      Row("naturalGetSunIntensity:intensity:", [](NaturalLightStudio *s, float *i) { return Ok(s->GetSunIntensity(i)); }),
      Row("naturalSetSunIntensity:intensity:", [](NaturalLightStudio *s, float i) { return Ok(s->SetSunIntensity(i)); }),

      Row("cameraCopyCamera:", [](Camera *c) -> void * { return c->CopyCamera(); }),
      Row("cameraSetPinhole:from:to:up:orthographic:fieldOfView:",
          [](Camera *c, float *from, float *to, float *up, Bool ortho, double fov) {
            return Ok(c->SetPinhole(from, to, up, ortho, fov));
          }),
      Row("cameraGetPinhole:from:to:up:orthographic:fieldOfView:",
          [](Camera *c, float *from, float *to, float *up, Bool *ortho, double *fov) {
            int o = 0;
            if (c->GetPinhole(from, to, up, &o, fov) != 0) return kNo;
            if (ortho) *ortho = Flag(o);
            return kYes;
          }),
      Row("cameraSetOpenGLMatrices:modelMatrix:projMatrix:",
          [](Camera *c, Matrix model, Matrix projection) {
            return Ok(c->SetOpenGLMatrices(reinterpret_cast<double(*)[4][4]>(model),
                                           reinterpret_cast<double(*)[4][4]>(projection)));
          }),
      Row("cameraSetOrthographic:ortho:", [](Camera *c, Bool on) { return Ok(c->SetOrthographic(on)); }),
      Row("cameraGetOpenGLMatrices:modelMatrix:projMatrix:",
          [](Camera *c, Matrix model, Matrix projection) {
            return Ok(c->GetOpenGLMatrices(reinterpret_cast<double(*)[4][4]>(model),
                                           reinterpret_cast<double(*)[4][4]>(projection)));
          }),
      Row("cameraSetOpenGLViewingVolume:perspective:left:right:bottom:top:nearDist:farDist:",
          [](Camera *c, Bool persp, double l, double r, double b, double t, double n, double f) {
            return Ok(c->SetOpenGLViewingVolume(persp, l, r, b, t, n, f));
          }),
      Row("cameraGetOpenGLViewingVolume:perspective:left:right:bottom:top:nearDist:farDist:",
          [](Camera *c, Bool *persp, double *l, double *r, double *b, double *t, double *n, double *f) {
            int p = 0;
            if (c->GetOpenGLViewingVolume(&p, l, r, b, t, n, f) != 0) return kNo;
            if (persp) *persp = Flag(p);
            return kYes;
          }),
  };
  return rows;
}

}  // namespace fastglow
