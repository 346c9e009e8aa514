// Simple wood: the ring coordinate is the scaled distance from the axis
// plus noise; the band rises to light wood by 0.8 and falls back by 0.9.
vec3 wood_d = P.xyz - cg_axis_point;
float wood_r = dot(wood_d, cg_actual_axis);
wood_r = dot(wood_d, wood_d) - wood_r * wood_r;
wood_r = wood_r > 0.0 ? sqrt(wood_r) : 0.0;
wood_d = 10.0 * wood_d;
wood_r = wood_r * Param.y + kvd_noise3(wood_d * Param.y) * Param.x;
wood_r = mod(wood_r, 1.0);
wood_r = smoothstep(0.0, 0.8, wood_r) * (1.0 - smoothstep(0.83, 0.9, wood_r));
Co = mix(cg_darkwood, cg_lightwood, wood_r);
