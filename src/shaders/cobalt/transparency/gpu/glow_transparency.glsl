// Glow in real time: the coverage by the angle between the normal and the
// line of sight, from the centre's towards the edge's and down to none at
// the zero angle, broken up by the "KVD turbulence" library's noise. With
// no edge fall-off the outer ramp has no width ("Param2".w is "Param2".y),
// where the language's smoothstep is undefined: a hard edge there.
float dot_p = min(abs(dot(N, UnitI)), 1.0);
float cur_angle = acos(dot_p);
if (cur_angle < Param1.x) {
  float index = Param3.x * smoothstep(0.0, Param2.z, cur_angle);
  Alpha = Param3.w * index + Param4.y * (1.0 - index);
} else if (Param4.x < 1.0) {
  float edge = cur_angle <= Param2.w ? 0.0 : cur_angle >= Param2.y ? 1.0 : smoothstep(Param2.w, Param2.y, cur_angle);
  float index = (edge - Param3.z) * Param3.y;
  Alpha = Param3.w * (1.0 - index);
} else {
  Alpha = 0.0;
}
if (Param2.x > 0.0 && Alpha > 0.0)
  Alpha = Alpha * (Param1.z + Param1.w * max(0.0, kvd_turbulence3(P * Param1.y, ParamOctaves)));
