// The card image of a host program that works on an SD card (demo 9), from
// its command line:
//
//   <program> <image>                  the card in the slot holds <image>
//   <program> --blank <size> <image>   first makes <image> a blank card of
//                                      <size> bytes (suffix K, M or G); an
//                                      existing file is left alone
//
// The image goes into the slot as TOVRIN_SIM_SDCARD says (SimBoard.h), so
// TOVRIN_SIM_SDCARD_KIND still picks the kind of card. Without arguments
// the slot starts as the environment has it (empty by default). The C
// library hands the program's arguments to its initialisers; this one runs
// before the board's.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void Usage(const char* program) {
  fprintf(stderr, "usage: %s [--blank SIZE[K|M|G]] CARD_IMAGE\n", program);
  exit(2);
}

// A size in bytes: a whole number with an optional binary multiplier.
bool ParseSize(const char* text, off_t* bytes) {
  char*              end   = nullptr;
  unsigned long long value = strtoull(text, &end, 10);
  if (end == text) return false;
  int shift = 0;
  if (*end == 'K' || *end == 'k') shift = 10;
  if (*end == 'M' || *end == 'm') shift = 20;
  if (*end == 'G' || *end == 'g') shift = 30;
  if (shift != 0) ++end;
  if (*end != '\0' || value == 0 || value > (1ull << 40) >> shift) return false;
  *bytes = off_t(value << shift);
  return true;
}

// A blank card: every byte zero, as a card fresh from the shop reads to the
// file library (no partition, no volume).
void MakeBlank(const char* path, off_t bytes) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, bytes) != 0) {
    perror(path);
    exit(1);
  }
  close(fd);
}

__attribute__((constructor(101))) void CardFromArguments(int argc, char** argv, char**) {
  if (argc <= 1) return;
  const char* image = argv[1];
  if (strcmp(argv[1], "--blank") == 0) {
    off_t bytes = 0;
    if (argc != 4 || !ParseSize(argv[2], &bytes)) Usage(argv[0]);
    image = argv[3];
    MakeBlank(image, bytes);
  } else if (argc != 2 || image[0] == '-') {
    Usage(argv[0]);
  }
  setenv("TOVRIN_SIM_SDCARD", image, 1);
}

}  // namespace
