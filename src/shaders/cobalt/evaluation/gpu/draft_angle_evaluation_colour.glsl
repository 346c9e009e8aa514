// The draft angle bands in real time: overhang where the normal has a
// component along the pull direction (above 0.00001), then fail, warning
// and pass by the cosines of 90 degrees plus the draft and the tolerance.
float cosine_value = dot(NPullDir, N);
if (cosine_value > 0.00001)
  Co = OverhangColour;
else if (cosine_value > CosineParam.x)
  Co = FailColour;
else if (cosine_value > CosineParam.y)
  Co = WarningColour;
else
  Co = PassColour;
