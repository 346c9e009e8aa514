// Eye light plastic: lit by a light at the eye, whatever the scene's lights.
float EyeCos = dot(-UnitI, N);
float EyeMirror = cos(2.0 * acos(clamp(EyeCos, -1.0, 1.0)));
Co = (Params0.x * Ambient + max(EyeCos, 0.0) * ScaledLightColour) * Co + pow(max(EyeMirror, 0.0), Params0.y) * SpecularReflLight;
