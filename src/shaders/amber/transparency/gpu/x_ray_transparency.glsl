// The x ray in real time: the opacity from the min to the max coverage by
// the "KVD drop off" library's weight, always against the eye.
Alpha = mix(Coverage.x, Coverage.y, kvd_drop_off(DropOff.xyz));
