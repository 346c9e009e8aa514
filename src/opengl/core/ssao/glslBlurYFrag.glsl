// The vertical depth-aware blur: Gaussian weights by distance, cut by the
// depth difference to the centre (depths the data texture's -w).
uniform sampler2D AOBuffer;
uniform sampler2D AODepthBuffer;
uniform float g_BlurRadius;
uniform float g_Sharpness;
uniform float g_BlurFalloff;
uniform vec2 g_Resolution;
uniform vec2 g_InvResolution;

float occlusion(vec2 uv)
{
    return texture2D(AOBuffer, uv).r;
}

void main()
{
    vec2 uv = gl_TexCoord[0].xy;
    float centre = -texture2D(AODepthBuffer, uv).w;
    float sum = 0.0;
    float weights = 0.0;
    for (float r = -g_BlurRadius; r <= g_BlurRadius; r += 1.0) {
        vec2 at = uv + r * vec2(0.0, 1.0) * g_InvResolution;
        float dz = -texture2D(AODepthBuffer, at).w - centre;
        float w = exp(-r * r * g_BlurFalloff - dz * dz * g_Sharpness);
        sum += w * occlusion(at);
        weights += w;
    }
    float ao = sum / weights;
    gl_FragColor = vec4(ao, ao, ao, 1.0);
}
