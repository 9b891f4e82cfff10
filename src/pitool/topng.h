// pitool topng FILE... [-o DIR] [--screen] [--tone N] [--no-aspect]
#pragma once

int command_topng(int argc, char** argv);
