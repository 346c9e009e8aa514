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

// A non-finite occlusion is replaced by the texel to the right, else 1.
float occlusion(vec2 uv)
{
    float ao = texture2D(AOBuffer, uv).r;
    if (finite(ao))
        return ao;
    ao = texture2D(AOBuffer, uv + vec2(g_InvResolution.x, 0.0)).r;
    return finite(ao) ? ao : 1.0;
}

void main()
{
    vec2 uv = gl_TexCoord[0].xy;
    float centre = -texture2D(AODepthBuffer, uv).w;
    float sum = 0.0;
    float weights = 0.0;
    for (float r = -g_BlurRadius; r <= g_BlurRadius; r += 1.0) {
        vec2 at = uv + r * vec2(1.0, 0.0) * g_InvResolution;
        float dz = -texture2D(AODepthBuffer, at).w - centre;
        float w = exp(-r * r * g_BlurFalloff - dz * dz * g_Sharpness);
        sum += w * occlusion(at);
        weights += w;
    }
    float ao = sum / weights;
    gl_FragColor = vec4(ao, ao, ao, 1.0);
}
