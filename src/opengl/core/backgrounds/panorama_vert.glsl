// Latitude-longitude background at infinity: the direction of each window
// corner, turned into the map's frame.
uniform mat4 envOrien;
varying vec3 sampleDir;
void main() {
  gl_Position = ftransform();
  sampleDir = (envOrien * vec4(gl_MultiTexCoord0.xyz, 0.0)).xyz;
}
