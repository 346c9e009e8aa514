// velum_render's whole run, from its command line to its exit code: the
// command's main is this call, and the benchmark makes the same call in
// its own process to weigh what the command adds. One run at a time (it
// starts and stops the engine, and takes Ctrl-C for the run).
#ifndef VELUM_EXAMPLES_RENDER_COMMAND_H
#define VELUM_EXAMPLES_RENDER_COMMAND_H

namespace velum_render {

// The exit code: 0, 1 (a failure, told on standard error), 2 (a usage error) or 130 (interrupted).
int Run(int argc, char **argv);

}  // namespace velum_render

#endif
