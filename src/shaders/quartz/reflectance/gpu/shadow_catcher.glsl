// Shadow catcher: black, with the caught shadow's opacity as alpha.
const float SCSmall = 0.000392;
bool SCNone = Catch < 0.5 || (Catch > 1.5 && gLitColour.a < 0.5) ||
              (gShadowColour.a > 0.5 && all(lessThanEqual(abs(gShadowColour.rgb - gLitColour.rgb), vec3(SCSmall))));
if (SCNone) {
  Alpha = 0.0;
} else {
  vec3 SCFactor = vec3(gLitColour.r > SCSmall ? gShadowColour.r / gLitColour.r : 0.0,
                       gLitColour.g > SCSmall ? gShadowColour.g / gLitColour.g : 0.0,
                       gLitColour.b > SCSmall ? gShadowColour.b / gLitColour.b : 0.0);
  float SCMax = max(SCFactor.r, max(SCFactor.g, SCFactor.b));
  if (Threshold > 0.0) {
    if (SCMax < SCSmall) SCFactor = vec3(Threshold);
    else if (SCMax < Threshold) SCFactor *= Threshold / SCMax;
    SCMax = max(SCFactor.r, max(SCFactor.g, SCFactor.b));
  }
  if (SCMax < 1.0 - SCSmall) SCFactor = min((SCFactor + Ambient) * Filter, vec3(1.0));
  SCFactor = clamp(SCFactor, 0.0, 1.0);
  Alpha = 1.0 - (SCFactor.r + SCFactor.g + SCFactor.b) / 3.0;
}
Co = vec3(0.0);
