// Paving relief in real time: the paving pattern of the 27 jittered centres
// about the point; stones keep the normal, joints tilt it by one fixed
// amount (a height of 0.99 at the point against 1.0 at both offsets).
vec3 point = Frequency * (P + PatternOffset);
vec3 du, dv;
kvd_tangent_space_vectors(du, dv, N, 0.01);
vec3 P_du = point + du, P_dv = point + dv;
vec3 ipoint = floor(point);
float distance1 = 1000000.0, distance2 = 1000000.0;
vec3 cell = ipoint - vec3(1.0);
for (int a = 0; a < 3; ++a) {
  for (int b = 0; b < 3; ++b) {
    for (int c = 0; c < 3; ++c) {
      vec3 centre = cell + vec3(float(a), float(b), float(c));
      float index = floor(mod(abs(dot(centre, vec3(7.65, 21.23, 5.13))), 256.0));
      vec3 jittered = centre + texture1D(DispLUT, (index + 0.5) * 0.00390625).rgb;
      vec3 offset = point - jittered;
      float s = dot(offset, offset);
      if (s < distance1) {
        distance2 = distance1;
        distance1 = s;
      } else if (s < distance2) {
        distance2 = s;
      }
    }
  }
}
if (sqrt(distance2) - sqrt(distance1) < Param0.z)
  N = kvd_normal(N, 0.99, P_du, du, 1.0, P_dv, dv, 1.0, 100.0);
