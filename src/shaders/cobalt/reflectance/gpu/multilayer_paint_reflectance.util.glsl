// The multilayer paint's helpers: complex arithmetic for the conductor's
// Fresnel reflectance, the metal's bumps from the "KVD noise" library and
// the normal they bend, the lacquer's dielectric Fresnel, and the metal
// layer's term. Every renderer value they need is passed in.
vec2 complex_SquareComplex(vec2 c) { return vec2(c.x * c.x - c.y * c.y, 2.0 * c.x * c.y); }
float complex_ModulosComplex(vec2 c) { return sqrt(c.x * c.x + c.y * c.y); }
float complex_ModulusSquaredComplex(vec2 c) { return c.x * c.x + c.y * c.y; }
vec2 complex_RootComplex(vec2 c) {
  float re = (c.x + complex_ModulosComplex(c)) * 0.5, im;
  if (re > 0.0) {
    re = sqrt(re);
    im = 0.5 * c.y / re;
  } else {
    im = sqrt(-c.x);
  }
  return vec2(re, im);
}
vec2 complex_Mul(vec2 a, vec2 b) { return vec2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x); }

float co_rough_P(vec3 point, float passes, float power, float amplitude) {
  float magnitude = 0.0, size = 1.0;
  for (int i = 0; i < 10; ++i) {
    if (float(i) < passes) {
      magnitude += abs(0.5 * kvd_noise3(point)) * size;
      point *= 2.0;
      size *= 0.5;
    }
  }
  float value = amplitude * magnitude;
  for (int i = 0; i < 10; ++i)
    if (power - 1.0 - float(i) > 0.0) value *= magnitude;
  return value;
}

void kvd_tangent_space_vectors(out vec3 du, out vec3 dv, vec3 normal, float disp) {
  du = (abs(normal.x) < 0.001 && abs(normal.y) < 0.001) ? vec3(-normal.z, 0.0, normal.x) : vec3(-normal.y, normal.x, 0.0);
  dv = cross(normal, du);
  du = disp * normalize(du);
  dv = disp * normalize(dv);
}

vec3 kvd_normal(vec3 normal, float h, vec3 du, float h_du, vec3 dv, float h_dv, float inv_disp) {
  return normalize(cross((normal * (h_du - h) + du) * inv_disp, (normal * (h_dv - h) + dv) * inv_disp));
}

vec3 compute_PerturbNormal(vec3 N, vec3 P, float passes, float power, float amplitude) {
  vec3 du, dv;
  kvd_tangent_space_vectors(du, dv, N, 0.01);
  float h = co_rough_P(P, passes, power, amplitude);
  return kvd_normal(N, h, du, co_rough_P(P + du, passes, power, amplitude), dv,
                    co_rough_P(P + dv, passes, power, amplitude), 100.0);
}

void computeFresnel(out bool transmission, out float lacquer_f, float ior, vec3 N, vec3 UnitI) {
  float eta = ior < 1.0 ? 1.59144 : ior;
  float c = dot(N, UnitI);
  if (c <= 0.0)
    c = -c;
  else
    eta = 1.0 / eta;
  float q = eta * eta + c * c - 1.0;
  if (q >= 0.0) {
    float g = sqrt(q);
    float F = 0.5 * ((g - c) / (g + c)) * ((g - c) / (g + c));
    float r = (c * (g + c) - 1.0) / (c * (g - c) + 1.0);
    F += F * r * r;
    transmission = true;
    lacquer_f = clamp(F, 0.0, 1.0);
  } else {
    transmission = false;
    lacquer_f = 1.0;
  }
}

float compute_fraction(float n, float k, float s2, float c) {
  vec2 g = complex_RootComplex(complex_SquareComplex(vec2(n, -k)) - vec2(s2, 0.0));
  vec2 a = vec2(c, 0.0);
  vec2 top = complex_Mul(a, g + a) - vec2(1.0, 0.0), bottom = complex_Mul(a, g - a) + vec2(1.0, 0.0);
  return 0.5 * complex_ModulusSquaredComplex(top) / complex_ModulusSquaredComplex(bottom);
}

vec3 METAL_fresnel_conductor_reflect(float c, vec3 n, vec3 k) {
  c = abs(c);
  float s2 = 1.0 - c * c;
  return vec3(compute_fraction(n.x, k.x, s2, c), compute_fraction(n.y, k.y, s2, c), compute_fraction(n.z, k.z, s2, c));
}

// The metal layer lit; its mirror direction and weight come back for the
// environment lookup (zero weight when the mirror falls below the surface).
vec3 BASE_co_mettalic_term(vec3 surface_Co, float scale, float passes, float power, float amplitude, vec3 n, vec3 k,
                           float roughness, vec3 N, vec3 UnitI, vec3 Pw, vec3 Ambient, vec3 Diffuse, vec3 Specular,
                           out vec3 mirrored, out vec3 mirror_weight) {
  float invscale = scale < 0.001 ? 10000.0 : 1.0 / scale;
  vec3 pN = compute_PerturbNormal(N, Pw * invscale, passes, power, amplitude * 10.0);
  float d = dot(pN, UnitI);
  vec3 metallic = (0.1 * Ambient + 0.1 * d) * surface_Co;
  vec3 specular_M = METAL_fresnel_conductor_reflect(d, n, k);
  float inv_roughness = roughness < 0.001 ? 1000.0 : 1.0 / roughness;
  float result = d < 0.0 ? 0.0 : pow(1.2 * d, inv_roughness);
  float real_spec = max(Diffuse.x, max(Diffuse.y, Diffuse.z));
  metallic += specular_M * result;
  metallic += pow(specular_M, vec3(inv_roughness)) * real_spec;
  mirrored = normalize(2.0 * pN * d - UnitI);
  mirror_weight = vec3(0.0);
  if (dot(mirrored, N) > 0.1) {
    vec3 fraction = METAL_fresnel_conductor_reflect(max(Specular.x, max(Specular.y, Specular.z)), n, k);
    mirror_weight = fraction * max(fraction.x, max(fraction.y, fraction.z)) * 0.8;
  }
  return metallic;
}
