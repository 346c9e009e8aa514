// Matte: the surface colour under the ambient and diffuse light sums.
Co = Co * (Params0.x * Ambient + Params0.y * Diffuse);
