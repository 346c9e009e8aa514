// The occlusion image as colour, alpha 1 (multiplied into the frame by the blend).
uniform sampler2D AOBuffer;

void main()
{
    gl_FragColor = vec4(texture2D(AOBuffer, gl_TexCoord[0].xy).rgb, 1.0);
}
