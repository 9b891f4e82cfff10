// Thumbnails of Pi pictures for file managers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pi/pi_encode.h"
#include "pitool/picture.h"

// A thumbnail: the picture (its lines doubled when `doubled`) scaled so that
// its longer side is at most `size` pixels, by area averaging of its colours
// in RGB, never enlarged. False for an empty picture or a size below 1.
struct Thumbnail {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};
bool make_thumbnail(const PiPicture& picture, bool doubled, int size, Thumbnail* thumbnail);
// The same for colour numbers 0-255 and a palette of 256 8-bit entries.
bool make_thumbnail(const std::vector<uint8_t>& pixels, int width, int height,
                    const uint8_t (*palette)[3], bool doubled, int size, Thumbnail* thumbnail);
// The thumbnail's size for a picture of width x height (lines already
// doubled): the longer side `size`, the other rounded, at least 1; a
// picture that fits is kept as it is.
void thumbnail_size(int width, int height, int size, int* out_width, int* out_height);

// The largest thumbnail asked for.
constexpr int kLargestThumbnailSize = 4096;

// The thumbnail of a picture file's bytes as `pitool thumbnail` makes it
// (a Pi file of 16 or 256 colours; a GRA file already through gra_to_pi):
// a 16-colour file as the loader draws it, a 256-colour one through the
// format's decoder, a damaged file's picture as far as its data goes, with
// *data_end telling where that was. False, with the one-line reason, for a
// file that is not one of them or is refused.
bool thumbnail_of_pi_file(const std::vector<uint8_t>& pi_file, int size, Thumbnail* thumbnail,
                          DataEnd* data_end, std::string* error);

// The Windows thumbnail provider (src/shell/), a DLL beside pitool.exe
// that `pitool register` names to Explorer: its file name and class id.
constexpr const char* kThumbnailProviderDll = "pitool-thumbnails.dll";
constexpr const char* kThumbnailProviderClsid = "{5C6B3F52-8E0D-4D6A-9B1F-2A7E4C9D6E31}";
