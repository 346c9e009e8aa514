// Eroded: opaque below the band (Param.y, Param.z) of the noise at
// Param.x P, cut away above it.
Alpha = 1.0 - smoothstep(Param.y, Param.z, kvd_noise3(P * Param.x));
