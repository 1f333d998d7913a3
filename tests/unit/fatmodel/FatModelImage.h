// Volumes for the model test and the real peers that judge them.
//
// FatImageMake makes an image file (by mkfs.fat, or by our f_mkfs) and
// attaches it as drive 0 through the library's test disk (FatTestDisk.h).
// FatPeerCheck asks dosfstools and mtools about the volume in it: `fsck.fat
// -n` must find nothing, `mdir` must list exactly the expected entries,
// `mtype` must give each file's bytes, and mtools must count the same free
// space as the library.
#ifndef FAT_MODEL_IMAGE_H
#define FAT_MODEL_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

enum class FatImageKind {
  Fat12Mkfs,           // mkfs.fat, FAT12, volume at sector 0
  Fat12Ours,           // f_mkfs with a partition table, FAT12
  Fat16Ours,           // f_mkfs with a partition table, FAT16
  Fat32MkfsPartition,  // mkfs.fat in the first partition, FAT32
};

struct FatImage {
  bool ok = false;
  std::string path;            // the image file
  std::string error;           // why the image could not be made
  uint64_t volumeOffset = 0;   // bytes before the volume (its partition's start)
  uint64_t volumeBytes = 0;
  uint32_t clusterBytes = 0;
  uint32_t rootEntries = 0;    // FAT12/16: size of the fixed root directory; FAT32: 0
  int fatType = 0;             // 12, 16 or 32: what the library must find
};

// Makes the image and mounts nothing; it stays attached as drive 0.
FatImage FatImageMake(FatImageKind kind);

struct FatPeerFile {
  std::string path;  // absolute, in code page 437
  bool dir;
  std::string data;
};

// Makes the entries with mtools (mmd, mcopy), in the order given: a volume
// the library then works on from entries it did not write. Empty when done;
// else what went wrong.
std::string FatToolsFill(const FatImage& image, const std::vector<FatPeerFile>& entries);

// Empty when the peers agree; else what they found.
std::string FatPeerCheck(const FatImage& image, const std::vector<FatPeerFile>& entries, uint64_t freeBytes);

#endif
