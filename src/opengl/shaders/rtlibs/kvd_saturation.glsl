// "KVD saturation": colours through HLS (hue in degrees, lightness and
// saturation 0-1) with the saturation moved by delta_S.
float kvd_rt_cl_hue_value(float n1, float n2, float hue)
{
    if (hue > 360.0)
        hue -= 360.0;
    else if (hue < 0.0)
        hue += 360.0;
    if (hue < 60.0)
        return n1 + (n2 - n1) * hue / 60.0;
    if (hue < 180.0)
        return n2;
    if (hue < 240.0)
        return n1 + (n2 - n1) * (240.0 - hue) / 60.0;
    return n1;
}

vec3 kvd_colour_RGB_to_HLS(vec3 rgb)
{
    float v = max(rgb.r, max(rgb.g, rgb.b));
    float m = min(rgb.r, min(rgb.g, rgb.b));
    float l = (m + v) * 0.5;
    if (v == m)
        return vec3(-1.0, l, 0.0);
    float delta = v - m;
    float s = l <= 0.5 ? delta / (v + m) : delta / (2.0 - v - m);
    float h;
    if (rgb.r == v)
        h = (rgb.g - rgb.b) / delta;
    else if (rgb.g == v)
        h = 2.0 + (rgb.b - rgb.r) / delta;
    else
        h = 4.0 + (rgb.r - rgb.g) / delta;
    h *= 60.0;
    if (h < 0.0)
        h += 360.0;
    return vec3(h, l, s);
}

vec3 kvd_colour_HLS_to_RGB(vec3 hls)
{
    float l = hls.y;
    float s = hls.z;
    float m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    float m1 = 2.0 * l - m2;
    if (s == 0.0)
        return vec3(l);
    return vec3(kvd_rt_cl_hue_value(m1, m2, hls.x + 120.0), kvd_rt_cl_hue_value(m1, m2, hls.x),
                kvd_rt_cl_hue_value(m1, m2, hls.x - 120.0));
}

vec3 kvd_colour_saturate(vec3 RGB_in, float delta_S)
{
    float dS = clamp(delta_S, -1.0, 1.0);
    float top = max(RGB_in.r, max(RGB_in.g, RGB_in.b));
    if (top <= 0.0)
        return RGB_in;
    float scale = top > 1.0 ? top : 1.0;
    vec3 hls = kvd_colour_RGB_to_HLS(RGB_in / scale);
    hls.z += dS > 0.0 ? (1.0 - hls.z) * dS : hls.z * dS;
    return kvd_colour_HLS_to_RGB(hls) * scale;
}
