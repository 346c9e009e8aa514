// The point light in the lighting loop: diffuse and specular from "Position"
// with the attenuation of "Att"; never shadowed on the GPU.
vec3 V = Position - Pw;
float d = length(V);
vec3 L = V / d;
vec3 H = normalize(-UnitI + L);
float LdotN = dot(L, N);
float HdotN = dot(H, N);
float diffuse = max(LdotN, 0.0);
float specular = (LdotN >= 0.0 && HdotN >= 0.0) ? pow(HdotN, SpecExp) : 0.0;
float a = 1.0 / (Att.x + Att.y * d + Att.z * d * d);
Diffuse += a * diffuse * Colour;
Specular += a * specular * Colour;
if (fract(floor(gSCLightTypes / 32.0) * 0.5) > 0.25 && LdotN > 0.0) {
  gLitColour.rgb += a * diffuse * Colour;
  gLitColour.a += 1.0;
  gShadowColour.rgb += a * diffuse * Colour;
  gShadowColour.a += 1.0;
}
