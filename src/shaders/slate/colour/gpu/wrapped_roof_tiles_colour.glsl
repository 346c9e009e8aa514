// Roof tiles: the style chosen by GLReplType places the point in its tile
// (or gap); the tile's shade from the 128-texel table, stirred by noise,
// mixes the two tile colours, the gaps take the edge colour.
vec2 roof_coords = TexCoords.xy * Param3.zw;
vec4 roof_r = vec4(0.0, 0.0, 0.0, 0.0);
float roof_att = 0.0;
if (GLReplType < 0.5)
    glsl_tile_colour_flat(roof_coords, Param2, Param1, Param3, Param4, roof_r, roof_att);
else if (GLReplType < 1.5)
    glsl_tile_colour_scalloped(roof_coords, Param2, Param1, Param3, Param4, roof_r, roof_att);
else if (GLReplType < 2.5)
    glsl_tile_colour_diamond(roof_coords, Param2, Param1, Param3, Param4, roof_r, roof_att);
else if (GLReplType < 3.5)
    glsl_tile_colour_hexagonal(roof_coords, Param2, Param1, Param3, Param4, roof_r, roof_att);
else if (GLReplType < 4.5)
    glsl_tile_colour_classic(roof_coords, Param2, Param1, Param3, Param4, roof_r, roof_att);
else if (GLReplType < 5.5)
    glsl_tile_colour_espana(roof_coords, Param2, Param1, Param3, Param4, roof_r, roof_att);
else if (GLReplType < 6.5)
    glsl_tile_colour_spanish(roof_coords, Param2, Param1, Param3, Param4, roof_r, roof_att);
else if (GLReplType < 7.5)
    glsl_tile_colour_roma(roof_coords, Param2, Param1, Param3, Param4, roof_r, roof_att);
float roof_shade = texture2D(glsl_random_variation_LUT, vec2(mod(roof_r.y, 127.0) / 127.0, 0.0)).x;
roof_shade += (kvd_snoise2(roof_r.zw * Param3.x) - 0.5) * Param3.y;
vec3 roof_colour = Colour2 + roof_shade * (Colour1 - Colour2);
if (roof_att != 0.0) roof_colour *= roof_att;
if (roof_r.x == 0.0)
    roof_colour = Colour3;
else if (roof_r.x < 1.0)
    roof_colour = Colour3 + roof_r.x * (roof_colour - Colour3);
Co = roof_colour;
