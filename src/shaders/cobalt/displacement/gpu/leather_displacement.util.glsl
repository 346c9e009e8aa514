// The leather relief at a sample point p (already scaled and warped): the
// grain of the 27 cells about p, their centres moved by the irregularity
// times a hash of the cell, shaped by the smooth step of the difference of
// the two nearest distances; the rough turbulence and the folds.
// Param0 = (irregularity, cell amplitude, inverse scale, smooth min),
// Param1 = (smooth max, rough amplitude, rough frequency, rough detail),
// Param2 = (curve amplitude, curve frequency, curve detail, fold amplitude),
// Param3 = (fold frequency, fold detail).
vec3 glsl_leather_warp(vec3 p, vec4 Param2) {
  if (Param2.x <= 0.0) return p;
  vec3 q = p * Param2.y, w = vec3(0.0);
  float size = 1.0;
  for (int i = 0; i < 10; ++i) {
    if (float(i) < Param2.z) {
      float dx = (0.5 - kvd_noise3(q)) * size, dy = (0.5 - kvd_noise3(q + vec3(0.0, 3.1415927, 6.2831855))) * size;
      w += vec3(dx, dy, (dx + dy) * 0.5);
      q *= 2.0;
      size *= 0.5;
    }
  }
  return p + Param2.x * w;
}

float glsl_leather_smooth(float lo, float hi, float x) {
  float b = clamp((x - lo) / (hi - lo), 0.0, 1.0);
  return b < 0.5 ? 2.0 * b * b : 1.0 - 2.0 * (1.0 - b) * (1.0 - b);
}

float glsl_leather_func(vec3 p, vec4 Param0, vec4 Param1, vec4 Param2, vec4 Param3) {
  vec3 c = floor(p);
  float f1 = 1e20, f2 = 1e20;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k) {
        vec3 cell = c + vec3(float(i), float(j), float(k));
        float h = mod(cell.x * 73.0 + cell.y * 179.0 + cell.z * 283.0, 256.0) / 128.0 - 1.0;
        vec3 d = p - (cell + 0.5 + Param0.x * (h - 0.5));
        float d2 = dot(d, d);
        if (d2 < f1) {
          f2 = f1;
          f1 = d2;
        } else if (d2 < f2) {
          f2 = d2;
        }
      }
  float height = glsl_leather_smooth(Param0.w, Param1.x, sqrt(f2) - sqrt(f1)) * Param0.y;
  vec3 q = p * Param1.z;
  float size = 1.0, sum = 0.0;
  if (Param1.y > 0.0) {
    for (int i = 0; i < 10; ++i) {
      if (float(i) < Param1.w) {
        sum += abs(0.5 - kvd_noise3(q)) * size;
        q *= 2.0;
        size *= 0.5;
      }
    }
    height += sum * Param1.y;
  }
  if (Param2.w > 0.0) {
    q = p * Param3.x;
    size = 1.0;
    sum = 0.0;
    for (int i = 0; i < 10; ++i) {
      if (float(i) < Param3.y) {
        sum += 0.5 - kvd_noise3(q) * size;
        q *= 2.0;
        size *= 0.5;
      }
    }
    height += sum * Param2.w;
  }
  return height;
}
