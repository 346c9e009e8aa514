// The plank floors in real time: the layout puts the point in its plank,
// the groove band (half a groove wide on each edge) takes the groove
// colour, elsewhere the wood at the plank's place in the virtual trunk,
// darkened by the plank's own factor from the variation table.
vec2 st_inout = TexCoords.xy * ReplParam1.z;
float plank_index;
vec3 position_in_trunk;
if (GLReplPattern < 1.5)
    kvd_repl_squares(st_inout, plank_index, ReplParam0, ReplParam1, ReplParam2, ReplParam3, ReplParam4);
else if (GLReplPattern < 2.5)
    kvd_repl_herringbone(st_inout, plank_index, ReplParam0, ReplParam1, ReplParam2, ReplParam3, ReplParam4);
else if (GLReplPattern < 3.5)
    kvd_repl_floorboards(st_inout, plank_index, ReplParam0, ReplParam1, ReplParam2, ReplParam3, ReplParam4);
else
    kvd_repl_ladder(st_inout, plank_index, ReplParam0, ReplParam1, ReplParam2, ReplParam3, ReplParam4);
if (st_inout.x < ReplParam4.x || st_inout.x > 1.0 - ReplParam4.x || st_inout.y < ReplParam4.y ||
    st_inout.y > 1.0 - ReplParam4.y) {
    Co = Param9;
} else {
    kvd_sti_2_trunk(st_inout, plank_index, Param10, ReplParam0, position_in_trunk);
    Co = kvd_floor_wood(position_in_trunk, Param0, Param1, Param2, Param3, Param4, Param5, Param6, Param7, Param8);
    plank_index *= 0.0009765625;
    Co *= texture1D(glsl_random_variation_LUT, plank_index).x;
}
