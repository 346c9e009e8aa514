// The environment light in the lighting loop: the global environment
// sampled along a spiral of NumSamples directions around the normal,
// averaged with cosine weights for the diffuse part and with the Phong lobe
// around the mirror direction for the specular part.
float total = ShaderIntensity * IntensityModifier;
vec3 envDiffuse = vec3(0.0);
if (total > 0.0) {
  vec3 tangent = abs(N.x) > 0.9999 ? vec3(0.0, 0.0, -1.0) : vec3(1.0, 0.0, 0.0);
  vec3 B = normalize(cross(N, tangent));
  vec3 T = normalize(cross(B, N));
  vec3 R = normalize(reflect(UnitI, N));
  vec4 diffuseSum = vec4(0.0);
  vec4 specularSum = vec4(0.0);
  float phi = 0.0;
  for (float count = 0.0; count < NumSamples; count += 1.0) {
    float cosTheta = 1.0 - count / NumSamples * AngleLimit;
    float sinTheta = sqrt(max(0.0, 1.0 - cosTheta * cosTheta));
    vec3 direction = T * (sinTheta * cos(phi)) + B * (sinTheta * sin(phi)) + N * cosTheta;
    vec4 envSample = vec4(GlobalEnvLightSample(direction, UpperHemi), 1.0);
    diffuseSum += cosTheta * envSample;
    specularSum += pow(max(0.0, dot(R, direction)), SpecExp) * envSample;
    phi += 2.4;
  }
  vec3 diffuseMean = diffuseSum.w > 0.0 ? diffuseSum.rgb / diffuseSum.w : vec3(0.0);
  vec3 specularMean = specularSum.w > 0.0 ? specularSum.rgb / specularSum.w : vec3(0.0);
  if (abs(Saturation) > 0.0001) {
    diffuseMean = kvd_colour_saturate(diffuseMean, Saturation);
    specularMean = kvd_colour_saturate(specularMean, Saturation);
  }
  envDiffuse = diffuseMean * 1.5 * total;
  Diffuse += envDiffuse;
  float lobe = SpecExp < 40.0 ? min(1.0 / sqrt(SpecExp * 0.25), 2.0) : 6.0 / pow(SpecExp, 0.83333);
  Specular += specularMean * lobe * total;
}
if (fract(floor(gSCLightTypes / 1024.0) * 0.5) > 0.25) {
  gLitColour.rgb += envDiffuse;
  gLitColour.a += 1.0;
  gShadowColour.rgb += envDiffuse;
  gShadowColour.a += 1.0;
}
