// Metal: the surface colour under the ambient and specular light sums.
Co = Co * (Params0.x * Ambient + Params0.y * Specular);
