// Car paint in real time: the base coat, the flakes lit by the lacquer's
// lobe and glittering towards the eye, and the global environment along the
// mirror direction through the drop-off (the reflection mode and a local
// environment are the software renderer's alone). Flake edges of no width
// are a hard edge, where the language's smoothstep is undefined.
vec3 colour = (Params0.x * Ambient + Params0.y * Diffuse) * Co;
colour += Params0.z * Specular * SpecColour;
float noiseval = kvd_noise3(P * FlakeParam.x);
noiseval = 1.0 - (noiseval <= FlakeParam.y ? 0.0
                  : noiseval >= FlakeParam.z ? 1.0 : smoothstep(FlakeParam.y, FlakeParam.z, noiseval));
colour += noiseval * FlakeParam.w * Specular * FlakeColour;
float FakeLdotN = -dot(UnitI, N);
float FakeEyeSpecular = FakeLdotN > 0.0 ? pow(FakeLdotN, EyeFlakeSpecExp) : 0.0;
colour += noiseval * EyeFlakeParam * FakeEyeSpecular * FlakeColour;
float interp = kvd_drop_off(DropOff.xyz);
vec4 reflFilter = mix(vec4(MinReflColour, Km.x), vec4(MaxReflColour, Km.y), interp);
vec3 envRGB = GlobalEnvMapSample(reflect(UnitI, N));
Co = colour + envRGB * reflFilter.rgb * reflFilter.a;
