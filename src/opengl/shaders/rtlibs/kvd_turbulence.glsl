// "KVD turbulence": octave sums of whichever kvd_noise3 the program holds.
float kvd_turbulence3(vec3 point, vec4 details)
{
    float n0 = kvd_noise3(point);
    float n2 = kvd_noise3(4.0 * point);
    return dot(vec4(n0, kvd_noise3(2.0 * point), n2, (n0 + n2) * 0.5), details);
}

float kvd_rough3(vec3 point, vec4 details)
{
    float n0 = abs(kvd_noise3(point) - 0.5);
    float n2 = abs(kvd_noise3(4.0 * point) - 0.5);
    return dot(vec4(n0, abs(kvd_noise3(2.0 * point) - 0.5), n2, (n0 + n2) * 0.5), details);
}
