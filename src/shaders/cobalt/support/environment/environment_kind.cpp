/*
** The environment kind of the base environment light: an environment map
** (the light's own or the scene's global one) rendered into a latitude-
** longitude image, structured importance sampling of that image, and one
** "distant" sub-light per chosen sample, coloured by the pixels it stands
** for. Later populations re-sample only when the map, its resolution, the
** count or the hemisphere choice changed; otherwise they refresh
** intensities and shadow settings, and after a saturation change sample
** the map's colours again into the same sub-lights. The saturation is one
** rule over the map's colours (saturate_map_colour), so the sub-lights
** depend only on the light's present arguments.
**
** Runs in the owning shader's uniforms entry; the appearance on any thread
** (it only reads the record and the map).
*/
#include <cmath>
#include <cstring>

#include "ki/cobalt_environment.h"
#include "ki/cobalt_importance.h"
#include "ki/colour.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "shaders/cobalt/support/environment/environment_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtFloat kSolidAngleCap = 0.01f;  // the metric's cap on a component's angle
constexpr KtNat32 kAllReceivers = 0x1FFF;

KtEnvExtension *extension_of(const KtLightBaseEnvironment *r) noexcept {
  return r ? static_cast<KtEnvExtension *>(r->extension) : nullptr;
}

KtFloat sub_light_factor(const KtLightBaseEnvironment &r, const KtEnvExtension &e) noexcept {
  return KtFloat(r.intensity * 4 / e.sample_total);
}

// The one saturation of a map colour, which the sub-lights and the light's
// appearance both take: the colour's direction (unit length, so a bright
// map's colours are not all at full saturation) saturated by p and scaled
// back by the colour's length. A colour without chroma (a grey) has no hue
// to saturate and stays as it is.
KtStatus saturate_map_colour(const KtFloat c[3], KtFloat p, KtFloat out[3]) noexcept {
  std::memcpy(out, c, 3 * sizeof(KtFloat));
  const KtFloat l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  if (p == 0.0f || !(l >= 1e-6f) || (c[0] == c[1] && c[1] == c[2])) return KI_STATUS_OK;
  const KtFloat n[3] = {c[0] / l, c[1] / l, c[2] / l};
  const KtStatus status = KvColourSaturate(n, p, out);
  for (int i = 0; i < 3; ++i) out[i] *= l;
  return status;
}

KtNat32 ring_length(KtShaderRef ring) noexcept {
  KtNat32 n = 0;
  if (KtShaderRef node = ring) do {
      node = node->next, ++n;
    } while (node != ring);
  return n;
}

// The map sampled into sub-lights. With recolour (only the saturation
// changed) the same sampling gives the same samples, and the sub-lights
// there are take their new colours in place.
KtStatus resample(KtLightBaseEnvironment &r, KtEnvExtension &e, KtGenericLight *light, bool recolour) noexcept {
  KtImage *image = KvEnvironmentCreateLatLongMap(e.environment, e.map_width, e.map_width / 2, e.upper_only);
  kv_co_benv_reorient_receivers(&r, e.environment);
  if (!image) return KI_STATUS_ERROR_BAD_ARGUMENT;
  e.appearance_scale = KtFloat(KtNat32(0.5 * e.map_width * e.map_width)) * 0.63661975f * 0.07957747f;
  const KtNat32 ring = recolour ? ring_length(r.sub_lights) : 0;
  KtStatus status = KI_STATUS_OK;
  const auto drop_ring = [&] {
    status |= r.sub_lights ? KiShaderReferenceDestroy(r.sub_lights, 1) : KI_STATUS_OK;
    r.sub_lights = nullptr;
    if (light) light->shadow_map = nullptr;
  };
  if (!ring) drop_ring();

  KtAgarwalControls saved, controls;
  KtFloat cap = kSolidAngleCap;
  KtConnectedComponent *components = nullptr;
  KtChosenSampleInfo *chosen = nullptr;
  KtNat32 component_count = 0, chosen_count = 0;
  status = KvAgarwalControlsGet(&saved);
  if (!status) status = KvAgarwalControlsSetDefault(&controls);
  if (!status) {
    controls.samples = r.samples;
    controls.metric_user_data = &cap;
    status = KvAgarwalControlsSet(&controls);
    if (!status) status = KvAgarwalImageSampling(image, &components, &component_count, &chosen, &chosen_count);
    KvAgarwalControlsSet(&saved);
  }
  if (status) {
    if (ring) drop_ring();
    KiImageDestroy(image);
    return status;
  }
  const bool in_place = ring && ring == chosen_count;
  if (ring && !in_place) drop_ring();

  double sum[3] = {0, 0, 0};
  for (KtNat32 i = 0; i < chosen_count; ++i)
    for (int j = 0; j < 3; ++j) sum[j] += double(chosen[i].pixel_count) * chosen[i].average[j];
  e.sample_total = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  if (std::fabs(e.sample_total) < 1) e.sample_total = 1;

  const double W = image->Width, H = image->Height;
  const KtFloat factor = sub_light_factor(r, e);
  KtShaderRef at = in_place ? r.sub_lights : nullptr;
  for (KtNat32 i = 0; i < chosen_count && !status; ++i) {
    const KtChosenSampleInfo &info = chosen[i];
    KtFloat colour[3];
    for (int j = 0; j < 3; ++j) colour[j] = info.average[j] * KtFloat(info.pixel_count);
    const double x = info.sample->pixel[0], y = info.sample->pixel[1];
    double azimuth = ((W - 1) - x) / W * 2 * M_PI - M_PI;
    if (azimuth < 0) azimuth += 2 * M_PI;
    const double elevation = (H / 2 - y) / (H / 2) * (M_PI / 2);
    KtShader s = nullptr;
    KtStatus set = KI_STATUS_OK;
    if (in_place) {
      at = at->next;
      s = at->shader;
    } else {
      if (!(s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant"))) {
        status = KI_STATUS_NO_MEMORY;
        break;
      }
      const KtData to = kv_cell_triple(KI_TYPE_POINT, 0, 0, 0);
      const KtData location =
          kv_cell_triple(KI_TYPE_POINT, KtFloat(std::cos(azimuth) * std::cos(elevation)),
                         KtFloat(std::sin(azimuth) * std::cos(elevation)), KtFloat(std::sin(elevation)));
      set = KiShaderSetArg(s, "to", &to) | KiShaderSetArg(s, "location", &location);
    }
    KtFloat c[3];
    set |= saturate_map_colour(colour, e.saturation, c);
    const KtFloat intensity = kv_co_benv_normalise_colour(c, c);
    if (r.sample_intensities && i < r.samples) r.sample_intensities[i] = intensity;
    KvShadeApplyGlobalInverseGamma(c);
    const KtData cell = kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2]);
    set |= KiShaderSetArg(s, "colour", &cell);
    kv_co_benv_set_light_intensity(&r, s, intensity, factor, kAllReceivers);
    set |= kv_co_benv_set_shadow_arguments(r, s, r.intensity_units);
    if (!set && (!r.intensity_units || !(r.state & KI_BASE_ENVIRONMENT_PHOTOMETRIC))) set = KiShaderReset(s);
    if (in_place) {
      status |= set;
      continue;
    }
    KtShaderRef node = set ? nullptr : KiShaderReferenceCreate(s);
    if (!node) {
      KiShaderDestroy(s);
      status = set ? set : KI_STATUS_NO_MEMORY;
      break;
    }
    r.sub_lights = KiShaderReferenceAppend(r.sub_lights, node);  // ring order is sample order
  }
  KiImageDestroy(image);
  kv_co_agw_release(components, component_count, chosen, chosen_count);
  if (!status) r.dirty = 0;
  return status;
}

KtStatus refresh(KtLightBaseEnvironment &r, KtEnvExtension &e, KtGenericLight *light) noexcept {
  KtStatus status = kv_co_benv_reorient_receivers(&r, e.environment);
  const KtFloat factor = sub_light_factor(r, e);
  if (KtShaderRef ring = r.sub_lights) {
    KtShaderRef node = ring->next;
    KtNat32 k = 0;
    do {
      KtShader s = node->shader;
      if (r.dirty & 0x40) {  // shadow resolution
        const KtStatus d = kv_co_benv_drop_shadow_map(s, light);
        status |= d;
        if (KI_FAILED(d)) break;
      }
      const KtFloat intensity = r.sample_intensities && k < r.samples ? r.sample_intensities[k] : 1.0f;
      status |= kv_co_benv_set_light_intensity(&r, s, intensity, factor, kAllReceivers);
      status |= kv_co_benv_set_shadow_arguments(r, s, r.intensity_units);
      if (!r.intensity_units || !(r.state & KI_BASE_ENVIRONMENT_PHOTOMETRIC)) status |= KiShaderReset(s);
      node = node->next, ++k;
    } while (node != ring->next);
  }
  r.dirty = 0;
  return status;
}

KtStatus populate_lights(KtLightBaseEnvironment *r, KtGenericLight *light) noexcept {
  KtEnvExtension *e = extension_of(r);
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_co_benv_watch_global(*r, e->last_global, e->last_global_timestamp);
  // A new saturation samples the map's colours again (recolouring the
  // sub-lights in place), so they are a new light's whatever came before.
  const KtNat32 common = KI_ENVIRONMENT_KIND_DIRTY_WIDTH | KI_BASE_ENVIRONMENT_DIRTY_COUNT |
                         KI_ENVIRONMENT_KIND_DIRTY_USE_GLOBAL | KI_ENVIRONMENT_KIND_DIRTY_UPPER;
  const KtNat32 map = e->environment ? KI_ENVIRONMENT_KIND_DIRTY_MAP : KI_ENVIRONMENT_KIND_DIRTY_GLOBAL;
  if (r->dirty & (common | map)) return resample(*r, *e, light, false);
  KtStatus status = KI_STATUS_OK;
  if (r->dirty & KI_ENVIRONMENT_KIND_DIRTY_SATURATION) {
    const KtNat32 others = r->dirty & ~KI_ENVIRONMENT_KIND_DIRTY_SATURATION;
    status = resample(*r, *e, light, true);
    if (KI_FAILED(status)) return status;
    r->dirty = others;
  }
  return status | refresh(*r, *e, light);
}

KtStatus appearance(KtLightBaseEnvironment *r, const KtFloat *d, KtFloat *colour) noexcept {
  colour[0] = colour[1] = colour[2] = 0;
  const KtEnvExtension *e = extension_of(r);
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!kv_co_benv_sample_map(*r, e->environment, e->upper_only, d, colour)) return KI_STATUS_OK;
  double f = double(e->appearance_scale) * r->effective_intensity;
  switch (r->intensity_units) {
    case 0: f = e->sample_total > 1e-6 ? f * 4 / e->sample_total : 0; break;
    case 6: f *= 1000; break;
    case 8: f *= 10.76391; break;
    default: break;
  }
  for (int i = 0; i < 3; ++i) colour[i] = KtFloat(colour[i] * f);
  if (std::fabs(e->saturation) > 1e-6f) {
    const KtFloat seen[3] = {colour[0], colour[1], colour[2]};
    saturate_map_colour(seen, e->saturation, colour);
  }
  return KI_STATUS_OK;
}

}  // namespace

KtStatus KvLightEnvironmentSetup(KtLightBaseEnvironment *r) noexcept {
  return kv_co_benv_install_kind(r, {KI_BASE_ENVIRONMENT_PER_SAMPLE, nullptr, nullptr,
                                     &kv_co_benv_make_extension<KtEnvExtension>,
                                     &kv_co_benv_copy_extension<KtEnvExtension>, &populate_lights, &appearance});
}

KtStatus KvLightEnvironmentSetArg(KtGenericLight *light, KtLightBaseEnvironment *r, KtNat32 number,
                                  const KtData *value) noexcept {
  static constexpr KtNat32 kTypes[] = {KI_TYPE_GENERIC_PTR, KI_TYPE_NAT32, KI_TYPE_FLOAT, KI_TYPE_BOOLEAN,
                                       KI_TYPE_BOOLEAN};
  KtEnvExtension *e = extension_of(r);
  KtStatus answer;
  if (!kv_co_benv_kind_argument(light, r, e, number, value, kTypes, 5, &answer)) return answer;
  const KtDataValue &v = value->value;
  const bool ring = r->sub_lights != nullptr;
  switch (number) {
    case 13:
      kv_co_benv_set_map(*r, e->environment, e->timestamp, v.ptr, KI_ENVIRONMENT_KIND_DIRTY_MAP);
      break;
    case 14:
      if (ring && v.n32 != e->map_width) r->dirty |= KI_ENVIRONMENT_KIND_DIRTY_WIDTH;
      e->map_width = v.n32;
      break;
    case 15:
      e->previous_saturation = e->saturation;
      if (ring && !(v.f32 == e->saturation)) r->dirty |= KI_ENVIRONMENT_KIND_DIRTY_SATURATION;
      e->saturation = v.f32;
      break;
    case 16: kv_co_benv_set_flag(*r, e->use_global, v.boolean, KI_ENVIRONMENT_KIND_DIRTY_USE_GLOBAL); break;
    case 17: kv_co_benv_set_flag(*r, e->upper_only, v.boolean, KI_ENVIRONMENT_KIND_DIRTY_UPPER); break;
  }
  return KI_STATUS_OK;
}
