// The x, y or z of a three-component value by an index held as a float.
float get_by_index(vec3 in_data, float index) {
  return index < 0.5 ? in_data.x : index < 1.5 ? in_data.y : in_data.z;
}
