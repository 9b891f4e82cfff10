// pitool load FILE [--x N] [--y N] [--tone N] [--flags N] [--buffer-len N]
//                  [--align-skip N] [--counted] [--then-tone N]...
//                  [--vram-in F] [--vram-out F] [--png F]
#pragma once

int command_load(int argc, char** argv);
