// pitool view [-r] [-s SECONDS] [-n N] [--tone N] FILE|DIR...: the pictures
// of a collection, one at a time, in a window (or the terminal), drawn as
// mekto /D draws them, with the keys of common image viewers.
#pragma once

int command_view(int argc, char** argv);
