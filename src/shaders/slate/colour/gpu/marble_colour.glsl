// Marble: the turbulence of the scaled point reads the vein spline from
// its window (starting at 0.375) in the 256-texel table, roughened by grain.
vec3 marble_s = Param0.z * P.xyz;
float marble_u = 4.0 * (kvd_turbulence3(marble_s, Param1) - 0.375);
Co = texture1D(glsl_marble_SPLINE, marble_u).rgb;
float marble_n = kvd_noise3(marble_s * Param0.w);
Co = Co * (1.0 - (marble_n - 0.5) * Param0.y);
