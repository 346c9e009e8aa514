// The brick bonds' relief: the layout the bond code GLBrickBond names
// (stretcher, common, English or Flemish), its heights at the point and
// 0.001 further in s and t, times Param0.x, tilt N (GLSL).
float bondd_t = TexCoords.y * Param0.y;
float bondd_s = TexCoords.x * (GLBrickBond < 3.5 ? Param0.z : Param1.y);
vec3 bondd_h;
if (GLBrickBond < 1.5)
    bondd_h = vec3(glsl_brick_height_stretcher(bondd_s, bondd_t), glsl_brick_height_stretcher(bondd_s + 0.001, bondd_t),
                     glsl_brick_height_stretcher(bondd_s, bondd_t + 0.001));
else if (GLBrickBond < 2.5)
    bondd_h = vec3(glsl_brick_height_common(bondd_s, bondd_t), glsl_brick_height_common(bondd_s + 0.001, bondd_t),
                     glsl_brick_height_common(bondd_s, bondd_t + 0.001));
else if (GLBrickBond < 3.5)
    bondd_h = vec3(glsl_brick_height_english(bondd_s, bondd_t), glsl_brick_height_english(bondd_s + 0.001, bondd_t),
                     glsl_brick_height_english(bondd_s, bondd_t + 0.001));
else
    bondd_h = vec3(glsl_brick_height_flemish(bondd_s, bondd_t), glsl_brick_height_flemish(bondd_s + 0.001, bondd_t),
                     glsl_brick_height_flemish(bondd_s, bondd_t + 0.001));
bondd_h *= Param0.x;
N = kvd_normal_from_heights(bondd_h.x, bondd_h.y, bondd_h.z, N, dPds, dPdt, 0.001);
