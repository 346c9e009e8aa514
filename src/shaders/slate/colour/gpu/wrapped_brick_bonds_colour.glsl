// Brick bonds: GLBrickBond picks the layout (stretcher and stack, common,
// English, Flemish and rowlock); the point finds its brick, a stretcher or
// a header, tinted from the table and noise (not clamped), and the fuzzy
// joints blend in the mortar. Cell and course measures come from Param0-5.
float bb_s = TexCoords.x * Param0.y;
float bb_t = TexCoords.y * Param0.z;
float bb_rough = Param0.w * kvd_snoise2(vec2(bb_s, bb_t) * Param1.x);
bb_s += bb_rough;
bb_t += bb_rough;
float bb_sloc = glsl_brick_frac(bb_s);
float bb_tloc = glsl_brick_frac(bb_t);
float bb_index;
bool bb_header = false;
// Common lays a header course after four stretcher courses, English after each.
float bb_t1 = bb_t * 0.4;
bool bb_header_course = GLBrickBond > 1.5 && (GLBrickBond < 2.5 ? glsl_brick_frac(bb_t1) >= 0.8 : bb_tloc >= 0.5);
if (GLBrickBond < 3.5 && !bb_header_course) {
    if (bb_tloc < 0.5) {
        bb_tloc = bb_tloc * 2.0;
        bb_index = glsl_brick_fl(bb_t) * 460.0 + glsl_brick_fl(bb_s);
    } else {
        bb_tloc = (bb_tloc - 0.5) * 2.0;
        bb_index = (glsl_brick_fl(bb_t) * 2.0 + 1.0) * 230.0 + glsl_brick_fl(bb_s);
        if (bb_sloc > Param3.y) {
            bb_sloc -= Param3.y;
            bb_index += 1.0;
        } else {
            bb_sloc += Param3.y;
        }
    }
} else if (GLBrickBond < 3.5) {
    float bb_s1 = bb_s * Param3.z * Param3.w;
    bb_sloc = glsl_brick_frac(bb_s1);
    if (GLBrickBond < 2.5) {
        bb_tloc = (glsl_brick_frac(bb_t1) - 0.8) * 5.0;
        bb_index = (glsl_brick_fl(bb_t1) * 5.0 + 1.0) * 230.0 + glsl_brick_fl(bb_s1);
    } else {
        bb_tloc = (bb_tloc - 0.5) * 2.0;
        bb_index = (glsl_brick_fl(bb_t) * 2.0 + 1.0) * 230.0 + glsl_brick_fl(bb_s1);
    }
    if (bb_sloc > Param4.x) {
        bb_sloc -= Param4.x;
        bb_index += 1.0;
    } else {
        bb_sloc += Param4.x;
    }
    bb_header = true;
} else {
    bb_s = TexCoords.x * Param5.y + bb_rough * Param5.z;
    bb_sloc = glsl_brick_frac(bb_s);
    if (bb_tloc < 0.5) {
        bb_tloc = bb_tloc * 2.0;
        bb_index = glsl_brick_fl(bb_t) * 460.0 + 2.0 * glsl_brick_fl(bb_s);
    } else {
        bb_tloc = (bb_tloc - 0.5) * 2.0;
        bb_index = (glsl_brick_fl(bb_t) * 2.0 + 1.0) * 230.0 + 2.0 * glsl_brick_fl(bb_s);
        if (bb_sloc > Param3.y) {
            bb_sloc -= Param3.y;
            bb_index += 2.0;
        } else {
            bb_sloc += Param3.y;
        }
    }
    if (bb_sloc > Param5.z) {
        bb_sloc = (bb_sloc - Param5.z) * Param5.w * Param3.w;
        bb_index += 1.0;
        bb_header = true;
    } else {
        bb_sloc = bb_sloc * Param5.w * Param0.y;
    }
}
bb_index = mod(bb_index, 127.0);
float bb_value = glsl_perturbed_index(glsl_random_LUT, bb_index, vec2(bb_s, bb_t), 5.0, 0.75);
float bb_courses = smoothstep(Param2.y, Param2.z, bb_tloc) * (1.0 - smoothstep(Param2.w, Param3.x, bb_tloc));
float bb_brick;
if (bb_header) {
    Co = mix(end_colour2, end_colour1, bb_value);
    bb_brick = smoothstep(Param5.x, Param4.w, bb_sloc) * (1.0 - smoothstep(Param4.z, Param4.y, bb_sloc)) * bb_courses;
} else {
    Co = mix(colour2, colour1, bb_value);
    bb_brick = smoothstep(Param1.y, Param1.z, bb_sloc) * (1.0 - smoothstep(Param1.w, Param2.x, bb_sloc)) * bb_courses;
}
if (bb_brick == 0.0)
    Co = mortar_colour;
else if (bb_brick < 1.0)
    Co = mix(mortar_colour, Co, bb_brick);
