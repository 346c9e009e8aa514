// Latitude-longitude background at infinity: the map along the direction.
uniform sampler2D envMap;
uniform float intensity;
varying vec3 sampleDir;
vec3 latLong(vec3 d) { return texture2D(envMap, latLongCoordinates(d)).rgb; }
void main() {
  gl_FragColor.rgb = latLong(sampleDir) * intensity;
}
