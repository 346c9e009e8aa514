// "KVD snoise": noise pre-sampled into 1D, 2D and 3D alpha textures, one
// texel per quarter unit, repeating every 32 units, filtered linearly.
uniform sampler1D lib_0kvd_simple_noise_1DLUT;
uniform sampler2D lib_0kvd_simple_noise_2DLUT;
uniform sampler3D lib_0kvd_simple_noise_3DLUT;

float kvd_noise3(vec3 p)
{
    return texture3D(lib_0kvd_simple_noise_3DLUT, p * 0.03125).a;
}

float kvd_noise2(vec2 p)
{
    return texture2D(lib_0kvd_simple_noise_2DLUT, p * 0.03125).a;
}

float kvd_noise1(float p)
{
    return texture1D(lib_0kvd_simple_noise_1DLUT, p * 0.03125).a;
}
