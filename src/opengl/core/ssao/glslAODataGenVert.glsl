// Occlusion data: the vertex in clip space and its eye-space position.
varying vec3 eyePosition;

void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    eyePosition = (gl_ModelViewMatrix * gl_Vertex).xyz;
}
