// "KVD perlin noise": gradient noise from a 256-entry table, gradient in
// xyz and permutation (0-255) in w, entry k read at its texel centre.
uniform sampler1D lib_0kvd_perlin_noise_LUT;

vec4 kvd_perlin_entry(float k)
{
    return texture1D(lib_0kvd_perlin_noise_LUT, (k + 0.5) / 256.0);
}

float kvd_perlin_wrap(float v)
{
    return mod(v, 256.0);
}

float GLATTICE(float ix, float iy, float iz, float fx, float fy, float fz)
{
    float x = kvd_perlin_wrap(iz);
    x = kvd_perlin_wrap(iy + kvd_perlin_entry(x).w);
    x = kvd_perlin_wrap(ix + kvd_perlin_entry(x).w);
    x = kvd_perlin_entry(x).w;
    return dot(kvd_perlin_entry(x).xyz, vec3(fx, fy, fz));
}

float kvd_perlin3(vec3 p)
{
    vec3 i = floor(p);
    vec3 f0 = p - i;
    vec3 f1 = f0 - 1.0;
    vec3 w = f0 * f0 * (3.0 - 2.0 * f0);
    float a = mix(GLATTICE(i.x, i.y, i.z, f0.x, f0.y, f0.z), GLATTICE(i.x + 1.0, i.y, i.z, f1.x, f0.y, f0.z), w.x);
    float b = mix(GLATTICE(i.x, i.y + 1.0, i.z, f0.x, f1.y, f0.z), GLATTICE(i.x + 1.0, i.y + 1.0, i.z, f1.x, f1.y, f0.z), w.x);
    float lower = mix(a, b, w.y);
    a = mix(GLATTICE(i.x, i.y, i.z + 1.0, f0.x, f0.y, f1.z), GLATTICE(i.x + 1.0, i.y, i.z + 1.0, f1.x, f0.y, f1.z), w.x);
    b = mix(GLATTICE(i.x, i.y + 1.0, i.z + 1.0, f0.x, f1.y, f1.z),
            GLATTICE(i.x + 1.0, i.y + 1.0, i.z + 1.0, f1.x, f1.y, f1.z), w.x);
    float upper = mix(a, b, w.y);
    return (mix(lower, upper, w.z) + 0.60) * 0.85;
}

float kvd_perlin2(vec2 p)
{
    return kvd_perlin3(vec3(p, 0.0));
}

float kvd_perlin1(float p)
{
    return kvd_perlin3(vec3(p, 0.0, 0.0));
}
