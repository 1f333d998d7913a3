// The file system shell (guide in shell.h): start-up, the console input
// hook, the command loop and the commands.
//
// One task does everything, so the globals below are shared by the commands
// without locks: only one command runs at a time. The FAT library serialises
// its own calls on the volume's mutex (the native hooks).
#include "shell.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Tovrin.h"
#include "console.h"
#include "diskio.h"
#include "ff.h"
#include "rtc_clock.h"
#include "stm32f4xx.h"
#include "system_stm32f4xx.h"
#include "tick.h"

namespace {

constexpr int  PATH_SIZE   = 512;
// Eight sectors of 512 bytes; perf takes a heap block only for sizes above this.
constexpr UINT BUFFER_SIZE = 4096;
constexpr int  LFN_SIZE    = 256;
constexpr int  DRIVE_SIZE  = 20;
constexpr char PERF_FILE[] = "__PERF__";
constexpr int  IDLE_COUNT  = 1000000;  // g_CmdLineIdx while a command runs
constexpr char CTRL_D      = 0x04;
constexpr char BACKSPACE   = 0x08;

// ShellRun zeroes it before each command line and __read keeps it up to date, so that a backspace
// can't erase into the prompt.
int32_t           g_CmdLineIdx;  // characters visible on the line being typed
// Prompt refreshes it before each command, and du takes the drive name from it without asking the
// library again.
char              g_DirNowPath[PATH_SIZE];
// The work buffer of cat, cp, mv and perf. A command that calls another's helper must not expect
// its contents to survive.
uint8_t           g_Buffer[BUFFER_SIZE];
FATFS             g_FileSys;
DIR               g_Dir;
USART_InitTypeDef USART_InitStructure;

// The second byte of a two-byte answer of __read, for its next call when
// the caller asked for one byte (-1: none).
int g_Pending = -1;

template <int N>
void Usage(const char* const (&lines)[N]) {
  for (const char* line : lines) puts(line);
}

// The handler contract's common start: the description for argc < 0, the
// usage for a count outside [min, max]. True when the handler is done, with
// *result set.
template <int N>
bool Preamble(int argc, int min, int max, const char* description, const char* const (&usage)[N],
              int* result) {
  // This test has to come before argv is touched: help calls every handler with -1 and a null
  // argv.
  if (argc < 0) {
    puts(description);
    *result = 0;
    return true;
  }
  // The count includes the command's own name, so a command with one argument passes 2 for both
  // limits.
  if (argc < min || argc > max) {
    Usage(usage);
    *result = 1;
    return true;
  }
  return false;
}

// A library call's failure: the line printed, 1 for the handler to return.
int Fail(const char* line) {
  puts(line);
  return 1;
}

// Any failure of f_stat reads as absent, not only a missing name; the open that follows then
// reports the trouble.
bool Exists(const char* name) {
  return f_stat(name, nullptr) == FR_OK;
}

// ---- Files and directories -----------------------------------------------------

const char* const CAT_USAGE[] = {
    "usage: cat  source_file           Output the file contents on the screen",
    "       cat <target_file           Output the file contents on the screen",
    "       cat >target_file           Write from terminal to the file",
    "                                  Terminate with EOF<CR>"};

// Copies the file to the console in pieces of up to 4096 bytes until a read gives none: 5000 bytes
// arrive as 4096, 904 and 0.
int CatShow(const char* name) {
  FIL file;
  if (f_open(&file, name, FA_READ) != FR_OK) {
    printf("ERROR: cannot open file %s\n", name);
    return 1;
  }
  int result = 0;
  for (;;) {
    UINT got = 0;
    if (f_read(&file, g_Buffer, BUFFER_SIZE, &got) != FR_OK) {
      puts("ERROR: problems reading the file");
      // Forcing the count to 0 sends a failed read through the normal exit, so the file is closed
      // there too.
      got    = 0;
      result = 1;
    }
    if (got == 0) break;
    // Byte by byte, because the data may hold zero bytes that would end a string.
    for (UINT i = 0; i < got; ++i) putchar(g_Buffer[i]);
  }
  f_close(&file);
  return result;
}

// Writes typed lines to a new file until one holds CTRL-D. An existing file is deleted before the
// first line is read, so its old contents are gone even if nothing is typed.
int CatWrite(const char* name) {
  if (Exists(name) && f_unlink(name) != FR_OK) {
    printf("ERROR: cannot overwrite the file %s\n", name);
    return 1;
  }
  FIL file;
  if (f_open(&file, name, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
    printf("ERROR: cannot open file %s\n", name);
    return 1;
  }
  char* line   = reinterpret_cast<char*>(g_Buffer);
  int   result = 0;
  bool  last   = false;
  while (!last) {
    // A line longer than the buffer comes in several pieces, each written as it is, so nothing of
    // it is lost.
    if (fgets(line, BUFFER_SIZE, stdin) == nullptr) break;
    // The read hook puts a line feed behind CTRL-D, which lets fgets return at once. Typing abc
    // and CTRL-D gives a length of 3: "abc" is written without a line feed and the loop ends.
    char* eof = static_cast<char*>(memchr(line, CTRL_D, strlen(line)));
    UINT  len = eof != nullptr ? UINT(eof - line) : UINT(strlen(line));
    last      = eof != nullptr;
    UINT put  = 0;
    if (f_write(&file, line, len, &put) != FR_OK) {
      puts("ERROR: problems writing the file");
      result = 1;
    } else if (put < len) {
      // The library reports a full volume as success with a short count, so the count has to be
      // checked apart from the result code.
      puts("ERROR: problems writing the file");
      f_close(&file);
      return 1;
    }
  }
  f_close(&file);
  return result;
}

// Accepts the redirection sign joined to the name or as a word of its own: "cat >a" arrives as 2
// words and "cat > a" as 3. A plain name is shown like one behind "<".
int cat(int argc, char* argv[]) {
  int result;
  if (Preamble(argc, 2, 3, "cat   : Redirect a file to stdout or redirect stdin to a file", CAT_USAGE,
               &result))
    return result;
  if (argc == 2) {
    const char* word = argv[1];
    // A sign with no name behind it would otherwise open an empty name.
    if ((word[0] == '<' || word[0] == '>') && word[1] == '\0') {
      Usage(CAT_USAGE);
      return 1;
    }
    if (word[0] == '>') return CatWrite(word + 1);
    return CatShow(word[0] == '<' ? word + 1 : word);
  }
  if (strcmp(argv[1], "<") == 0) return CatShow(argv[2]);
  if (strcmp(argv[1], ">") == 0) return CatWrite(argv[2]);
  Usage(CAT_USAGE);
  return 1;
}

int cd(int argc, char* argv[]) {
  static const char* const usage[] = {
      "usage: cd dir_name                Change directory to dir_name or up with dir_name=.."};
  int result;
  if (Preamble(argc, 2, 2, "cd    : Change directory", usage, &result)) return result;
  return f_chdir(argv[1]) == FR_OK ? 0 : Fail("ERROR: cannot change directory");
}

int chmod(int argc, char* argv[]) {
  static const char* const usage[] = {
      "usage: chmod -w file_name        Change a file / directory to read-only",
      "       chmod +w file_name        Change a file / directory to read-write"};
  int result;
  if (Preamble(argc, 3, 3, "chmod : Change a file / directory access modes", usage, &result)) return result;
  BYTE value;
  if (strcmp(argv[1], "-w") == 0) {
    // The value is the new state of the read-only bit, and the mask in the call below limits the
    // change to that bit, so hidden, system and archive flags stay as they are.
    value = AM_RDO;
  } else if (strcmp(argv[1], "+w") == 0) {
    value = 0;
  } else {
    Usage(usage);
    return 1;
  }
  return f_chmod(argv[2], value, AM_RDO) == FR_OK ? 0 : Fail("ERROR: cannot chmod the file");
}

// The copy of cp and of mv across directories.
int Copy(const char* from, const char* to) {
  FIL src;
  FIL dst;
  // The source is opened before the destination is deleted, so a mistyped source name leaves an
  // existing destination untouched.
  if (f_open(&src, from, FA_READ) != FR_OK) return Fail("ERROR: cannot open src file");
  if (Exists(to) && f_unlink(to) != FR_OK) {
    f_close(&src);
    return Fail("ERROR: cannot overwrite dst file");
  }
  if (f_open(&dst, to, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
    f_close(&src);
    return Fail("ERROR: cannot open dst file");
  }
  int result = 0;
  for (;;) {
    UINT got = 0;
    UINT put = 0;
    if (f_read(&src, g_Buffer, BUFFER_SIZE, &got) != FR_OK) {
      puts("ERROR: problems reading the file");
      // With the count at 0 the write below moves no bytes, the two counts agree and the loop ends
      // at its last test, after which both files are closed.
      got    = 0;
      result = 1;
    }
    if (f_write(&dst, g_Buffer, got, &put) != FR_OK) {
      puts("ERROR: problems writing the file");
      got    = 0;
      result = 1;
    }
    // Catches the full volume, where the write succeeds but takes less: 4096 read and 1000 written
    // stops the copy with an error.
    if (got != put) {
      puts("ERROR: problems writing the file");
      result = 1;
      break;
    }
    if (got == 0) break;
  }
  f_close(&dst);
  f_close(&src);
  return result;
}

int cp(int argc, char* argv[]) {
  static const char* const usage[] = {
      "usage: cp src_file dst_file       Copy the file src_file to dst_file"};
  int result;
  if (Preamble(argc, 3, 3, "cp    : Copy a file", usage, &result)) return result;
  return Copy(argv[1], argv[2]);
}

int ls(int argc, char*[]) {
  static const char* const usage[] = {
      "usage: ls                         List the directory contents"};
  int result;
  if (Preamble(argc, 1, 1, "ls    : List the current directory contents", usage, &result)) return result;
  // Lists by absolute path, so the directory opened next is the one the prompt shows.
  if (f_getcwd(g_DirNowPath, PATH_SIZE) != FR_OK) return 1;
  // Closed at the end: an open subdirectory holds an entry of the library's
  // lock table, which files need too.
  if (f_opendir(&g_Dir, g_DirNowPath) != FR_OK) return Fail("ERROR: cannot open the directory");
  char     longName[LFN_SIZE];
  FILINFO  info = {};
  // The library writes the long name into the caller's buffer, so both fields must be set before
  // the first read of an entry.
  info.lfname   = longName;
  info.lfsize   = LFN_SIZE;
  // An empty short name marks the end of the directory; a read error ends the listing in the same
  // way.
  while (f_readdir(&g_Dir, &info) == FR_OK && info.fname[0] != '\0') {
    // Date and time are packed FAT words: the date 0x5A21 splits into 45, 1 and 1 and prints as
    // 2025.01.01. Seconds are stored halved, so 29 prints as 58. A read-only directory shows as
    // "dr-x", a plain file as " rwx".
    printf("%cr%cx (%04d.%02d.%02d %02d:%02d:%02d)  %10" PRIu32 " %s\n",
           (info.fattrib & AM_DIR) != 0 ? 'd' : ' ', (info.fattrib & AM_RDO) != 0 ? '-' : 'w',
           1980 + (info.fdate >> 9), (info.fdate >> 5) & 0xF, info.fdate & 0x1F, info.ftime >> 11,
           (info.ftime >> 5) & 0x3F, (info.ftime & 0x1F) * 2, info.fsize,
           longName[0] != '\0' ? longName : info.fname);
  }
  f_closedir(&g_Dir);
  return 0;
}

int mkdir(int argc, char* argv[]) {
  static const char* const usage[] = {
      "usage: mkdir dir_name             Make a new directory with the name dir_name"};
  int result;
  if (Preamble(argc, 2, 2, "mkdir : Make a new directory", usage, &result)) return result;
  return f_mkdir(argv[1]) == FR_OK ? 0 : Fail("ERROR: cannot create directory");
}

int mv(int argc, char* argv[]) {
  static const char* const usage[] = {
      "usage: mv file_name new_name      Rename file_name to new_name"};
  int result;
  if (Preamble(argc, 3, 3, "mv    : Move / rename a file", usage, &result)) return result;
  bool moved;
  // A slash in either name means the entry may change directory, which is done by copy and delete.
  // The two ways differ when the new name exists: the copy replaces it, while the library's rename
  // refuses.
  if (strchr(argv[1], '/') != nullptr || strchr(argv[2], '/') != nullptr) {
    // The source is deleted only after the copy returned 0, so a failed move still has its
    // original. Copy prints its own reason, and the general line below follows it.
    moved = Copy(argv[1], argv[2]) == 0 && f_unlink(argv[1]) == FR_OK;
  } else {
    moved = f_rename(argv[1], argv[2]) == FR_OK;
  }
  return moved ? 0 : Fail("ERROR: renaming the file");
}

int pwd(int argc, char*[]) {
  static const char* const usage[] = {
      "usage: pwd                        Print the current working directory"};
  int result;
  if (Preamble(argc, 1, 1, "pwd   : Show current directory", usage, &result)) return result;
  if (f_getcwd(g_DirNowPath, PATH_SIZE) != FR_OK) return Fail("ERROR: cannot get directory information");
  printf("Current directory: %s\n", g_DirNowPath);
  return 0;
}

// rm and rmdir: the entry must (dir) or must not be a directory.
struct RemoveTexts {
  const char* wrongKind;
  const char* readOnly;
  const char* failed;
};

// The checks run from the most to the least specific so that the user gets the telling message; a
// directory that still has entries passes them and is refused by f_unlink.
int Remove(const char* name, bool dir, const RemoveTexts& texts) {
  FILINFO info = {};
  if (f_stat(name, &info) != FR_OK) return Fail("ERROR: cannot stat the file");
  if (((info.fattrib & AM_DIR) != 0) != dir) return Fail(texts.wrongKind);
  if ((info.fattrib & AM_RDO) != 0) return Fail(texts.readOnly);
  return f_unlink(name) == FR_OK ? 0 : Fail(texts.failed);
}

int rm(int argc, char* argv[]) {
  static const char* const usage[] = {
      "usage: rm file_name               Delete the file file_name"};
  int result;
  if (Preamble(argc, 2, 2, "rm    : Remove / delete a file", usage, &result)) return result;
  return Remove(argv[1], false,
                {"ERROR: this is a directory, use rmdir", "ERROR: the file is read-only",
                 "ERROR: cannot remove the file"});
}

int rmdir(int argc, char* argv[]) {
  static const char* const usage[] = {
      "usage: rmdir dir_name             Delete the directory dirname"};
  int result;
  if (Preamble(argc, 2, 2, "rmdir : Remove / delete a directory", usage, &result)) return result;
  return Remove(argv[1], true,
                {"ERROR: this is not a directory, use rm", "ERROR: the directory is read-only",
                 "ERROR: cannot remove the directory"});
}

// ---- Volumes and help ---------------------------------------------------------

bool VolumeZero(const char* word) {
  if (strtol(word, nullptr, 10) == 0) return true;
  puts("ERROR: volume number must be 0 (only one file system available)");
  return false;
}

int mnt(int argc, char* argv[]) {
  static const char* const usage[] = {
      "usage: mnt device                 Mount a file system device number"};
  int result;
  if (Preamble(argc, 2, 2, "mnt   : Mount a drive", usage, &result)) return result;
  if (!VolumeZero(argv[1])) return 1;
  // The 1 makes the library mount at once instead of at the first access, so a missing or
  // unreadable card shows up here. Opening the root then proves that the directory can be reached.
  if (f_mount(&g_FileSys, argv[1], 1) != FR_OK || f_opendir(&g_Dir, "/") != FR_OK) {
    printf("ERROR: cannot mount volume %s\n", argv[1]);
    return 1;
  }
  puts("The volume is now mounted");
  return 0;
}

int umnt(int argc, char* argv[]) {
  static const char* const usage[] = {
      "usage: umnt device                Unmount a file system device number"};
  int result;
  if (Preamble(argc, 2, 2, "umnt  : Unmount a drive", usage, &result)) return result;
  if (!VolumeZero(argv[1])) return 1;
  if (f_mount(nullptr, argv[1], 0) != FR_OK) {
    printf("ERROR: cannot unmount volume %s\n", argv[1]);
    return 1;
  }
  puts("The volume is now unmounted");
  return 0;
}

int fmt(int argc, char* argv[]) {
  static const char* const usage[] = {
      "usage: fmt device                 Format the device"};
  int result;
  if (Preamble(argc, 2, 2, "fmt   : Format a drive", usage, &result)) return result;
  puts("Formatting started");
  // The two zeros ask for a partition table on the drive and a cluster size chosen by the library.
  if (f_mkfs(argv[1], 0, 0) != FR_OK) return Fail("ERROR: format of the drive failed");
  puts("Done");
  return 0;
}

void PrintBytes(const char* label, uint64_t bytes) {
  // Room for the 20 digits of the largest 64-bit number and the NUL.
  char text[21];
  ShellU64(text, bytes, 12);
  printf("%s%s bytes\n", label, text);
}

int du(int argc, char*[]) {
  static const char* const usage[] = {
      "usage: du                         Show the disk usage"};
  int result;
  if (Preamble(argc, 1, 1, "du    : Show disk usage", usage, &result)) return result;
  char drive[DRIVE_SIZE];
  // Keeps what stands before the first slash: "0:/logs" gives "0:". A longer prefix is cut to 19
  // characters to leave room for the NUL.
  size_t len = strcspn(g_DirNowPath, "/");
  if (len >= sizeof drive) len = sizeof drive - 1;
  memcpy(drive, g_DirNowPath, len);
  drive[len] = '\0';

  DWORD  freeClusters = 0;
  FATFS* fs           = nullptr;
  if (f_getfree(drive, &freeClusters, &fs) != FR_OK) return Fail("ERROR: problems retrieving the information");
  // The table's entry count includes two reserved entries that stand for no cluster. The cast
  // comes first so that the whole product is 64-bit: 64 sectors times 250000 clusters times 512 is
  // 8192000000, too much for 32 bits.
  uint64_t total = uint64_t(fs->csize) * (fs->n_fatent - 2) * 512;
  uint64_t free  = uint64_t(fs->csize) * freeClusters * 512;
  PrintBytes("Disk size:", total);
  PrintBytes("Disk free:", free);
  PrintBytes("Disk used:", total - free);

  DWORD sectors    = 0;
  WORD  sectorSize = 0;
  DWORD block      = 0;
  // The three variables start at 0 and keep that value if the card is not ready.
  disk_ioctl(0, GET_SECTOR_COUNT, &sectors);
  disk_ioctl(0, GET_SECTOR_SIZE, &sectorSize);
  disk_ioctl(0, GET_BLOCK_SIZE, &block);
  PrintBytes("SD size:  ", uint64_t(sectors) * sectorSize);
  // The erase block is answered in sectors, hence the factor back to bytes.
  printf("SD blocks:%12" PRIu32 " bytes\n", uint32_t(block * 512));
  return 0;
}

const char* const HELP_USAGE[] = {
    "usage: help                       Show help for all commands",
    "       help cmd ...               Show help for specified commands"};

// Gets each description by calling the command's handler with -1, so the text lives in one place,
// next to the command. A word count of 100 is ShellRun's own call at start-up, which wants the
// list without the usage lines.
int help(int argc, char* argv[]) {
  if (argc < 0) {
    puts("help  : Help");
    return 0;
  }
  if (argc == 1) {
    Usage(HELP_USAGE);
    putchar('\n');
  } else if (argc == 2) {
    for (const ShellCommand& command : CommandLst) {
      if (strcmp(argv[1], command.name) == 0) return command.handler(-1, nullptr);
    }
    Usage(HELP_USAGE);
    return 1;
  } else if (argc != 100) {
    return 0;
  }
  for (const ShellCommand& command : CommandLst) command.handler(-1, nullptr);
  return 0;
}

// ---- perf ----------------------------------------------------------------------

// A size word: decimal digits and an optional k/K or m/M right after them.
uint32_t SizeWord(const char* word) {
  char*    end   = nullptr;
  uint32_t value = uint32_t(strtoul(word, &end, 10));
  if (*end == 'k' || *end == 'K') return value * 1024u;
  if (*end == 'm' || *end == 'M') return value * 1048576u;
  return value;
}

double Seconds(uint32_t start, uint32_t end) {
  // The unsigned difference stays right when the tick counter wraps between the two readings: from
  // 0xFFFFFFF0 to 0x10 is 32 ticks.
  return int32_t(end - start) / double(SHELL_TICK_HZ);
}

// kB/s of a phase. No bytes in no time is 0/0, which x86 gives the sign bit
// and the Cortex-M4 does not; without it every build prints "nan".
double Rate(uint32_t nbytes, double seconds) {
  // A kB is 1000 bytes here. Bytes moved in less than one tick divide by zero seconds and print as
  // infinity.
  double rate = nbytes / 1000.0 / seconds;
  return std::isnan(rate) ? std::fabs(rate) : rate;
}

// One timed phase over the open file: the loop of reads or writes of
// blkSize chunks, nbytes in all; false after its error line.
bool Phase(FIL* file, uint8_t* buffer, uint32_t nbytes, uint32_t blkSize, bool write, double* seconds) {
  uint32_t start = G_OStimCnt;
  uint32_t rest  = nbytes;
  bool     ok    = true;
  // The body runs at least once, so a size of 0 still makes one call. 10000 bytes in blocks of
  // 4096 go as 4096, 4096 and 1808.
  do {
    uint32_t chunk = rest < blkSize ? rest : blkSize;
    rest -= chunk;
    UINT count = 0;
    if (write) {
      // A short count is a full volume and fails the phase, although the library's result is
      // success.
      ok = f_write(file, buffer, chunk, &count) == FR_OK && count == chunk;
      if (!ok) puts("ERROR: problems writing the file");
    } else {
      // Asks for a whole block each time; the end of the file cuts the last one short. The buffer
      // must therefore hold blkSize bytes even when nbytes is smaller.
      ok = f_read(file, buffer, blkSize, &count) == FR_OK;
      if (!ok) puts("ERROR: problems reading the file");
    }
  } while (ok && rest != 0);
  *seconds = Seconds(start, G_OStimCnt);
  return ok;
}

// Write then read the test file; false after an error line.
bool PerfRun(uint8_t* buffer, uint32_t nbytes, uint32_t blkSize) {
  printf("%d bytes file using R/W block size of %d bytes\n", int(nbytes), int(blkSize));
  FIL    file;
  double seconds = 0;
  if (f_open(&file, PERF_FILE, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
    printf("ERROR: cannot open file %s\n", PERF_FILE);
    return false;
  }
  memset(buffer, 0x55, blkSize);
  bool ok = Phase(&file, buffer, nbytes, blkSize, true, &seconds);
  // The close, with whatever the library still has to write, falls outside the measured time.
  f_close(&file);
  if (!ok) return false;
  printf("[%7.3lfs] Write rate %9.3lf kB/s\n", seconds, Rate(nbytes, seconds));

  if (f_open(&file, PERF_FILE, FA_READ) != FR_OK) {
    printf("ERROR: cannot open file %s\n", PERF_FILE);
    return false;
  }
  ok = Phase(&file, buffer, nbytes, blkSize, false, &seconds);
  f_close(&file);
  if (!ok) return false;
  printf("[%7.3lfs] Read rate  %9.3lf kB/s\n", seconds, Rate(nbytes, seconds));
  return true;
}

const char* const PERF_USAGE[] = {
    "usage: perf                       Measure the read and write transfer rates",
    "       perf Nbytes BlkSize        Nbytes : file size to write then read",
    "                                  BlkSize: block size to use"};

int perf(int argc, char* argv[]) {
  int result;
  if (Preamble(argc, 3, 3, "perf  : Throughput measurements", PERF_USAGE, &result)) return result;
  uint32_t nbytes  = SizeWord(argv[1]);
  uint32_t blkSize = SizeWord(argv[2]);
  // A block of 0 bytes would never make progress through the file.
  if (blkSize == 0) {
    Usage(PERF_USAGE);
    return 1;
  }
  uint8_t* heap   = nullptr;
  uint8_t* buffer = g_Buffer;
  bool     ok     = true;
  // Blocks up to 4096 bytes use the shared buffer; heap stays null for them, which makes the free
  // at the end harmless.
  if (blkSize > BUFFER_SIZE) {
    heap   = static_cast<uint8_t*>(malloc(blkSize));
    buffer = heap;
    if (heap == nullptr) {
      puts("ERROR: cannot allocate memory");
      ok = false;
    }
  }
  Tovrin(OPER_SEM_WAIT, &G_OStaskNow->Priv, 2);
  // A test file left by a run that failed is removed here, since the failure exit below does not
  // delete it.
  if (ok && Exists(PERF_FILE) && f_unlink(PERF_FILE) != FR_OK) {
    printf("ERROR: cannot overwrite the file %s\n", PERF_FILE);
    ok = false;
  }
  ok = ok && PerfRun(buffer, nbytes, blkSize);
  // Reached on success and failure alike, so the block is released before any return that follows
  // the allocation.
  free(heap);
  if (!ok) return 1;
  FILINFO info = {};
  if (f_stat(PERF_FILE, &info) != FR_OK) return Fail("ERROR: cannot stat the file");
  if (f_unlink(PERF_FILE) != FR_OK) return Fail("ERROR: cannot remove the file");
  return 0;
}

// ---- The command loop ------------------------------------------------------------

// Reads one command line into line (size bytes with its NUL), without its
// line feed. False when the line did not fit: the rest of it has been read
// and dropped.
bool ReadLine(char* line, int size) {
  if (fgets(line, size, stdin) == nullptr) {
    // With no input at all the line counts as empty and complete, and the caller simply prompts
    // again.
    line[0] = '\0';
    return true;
  }
  size_t len = strlen(line);
  if (len > 0 && line[len - 1] == '\n') {
    line[len - 1] = '\0';
    return true;
  }
  // A full buffer: the line fits if its line feed comes next.
  int c = getchar();
  // A line of exactly size - 1 characters fills the buffer before its line feed and is still
  // accepted. The limit counts raw bytes: characters erased with backspace take up room, as the
  // clean-up runs later.
  if (c == '\n') return true;
  while (c != '\n' && c != EOF) c = getchar();
  // The remainder has been consumed by now; left unread, it would be run as the next command.
  return false;
}

void Prompt(void) {
  if (f_getcwd(g_DirNowPath, PATH_SIZE) == FR_OK) {
    printf("%s > ", g_DirNowPath);
  } else {
    // The short prompt appears while the library can't name a directory, as before the first
    // mount.
    printf("> ");
  }
}

// Names must match exactly, case included. The caller guarantees at least one word, as argv[0] is
// read without a check, and the handler's result is dropped.
void Dispatch(int argc, char* argv[]) {
  for (const ShellCommand& command : CommandLst) {
    if (strcmp(argv[0], command.name) == 0) {
      putchar('\n');
      command.handler(argc, argv);
      return;
    }
  }
  printf("ERROR: unknown command \"%s\"\n", argv[0]);
}

}  // namespace

// The order here is the order of the help list. SHELL_COMMANDS must equal the number of entries: a
// spare slot would have a null name, which the search loops pass to strcmp.
const ShellCommand CommandLst[SHELL_COMMANDS] = {
    {"cat", cat},     {"cd", cd},     {"chmod", chmod}, {"cp", cp},       {"fmt", fmt},   {"du", du},
    {"help", help},   {"ls", ls},     {"mkdir", mkdir}, {"mnt", mnt},     {"mv", mv},     {"perf", perf},
    {"pwd", pwd},     {"rm", rm},     {"rmdir", rmdir}, {"umnt", umnt},   {"?", help},
};

// Applies the backspaces to the line in place, so "lx", backspace, "s" becomes "ls". The write
// position never passes the read position, and a backspace at the start of the line is dropped.
void CleanRead(char* line) {
  int to = 0;
  for (int from = 0; line[from] != '\0'; ++from) {
    char c = line[from];
    if (c == BACKSPACE) {
      if (to > 0) --to;
    } else {
      line[to++] = c == '\t' ? ' ' : c;
    }
  }
  line[to] = '\0';
}

// Works in place in two passes: the words are pointers into line, which must outlive them. The
// result counts all words, even those beyond SHELL_ARGS_MAX that were not stored, so the caller
// has to compare it with the limit before using argv.
int ShellSplit(char* line, char* argv[SHELL_ARGS_MAX], bool* openSingle, bool* openDouble) {
  // Squeeze: runs of spaces outside quotes become one, leading ones vanish.
  bool single = false;
  bool dbl    = false;
  // Starting as if a space came before the line is what makes leading spaces vanish.
  char prev   = ' ';
  int  to     = 0;
  for (int from = 0; line[from] != '\0'; ++from) {
    char c = line[from];
    if (c == '\'') single = !single;
    if (c == '"') dbl = !dbl;
    if (c == ' ' && prev == ' ' && !single && !dbl) continue;
    line[to++] = c;
    prev       = c;
  }
  line[to] = '\0';

  // Split: a word begins after an opening quote or after a space outside
  // quotes; a closing quote ends its word. The character right after a
  // quote is never a quote of its own.
  int argc = 0;
  single   = false;
  dbl      = false;
  // A zero in prev means that a word has just ended or none has begun, so the next character
  // outside quotes starts one. For cp "a b" c the space after cp becomes a NUL, the quoted word
  // begins at a and keeps its space, the closing quote becomes a NUL, and c begins the third word.
  prev     = '\0';
  auto begin = [&](char* at) {
    if (argc < SHELL_ARGS_MAX) argv[argc] = at;
    // Counted even when not stored, so that too many words can be reported.
    ++argc;
  };
  for (char* p = line; *p != '\0'; ++p) {
    if (*p == '\'' || *p == '"') {
      bool& open = *p == '\'' ? single : dbl;
      if (!open) {
        begin(p + 1);
      } else {
        *p = '\0';
      }
      open = !open;
      ++p;
      // A quote may be the last character; without this exit the loop's own step would move past
      // the terminating NUL.
      if (*p == '\0') break;
    }
    // The separator becomes the NUL of the word before it. A single space left at the end of the
    // line therefore ends the last word and starts none.
    if (!single && !dbl && *p == ' ') *p = '\0';
    if (!single && !dbl && prev == '\0') begin(p);
    prev = *p;
  }
  *openSingle = single;
  *openDouble = dbl;
  return argc;
}

// Right-aligns value in width columns: 1536 in 12 columns is eight spaces and four digits. A
// number wider than width is printed in full.
void ShellU64(char (&out)[21], uint64_t value, int width) {
  char digits[20];
  int  n = 0;
  // Digits come out lowest first and are copied back in reverse; testing at the end gives 0 its
  // one digit.
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // The width is capped at 20 so that padding and digits together leave room for the NUL in the 21
  // bytes.
  int pad = width > n ? (width < 20 ? width : 20) - n : 0;
  int at  = 0;
  while (pad-- > 0) out[at++] = ' ';
  while (n > 0) out[at++] = digits[--n];
  out[at] = '\0';
}

// Hands the program one received byte per call, echoing it, and sometimes a second byte that
// belongs to it. It polls the receiver, so the calling task stays busy until a key arrives.
extern "C" int __read(int, char* buffer, int size) {
  if (size <= 0) return 0;
  // The held-back byte goes out before the receiver is looked at, which keeps the pair together
  // and in order.
  if (g_Pending >= 0) {
    buffer[0] = char(g_Pending);
    g_Pending = -1;
    return 1;
  }
  while ((USART6->SR & USART_SR_RXNE) == 0) {
  }
  char byte = char(USART_ReceiveData(USART6));
  char answer[2] = {byte, 0};
  int  count     = 1;
  ++g_CmdLineIdx;
  bool echo = true;
  if (byte == BACKSPACE) {
    // Takes back the count added above for the backspace itself. With nothing visible the count is
    // then 0; with three characters visible it is 3 and drops to 2 below.
    --g_CmdLineIdx;
    if (g_CmdLineIdx == 0) {
      // Nothing to erase: a pair that the line's clean-up removes again.
      answer[0] = ' ';
      answer[1] = BACKSPACE;
      count     = 2;
      echo      = false;
    } else {
      // Steps back and blanks the character; the echo of the backspace that follows puts the
      // cursor on the blank.
      fputs("\b ", stdout);
      --g_CmdLineIdx;
    }
  }
  // The terminal's return key sends a carriage return, but fgets ends a line only on a line feed.
  if (byte == '\r') answer[0] = byte = '\n';
  if (echo) putchar(byte);
  if (byte == CTRL_D) {
    // The added line feed completes the line for fgets, so CTRL-D takes effect without a return
    // key.
    answer[1] = '\n';
    count     = 2;
  }
  buffer[0] = answer[0];
  if (count == 2) {
    if (size >= 2) {
      buffer[1] = answer[1];
    } else {
      // An unbuffered stdin may ask for one byte at a time, so the second has to wait for the next
      // call.
      g_Pending = answer[1];
      count     = 1;
    }
  }
  return count;
}

void ShellStartUp(void) {
  ConsoleInit(&USART_InitStructure);

  // A counter that runs from its reload value down to 0 takes one cycle more than that value,
  // hence the minus 1.
  TickStart(SystemCoreClock / SHELL_TICK_HZ - 1);

  // The shell starts even if the clock does not; its time is what get_fattime stamps on files.
  RtcStart();
}

// Reads, cleans, splits and runs one line after another and never returns. The line and word
// arrays are static to keep them off the task's stack.
void ShellRun(void) {
  static char CmdLine[SHELL_LINE_MAX + 1];
  static char* Arg_V[SHELL_ARGS_MAX];

  // Without buffering, the prompt, which has no line feed, shows at once and each typed character
  // is echoed as it arrives.
  setvbuf(stdin, nullptr, _IONBF, 0);
  setvbuf(stdout, nullptr, _IONBF, 0);
  g_DirNowPath[0] = '\0';
  puts("\nTiny Shell for FatFS\n");
  puts("Available commands\n\n");
  help(100, nullptr);
  puts("\nThe EOF character for 'cat' is CTRL-D\n");

  for (;;) {
    Prompt();
    g_CmdLineIdx = 0;
    bool whole   = ReadLine(CmdLine, sizeof CmdLine);
    // While a command reads the console, as cat does, the large count keeps a backspace from being
    // taken for one on an empty line.
    g_CmdLineIdx = IDLE_COUNT;
    if (!whole) {
      printf("ERROR: line longer than %d characters\n", SHELL_LINE_MAX);
      continue;
    }
    // Must come before the split, so that a quote or space the user erased no longer counts.
    CleanRead(CmdLine);
    bool openSingle = false;
    bool openDouble = false;
    int  argc       = ShellSplit(CmdLine, Arg_V, &openSingle, &openDouble);
    if (openSingle) puts("ERROR: Missing end quote '");
    if (openDouble) puts("ERROR: Missing end quote \"");
    if (openSingle || openDouble || argc == 0) continue;
    // Only the first SHELL_ARGS_MAX pointers were stored, so a handler given a larger count would
    // read past the array.
    if (argc > SHELL_ARGS_MAX) {
      printf("ERROR: more than %d words on the line\n", SHELL_ARGS_MAX);
      continue;
    }
    Dispatch(argc, Arg_V);
  }
}

extern "C" void IdleTask(int) {
  // Sleeps until the next interrupt instead of spinning.
  for (;;) __WFI();
}

extern "C" void TIMcallBack(void) {}
