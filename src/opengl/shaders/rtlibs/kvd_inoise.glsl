// "KVD inoise": gradient noise through a 256 x 256 permutation texture
// (alpha: the hash of a cell) and a 256-entry gradient texture (rgb the
// gradient as 0.5 g + 0.5, alpha the permutation).
uniform sampler1D lib_0kvd_noise_LUT;
uniform sampler2D lib_0kvd_noise_PERM;

float kvd_inoise_hash(vec2 cell)
{
    return texture2D(lib_0kvd_noise_PERM, (cell + 0.5) / 256.0).a;
}

vec3 kvd_inoise_gradient(float h)
{
    return (texture1D(lib_0kvd_noise_LUT, h).xyz - 0.5) * 2.0;
}

float kvd_noise2(vec2 p)
{
    vec2 c = floor(p);
    vec2 r0 = p - c;
    vec2 r1 = r0 - 1.0;
    vec2 s = r0 * r0 * (3.0 - 2.0 * r0);
    float n00 = dot(kvd_inoise_gradient(kvd_inoise_hash(c)).xy, r0);
    float n10 = dot(kvd_inoise_gradient(kvd_inoise_hash(c + vec2(1.0, 0.0))).xy, vec2(r1.x, r0.y));
    float n01 = dot(kvd_inoise_gradient(kvd_inoise_hash(c + vec2(0.0, 1.0))).xy, vec2(r0.x, r1.y));
    float n11 = dot(kvd_inoise_gradient(kvd_inoise_hash(c + vec2(1.0, 1.0))).xy, r1);
    return mix(mix(n00, n10, s.x), mix(n01, n11, s.x), s.y) * 0.5 + 0.5;
}

// One z-slice: the four corner hashes with the rows shifted by the slice offset.
float kvd_inoise_slice(vec2 c, vec3 r0, vec3 r1, float dz, float offset, vec2 s)
{
    vec2 shifted = c + vec2(0.0, offset);
    float n00 = dot(kvd_inoise_gradient(kvd_inoise_hash(shifted)), vec3(r0.x, r0.y, dz));
    float n10 = dot(kvd_inoise_gradient(kvd_inoise_hash(shifted + vec2(1.0, 0.0))), vec3(r1.x, r0.y, dz));
    float n01 = dot(kvd_inoise_gradient(kvd_inoise_hash(shifted + vec2(0.0, 1.0))), vec3(r0.x, r1.y, dz));
    float n11 = dot(kvd_inoise_gradient(kvd_inoise_hash(shifted + vec2(1.0, 1.0))), vec3(r1.x, r1.y, dz));
    return mix(mix(n00, n10, s.x), mix(n01, n11, s.x), s.y);
}

float kvd_noise3(vec3 p)
{
    vec3 c = floor(p);
    vec3 r0 = p - c;
    vec3 r1 = r0 - 1.0;
    vec3 s = r0 * r0 * (3.0 - 2.0 * r0);
    // The slice offsets: the gradient texture's alpha read at the integer
    // z as a normalised coordinate, in rows of 256 texels.
    float lower = kvd_inoise_slice(c.xy, r0, r1, r0.z, texture1D(lib_0kvd_noise_LUT, c.z).a * 256.0, s.xy);
    float upper = kvd_inoise_slice(c.xy, r0, r1, r1.z, texture1D(lib_0kvd_noise_LUT, c.z + 1.0).a * 256.0, s.xy);
    return mix(lower, upper, s.z) * 0.5 + 0.5;
}

float kvd_noise1(float p)
{
    float c = floor(p);
    float r0 = p - c;
    float r1 = r0 - 1.0;
    float h0 = texture1D(lib_0kvd_noise_LUT, (mod(c, 256.0) + 0.5) / 256.0).x;
    float h1 = texture1D(lib_0kvd_noise_LUT, (mod(c + 1.0, 256.0) + 0.5) / 256.0).x;
    float g0 = kvd_inoise_gradient(h0).x;
    float g1 = kvd_inoise_gradient(h1).x;
    float s = r0 * r0 * (3.0 - 2.0 * r0);
    return mix(g0 * r0, g1 * r1, s) * 0.5 + 0.5;
}
