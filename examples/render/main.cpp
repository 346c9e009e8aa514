// velum_render [options] [SESSION]: renders a session file's view into an
// image file; see render_command.cpp and --help.
#include "render_command.h"

int main(int argc, char **argv) { return velum_render::Run(argc, argv); }
