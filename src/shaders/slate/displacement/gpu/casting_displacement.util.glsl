// The cast relief's height at a point: up to four octaves of noise
// folded about 0.5 (Param1.y of them, at least one) scaled by Param1.x,
// plus dents where a second noise field passes the threshold Param0.y.
float glsl_casting_func(vec3 point, vec4 Param0, vec4 Param1) {
  float n = kvd_noise3(Param0.x * point + vec3(100.0, 200.0, 300.0));
  float h = abs(0.5 - kvd_noise3(point));
  float w = 0.5;
  for (int i = 1; i <= 3; ++i) {
    if (Param1.y > float(i)) {
      point *= 2.0;
      h += abs(0.5 - kvd_noise3(point)) * w;
    }
    w *= 0.5;
  }
  h *= Param1.x;
  if (n > Param0.y) h += (n - Param0.y) * Param0.z;
  return h;
}
