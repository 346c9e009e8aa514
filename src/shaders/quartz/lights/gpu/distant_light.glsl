// The distant light in the lighting loop: parallel light along
// "Direction", shadowed through the shadow library when its shadows and
// the renderer's are on.
float s = 1.0;
if (ShadowsEnabled * ShadowsOn > 0.5)
  s = kvd_shadow_choice(FilterSize, ShadowMapDim, PenumbraWidth, ShadowTexCoords, ShadowMap, SoftShadowsEnabled);
float LdotN = -dot(Direction, N);
vec3 H = normalize(-UnitI - Direction);
float HdotN = dot(H, N);
float diffuse = max(LdotN, 0.0);
float specular = (LdotN >= 0.0 && HdotN >= 0.0) ? pow(HdotN, SpecExp) : 0.0;
Diffuse += diffuse * Colour * s;
Specular += specular * Colour * s;
if (fract(floor(gSCLightTypes / 64.0) * 0.5) > 0.25 && LdotN > 0.0) {
  gLitColour.rgb += diffuse * Colour;
  gLitColour.a += 1.0;
  if (s > 0.0) {
    gShadowColour.rgb += diffuse * Colour * s;
    gShadowColour.a += 1.0;
  }
}
