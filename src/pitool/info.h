// pitool info FILE... [--json]
#pragma once

int command_info(int argc, char** argv);
