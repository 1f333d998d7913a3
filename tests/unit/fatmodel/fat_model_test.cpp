// Randomized test of the FAT library against an in-memory model.
//
// Thousands of operations (create, write, append, overwrite, read, rename,
// unlink, mkdir, rmdir, chdir, getcwd, stat, readdir, chmod, files held open
// across other operations) on long and short names and nested, relative and
// absolute paths. Every result code, byte count and byte read is compared
// with what a model of the volume's tree predicts. At checkpoints the volume
// is walked through the library, mounted again and walked again, then handed
// to the real peers: `fsck.fat -n` must find it clean, `mdir` must list the
// model's tree and `mtype` each file's content.
//
// Where several refusals apply at once the library may report any one of
// them, but it must refuse, and the volume must stay as it was.
//
// Each run is seeded; a failure prints the seed, the operation's number and
// the last operations. FAT_MODEL_SEED=<n> and FAT_MODEL_OPS=<n> in the
// environment repeat a run or make it longer; FAT_MODEL_TRACE=1 prints every
// operation, FAT_MODEL_PARANOID=1 walks the whole volume after each one.
#include "FatModelImage.h"
#include "FatTestDisk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// splitmix64: the same sequence on every host and compiler.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  template <typename T> const T& Pick(const std::vector<T>& v) { return v[Below(static_cast<uint32_t>(v.size()))]; }
};

std::string Hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02x", v);
  return b;
}

// ---------------------------------------------------------------- the model

struct Node {
  std::string name;  // as created: the library must give it back unchanged
  bool dir = false;
  bool readOnly = false;
  std::string data;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> kids;
  int openRead = 0;   // handles held open on it
  bool openWrite = false;
  bool byTools = false;  // made by mtools, with the host's time stamp
};

// FAT names compare without regard to case. Only ASCII letters are varied by
// the generator, so only they are folded here.
std::string Fold(const std::string& s) {
  std::string f = s;
  for (char& c : f) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return f;
}

Node* Child(Node* dir, const std::string& name) {
  std::string f = Fold(name);
  for (auto& k : dir->kids) {
    if (Fold(k->name) == f) return k.get();
  }
  return nullptr;
}

std::unique_ptr<Node> Detach(Node* n) {
  auto& kids = n->parent->kids;
  auto it = std::find_if(kids.begin(), kids.end(), [n](auto& k) { return k.get() == n; });
  std::unique_ptr<Node> own = std::move(*it);
  kids.erase(it);
  return own;
}

bool IsWithin(const Node* n, const Node* ancestor) {
  for (; n; n = n->parent) {
    if (n == ancestor) return true;
  }
  return false;
}

std::string PathOf(const Node* n) {
  if (!n->parent) return "/";
  std::string p;
  for (; n->parent; n = n->parent) p = "/" + n->name + p;
  return p;
}

void Collect(Node* n, std::vector<Node*>& out) {
  out.push_back(n);
  for (auto& k : n->kids) Collect(k.get(), out);
}

bool ValidLongName(const std::string& n) {
  if (n.empty() || n.size() > 255) return false;
  for (unsigned char c : n) {
    if (c < 0x20 || std::strchr("*?\"<>|:", c)) return false;
  }
  return true;
}

// Where a path leads in the model: the directory that would hold the last
// name, the entry if it exists, or the refusal of the path itself.
struct Lookup {
  FRESULT res = FR_OK;  // FR_OK (found), FR_NO_FILE (parent there, entry not), FR_NO_PATH, FR_INVALID_NAME
  Node* parent = nullptr;
  Node* node = nullptr;
  std::string leaf;
};

Lookup Resolve(Node* root, Node* cwd, const std::string& path) {
  Lookup l;
  Node* at = path[0] == '/' ? root : cwd;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    bool last = i + 1 == parts.size();
    Node* next;
    if (p == ".") {
      next = at;
    } else if (p == "..") {
      next = at->parent ? at->parent : at;
    } else if (!ValidLongName(p)) {
      l.res = FR_INVALID_NAME;
      return l;
    } else {
      next = Child(at, p);
    }
    if (last) {
      l.parent = at;
      l.node = next;
      l.leaf = p;
      l.res = next ? FR_OK : FR_NO_FILE;
      return l;
    }
    if (!next || !next->dir) {
      l.res = FR_NO_PATH;
      return l;
    }
    at = next;
  }
  l.node = at;
  l.parent = at->parent;
  return l;
}

// A set of acceptable result codes.
struct Results {
  uint32_t bits = 0;
  Results& Add(FRESULT r) { bits |= 1u << r; return *this; }
  bool Has(FRESULT r) const { return bits & (1u << r); }
};

Results Expect(std::initializer_list<FRESULT> refusals) {
  Results r;
  for (FRESULT f : refusals) r.Add(f);
  if (!r.bits) r.Add(FR_OK);
  return r;
}

// ------------------------------------------------------------ the test run

struct Variant {
  const char* name;
  FatImageKind kind;
  bool fill;          // writes until the volume is full
  bool toolsFirst;    // mtools makes a tree before the run
  uint32_t ops;
  uint64_t seed;
};

constexpr size_t kHeld = 3;

struct Held {
  FIL fil;
  Node* node = nullptr;
  bool write = false;
  uint32_t pos = 0;
};

class ModelRun {
 public:
  ModelRun(const Variant& v, uint64_t seed, uint32_t ops) : v_(v), rng_{seed}, seed_(seed), ops_(ops) {}

  void Go() {
    image_ = FatImageMake(v_.kind);
    ASSERT_TRUE(image_.ok) << image_.error;
    root_ = std::make_unique<Node>();
    root_->dir = true;
    cwd_ = root_.get();
    if (v_.toolsFirst) ToolsFirst();
    ASSERT_EQ(f_mount(&fattest::g_Fs, "", 1), FR_OK);
    ASSERT_EQ(fattest::g_Fs.fs_type, image_.fatType) << "the volume is not of the type the variant tests";
    clusterBytes_ = image_.clusterBytes;
    MakeNames();
    for (op_ = 0; op_ < ops_ && !::testing::Test::HasFailure(); ++op_) {
      Step();
      if (paranoid_ && !::testing::Test::HasFailure()) WalkAll();
      if ((op_ + 1) % 1000 == 0 && !::testing::Test::HasFailure()) Checkpoint();
    }
    if (!::testing::Test::HasFailure()) Checkpoint();
    if (v_.fill && !::testing::Test::HasFailure()) {
      EXPECT_TRUE(sawFull_) << "the volume never filled up: the run proves nothing about a full volume";
    }
    f_mount(nullptr, "", 0);
    fattest::detach();
    // A failed run leaves its image for a look with the FAT tools.
    if (::testing::Test::HasFailure()) {
      std::printf("image kept: %s (volume at byte %llu)\n", image_.path.c_str(),
                  static_cast<unsigned long long>(image_.volumeOffset));
    } else {
      std::remove(image_.path.c_str());
    }
  }

 private:
  // ---------------------------------------------------------------- reports

  std::string Where() const {
    std::string s = "variant " + std::string(v_.name) + ", seed " + std::to_string(seed_) +
                    " (FAT_MODEL_SEED=" + std::to_string(seed_) + "), operation " + std::to_string(op_) +
                    "; last operations:";
    for (const std::string& l : log_) s += "\n  " + l;
    return s;
  }

  void Log(std::string what) {
    if (trace_) std::fprintf(stderr, "%u: %s\n", op_, what.c_str());
    log_.push_back(std::to_string(op_) + ": " + std::move(what));
    if (log_.size() > 16) log_.pop_front();
  }

  bool Check(FRESULT got, Results want, const std::string& what) {
    if (trace_) std::fprintf(stderr, "    %s: %d\n", what.c_str(), got);
    if (want.Has(got)) return true;
    std::string w;
    for (int r = 0; r < 32; ++r) {
      if (want.Has(static_cast<FRESULT>(r))) w += " " + std::to_string(r);
    }
    ADD_FAILURE() << what << ": got " << got << ", expected one of" << w << "\n" << Where();
    return false;
  }

  bool Fail(const std::string& what) {
    ADD_FAILURE() << what << "\n" << Where();
    return false;
  }

  // A tree that mtools writes before the library sees the volume: its long
  // and short entries, case flags and numbered short names are mtools'
  // choices, which the library must read, change and remove alike.
  void ToolsFirst() {
    static const struct { const char* path; int size; } tree[] = {
        {"/Made by mtools", -1},
        {"/Made by mtools/sub", -1},
        {"/MTDIR", -1},
        {"/readme.txt", 1},
        {"/Made by mtools/a file.txt", 1000},
        {"/Made by mtools/a file 2.txt", 512},
        {"/Made by mtools/sub/deep name with spaces.bin", 5000},
        {"/MTDIR/DATA.BIN", 4097},
        {"/MTDIR/Mixed.Case", 0},
        {"/caf\x82 tools.txt", 300},
    };
    std::vector<FatPeerFile> entries;
    for (const auto& t : tree) {
      std::string path = t.path;
      Lookup l = Resolve(root_.get(), root_.get(), path);
      auto k = std::make_unique<Node>();
      k->name = l.leaf;
      k->dir = t.size < 0;
      k->data = k->dir ? std::string() : Bytes(static_cast<uint32_t>(t.size));
      k->parent = l.parent;
      k->byTools = true;
      entries.push_back({path, k->dir, k->data});
      l.parent->kids.push_back(std::move(k));
    }
    std::string longName = "/Made by mtools/" + std::string(200, 'm') + " long.name";
    Lookup l = Resolve(root_.get(), root_.get(), longName);
    auto k = std::make_unique<Node>();
    k->name = l.leaf;
    k->data = Bytes(513);
    k->parent = l.parent;
    k->byTools = true;
    entries.push_back({longName, false, k->data});
    l.parent->kids.push_back(std::move(k));
    std::string problem = FatToolsFill(image_, entries);
    ASSERT_TRUE(problem.empty()) << problem;
  }

  // ------------------------------------------------------------- generation

  void MakeNames() {
    const char* shortNames[] = {"A", "B.TXT", "README", "DATA.BIN", "X1", "NOTES.MD", "12345678.123", "file.c",
                                "log.txt", "sub", "docs", "TMP", "Z.Z", "$%'-_@!.{}"};
    for (const char* n : shortNames) names_.push_back(n);
    const char* longNames[] = {"Long file name.text", "a.b.c.d", "123456789.txt", "abc.defg", "Mixed Case.Txt",
                               "with  two  spaces", "x+y=z;[1],(2)", ".hidden", "caf\x82 na\xA4" "a",
                               "\x81" "ber.dat", "Sub Directory", "report 2014-03-15.csv", "#&^`!.x"};
    for (const char* n : longNames) names_.push_back(n);
    // Longest names, and names whose long entries fill exactly one, two and
    // more directory entries (13 characters each).
    for (size_t len : {12u, 13u, 14u, 26u, 27u, 100u, 254u, 255u}) {
      std::string n;
      for (size_t i = 0; i < len; ++i) n += static_cast<char>('a' + (i * 7 + len) % 26);
      n[0] = 'L';
      n[len / 2] = ' ';
      names_.push_back(n);
    }
  }

  std::string CaseFlip(const std::string& s) {
    std::string r = s;
    for (char& c : r) {
      if (rng_.Chance(30) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
    }
    return r;
  }

  std::vector<Node*> All() {
    std::vector<Node*> all;
    Collect(root_.get(), all);
    return all;
  }

  Node* RandomNode(bool wantDir, bool wantFile) {
    std::vector<Node*> pick;
    for (Node* n : All()) {
      if ((n->dir && wantDir) || (!n->dir && wantFile)) pick.push_back(n);
    }
    return pick.empty() ? nullptr : rng_.Pick(pick);
  }

  // A path to directory d: absolute, or relative to the current directory
  // with ".." steps, sometimes with "." steps and letter case changed.
  std::string PathTo(Node* d) {
    std::vector<Node*> chain;
    for (Node* n = d; n->parent; n = n->parent) chain.insert(chain.begin(), n);
    std::string p;
    if (rng_.Chance(40)) {
      p = "/";
    } else {
      Node* common = cwd_;
      while (!IsWithin(d, common)) {
        common = common->parent;
        p += "../";
      }
      chain.erase(chain.begin(), std::find_if(chain.begin(), chain.end(),
                                              [&](Node* n) { return n->parent == common; }));
      if (rng_.Chance(10)) p += "./";
    }
    for (Node* n : chain) p += CaseFlip(n->name) + "/";
    return p;
  }

  // The directory itself: no separator after its name.
  std::string DirPath(Node* d) {
    std::string p = PathTo(d);
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p.empty() ? "." : p;
  }

  std::string PathOfNode(Node* n) {
    std::string p = PathTo(n->parent) + CaseFlip(n->name);
    return p;
  }

  // A name for a new entry in d: mostly from the pool, so that names meet
  // again, sometimes one that exists there already.
  std::string NameIn(Node* d) {
    if (!d->kids.empty() && rng_.Chance(15)) return CaseFlip(rng_.Pick(d->kids)->name);
    if (rng_.Chance(2)) return BadName();
    std::string n = rng_.Pick(names_);
    if (rng_.Chance(30)) n += std::to_string(rng_.Below(20));
    return n;
  }

  std::string BadName() {
    switch (rng_.Below(3)) {
      case 0: return std::string(256, 'n');
      case 1: return std::string("bad") + "*?\"<>|"[rng_.Below(6)] + "name";
      default: return "wild*.*";
    }
  }

  // A path to an entry that may or may not exist, in a directory that may or
  // may not exist.
  std::string SomePath(bool wantDir, bool wantFile) {
    Node* n = RandomNode(wantDir, wantFile);
    if (n && n->parent && rng_.Chance(80)) return PathOfNode(n);
    Node* d = RandomNode(true, false);
    std::string p = PathTo(d);
    if (rng_.Chance(5)) p += "missing dir/";
    return p + NameIn(d);
  }

  uint32_t Size() {
    static const uint32_t special[] = {0, 1, 2, 511, 512, 513, 1023, 1024, 1025, 4095, 4096, 4097};
    uint32_t c = clusterBytes_;
    if (lowRoom_) return rng_.Below(600);
    switch (rng_.Below(v_.fill ? 5 : 6)) {
      case 0: return special[rng_.Below(std::size(special))];
      case 1: return c - 1 + rng_.Below(3);
      case 2: return c * (2 + rng_.Below(3)) + rng_.Below(3) - 1;
      case 3: return rng_.Below(3000);
      case 4: return v_.fill ? c * 8 + rng_.Below(static_cast<uint32_t>(image_.volumeBytes / 64)) : rng_.Below(20000);
      default: return rng_.Below(40000);
    }
  }

  std::string Bytes(uint32_t n) {
    std::string s(n, '\0');
    uint64_t x = rng_.Next();
    for (uint32_t i = 0; i < n; ++i) {
      if (i % 8 == 0) x = rng_.Next();
      s[i] = static_cast<char>(x >> (8 * (i % 8)));
    }
    return s;
  }

  // ------------------------------------------------------------ the volume

  uint32_t FreeClusters() {
    DWORD n = 0;
    FATFS* fs = nullptr;
    FRESULT r = f_getfree("", &n, &fs);
    if (r != FR_OK) Fail("f_getfree: " + std::to_string(r));
    return n;
  }

  // Directory entries a name takes at most: its short entry and 13
  // characters in each long one.
  static uint32_t Entries(const std::string& name) { return 1 + static_cast<uint32_t>((name.size() + 12) / 13); }

  // A new entry may need clusters (the directory's next ones for its
  // entries, a new directory's own): without them the library refuses with
  // FR_DENIED. So
  // it does when the fixed root directory of FAT12/16 has no run of free
  // entries long enough; the model counts the entries in use at most, and
  // allows for deleted entries scattered between them.
  Results MaybeFull(Results r, Node* parent, const std::string& name) {
    if (!r.Has(FR_OK)) return r;
    bool crowded = false;
    if (parent == root_.get() && image_.rootEntries) {
      uint32_t used = Entries(name) + 32;
      for (auto& k : parent->kids) used += Entries(k->name);
      crowded = used > image_.rootEntries;
    }
    uint32_t need = 2 + (Entries(name) * 32 + clusterBytes_ - 1) / clusterBytes_;
    if (crowded || FreeClusters() < need) r.Add(FR_DENIED);
    return r;
  }

  Results OpenRefusals(const Lookup& l, BYTE mode) {
    bool write = mode & FA_WRITE;
    bool create = mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS);
    if (l.res == FR_INVALID_NAME || l.res == FR_NO_PATH) return Expect({l.res});
    if (l.res == FR_NO_FILE) {
      return create ? MaybeFull(Expect({}), l.parent, l.leaf) : Expect({FR_NO_FILE});
    }
    Node* n = l.node;
    Results r;
    if (n == root_.get() || l.leaf == "." || l.leaf == "..") return Expect({FR_INVALID_NAME, FR_NO_FILE, FR_DENIED, FR_EXIST});
    if (n->dir) r.Add(create ? ((mode & FA_CREATE_NEW) ? FR_EXIST : FR_DENIED) : FR_NO_FILE);
    if (n->dir && (mode & FA_CREATE_NEW)) r.Add(FR_DENIED);
    if (!n->dir) {
      if (mode & FA_CREATE_NEW) r.Add(FR_EXIST);
      if (write && n->readOnly) r.Add(FR_DENIED);
      if (n->openWrite || (write && n->openRead)) r.Add(FR_LOCKED);
    }
    if (!r.bits) r.Add(FR_OK);
    return r;
  }

  // Writes data in chunks of varied sizes at the file's pointer (pos in the
  // model). A short count is allowed only on a full volume, where the
  // pointer must stop on a cluster boundary.
  bool WriteChunks(FIL* f, Node* n, uint32_t& pos, const std::string& data, const std::string& what) {
    size_t at = 0;
    while (at < data.size()) {
      uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(data.size() - at, rng_.Chance(50) ? Size() + 1 : data.size()));
      UINT bw = 0;
      if (!Check(f_write(f, data.data() + at, chunk, &bw), Expect({}), what + " f_write")) return false;
      if (bw > chunk) return Fail(what + ": f_write wrote " + std::to_string(bw) + " of " + std::to_string(chunk));
      n->data.replace(pos, std::min<size_t>(bw, n->data.size() - std::min<size_t>(pos, n->data.size())), data, at, bw);
      pos += bw;
      at += bw;
      if (bw < chunk) {
        sawFull_ = true;
        uint32_t free = FreeClusters();
        if (!v_.fill) {
          return Fail(what + ": short write (" + std::to_string(bw) + " of " + std::to_string(chunk) +
                      ") on a volume kept with room, " + std::to_string(free) + " clusters free");
        }
        if (free != 0) return Fail(what + ": short write with " + std::to_string(free) + " clusters free");
        if (pos % clusterBytes_ != 0) return Fail(what + ": short write stopped at " + std::to_string(pos) + ", inside a cluster");
        return true;
      }
    }
    return true;
  }

  // The library has no seek: the pointer moves by reading up to it.
  bool Skip(FIL* f, uint32_t n, const std::string& what) {
    std::string buf(n, '\0');
    UINT br = 0;
    if (!Check(f_read(f, buf.data(), n, &br), Expect({}), what + " f_read")) return false;
    if (br != n) return Fail(what + ": read " + std::to_string(br) + " bytes to reach offset " + std::to_string(n));
    return true;
  }

  bool ReadCompare(FIL* f, Node* n, uint32_t pos, uint32_t len, const std::string& what) {
    std::string buf(len, '\0');
    UINT br = 0;
    if (!Check(f_read(f, buf.data(), len, &br), Expect({}), what + " f_read")) return false;
    size_t want = pos >= n->data.size() ? 0 : std::min<size_t>(len, n->data.size() - pos);
    if (br != want) return Fail(what + ": read " + std::to_string(br) + " bytes, expected " + std::to_string(want));
    if (buf.compare(0, br, n->data, pos, br) != 0) return Fail(what + ": content differs at offset " + std::to_string(pos));
    return true;
  }

  // --------------------------------------------------------------- actions

  void Step() {
    // Weights on a volume with room, and on one being filled (fewer removals).
    static const struct { int weight, fillWeight; void (ModelRun::*act)(); } acts[] = {
        {14, 14, &ModelRun::Create},   {8, 12, &ModelRun::Append},   {4, 4, &ModelRun::Overwrite}, {10, 8, &ModelRun::Read},
        {6, 6, &ModelRun::Mkdir},      {7, 2, &ModelRun::Unlink},    {7, 7, &ModelRun::Rename},    {5, 5, &ModelRun::Stat},
        {3, 3, &ModelRun::Readdir},    {4, 4, &ModelRun::Chdir},     {2, 2, &ModelRun::Getcwd},    {3, 3, &ModelRun::Chmod},
        {3, 3, &ModelRun::HoldOpen},   {4, 4, &ModelRun::HoldWrite}, {3, 3, &ModelRun::HoldRead},  {3, 3, &ModelRun::HoldClose},
    };
    // A volume that should keep room gets small writes and removals when
    // half of it is taken.
    if (!v_.fill && op_ % 50 == 0) {
      lowRoom_ = static_cast<uint64_t>(FreeClusters()) * clusterBytes_ < image_.volumeBytes / 2;
    }
    if (lowRoom_ && rng_.Chance(30)) {
      Unlink();
      return;
    }
    int total = 0;
    for (auto& a : acts) total += v_.fill ? a.fillWeight : a.weight;
    int x = static_cast<int>(rng_.Below(total));
    for (auto& a : acts) {
      if ((x -= v_.fill ? a.fillWeight : a.weight) < 0) {
        (this->*a.act)();
        return;
      }
    }
  }

  // Opens, writes at the start or at the end, closes.
  void WriteFile(const std::string& path, BYTE mode, bool append, bool middle) {
    Lookup l = Resolve(root_.get(), cwd_, path);
    std::string data = Bytes(Size());
    std::string what = "f_open(\"" + path + "\", 0x" + Hex(mode) + ") write " + std::to_string(data.size()) +
                       (append ? " at the end" : middle ? " inside" : "");
    Log(what);
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), mode);
    if (!Check(r, OpenRefusals(l, mode), what) || r != FR_OK) return;
    Node* n = l.node;
    if (!n) {
      auto k = std::make_unique<Node>();
      k->name = l.leaf;
      k->parent = l.parent;
      n = k.get();
      l.parent->kids.push_back(std::move(k));
    }
    if (mode & FA_CREATE_ALWAYS) n->data.clear();
    n->byTools = false;
    uint32_t pos = 0;
    if (append || middle) {
      pos = append ? static_cast<uint32_t>(n->data.size()) : rng_.Below(static_cast<uint32_t>(n->data.size()) + 1);
      if (!Skip(&f, pos, what)) return;
    }
    if (!WriteChunks(&f, n, pos, data, what)) return;
    Check(f_close(&f), Expect({}), what + " f_close");
  }

  void Create() {
    static const BYTE modes[] = {FA_WRITE | FA_CREATE_ALWAYS, FA_WRITE | FA_CREATE_NEW, FA_WRITE | FA_OPEN_ALWAYS,
                                 FA_READ | FA_WRITE | FA_CREATE_ALWAYS};
    BYTE mode = modes[rng_.Below(std::size(modes))];
    Node* d = RandomNode(true, false);
    WriteFile(PathTo(d) + NameIn(d), mode, false, false);
  }

  void Append() { WriteFile(SomePath(false, true), FA_READ | FA_WRITE | (rng_.Chance(50) ? FA_OPEN_ALWAYS : 0), true, false); }

  void Overwrite() { WriteFile(SomePath(false, true), FA_WRITE | FA_READ, false, true); }

  void Read() {
    std::string path = SomePath(false, true);
    Lookup l = Resolve(root_.get(), cwd_, path);
    Log("read \"" + path + "\"");
    FIL f;
    FRESULT r = f_open(&f, path.c_str(), FA_READ);
    if (!Check(r, OpenRefusals(l, FA_READ), "f_open(\"" + path + "\", FA_READ)") || r != FR_OK) return;
    uint32_t size = static_cast<uint32_t>(l.node->data.size());
    if (f.fsize != size) {
      Fail("fsize " + std::to_string(f.fsize) + ", expected " + std::to_string(size));
      return;
    }
    uint32_t pos = rng_.Chance(50) ? 0 : rng_.Below(size + 1);
    if (!Skip(&f, pos, "read \"" + path + "\"")) return;
    for (int i = 0; i < 3 && pos <= size; ++i) {
      uint32_t len = rng_.Chance(30) ? size - pos + rng_.Below(600) : Size();
      if (!ReadCompare(&f, l.node, pos, len, "read \"" + path + "\"")) return;
      pos = std::min(pos + len, size);
    }
    Check(f_close(&f), Expect({}), "f_close");
  }

  void Mkdir() {
    Node* d = RandomNode(true, false);
    std::string path = PathTo(d) + NameIn(d);
    if (rng_.Chance(5)) path = PathTo(d) + "missing dir/x";
    Lookup l = Resolve(root_.get(), cwd_, path);
    Log("f_mkdir(\"" + path + "\")");
    Results want = l.res == FR_NO_FILE ? MaybeFull(Expect({}), l.parent, l.leaf) : l.res == FR_OK ? Expect({FR_EXIST}) : Expect({l.res});
    FRESULT r = f_mkdir(path.c_str());
    if (!Check(r, want, "f_mkdir(\"" + path + "\")") || r != FR_OK) return;
    auto k = std::make_unique<Node>();
    k->name = l.leaf;
    k->dir = true;
    k->parent = l.parent;
    l.parent->kids.push_back(std::move(k));
  }

  void Unlink() {
    std::string path;
    switch (rng_.Below(10)) {
      case 0: path = rng_.Chance(50) || cwd_ == root_.get() ? "." : ".."; break;
      case 1: path = cwd_ == root_.get() ? "/" : PathOfNode(cwd_); break;
      default: path = SomePath(true, true);
    }
    Lookup l = Resolve(root_.get(), cwd_, path);
    Log("f_unlink(\"" + path + "\")");
    Results want;
    Node* n = l.node;
    if (l.res != FR_OK) {
      want = Expect({l.res});
    } else if (n == root_.get() || l.leaf == "." || l.leaf == ".." || l.leaf.empty()) {
      // Dot entries and the root are not entries the caller may remove.
      want = Expect({FR_INVALID_NAME, FR_DENIED, FR_NO_FILE});
    } else {
      if (n->readOnly) want.Add(FR_DENIED);
      if (n->dir && !n->kids.empty()) want.Add(FR_DENIED);
      if (n == cwd_) want.Add(FR_DENIED);
      if (n->openRead || n->openWrite) want.Add(FR_LOCKED);
      if (!want.bits) want.Add(FR_OK);
    }
    FRESULT r = f_unlink(path.c_str());
    if (!Check(r, want, "f_unlink(\"" + path + "\")") || r != FR_OK) return;
    Detach(n);
  }

  void Rename() {
    std::string from;
    if (rng_.Chance(5)) {
      from = rng_.Chance(50) || cwd_ == root_.get() ? "." : "..";
    } else {
      from = SomePath(true, true);
    }
    Node* d = RandomNode(true, false);
    std::string to = PathTo(d) + NameIn(d);
    if (rng_.Chance(4)) to = PathTo(d) + "missing dir/x";
    Lookup a = Resolve(root_.get(), cwd_, from);
    Lookup b = Resolve(root_.get(), cwd_, to);
    std::string what = "f_rename(\"" + from + "\", \"" + to + "\")";
    if (a.res == FR_OK && b.res == FR_OK && a.node == b.node && a.node->parent) {
      // The same entry: a new case for its name, or no change at all.
      Node* n = a.node;
      Log(what + " (same entry)");
      Results want = n->openRead || n->openWrite ? Expect({FR_LOCKED}) : n == cwd_ ? Expect({FR_DENIED}) : Expect({});
      if (b.leaf == n->name) want.Add(FR_EXIST);
      FRESULT r = f_rename(from.c_str(), to.c_str());
      if (Check(r, MaybeFull(want, n->parent, b.leaf), what) && r == FR_OK) n->name = b.leaf;
      return;
    }
    Log(what);
    Results want;
    Node* n = a.node;
    if (a.res != FR_OK) {
      want = Expect({a.res});
    } else if (n == root_.get() || a.leaf == "." || a.leaf == "..") {
      want = Expect({FR_INVALID_NAME, FR_DENIED, FR_NO_FILE});
    } else {
      if (n->openRead || n->openWrite) want.Add(FR_LOCKED);
      if (n == cwd_) want.Add(FR_DENIED);
      if (b.res == FR_OK) want.Add(FR_EXIST);
      if (b.res == FR_NO_PATH || b.res == FR_INVALID_NAME) want.Add(b.res);
      if (b.res == FR_NO_FILE && n->dir && IsWithin(b.parent, n)) want.Add(FR_DENIED);
      if (!want.bits) want = MaybeFull(Expect({}), b.parent, b.leaf);
    }
    FRESULT r = f_rename(from.c_str(), to.c_str());
    if (!Check(r, want, what) || r != FR_OK) return;
    std::unique_ptr<Node> own = Detach(n);
    own->name = b.leaf;
    own->parent = b.parent;
    b.parent->kids.push_back(std::move(own));
  }

  bool CompareInfo(Node* n, const FILINFO& fi, std::string what) {
    std::string name = fattest::FatEntryName(fi);
    what += " \"" + n->name + "\"";
    if (name != n->name) return Fail(what + ": name \"" + name + "\", expected \"" + n->name + "\"");
    if (!!(fi.fattrib & AM_DIR) != n->dir) return Fail(what + ": directory attribute wrong");
    if (!n->dir && !!(fi.fattrib & AM_RDO) != n->readOnly) return Fail(what + ": read-only attribute wrong");
    if (!n->dir && !n->openWrite && fi.fsize != n->data.size()) {
      return Fail(what + ": size " + std::to_string(fi.fsize) + ", expected " + std::to_string(n->data.size()));
    }
    // Every entry the library made or wrote has the test clock's one time.
    if (!n->byTools && (DWORD{fi.fdate} << 16 | fi.ftime) != fattest::TEST_FATTIME) {
      return Fail(what + ": time stamp " + Hex(fi.fdate) + " " + Hex(fi.ftime) + ", expected " +
                  Hex(fattest::TEST_FATTIME));
    }
    return true;
  }

  void Stat() {
    std::string path = SomePath(true, true);
    Lookup l = Resolve(root_.get(), cwd_, path);
    Log("f_stat(\"" + path + "\")");
    fattest::FatInfo fi;
    FRESULT r = f_stat(path.c_str(), &fi.info);
    Results want = l.res == FR_OK && l.node == root_.get() ? Expect({FR_INVALID_NAME, FR_OK}) : Expect({l.res});
    if (!Check(r, want, "f_stat(\"" + path + "\")") || r != FR_OK || l.node == root_.get()) return;
    CompareInfo(l.node, fi.info, "f_stat(\"" + path + "\")");
  }

  // Lists directory d through the library and compares it with the model.
  bool ListCompare(Node* d, const std::string& path) {
    DIR dir;
    std::string what = "f_opendir(\"" + path + "\")";
    if (!Check(f_opendir(&dir, path.c_str()), Expect({}), what)) return false;
    std::map<std::string, Node*> want;
    for (auto& k : d->kids) want[k->name] = k.get();
    for (;;) {
      fattest::FatInfo fi;
      if (!Check(f_readdir(&dir, &fi.info), Expect({}), what + " f_readdir")) return false;
      std::string name = fattest::FatEntryName(fi.info);
      if (name.empty()) break;
      if (name == "." || name == "..") continue;
      auto it = want.find(name);
      if (it == want.end()) return Fail(what + ": lists \"" + name + "\", which the model does not have");
      if (!CompareInfo(it->second, fi.info, what)) return false;
      want.erase(it);
    }
    if (!want.empty()) return Fail(what + ": \"" + want.begin()->first + "\" missing from the listing");
    return Check(f_closedir(&dir), Expect({}), what + " f_closedir");
  }

  void Readdir() {
    Node* d = RandomNode(true, false);
    std::string path = DirPath(d);
    if (rng_.Chance(50) && d == cwd_) path = ".";
    Log("list \"" + path + "\"");
    ListCompare(d, path);
  }

  void Chdir() {
    std::string path;
    switch (rng_.Below(8)) {
      case 0: path = "/"; break;
      case 1: path = cwd_ == root_.get() ? "." : ".."; break;
      case 2: path = SomePath(false, true); break;
      default: path = DirPath(RandomNode(true, false));
    }
    Lookup l = Resolve(root_.get(), cwd_, path);
    Log("f_chdir(\"" + path + "\")");
    Results want = l.res == FR_OK && l.node->dir ? Expect({})
                   : l.res == FR_INVALID_NAME      ? Expect({FR_INVALID_NAME})
                                                   : Expect({FR_NO_PATH});
    FRESULT r = f_chdir(path.c_str());
    if (!Check(r, want, "f_chdir(\"" + path + "\")") || r != FR_OK) return;
    cwd_ = l.node;
  }

  // f_getcwd must name d (a drive prefix allowed).
  bool CwdIs(Node* d, const std::string& what) {
    char buf[8192];
    if (!Check(f_getcwd(buf, sizeof buf), Expect({}), what)) return false;
    std::string got = buf;
    if (got.compare(0, 2, "0:") == 0) got.erase(0, 2);
    if (got != PathOf(d)) return Fail(what + " \"" + got + "\", expected \"" + PathOf(d) + "\"");
    return true;
  }

  void Getcwd() {
    Log("f_getcwd");
    CwdIs(cwd_, "f_getcwd");
  }

  void Chmod() {
    Node* n = RandomNode(false, true);
    if (!n) return;
    bool ro = rng_.Chance(40);
    std::string path = PathOfNode(n);
    Log("f_chmod(\"" + path + "\", " + (ro ? "AM_RDO" : "0") + ")");
    if (Check(f_chmod(path.c_str(), ro ? AM_RDO : 0, AM_RDO), Expect({}), "f_chmod(\"" + path + "\")")) n->readOnly = ro;
  }

  // Files held open across the other operations: they must refuse to be
  // removed, renamed or opened for writing elsewhere.
  void HoldOpen() {
    size_t slot = rng_.Below(kHeld);
    if (held_[slot].node) return;
    Node* n = RandomNode(false, true);
    if (!n) return;
    bool write = rng_.Chance(50);
    BYTE mode = write ? FA_READ | FA_WRITE : FA_READ;
    std::string path = PathOfNode(n);
    Log("hold " + std::to_string(slot) + " f_open(\"" + path + "\", 0x" + Hex(mode) + ")");
    Lookup l = Resolve(root_.get(), cwd_, path);
    FRESULT r = f_open(&held_[slot].fil, path.c_str(), mode);
    if (!Check(r, OpenRefusals(l, mode), "hold f_open(\"" + path + "\")") || r != FR_OK) return;
    held_[slot].node = n;
    held_[slot].write = write;
    held_[slot].pos = 0;
    if (write) n->openWrite = true; else ++n->openRead;
  }

  void HoldWrite() {
    Held& h = held_[rng_.Below(kHeld)];
    if (!h.node || !h.write) return;
    Log("held write to \"" + PathOf(h.node) + "\" at " + std::to_string(h.pos));
    WriteChunks(&h.fil, h.node, h.pos, Bytes(Size()), "held write");
  }

  void HoldRead() {
    Held& h = held_[rng_.Below(kHeld)];
    if (!h.node) return;
    uint32_t len = Size();
    Log("held read of \"" + PathOf(h.node) + "\" at " + std::to_string(h.pos));
    if (ReadCompare(&h.fil, h.node, h.pos, len, "held read")) {
      h.pos = static_cast<uint32_t>(std::min<size_t>(h.pos + len, h.node->data.size()));
    }
  }

  void HoldClose() { CloseHeld(held_[rng_.Below(kHeld)]); }

  void CloseHeld(Held& h) {
    if (!h.node) return;
    Log("close held \"" + PathOf(h.node) + "\"");
    Check(f_close(&h.fil), Expect({}), "held f_close");
    if (h.write) h.node->openWrite = false; else --h.node->openRead;
    h.node = nullptr;
  }

  // ------------------------------------------------------------ checkpoints

  // Lists and reads the whole tree below d. Each directory also becomes the
  // current one: f_getcwd climbs its ".." entries back to the root, which
  // proves them after the directory moved.
  bool Walk(Node* d) {
    if (!ListCompare(d, PathOf(d))) return false;
    if (!Check(f_chdir(PathOf(d).c_str()), Expect({}), "walk f_chdir(\"" + PathOf(d) + "\")") ||
        !CwdIs(d, "walk f_getcwd")) {
      return false;
    }
    for (auto& k : d->kids) {
      if (k->dir) {
        if (!Walk(k.get())) return false;
        continue;
      }
      if (k->openWrite) continue;
      FIL f;
      std::string path = PathOf(k.get());
      if (!Check(f_open(&f, path.c_str(), FA_READ), Expect({}), "walk f_open(\"" + path + "\")")) return false;
      bool same = ReadCompare(&f, k.get(), 0, static_cast<uint32_t>(k->data.size()) + 1, "walk read \"" + path + "\"");
      f_close(&f);
      if (!same) return false;
    }
    return true;
  }

  bool WalkAll() {
    bool same = Walk(root_.get());
    return Check(f_chdir(PathOf(cwd_).c_str()), Expect({}), "back to the current directory") && same;
  }

  void Checkpoint() {
    for (Held& h : held_) CloseHeld(h);
    Log("checkpoint");
    if (!WalkAll()) return;
    // Everything must also be on the medium, not only in the library's
    // buffers: mount afresh and walk again.
    ASSERT_EQ(f_mount(nullptr, "", 0), FR_OK);
    ASSERT_EQ(f_mount(&fattest::g_Fs, "", 1), FR_OK);
    cwd_ = root_.get();
    if (!WalkAll()) return;
    uint32_t free = FreeClusters();
    std::vector<FatPeerFile> files;
    for (Node* n : All()) {
      if (n->parent) files.push_back({PathOf(n), n->dir, n->dir ? std::string() : n->data});
    }
    std::string problem = FatPeerCheck(image_, files, static_cast<uint64_t>(free) * clusterBytes_);
    if (!problem.empty()) Fail(problem);
  }

  const Variant& v_;
  Rng rng_;
  uint64_t seed_;
  uint32_t ops_;
  uint32_t op_ = 0;
  FatImage image_;
  uint32_t clusterBytes_ = 512;
  bool sawFull_ = false;
  bool lowRoom_ = false;
  std::vector<std::string> names_;
  std::unique_ptr<Node> root_;
  Node* cwd_ = nullptr;
  Held held_[kHeld];
  std::deque<std::string> log_;
  bool trace_ = std::getenv("FAT_MODEL_TRACE") != nullptr;
  bool paranoid_ = std::getenv("FAT_MODEL_PARANOID") != nullptr;
};

// Test names and messages show the variant by its name.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class FatModel : public ::testing::TestWithParam<Variant> {};

TEST_P(FatModel, AgreesWithModelAndPeers) {
  const Variant& v = GetParam();
  uint64_t seed = v.seed;
  uint32_t ops = v.ops;
  if (const char* s = std::getenv("FAT_MODEL_SEED")) seed = std::strtoull(s, nullptr, 0);
  if (const char* s = std::getenv("FAT_MODEL_OPS")) ops = static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
  ModelRun(v, seed, ops).Go();
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, FatModel,
    ::testing::Values(
        Variant{"Fat12", FatImageKind::Fat12Mkfs, false, false, 4000, 12},
        Variant{"Fat12Ours", FatImageKind::Fat12Ours, false, false, 3000, 13},
        Variant{"Fat12Tools", FatImageKind::Fat12Mkfs, false, true, 3000, 14},
        Variant{"Fat16", FatImageKind::Fat16Ours, false, false, 4000, 16},
        Variant{"Fat32", FatImageKind::Fat32MkfsPartition, false, false, 4000, 32},
        Variant{"Fat32Tools", FatImageKind::Fat32MkfsPartition, false, true, 3000, 33},
        Variant{"Fat12Full", FatImageKind::Fat12Mkfs, true, false, 3000, 112},
        Variant{"Fat16Full", FatImageKind::Fat16Ours, true, false, 3000, 116},
        Variant{"Fat32Full", FatImageKind::Fat32MkfsPartition, true, false, 3000, 132}),
    [](const ::testing::TestParamInfo<Variant>& i) { return std::string(i.param.name); });

}  // namespace
