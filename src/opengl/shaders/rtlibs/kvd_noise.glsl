// "KVD noise": classic lattice gradient noise from one table of 1024
// entries, gradient in xyz and permutation / 255 in w, entry k at k / 1024.
uniform sampler1D lib_0kvd_noise3_LUT;

vec4 kvd_noise3_entry(float k)
{
    return texture1D(lib_0kvd_noise3_LUT, k / 1024.0);
}

float kvd_noise3_hash(float k)
{
    return floor(kvd_noise3_entry(k).w * 255.0 + 0.5);
}

float kvd_noise3(vec3 p)
{
    vec3 c = floor(p);
    vec3 b0 = mod(c, 256.0);
    vec3 b1 = b0 + 1.0;
    vec3 r0 = p - c;
    vec3 r1 = r0 - 1.0;
    float i = kvd_noise3_hash(b0.x);
    float j = kvd_noise3_hash(b1.x);
    float b00 = kvd_noise3_hash(i + b0.y);
    float b10 = kvd_noise3_hash(j + b0.y);
    float b01 = kvd_noise3_hash(i + b1.y);
    float b11 = kvd_noise3_hash(j + b1.y);
    vec3 s = r0 * r0 * (3.0 - 2.0 * r0);
    float u = dot(kvd_noise3_entry(b00 + b0.z).xyz, vec3(r0.x, r0.y, r0.z));
    float v = dot(kvd_noise3_entry(b10 + b0.z).xyz, vec3(r1.x, r0.y, r0.z));
    float a = mix(u, v, s.x);
    u = dot(kvd_noise3_entry(b01 + b0.z).xyz, vec3(r0.x, r1.y, r0.z));
    v = dot(kvd_noise3_entry(b11 + b0.z).xyz, vec3(r1.x, r1.y, r0.z));
    float b = mix(u, v, s.x);
    float lower = mix(a, b, s.y);
    u = dot(kvd_noise3_entry(b00 + b1.z).xyz, vec3(r0.x, r0.y, r1.z));
    v = dot(kvd_noise3_entry(b10 + b1.z).xyz, vec3(r1.x, r0.y, r1.z));
    a = mix(u, v, s.x);
    u = dot(kvd_noise3_entry(b01 + b1.z).xyz, vec3(r0.x, r1.y, r1.z));
    v = dot(kvd_noise3_entry(b11 + b1.z).xyz, vec3(r1.x, r1.y, r1.z));
    b = mix(u, v, s.x);
    float upper = mix(a, b, s.y);
    return (mix(lower, upper, s.z) + 0.60) * 0.85;
}

float kvd_noise2(vec2 p)
{
    return kvd_noise3(vec3(p, 0.0));
}

float kvd_noise1(float p)
{
    return kvd_noise3(vec3(p, 0.0, 0.0));
}
