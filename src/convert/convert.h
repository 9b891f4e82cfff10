// GRA to Pi conversion: the header rewrite and the conversion job.
#pragma once
#include <cstdint>

constexpr unsigned kHeaderBlockSize = 64;
extern uint8_t header_block[kHeaderBlockSize];
extern uint8_t pi_header[128];
extern uint16_t pi_header_length;

extern const uint8_t PiHeaderLead[20];  // "PiUser:MEKTO USER\r\n" and a zero
extern const uint8_t PiFixedFields[5];  // 0x00, 0x00, 0x00, 0x00, 0x04

// Builds pi_header from header_block (which holds a 0x1A).
void rewrite_header();

// Converts one found file into output_dir + output_name. Result: a
// FileResult, 27 Esc at the question, or in mode G the key pressed after
// viewing.
int16_t convert_file(const char* path);
// Mode G (without option K) shows the new file under a name of its own that
// no one can foresee, output_dir + this prefix + random letters + ".PI", so
// that viewing never replaces or deletes a file that the run did not make.
constexpr char kViewFilePrefix[] = ".mekto-view-";
// Deletes output_path; the outcome is not looked at.
void delete_output_file();
