// Latitude-longitude map on a dome with a ground disc: the disc is mapped
// onto a cone filling the lower half of the sphere, and the map's t range
// is split at the horizon position.
uniform sampler2D envMap;
uniform float intensity;
uniform float envR_sq;
uniform float envR;
uniform float horizonPos;
uniform float isPerspective;
varying vec3 variableParam;
varying vec3 constantParam;
vec3 latLong(vec3 d) {
  vec2 st = latLongCoordinates(d);
  if (horizonPos != 0.5) st.t = st.t <= 0.5 ? 2.0 * st.t * horizonPos : 2.0 * (st.t - 0.5) * (1.0 - horizonPos) + horizonPos;
  return texture2D(envMap, st).rgb;
}
void main() {
  vec3 E = isPerspective > 0.5 ? constantParam : variableParam;
  vec3 V = normalize(isPerspective > 0.5 ? variableParam : constantParam);
  vec3 colour = vec3(0.0);
  bool disc = false;
  if (E.z > 0.0 && V.z < 0.0) {
    vec3 P = E + (-E.z / V.z) * V;
    if (dot(P, P) < envR_sq) {
      colour = latLong(vec3(P.x, P.y, sqrt(P.x * P.x + P.y * P.y) - envR));
      disc = true;
    }
  }
  if (!disc) {
    float a = dot(V, V), b = 2.0 * dot(E, V), c = dot(E, E) - envR_sq;
    float d = b * b - 4.0 * a * c;
    if (d > 0.0) {
      float t = (-b + sqrt(d)) / (2.0 * a);
      vec3 P = E + t * V;
      if (t > 0.0 && P.z >= 0.0) colour = latLong(P);
    }
  }
  gl_FragColor.rgb = colour * intensity;
}
