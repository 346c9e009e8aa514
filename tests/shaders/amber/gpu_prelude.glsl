#version 120
// What the real-time renderer's program assembly supplies around a
// reflectance shader's text, as stubs, and the globals the "KVD drop off"
// library reads: enough for glslangValidator to compile and link the text
// as the fragment stage.
vec3 Ambient() { return vec3(0.1); }
vec3 Diffuse() { return vec3(0.5); }
vec3 Specular(float exponent) { return vec3(1.0 / exponent); }
vec3 GlobalEnvMapSample(vec3 direction) { return abs(direction); }
vec3 EnvMapRefract(float eta) { return vec3(0.0, 0.0, eta); }
varying vec3 Normal;
varying vec3 View;
varying vec3 N;
varying vec3 EyeVec;
