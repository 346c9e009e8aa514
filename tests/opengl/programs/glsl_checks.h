// Checks of generated GLSL by tools nobody here wrote: glslangValidator
// (each stage, then the pair linked) and Mesa's compiler and linker on
// the current GL context.
#pragma once

#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace glsl_checks {

inline std::string Run(const std::string &command, int *rc) {
  std::string out;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  *rc = pipe ? pclose(pipe) : -1;
  return out;
}

inline std::string Glslang() {
#ifdef VELUM_GLSLANG
  return VELUM_GLSLANG;
#else
  return "";
#endif
}

// Both stages, then the pair linked (varyings must match), by glslangValidator.
// Both stages compiled and the pair linked (varyings must match) by one
// glslangValidator run, which names the stage of each error.
inline void HoldToGlslang(const std::string &name, const std::string &vertex, const std::string &fragment) {
  const std::string base = testing::TempDir() + "glsl_" + name;
  std::ofstream(base + ".vert") << vertex;
  std::ofstream(base + ".frag") << fragment;
  int rc = 0;
  const std::string out = Run(Glslang() + " -d -l " + base + ".vert " + base + ".frag", &rc);
  EXPECT_EQ(rc, 0) << name << "\n" << out << "\n--- vertex\n" << vertex << "\n--- fragment\n" << fragment;
  std::remove((base + ".vert").c_str());
  std::remove((base + ".frag").c_str());
}

inline std::string ShaderLog(GLuint shader) {
  std::vector<char> log(65536);
  glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
  return log.data();
}

// The log less Mesa's "used uninitialized" warnings: the globals are set in
// main and read in the functions it calls, which the compiler does not follow.
inline std::string Unexpected(const std::string &log) {
  std::string rest;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (!line.empty() && line.find("' used uninitialized") == std::string::npos) rest += line + "\n";
    at = end + 1;
  }
  return rest;
}

// The linked program (0 on failure, with the failure reported).
inline GLuint Link(const std::string &vertex, const std::string &fragment) {
  const GLuint program = glCreateProgram();
  for (auto [stage, text] : {std::pair{GLenum(GL_VERTEX_SHADER), &vertex}, std::pair{GLenum(GL_FRAGMENT_SHADER), &fragment}}) {
    const GLuint shader = glCreateShader(stage);
    const char *source = text->c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    EXPECT_EQ(ok, GL_TRUE) << ShaderLog(shader) << "\n" << *text;
    EXPECT_EQ(Unexpected(ShaderLog(shader)), "");
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  char log[4096] = "";
  glGetProgramInfoLog(program, sizeof log, nullptr, log);
  EXPECT_EQ(ok, GL_TRUE) << log;
  EXPECT_STREQ(log, "");
  if (ok) return program;
  glDeleteProgram(program);
  return 0;
}

}  // namespace glsl_checks
