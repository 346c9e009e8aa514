// The colour blend in real time: each side its wrapped image or its plain
// colour, blended from primary to secondary by the "KVD drop off" weight.
vec2 blend_st = vec2(TexCoords.x * Params.y, TexCoords.y * Params.x);
vec3 blend_primary = Params.z > 0.5 ? texture2D(TextureMap1, blend_st).rgb : PrimaryColour;
vec3 blend_secondary = Params.w > 0.5 ? texture2D(TextureMap2, blend_st).rgb : SecondaryColour;
Co = mix(blend_primary, blend_secondary, kvd_drop_off(DropOff.xyz));
