// "wrapped leather"'s relief on (s, t): the three-dimensional variant of
// the family's grain, with cell hashes of its own. Octave counts are the
// fractal detail uniforms, each at most 10.
float cellNoiseUnsigned(vec3 p) {
  float n = floor(p.x) + 13010.0 * floor(p.y) + 314159.0 * floor(p.z);
  float m = 0.0;
  for (int i = 0; i < 6; ++i) {
    float k = exp2(float(i));
    if (mod(n, k) > 0.0) m += k;
  }
  return (m * (m * m * 15731.0 + 789221.0) + 1376312589.0) / 4294967296.0;
}

float cellNoise(vec3 p) { return 2.0 * cellNoiseUnsigned(p) - 1.0; }

vec3 fractal_curve(vec3 p, float amplitude, float frequency, float detail) {
  vec3 q = p * frequency, displacement = vec3(0.0);
  float w = 1.0;
  for (int i = 0; i < 10; ++i) {
    if (float(i) < detail) {
      float dx = (0.5 - kvd_noise3(q)) * w, dy = (0.5 - kvd_noise3(q + vec3(0.0, 3.1415927, 6.2831855))) * w;
      displacement += vec3(dx, dy, (dx + dy) * 0.5);
      q *= 2.0;
      w *= 0.5;
    }
  }
  return p + displacement * amplitude;
}

float voronoi_f1f2_3d(vec3 p, float irregularity, float smooth_min, float smooth_max) {
  vec3 c = floor(p) + 0.5;
  float f1 = 1000.0, f2 = 1000.0;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k) {
        vec3 cell = c + vec3(float(i), float(j), float(k));
        vec3 d = p - (cell + irregularity * (cellNoise(cell) - 0.5));
        float d2 = dot(d, d);
        if (d2 < f1) {
          f2 = f1;
          f1 = d2;
        } else if (d2 < f2) {
          f2 = d2;
        }
      }
  return smoothstep(smooth_min, smooth_max, sqrt(f2) - sqrt(f1));
}

float fractalTurbulence(vec3 p, float amplitude, float frequency, float detail) {
  vec3 q = p * frequency;
  float w = 1.0, sum = 0.0;
  for (int i = 0; i < 10; ++i) {
    if (float(i) < detail) {
      sum += abs(0.5 - kvd_noise3(q)) * w;
      q *= 2.0;
      w *= 0.5;
    }
  }
  return amplitude * sum;
}

float fractal_noise(vec3 p, float amplitude, float frequency, float detail) {
  vec3 q = p * frequency;
  float w = 1.0, sum = 0.0;
  for (int i = 0; i < 10; ++i) {
    if (float(i) < detail) {
      sum += 0.5 - kvd_noise3(q) * w;
      q *= 2.0;
      w *= 0.5;
    }
  }
  return amplitude * sum;
}

// Param0 = (irregularity, cell amplitude, inverse scale, smooth min),
// Param1 = (smooth max, rough amplitude, rough frequency, rough detail),
// Param2 = (curve amplitude, curve frequency, curve detail, fold amplitude),
// Param3 = (fold frequency, fold detail); the GPU height is not scaled.
float wrapped_leather_height(vec3 p, vec4 Param0, vec4 Param1, vec4 Param2, vec4 Param3, float rough_detail,
                             float fold_detail) {
  float h = voronoi_f1f2_3d(p, Param0.x, Param0.w, Param1.x) * Param0.y;
  if (Param1.y > 0.0) h += fractalTurbulence(p, Param1.y, Param1.z, rough_detail);
  if (Param2.w > 0.0) h += fractal_noise(p, Param2.w, Param3.x, fold_detail);
  return h;
}
