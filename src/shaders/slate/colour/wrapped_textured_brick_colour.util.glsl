// The brick's table value: entry `index` of the 127 values, four to a
// texel, plus the noise at `scale` times the point, times `amplitude`.
float glsl_perturbed_index(float index, vec2 st, float scale, float amplitude)
{
    vec4 texel = texture2D(glsl_indices_LUT, vec2(floor(index * 0.25) * 0.03125, 0.0));
    float channel = mod(index, 4.0);
    float value = channel < 0.5 ? texel.x : channel < 1.5 ? texel.y : channel < 2.5 ? texel.z : texel.w;
    return value + kvd_snoise2(st * scale) * amplitude;
}
