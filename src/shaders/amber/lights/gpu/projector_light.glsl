// The projector in the lighting loop: a square beam around "Direction"
// carrying the colour of the image pixel each ray passes through, with the
// fall-off "Att" and the shadow library's shadows.
float s = 1.0;
if (Params.z * ShadowsOn > 0.5)
  s = kvd_shadow_choice(FilterSize, ShadowMapDim, PenumbraWidth, ShadowTexCoords, ShadowMap, SoftShadowsEnabled);
vec3 Lvec = Position - Pw;
vec3 L = normalize(Lvec);
if (-dot(L, Direction) > Params.x) {
  float scl = dot(Direction, Pw) + Params.y;
  float ps = dot(-Lvec, u_vec) / scl;
  float pt = dot(-Lvec, v_vec) / scl;
  if (ps >= -0.5 && ps <= 0.5 && pt >= -0.5 && pt <= 0.5) {
    vec3 Cl = Colour * texture2D(TexImage, vec2(ps + 0.5, pt + 0.5)).rgb;
    float LdotN = dot(L, N);
    float HdotN = dot(normalize(L - UnitI), N);
    float diffuse = max(LdotN, 0.0);
    float specular = (LdotN >= 0.0 && HdotN >= 0.0) ? pow(HdotN, SpecExp) : 0.0;
    float d2 = dot(Lvec, Lvec);
    float fatt = 1.0 / (Att.x + Att.y * sqrt(d2) + Att.z * d2);
    Diffuse += fatt * diffuse * Cl * s;
    Specular += fatt * specular * Cl * s;
    if (fract(floor(gSCLightTypes / 128.0) * 0.5) > 0.25 && LdotN > 0.0) {
      gLitColour.rgb += fatt * diffuse * Cl;
      gLitColour.a += 1.0;
      if (s > 0.0) {
        gShadowColour.rgb += fatt * diffuse * Cl * s;
        gShadowColour.a += 1.0;
      }
    }
  }
}
