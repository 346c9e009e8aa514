// What the Quartz lights' GLSL fragments call, placed once before the
// lighting loop. The language's smoothstep is undefined when its edges
// meet, as a spot light's fade band of no width makes them; this one is 0
// at or below the lower edge and 1 at or above the upper, as the CPU's
// smooth step is.
float kv_smoothstep_safe(float e0, float e1, float x) {
  if (x <= e0) return 0.0;
  if (x >= e1) return 1.0;
  float t = (x - e0) / (e1 - e0);
  return t * t * (3.0 - 2.0 * t);
}
