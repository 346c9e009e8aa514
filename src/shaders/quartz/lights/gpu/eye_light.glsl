// The eye light in the lighting loop: the light is at the eye, so the
// direction to it is minus the incident direction and the half vector is
// taken equal to it; never shadowed.
float LdotN = -dot(UnitI, N);
float diffuse = max(LdotN, 0.0);
float specular = LdotN >= 0.0 ? pow(LdotN, SpecExp) : 0.0;
Diffuse += diffuse * Colour;
Specular += specular * Colour;
if (fract(floor(gSCLightTypes / 256.0) * 0.5) > 0.25 && LdotN > 0.0) {
  gLitColour.rgb += diffuse * Colour;
  gLitColour.a += 1.0;
  gShadowColour.rgb += diffuse * Colour;
  gShadowColour.a += 1.0;
}
