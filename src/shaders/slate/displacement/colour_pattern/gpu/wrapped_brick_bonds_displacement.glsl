// The brick bonds' relief: the layout the bond code GLBrickBond names,
// its heights at the point and 0.001 further in s and t, times Param0.x,
// tilt N (GLSL).
float bondd_t = TexCoords.y * Param0.y;
float bondd_s = TexCoords.x * (GLBrickBond < 3.5 ? Param0.z : Param1.y);
float bondd_h = glsl_brick_bond_height(GLBrickBond, bondd_s, bondd_t, Param0, Param1, Param2, Param3, Param4, Param5);
float bondd_h_ds = glsl_brick_bond_height(GLBrickBond, bondd_s + 0.001, bondd_t, Param0, Param1, Param2, Param3, Param4,
                                          Param5);
float bondd_h_dt = glsl_brick_bond_height(GLBrickBond, bondd_s, bondd_t + 0.001, Param0, Param1, Param2, Param3, Param4,
                                          Param5);
N = kvd_normal_from_heights(bondd_h * Param0.x, bondd_h_ds * Param0.x, bondd_h_dt * Param0.x, N, dPds, dPdt, 0.001);
