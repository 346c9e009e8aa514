// Paving in real time: the nearest two of the 27 jittered centres about the
// point (the jitter read at the centre of its "DispLUT" texel), stone where
// the difference of their distances reaches the joint's half-width and
// joint elsewhere, each in the mean of its two colours.
vec3 point = Frequency * (P + PatternOffset);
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
float dist_diff = sqrt(distance2) - sqrt(distance1);
if (dist_diff >= Param0.z)
  Co = 0.5 * (PavingColour1 + PavingColour2);
else
  Co = 0.5 * (MortarColour1 + MortarColour2);
