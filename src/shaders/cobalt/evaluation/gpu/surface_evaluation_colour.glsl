// Zebra stripes in real time: the reflected eye ray meets the cylinder's
// wall and the angle about its axis picks band or base colour. Kept as it
// stands: a point on or outside the cylinder shows the band colour here
// (the software renderer shows the base colour). Band edges of no width
// are hard, where the language's smoothstep is undefined.
vec2 CX = vec2(get_by_index(Pw, Param0.x), get_by_index(Pw, Param0.y));
vec2 CP = CX - Param0.zw;
float CPsquared = dot(CP, CP);
if (CPsquared < Param1.x) {
  vec3 R3D = reflect(UnitI, N);
  if (abs(get_by_index(R3D, Param1.y)) < Param1.z) {
    vec2 R = normalize(vec2(get_by_index(R3D, Param0.x), get_by_index(R3D, Param0.y)));
    float CPdotR = dot(CP, R);
    float lambda = sqrt(CPdotR * CPdotR - CPsquared + Param1.x) - CPdotR;
    CX = R * lambda + CP;
    float cos_theta = clamp(CX.x / Param1.w, -1.0, 1.0);
    float p = CX.y > 0.0 ? fract(acos(cos_theta) * Param2.x) : fract((6.28318530717958647692 - acos(cos_theta)) * Param2.x);
    if (p > Param2.y)
      Co = BaseColour;
    else if (p > Param2.z)
      Co = mix(BandColour, BaseColour, p >= Param2.y ? 1.0 : smoothstep(Param2.z, Param2.y, p));
    else if (p > Param2.w)
      Co = BandColour;
    else
      Co = mix(BaseColour, BandColour, p <= 0.0 ? 0.0 : p >= Param2.w ? 1.0 : smoothstep(0.0, Param2.w, p));
  } else {
    Co = BaseColour;
  }
} else {
  Co = BandColour;
}
