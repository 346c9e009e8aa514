// The goniometric light in the lighting loop: a point light at "Position"
// whose intensity in each direction is the alpha of "GonioMap", looked up
// at the vertical angle from "Direction" (s) and the horizontal angle in
// the frame of the two equator planes (t), with the fall-off "Att". Texel i
// of an axis holds its angle i of the "Param" zw steps across the range, at
// the texel's centre ("Param" xy: the texture's size).
vec3 V = Position - Pw;
float d = length(V);
vec3 L = V / d;
float c = clamp(dot(L, Direction), -1.0, 1.0);
float gs = acos(c) / 3.14159265;
float p0 = dot(Plane0_180.xyz, Pw) + Plane0_180.w;
float p1 = dot(Plane90_270.xyz, Pw) + Plane90_270.w;
float phi = (abs(p0) < 1e-8 && abs(p1) < 1e-8) ? 0.0 : atan(p0, p1);
if (phi < 0.0) phi += 6.28318531;
vec2 gonioAt = (vec2(gs, phi / 6.28318531) * Param.zw + 0.5) / max(Param.xy, vec2(1.0, 1.0));
float factor = texture2D(GonioMap, gonioAt).a;
vec3 H = normalize(-UnitI + L);
float LdotN = dot(L, N);
float HdotN = dot(H, N);
float diffuse = max(LdotN, 0.0);
float specular = (LdotN >= 0.0 && HdotN >= 0.0) ? pow(HdotN, SpecExp) : 0.0;
float a = factor / (Att.x + Att.y * d + Att.z * d * d);
Diffuse += a * diffuse * Colour;
Specular += a * specular * Colour;
if (fract(floor(gSCLightTypes / 32.0) * 0.5) > 0.25 && LdotN > 0.0) {
  gLitColour.rgb += a * diffuse * Colour;
  gLitColour.a += 1.0;
  gShadowColour.rgb += a * diffuse * Colour;
  gShadowColour.a += 1.0;
}
