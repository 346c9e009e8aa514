// A tile box-filtered down: the mean of g_TileSplit x g_TileSplit texels
// starting (S - 1) / 2 texels before the coordinate.
uniform sampler2D Tile;
uniform float g_TileSplit;
uniform vec2 g_InvResolution;

void main()
{
    vec2 start = gl_TexCoord[0].xy - 0.5 * (g_TileSplit - 1.0) * g_InvResolution;
    vec3 sum = vec3(0.0);
    for (float y = 0.0; y < g_TileSplit; y += 1.0)
        for (float x = 0.0; x < g_TileSplit; x += 1.0)
            sum += texture2D(Tile, start + vec2(x, y) * g_InvResolution).rgb;
    gl_FragColor = vec4(sum / (g_TileSplit * g_TileSplit), 1.0);
}
