// 16-colour Pi files decoded from memory into rows of colour numbers,
// exactly as the PC-9801 loader decodes them: the same header reading and
// refusals, the same blocks (a read at the end of the file leaves older
// bytes in the block), the same decoding loop (pi16_decoder.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pi/pi_header.h"

// The widest picture the loader's line ring holds.
constexpr uint16_t kPi16MaxWidth = 1280;

// Where the bytes come from, block by block.
struct Pi16Source {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t block_size = 0;  // bytes a read asks for; the header must lie in the first block
  // The file as reads see it: `padding` from `size` up to `padded_size`.
  size_t padded_size = 0;
  uint8_t padding = 0x00;
  // Once a read has come back short, the next one fails (Pi16InputEnded),
  // so that a decode ends shortly after the file's data does. Otherwise
  // reads at the end deliver nothing and decoding goes on over the block's
  // older bytes, as a file read by DOS does.
  bool end_fails = false;
  // The height field as a cut file would have it: `height` in place of the
  // file's, wherever the header's block is read.
  bool cut = false;
  uint16_t cut_height = 0;
  // The comment as the loader reads it when it shows it (to its 0x1A), or
  // with one sweep to the first 0x00.
  PiCommentRule comment = PiCommentRule::ToMark;
  bool plain_decoder = false;  // the loop for any processor even on a newer one
};

enum Pi16Result : int16_t {
  Pi16Ok = 0,
  Pi16NotPi = -1,        // no "Pi" signature in the first block
  Pi16Unsupported = -2,  // a header the loader refuses: plane count, size, not in the first block
  Pi16Runaway = -3,      // more than 1 MB of data without four lines
  Pi16InputEnded = -4,   // a read failed (end_fails): the data ran out
};

struct Pi16Picture {
  PiHeader header;  // as read from the first block
  PiRecords records;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t palette[16][3] =
      {};  // as the loader keeps it: file bytes' high four bits, or the default
  std::vector<uint8_t> pixels;  // width * height colour numbers; lines not decoded stay 0
  int lines = 0;                // lines handed on before the decode ended
};

// Decodes the file; with `keep_pixels` false only the header, the result
// and the count of lines are kept.
int16_t pi16_decode(const Pi16Source& source, Pi16Picture* picture, bool keep_pixels = true);
