// Occlusion data: the face normal from the screen derivatives of the eye
// position, y and z turned so the walk's depth grows away from the eye,
// and the eye z. A pixel without geometry keeps the clear value (w 0).
varying vec3 eyePosition;

void main()
{
    vec3 N = normalize(cross(dFdx(eyePosition), dFdy(eyePosition)));
    gl_FragData[0] = vec4(N.x, -N.y, -N.z, eyePosition.z);
}
