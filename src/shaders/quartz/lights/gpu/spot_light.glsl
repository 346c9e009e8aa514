// The spot light in the lighting loop: inside the cone of "Params".x,
// fading up to "Params".y (a band of no width is a hard edge, where the
// language's smoothstep is undefined); no beam exponent.
float s = 1.0;
if (Params.z * ShadowsOn > 0.5)
  s = kvd_shadow_choice(FilterSize, ShadowMapDim, PenumbraWidth, ShadowTexCoords, ShadowMap, SoftShadowsEnabled);
vec3 V = Position - Pw;
float d = length(V);
vec3 L = V / d;
float spot = -dot(L, Direction);
if (spot > Params.x) {
  spot = spot >= Params.y ? 1.0 : smoothstep(Params.x, Params.y, spot);
  float LdotN = dot(L, N);
  vec3 H = normalize(-UnitI + L);
  float HdotN = dot(H, N);
  float diffuse = max(LdotN, 0.0);
  float specular = (LdotN >= 0.0 && HdotN >= 0.0) ? pow(HdotN, SpecExp) : 0.0;
  float a = 1.0 / (Att.x + Att.y * d + Att.z * d * d);
  Diffuse += a * diffuse * spot * Colour * s;
  Specular += a * specular * spot * Colour * s;
  if (fract(floor(gSCLightTypes / 128.0) * 0.5) > 0.25 && LdotN > 0.0) {
    gLitColour.rgb += a * diffuse * spot * Colour;
    gLitColour.a += 1.0;
    if (s > 0.0) {
      gShadowColour.rgb += a * diffuse * spot * Colour * s;
      gShadowColour.a += 1.0;
    }
  }
}
