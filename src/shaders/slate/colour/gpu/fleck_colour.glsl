// Fleck: the noise at Param.x P chooses the fleck colour below the band
// (Param.y, Param.z) and the base colour above it.
float fleck_v = kvd_noise3(P.xyz * Param.x);
Co = mix(rt_base_colour, rt_speckle_colour, 1.0 - smoothstep(Param.y, Param.z, fleck_v));
