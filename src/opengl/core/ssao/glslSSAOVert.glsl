// The full-screen quad of the occlusion and blur programs; texCoordsNorm
// repeats the 64 x 64 random texture once per 64 pixels.
uniform vec2 stNormalisation;
varying vec2 texCoordsNorm;

void main()
{
    gl_Position = ftransform();
    gl_TexCoord[0] = gl_MultiTexCoord0;
    texCoordsNorm = gl_MultiTexCoord0.xy * stNormalisation;
}
