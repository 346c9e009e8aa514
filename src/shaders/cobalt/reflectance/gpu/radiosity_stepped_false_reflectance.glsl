// Light levels as false colour in real time: the luminance of the diffuse
// light (or of the light reflected) in the step of its colour, read at the
// centre of its texel in the instance's 16-texel table.
if (data_set1.x > 0.0)
  Co = Diffuse;
else
  Co = Co * data_set1.z * Diffuse;
float luminance = 47.1 * Co.r + 117.2 * Co.g + 14.7 * Co.b;
if (luminance <= MinMaxData.x) {
  Co = MinColour;
} else if (luminance >= MinMaxData.y) {
  Co = MaxColour;
} else {
  float u = data_set1.y > 0.0 ? log(1.0 + luminance) - MinMaxData.z : luminance - MinMaxData.x;
  float index = floor(u * data_set1.w);
  Co = texture1D(ColoursLookUpTable, (index + 0.5) * 0.0625).rgb;
}
