// Multilayer paint in real time: the lacquer's highlight, then by the
// lacquer's Fresnel transmission the metal layer and the base coat, and the
// global environment mirrored by the reflected share (none at total
// internal reflection). The height of the metal's bumps follows its own
// rule here, not the software renderer's.
vec3 surface_Co = Co;
Co = vec3(0.0);
Co += Specular * SpecularColour * LacqueParams.y;
float fNdotI = clamp(dot(N, UnitI), 0.0, 1.0);
vec3 reflectV = reflect(UnitI, N);
bool transmission;
float lacquer_f;
computeFresnel(transmission, lacquer_f, LacqueParams.w, N, UnitI);
float weight = 0.0;
if (transmission) {
  weight = (1.0 - lacquer_f) * LacqueParams.z;
  if (MetalParams.y > 0.0) {
    vec3 mirrored, mirror_weight;
    vec3 metal = BASE_co_mettalic_term(surface_Co, MetalParams.w, local_mt_passes, local_mt_power, MetalParams.x,
                                       local_mt_refraction_Co, local_mt_absorption_Co, MetalParams.z, N, UnitI, Pw,
                                       Ambient, Diffuse, Specular, mirrored, mirror_weight);
    metal += GlobalEnvMapSample(mirrored) * mirror_weight;
    Co += metal * MetalParams.y * weight;
  }
  Co += (MixParams.z * Ambient + MixParams.w * Diffuse) * surface_Co * MixParams.y * weight;
  weight = lacquer_f;
}
Co += GlobalEnvMapSample(reflectV) * LacqueParams.x * (1.0 - 0.5 * fNdotI) * weight;
