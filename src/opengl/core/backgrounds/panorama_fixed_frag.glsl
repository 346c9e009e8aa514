// Latitude-longitude map on a sphere about its centre: the ray from the
// eye (or from the window, parallel) meets it at the far root.
uniform sampler2D envMap;
uniform float intensity;
uniform float envR_sq;
uniform float isPerspective;
varying vec3 variableParam;
varying vec3 constantParam;
vec3 latLong(vec3 d) { return texture2D(envMap, latLongCoordinates(d)).rgb; }
void main() {
  vec3 E = isPerspective > 0.5 ? constantParam : variableParam;
  vec3 V = normalize(isPerspective > 0.5 ? variableParam : constantParam);
  float a = dot(V, V), b = 2.0 * dot(E, V), c = dot(E, E) - envR_sq;
  float disc = b * b - 4.0 * a * c;
  vec3 colour = vec3(0.0);
  if (disc > 0.0) {
    float t = (-b + sqrt(disc)) / (2.0 * a);
    if (t > 0.0) colour = latLong(E + t * V);
  }
  gl_FragColor.rgb = colour * intensity;
}
