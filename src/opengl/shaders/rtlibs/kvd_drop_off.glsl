// "KVD drop off": a factor by the angle between the normal N and the eye:
// constant, smoothstep, linear, or a fake Fresnel curve.
float kvd_rt_si_fake_fresnel(float angle, float param)
{
    float x = clamp(angle, 0.0, 1.0);
    float curve = clamp(20.0 * param - 10.0, -10.0, 10.0);
    if (abs(curve) < 0.01)
        return x;
    float gradient = tan(0.7853981633 * (1.0 - 0.1 * abs(curve)));
    float cx = clamp(0.99 / (8.0 * gradient + 1.0), 0.11, 0.99);
    float cy = max(-0.125 * cx + 0.12375, 0.00001);
    float k = 1.0 / (cx * (1.0 - cx) * (1.0 - cx));
    float a = (cx - cy) * k;
    float b = (cy + (cy - 2.0) * cx * cx) * k;
    float c = cx * cx * (cx - cy) * k;
    float y;
    if (curve > 0.0)
        y = x < cx ? x * cy / cx : a * x * x + b * x + c;
    else
        y = x < cy ? x * cx / cy : (-b + sqrt(b * b - 4.0 * a * (c - x))) / (2.0 * a);
    return clamp(y, 0.0, 1.0);
}

float kvd_drop_off(vec3 DropOffParam)
{
    if (DropOffParam.x < 0.5)
        return DropOffParam.y;
    float a = acos(abs(clamp(dot(N, -EyeVec), -1.0, 1.0))) / 1.5707963267948966;
    if (DropOffParam.y < 0.5)
        return smoothstep(0.0, 1.0 - clamp(DropOffParam.z, 0.0, 1.0), a);
    if (DropOffParam.y > 1.5)
        return kvd_rt_si_fake_fresnel(a, DropOffParam.z);
    return a;
}
