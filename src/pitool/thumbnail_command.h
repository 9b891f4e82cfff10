// pitool thumbnail [-s SIZE] IN OUT.png
#pragma once

int command_thumbnail(int argc, char** argv);
