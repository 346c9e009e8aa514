// Textured bricks: the wobbled point finds its course (every second one
// shifted by data_offset) and brick, the brick's table value plus noise
// tints it between the two brick colours, and the fuzzy joints blend in
// the mortar. The noise is added as it comes (about 0.5), not centred.
float tb_s = TexCoords.x * data_set1.x;
float tb_t = TexCoords.y * data_set1.y;
float tb_rough = data_set1.z * kvd_snoise2(vec2(tb_s, tb_t) * data_set1.w);
tb_s += tb_rough;
tb_t += tb_rough;
float tb_tloc = mod(tb_t, 1.0);
float tb_tfl = tb_t < 0.0 ? ceil(tb_t) - 1.0 : floor(tb_t);
float tb_sloc;
float tb_index;
if (tb_tloc < 0.5) {
    tb_sloc = mod(tb_s, 1.0);
    tb_tloc = tb_tloc * 2.0;
    tb_index = tb_tfl * 460.0 + (tb_s < 0.0 ? ceil(tb_s) - 1.0 : floor(tb_s));
} else {
    tb_s -= data_offset;
    tb_sloc = mod(tb_s, 1.0);
    tb_tloc = (tb_tloc - 0.5) * 2.0;
    tb_index = (tb_tfl * 2.0 + 1.0) * 230.0 + (tb_s < 0.0 ? ceil(tb_s) - 1.0 : floor(tb_s));
}
tb_index = mod(tb_index, 127.0) - 127.0 * sign(clamp(-tb_index, 0.0, 1.0));
if (tb_index < 0.0) tb_index += 127.0;
float tb_value = clamp(glsl_perturbed_index(glsl_indices_LUT, tb_index, vec2(tb_s, tb_t), 5.0, 0.75), 0.0, 1.0);
Co = mix(data_brick_colour_2, data_brick_colour_1, tb_value);
float tb_brick = smoothstep(data_lr.x, data_lr.y, tb_sloc) * (1.0 - smoothstep(data_lr.z, data_lr.w, tb_sloc)) *
                 smoothstep(data_bt.x, data_bt.y, tb_tloc) * (1.0 - smoothstep(data_bt.z, data_bt.w, tb_tloc));
if (tb_brick == 0.0)
    Co = data_mortar_colour;
else if (tb_brick < 1.0)
    Co = mix(data_mortar_colour, Co, tb_brick);
