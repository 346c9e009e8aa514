// The horizontal depth-aware blur: Gaussian weights by distance, cut by the
// depth difference to the centre (depths the data texture's -w).
uniform sampler2D AOBuffer;
uniform sampler2D AODepthBuffer;
uniform float g_BlurRadius;
uniform float g_Sharpness;
uniform float g_BlurFalloff;
uniform vec2 g_Resolution;
uniform vec2 g_InvResolution;

bool finite(float v)
{
    return abs(v) <= 3.4e38;  // false for NaN and both infinities
}

// A non-finite occlusion is replaced by the texel to the right (the next
// tap's, read once for both: the rasteriser would make the replacement's
// read at every tap), else 1.
void main()
{
    vec2 uv = gl_TexCoord[0].xy;
    float centre = -texture2D(AODepthBuffer, uv).w;
    float sum = 0.0;
    float weights = 0.0;
    float here = texture2D(AOBuffer, uv + -g_BlurRadius * vec2(1.0, 0.0) * g_InvResolution).r;
    for (float r = -g_BlurRadius; r <= g_BlurRadius; r += 1.0) {
        vec2 at = uv + r * vec2(1.0, 0.0) * g_InvResolution;
        float right = texture2D(AOBuffer, uv + (r + 1.0) * vec2(1.0, 0.0) * g_InvResolution).r;
        float dz = -texture2D(AODepthBuffer, at).w - centre;
        float w = exp(-r * r * g_BlurFalloff - dz * dz * g_Sharpness);
        sum += w * (finite(here) ? here : (finite(right) ? right : 1.0));
        weights += w;
        here = right;
    }
    float ao = sum / weights;
    gl_FragColor = vec4(ao, ao, ao, 1.0);
}
