// A whole GLSL vertex and fragment pair for the obfuscator's tests: loops,
// swizzles, a sampler, a "#define", integer constants in three bases and
// float constants that a fixed "%.16f" would change (1e-20, 3.4e38).
#ifndef VELUM_TEST_SAMPLE_PROGRAMS_H
#define VELUM_TEST_SAMPLE_PROGRAMS_H

namespace obfuscator_samples {

inline const char *const kVertex = R"(varying vec2 uv;
varying vec3 n;
void main() {
  uv = gl_MultiTexCoord0.st;
  n = normalize(gl_NormalMatrix * gl_Normal);
  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";

inline const char *const kFragment = R"(#define STEPS 4
uniform sampler2D gMap;
uniform vec4 gTint;
varying vec2 uv;
varying vec3 n;
void main() {
  vec4 sum = vec4(0.0);
  for (int i = 0; i < STEPS; i++) {
    sum += texture2D(gMap, uv * float(i + 1) * 0.3) * 0.25;
  }
  float tiny = 1e-20 * 3.4e38 * 0.05e-18;
  vec3 c = sum.rgb * gTint.xyz + vec3(tiny, float(0x10) / 32.0, float(017 - 10) * 0.1) * abs(n.z);
  gl_FragColor = vec4(c.bgr - - vec3(0.0), 1.0) * 0.6;
}
)";

// What the host looks up after compiling.
inline const char *const kKept[] = {"gMap", "gTint", "main"};

}  // namespace obfuscator_samples

#endif
