// "KVD wood": growth rings about the axis Param2 through Param3, disturbed
// by kvd_noise3, and the grain; the mixes of ring and grain colour.
void kvd_wood(vec3 Pt, vec4 Param0, vec4 Param1, vec3 Param2, vec3 Param3, vec3 Param4,
              out float WoodMix, out float GrainMix)
{
    vec3 d = Pt - Param3;
    float l = dot(d, Param2);
    float r = sqrt(max(dot(d, d) - l * l, 0.0));
    r = r * Param0.w + kvd_noise3(0.09 * Param0.w * (d - 0.5 * l * Param2)) * Param0.x * 33.0;
    float lp = -l * (1.0 - 10.0 * Param1.x);
    r += Param0.z * (2.0 * kvd_noise3((d + lp * Param2) * Param4.x) - 1.0);
    r = fract(r);
    WoodMix = smoothstep(Param1.z, Param1.w, r) * (1.0 - smoothstep(Param1.y, 1.0, r));
    vec3 g = (-0.85 * l * Param2 + d) * Param4.x;
    GrainMix = min(max(kvd_noise3(g) - 0.5, 0.0) * 2.0 * Param0.y, 1.0);
}
