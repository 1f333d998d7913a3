// A PNG file of an RGB picture, 8 bits a channel, written without a
// compression library: the image data travels in stored (uncompressed)
// deflate blocks, which every PNG reader takes.
#ifndef SIM_PNG_H
#define SIM_PNG_H

#include <cstdint>
#include <string>

// The PNG of width x height pixels, rgb holding 3 bytes a pixel, row by row
// from the top.
std::string SimPng(const uint8_t* rgb, uint32_t width, uint32_t height);

#endif
