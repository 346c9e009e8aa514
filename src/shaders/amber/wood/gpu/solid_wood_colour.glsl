// The solid wood species in real time: "KVD wood" gives the ring and grain
// weights at P from the pattern's derived values (Param0-4); the wood
// colour goes towards the ring colour, then towards the grain colour.
vec2 WoodMix;
kvd_wood(P, Param0, Param1, Param2, Param3, Param4, WoodMix.x, WoodMix.y);
Co = mix(Param5, Param6, WoodMix.x);
Co = mix(Co, Param7, WoodMix.y);
