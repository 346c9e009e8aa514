#version 120
// A plain colour as a GPU shader's fragment text: the sample the embedding
// test checks with glslangValidator and against its embedded form.
uniform vec3 Params;

void main() {
  gl_FragColor = vec4(Params, 1.0);
}
