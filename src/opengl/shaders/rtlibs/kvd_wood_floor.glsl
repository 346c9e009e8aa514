// "KVD wood floor": the rings and grain of kvd_wood about the x axis
// through the origin, with the floor's parameters, coloured.
void kvd_floor_rings(vec3 p, vec4 Param1, vec4 Param2, vec4 Param3, vec4 Param4, out float ring, out float grain)
{
    float l = p.x;
    vec3 axis = vec3(1.0, 0.0, 0.0);
    float r = sqrt(max(dot(p, p) - l * l, 0.0));
    r = r * Param3.x + kvd_noise3(0.09 * Param3.x * (p - 0.5 * l * axis)) * Param1.x * 33.0;
    float lp = -l * (1.0 - 10.0 * Param3.y);
    r += Param1.z * (2.0 * kvd_noise3((p + lp * axis) * Param2.y) - 1.0);
    r = fract(r);
    ring = smoothstep(Param3.w, Param4.x, r) * (1.0 - smoothstep(Param3.z, 1.0, r));
    vec3 g = (-0.85 * l * axis + p) * Param2.y;
    grain = min(max(kvd_noise3(g) - 0.5, 0.0) * 2.0 * Param1.y, 1.0);
}

vec3 kvd_floor_wood(vec3 in_point, vec4 Param0, vec4 Param1, vec4 Param2, vec4 Param3, vec4 Param4,
                    vec3 Param5, vec3 Param6, vec3 Param7, vec3 Param8)
{
    float ring, grain;
    kvd_floor_rings(in_point, Param1, Param2, Param3, Param4, ring, grain);
    return mix(mix(Param7, Param8, ring), Param6, grain);
}

vec3 kvd_floor_simple_wood(vec3 in_point, vec4 Param0, vec4 Param1, vec4 Param2, vec4 Param3, vec4 Param4,
                           vec3 Param5, vec3 Param6, vec3 Param7, vec3 Param8)
{
    float ring, grain;
    kvd_floor_rings(in_point, Param1, Param2, Param3, Param4, ring, grain);
    return mix((Param7 + Param8) * 0.5, Param6, grain);
}
