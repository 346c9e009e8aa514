#include "fastglow.h"

int main(int argc, char **argv) { return FastglowMain(argc, argv); }
