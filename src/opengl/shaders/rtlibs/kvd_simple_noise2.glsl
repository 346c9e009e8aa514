// "KVD simple noise2": 2D noise from a 256 x 256 table whose texel (i, j)
// holds the four corners of lattice cell (i, j); the floor-based
// remainder keeps b in [127.5, 255), a repeat every 15 units.
uniform sampler2D lib_0glsl_kvd_snoise2_LUT;

float kvd_snoise2(vec2 v)
{
    vec2 b = mod(v, 15.0) * 8.5 + 127.5;
    vec2 f = fract(b);
    vec4 c = texture2D(lib_0glsl_kvd_snoise2_LUT, (floor(b) + 0.5) / 256.0);
    return mix(mix(c.x, c.y, f.x), mix(c.z, c.w, f.x), f.y);
}

float kvd_sturbulence2(vec2 point, vec4 details)
{
    float s0 = kvd_snoise2(point);
    float s2 = kvd_snoise2(4.0 * point);
    return dot(vec4(s0, kvd_snoise2(2.0 * point), s2, (s0 + s2) * 0.5), details);
}

float kvd_srough2(vec2 point, vec4 details)
{
    float s0 = abs(kvd_snoise2(point) - 0.5);
    float s2 = abs(kvd_snoise2(4.0 * point) - 0.5);
    return dot(vec4(s0, abs(kvd_snoise2(2.0 * point) - 0.5), s2, (s0 + s2) * 0.5), details);
}

vec2 kvd_fractalcurve(vec2 point, vec4 details)
{
    const float pi = 3.14159265358979323846;
    vec2 q = point;
    float x0 = kvd_snoise2(q);
    q += vec2(0.0, pi);
    float y0 = kvd_snoise2(q);
    q = 2.0 * q;
    float x1 = kvd_snoise2(q);
    q += vec2(0.0, pi);
    float y1 = kvd_snoise2(q);
    q = 2.0 * q;
    float x2 = kvd_snoise2(q);
    q += vec2(0.0, pi);
    float y2 = kvd_snoise2(q);
    return vec2(dot(vec4(x0, x1, x2, (x0 + x2) * 0.5), details), dot(vec4(y0, y1, y2, (y0 + y2) * 0.5), details));
}
