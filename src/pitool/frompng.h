// pitool frompng IN.png OUT.PI [--comment TEXT] [--pos X,Y] [--transparent N] [--aspect N,M]
#pragma once

int command_frompng(int argc, char** argv);
