// The bundled sample pictures, drawn procedurally.
#pragma once
#include <string>
#include <vector>

#include "pi/pi_encode.h"

std::vector<std::string> sample_names();
bool make_sample(const std::string& name, PiPicture* picture);
