// Volumes for the model test and the real peers that judge them.
#include "FatModelImage.h"

#include "FatTestDisk.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

using namespace fattest;

namespace {

// The characters of code page 437 that the model's names use, in UTF-8.
std::string Utf8(const std::string& cp437) {
  // The results go into mtools paths and are compared with what mdir lists. Bytes without a case
  // pass unchanged, which is right for ASCII alone, so a model name with another high character
  // needs its own case here.
  std::string u;
  for (unsigned char c : cp437) {
    switch (c) {
      case 0x81: u += "\xC3\xBC"; break;  // u with diaeresis
      case 0x82: u += "\xC3\xA9"; break;  // e with acute
      case 0xA4: u += "\xC3\xB1"; break;  // n with tilde
      default: u += static_cast<char>(c);
    }
  }
  return u;
}

// mtools takes '[' and ']' in a path as a wildcard class unless escaped.
std::string NoWildcards(const std::string& path) {
  // "a[1]" becomes "a\[1\]". Apply this before quote, which deals with the shell and not with
  // mtools.
  std::string p;
  for (char c : path) {
    if (c == '[' || c == ']') p += '\\';
    p += c;
  }
  return p;
}

// Reads a little-endian number of up to four bytes from any address, highest byte first: 00 02
// gives 2, then 2 * 256 + 0 = 512.
uint32_t Le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::string ReadBytes(const std::string& path, uint64_t offset, uint64_t size) {
  std::ifstream f(path, std::ios::binary);
  std::string s(size, '\0');
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(s.data(), static_cast<std::streamsize>(size));
  // All or nothing: a missing file or a range past its end gives an empty string, so callers can
  // check the size alone.
  return f ? s : std::string();
}

// The volume's geometry from its boot sector, at offset bytes into the image.
FatImage Describe(const std::string& path, uint64_t offset, uint64_t bytes) {
  FatImage img;
  img.path = path;
  std::string boot = ReadBytes(path, offset, 512);
  if (boot.size() != 512) {
    img.error = "no boot sector in " + path;
    return img;
  }
  const uint8_t* b = reinterpret_cast<const uint8_t*>(boot.data());
  img.volumeOffset = offset;
  img.volumeBytes = bytes;
  // Sectors per cluster times bytes per sector: 1 * 512 = 512 for volumes made with -s 1.
  img.clusterBytes = b[13] * Le(b + 11, 2);
  // 0 on FAT32, where the root is an ordinary cluster chain. The FAT type is not worked out here;
  // FatImageMake fills it in.
  img.rootEntries = Le(b + 17, 2);
  img.ok = true;
  return img;
}

// A drive of diskBytes, with one partition (type FAT32 LBA) from
// startSector to its end unless startSector is 0, formatted by mkfs.fat.
FatImage Mkfs(const std::string& path, const std::string& options, uint64_t diskBytes, uint32_t startSector) {
  FatImage bad;
  {
    // The block closes the stream before mkfs.fat opens the same file. Writing one byte at the
    // very end gives the image its full size without filling the middle.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    std::string mbr(512, '\0');
    if (startSector) {
      // The partition takes the rest of the drive: 40 MiB is 81920 sectors, less 2048 leaves
      // 79872. The first partition entry is at byte 446, with its type at +4, start at +8 and
      // length at +12. The copies below keep the host's byte order, which must be little-endian as
      // the table is.
      uint32_t count = static_cast<uint32_t>(diskBytes / 512) - startSector;
      mbr[446 + 4] = 0x0C;
      std::memcpy(&mbr[446 + 8], &startSector, 4);
      std::memcpy(&mbr[446 + 12], &count, 4);
      mbr[510] = 0x55;
      mbr[511] = static_cast<char>(0xAA);
    }
    f.write(mbr.data(), 512);
    f.seekp(static_cast<std::streamoff>(diskBytes - 1));
    f.put('\0');
    if (!f) {
      bad.error = "cannot write " + path;
      return bad;
    }
  }
  std::string out;
  // mkfs.fat counts this offset in sectors, while mtools, further down, takes its offset in bytes.
  std::string offset = startSector ? " --offset " + std::to_string(startSector) : "";
  if (tool("mkfs.fat " + options + offset + " " + quote(path), &out) != 0) {
    bad.error = "mkfs.fat failed: " + out;
    return bad;
  }
  if (!attach(path)) {
    bad.error = "cannot attach " + path;
    return bad;
  }
  return Describe(path, uint64_t{startSector} * 512, diskBytes - uint64_t{startSector} * 512);
}

// A drive of diskBytes formatted by f_mkfs, which puts the volume in a
// partition.
FatImage Ours(const std::string& path, uint64_t diskBytes) {
  FatImage bad;
  if (!attach(path, diskBytes)) {
    bad.error = "cannot attach " + path;
    return bad;
  }
  f_mount(&g_Fs, "", 0);
  FRESULT r = f_mkfs("", 0, 0);
  // Unregisters before the result is looked at, so a failed format leaves no registration behind
  // either.
  f_mount(nullptr, "", 0);
  if (r != FR_OK) {
    bad.error = "f_mkfs: " + std::to_string(r);
    return bad;
  }
  std::string mbr = ReadBytes(path, 0, 512);
  const uint8_t* m = reinterpret_cast<const uint8_t*>(mbr.data());
  // The library chose where the partition lies, so start and length are read back from its table.
  // Widening to 64 bits comes before the multiplication, which could overflow 32.
  return Describe(path, uint64_t{Le(m + 446 + 8, 4)} * 512, uint64_t{Le(m + 446 + 12, 4)} * 512);
}

}  // namespace

// fatType is the type the volume is meant to have and is set even when making it failed, so a
// caller must look at ok or error first.
FatImage FatImageMake(FatImageKind kind) {
  FatImage img;
  switch (kind) {
    case FatImageKind::Fat12Mkfs:
      img = Mkfs(image_path("fat12"), "-F 12 -s 1", 1440 * 1024, 0);
      img.fatType = 12;
      break;
    case FatImageKind::Fat12Ours:
      img = Ours(image_path("fat12"), 1u << 20);
      img.fatType = 12;
      break;
    case FatImageKind::Fat16Ours:
      img = Ours(image_path("fat16"), 16u << 20);
      img.fatType = 16;
      break;
    case FatImageKind::Fat32MkfsPartition:
      img = Mkfs(image_path("fat32"), "-F 32 -s 1", 40u << 20, 2048);
      img.fatType = 32;
      break;
  }
  return img;
}

std::string FatToolsFill(const FatImage& image, const std::vector<FatPeerFile>& entries) {
  // mtools takes the volume's place in the image as a byte offset after "@@".
  std::string img = quote(image.path + "@@" + std::to_string(image.volumeOffset));
  std::string host = image.path + ".file";
  std::string out;
  // Entries are made in the order given, so a directory must come before what it holds. The first
  // failure ends the work and is returned as text; an empty string means success.
  for (const FatPeerFile& e : entries) {
    std::string target = quote("::" + Utf8(e.path));
    if (e.dir) {
      if (tool("mmd -i " + img + " " + target, &out) != 0) return "mmd \"" + e.path + "\" failed:\n" + out;
      continue;
    }
    {
      // One host file serves all entries in turn. The block closes it, so mcopy finds all the
      // data.
      std::ofstream f(host, std::ios::binary | std::ios::trunc);
      f.write(e.data.data(), static_cast<std::streamsize>(e.data.size()));
      if (!f) return "cannot write " + host;
    }
    if (tool("mcopy -i " + img + " " + quote(host) + " " + target, &out) != 0) {
      return "mcopy \"" + e.path + "\" failed:\n" + out;
    }
  }
  std::remove(host.c_str());
  return "";
}

std::string FatPeerCheck(const FatImage& image, const std::vector<FatPeerFile>& entries, uint64_t freeBytes) {
  // fsck.fat takes no offset: a partition's volume is checked in a copy.
  std::string volume = image.path;
  if (image.volumeOffset) {
    volume = image.path + ".volume";
    // The stream closes with the enclosing block, before fsck.fat reads the copy.
    std::ofstream f(volume, std::ios::binary | std::ios::trunc);
    std::string bytes = ReadBytes(image.path, image.volumeOffset, image.volumeBytes);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (bytes.empty() || !f) return "cannot copy the volume to " + volume;
  }
  std::string out;
  int rc = tool("fsck.fat -n " + quote(volume), &out);
  if (image.volumeOffset) std::remove(volume.c_str());
  if (rc != 0) return "fsck.fat -n exits with " + std::to_string(rc) + ":\n" + out;

  std::string img = quote(image.path + "@@" + std::to_string(image.volumeOffset));
  // On an empty volume mdir may fail for want of anything to list, so its exit code counts just
  // when entries are expected.
  if (tool("mdir -i " + img + " -/ -b -a ::/", &out) != 0 && !entries.empty()) return "mdir failed:\n" + out;
  std::set<std::string> listed;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    // Drops the "::" and keeps the slash, so "::/a/b" becomes "/a/b", the form of the entries' own
    // paths. Other lines are ignored.
    if (out.compare(start, 3, "::/") == 0) listed.insert(out.substr(start + 2, end - start - 2));
    start = end + 1;
  }
  std::set<std::string> want;
  // mdir ends directories with a slash, so a file and a directory of one name do not pass for each
  // other. The sets are compared both ways, for missing names and for extra ones.
  for (const FatPeerFile& e : entries) want.insert(Utf8(e.path) + (e.dir ? "/" : ""));
  for (const std::string& w : want) {
    if (!listed.count(w)) return "mdir does not list \"" + w + "\"";
  }
  for (const std::string& l : listed) {
    if (!want.count(l)) return "mdir lists \"" + l + "\", which should not be there";
  }

  for (const FatPeerFile& e : entries) {
    if (e.dir) continue;
    if (tool("mtype -i " + img + " " + quote("::" + NoWildcards(Utf8(e.path))), &out) != 0) {
      return "mtype \"" + e.path + "\" failed:\n" + out;
    }
    if (out != e.data) {
      return "mtype \"" + e.path + "\" gives " + std::to_string(out.size()) + " bytes that differ from the " +
             std::to_string(e.data.size()) + " written";
    }
  }

  // mdir's last line: "<n> bytes free", thousands separated by spaces.
  if (tool("mdir -i " + img + " ::/", &out) != 0) return "mdir failed:\n" + out;
  size_t at = out.rfind(" bytes free");
  if (at == std::string::npos) return "mdir tells no free space:\n" + out;
  size_t from = out.rfind('\n', at);
  std::string digits;
  // " 1 457 664 bytes free" gives 1457664. Starting on the line break itself does no harm, since
  // it is no digit.
  for (size_t i = from == std::string::npos ? 0 : from; i < at; ++i) {
    if (out[i] >= '0' && out[i] <= '9') digits += out[i];
  }
  if (std::strtoull(digits.c_str(), nullptr, 10) != freeBytes) {
    return "mtools counts " + digits + " bytes free, the library " + std::to_string(freeBytes);
  }
  return "";
}
