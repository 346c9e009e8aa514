// Phong and plastic: the diffuse-lit surface colour plus the coloured highlight.
Co = (Params.x * Ambient + Params.y * Diffuse) * Co + Params.z * Specular * SpecularColour;
