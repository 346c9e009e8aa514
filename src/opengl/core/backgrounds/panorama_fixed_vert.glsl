// Latitude-longitude map at a fixed distance: the varying and the constant
// part of the view ray, in the map's frame.
uniform mat4 envOrien;
uniform vec3 constParam;
varying vec3 variableParam;
varying vec3 constantParam;
void main() {
  gl_Position = ftransform();
  variableParam = (envOrien * vec4(gl_MultiTexCoord0.xyz, 0.0)).xyz;
  constantParam = (envOrien * vec4(constParam, 0.0)).xyz;
}
