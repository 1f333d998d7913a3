// Drive 0 of the fuzz target: a sparse disk made from the fuzz input.
//
// Input format (all numbers little-endian):
//   u32  sector count of the drive (held between 16 and 2^18: 128 MiB, room for FAT32)
//   u8   operation bits for the target (fat_fuzz.cpp)
//   then records, to the end of the input:
//   u32  sector number (records beyond the drive are dropped)
//   u16  length n (at most 512)
//   n    bytes: the start of that sector, the rest of it reads as zero
// A later record for the same sector replaces an earlier one; sectors with
// no record read as zero. A record cut short by the end of the input counts
// with what it has. make_seeds.py writes volumes in this form.
//
// The disk itself is the library's test disk (FatTestDisk.h) over a sparse
// image file in /dev/shm (memory), written afresh for every input.
#ifndef FAT_FUZZ_DISK_H
#define FAT_FUZZ_DISK_H

#include <cstddef>
#include <cstdint>

// Attaches an input as drive 0; false when it is too short to hold a
// header or the image file cannot be written.
bool FatFuzzDiskLoad(const uint8_t* data, size_t size, uint8_t* ops);

#endif
