// Server-side-include expansion of a page: echo, exec, include and
// if/elif/else/endif with one comparison or one variable test per directive.
//
// Every directive is copied to the output as the HTML comment it is, also
// in hidden text; what it produces follows right behind it. Keys (var=,
// cmd=, file=, ...) are searched from the directive to the end of the page.
//
// All output goes through one bounded writer: what does not fit in the
// output is cut, and the page always ends with a NUL inside the buffer. A
// "<!--#" without "-->" behind it leaves the rest of the page as plain text.
// Names, operands and operators that do not fit their 32-byte buffers are
// refused (nothing is found, the expression fails), never cut into another
// name.
#include <string.h>

#include "WebFiles.h"
#include "WebServer.h"

namespace {

// The write position and the last byte, which is kept for the NUL.
struct Writer {
  char* At;
  char* End;

  void Put(const char* text, size_t n) {
    size_t room = static_cast<size_t>(End - At);
    if (n > room) n = room;
    memcpy(At, text, n);
    At += n;
  }
};

constexpr char kOpen[]  = "<!--#";
constexpr char kClose[] = "-->";

// The value of key as a NUL-terminated copy in buf (size bytes); false when
// the key is absent or the value does not fit.
bool Value(const char* text, const char* key, char* buf, size_t size) {
  int32_t length = 0;
  const char* v = SSIgetRHS(text, key, &length);
  if (v == nullptr || static_cast<size_t>(length) >= size) return false;
  memcpy(buf, v, static_cast<size_t>(length));
  buf[length] = '\0';
  return true;
}

void Echo(const char* tag, Writer* out) {
  char name[2 * WEB_NAME_SIZE];
  if (!Value(tag, "var=", name, sizeof name)) return;
  const char* value = SSIgetVar(name);
  if (value != nullptr) out->Put(value, strlen(value));
}

void Exec(const char* tag, Writer* out) {
  char cmd[2 * WEB_NAME_SIZE];
  if (!Value(tag, "cmd=", cmd, sizeof cmd) || cmd[0] != '$') return;
  SSIvar* v = SSIfindVar(cmd);
  if (v != nullptr && v->Command != nullptr) out->At = v->Command(out->At, out->End);
}

// The included file's stored bytes, unexpanded, read in pieces straight to
// the write position until the file or the output ends.
void Include(const char* tag, Writer* out) {
  static const char* const kKeys[] = {"virtual=", "file="};
  for (const char* key : kKeys) {
    char path[256]; // a path of the store, NUL included
    WebFile f;
    if (!Value(tag, key, path, sizeof path) || !WEBopen(&f, path)) continue;
    for (;;) {
      int room = static_cast<int>(out->End - out->At);
      int n = WEBread(&f, out->At, room < WEB_INCLUDE_PIECE ? room : WEB_INCLUDE_PIECE);
      if (n <= 0) break;
      out->At += n;
    }
    WEBclose(&f);
  }
}

bool Starts(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// One operand or operator of an expression: the longest run of characters
// that stop does not hold, copied into buf; false when it does not fit.
bool Token(const char** p, const char* stop, bool inSet, char (&buf)[WEB_NAME_SIZE]) {
  size_t n = 0;
  while (**p != '\0' && (strchr(stop, **p) != nullptr) == inSet) {
    if (n + 1 >= sizeof buf) return false;
    buf[n++] = *(*p)++;
  }
  buf[n] = '\0';
  return true;
}

void SkipSpaces(const char** p) {
  while (**p == ' ') ++*p;
}

// An operand's value: the variable's value for "$NAME" or "${NAME}", else
// the text itself; NULL for a missing variable.
const char* Operand(const char* text) { return text[0] == '$' ? SSIgetVar(text) : text; }

} // namespace

const char* SSIgetRHS(const char* text, const char* key, int32_t* length) {
  *length = 0;
  if (text == nullptr || *text == '\0') return nullptr;
  const char* at = strstr(text, key);
  if (at == nullptr) return nullptr;
  const char* open = strchr(at + strlen(key), '"');
  if (open == nullptr) return nullptr;
  const char* close = strchr(open + 1, '"');
  if (close != nullptr) *length = static_cast<int32_t>(close - open - 1);
  return open + 1;
}

int SSIevalExpr(const char* text) {
  const char* p = strchr(text, '"');
  if (p == nullptr) return -1;
  ++p;
  SkipSpaces(&p);
  char left[WEB_NAME_SIZE], op[WEB_NAME_SIZE], right[WEB_NAME_SIZE];
  if (!Token(&p, " !=><\"", false, left)) return -1;
  SkipSpaces(&p);
  if (*p == '"') {
    // A variable test: "$NAME" is true when the variable is not empty.
    if (left[0] == '\0') return -1;
    const char* value = SSIgetVar(left + 1);
    return value == nullptr ? -1 : value[0] != '\0';
  }
  if (!Token(&p, "!=><", true, op)) return -1;
  SkipSpaces(&p);
  if (!Token(&p, " \"", false, right)) return -1;
  const char* a = Operand(left);
  const char* b = Operand(right);
  if (a == nullptr || b == nullptr) return -1;
  int c = strcmp(a, b);
  if (strcmp(op, "=") == 0) return c == 0;
  if (strcmp(op, "!=") == 0) return c != 0;
  if (strcmp(op, "<") == 0) return c < 0;
  if (strcmp(op, "<=") == 0) return c <= 0;
  if (strcmp(op, ">") == 0) return c > 0;
  if (strcmp(op, ">=") == 0) return c >= 0;
  return -1;
}

int SSIexpand(char* out, int size, const char* in) {
  if (size <= 0) return 0;
  Writer w{out, out + size - 1};
  *out = '\0';
  if (in == nullptr) return 0;
  const char* rd = in;
  int show = 1;
  int taken = 0;
  for (;;) {
    const char* start = strstr(rd, kOpen);
    if (start == nullptr) break;
    const char* tag = start + sizeof kOpen - 1;
    const char* close = strstr(tag, kClose);
    if (close == nullptr) break;
    if (show >= 1) w.Put(rd, static_cast<size_t>(start - rd));
    rd = close + sizeof kClose - 1;
    w.Put(start, static_cast<size_t>(rd - start));

    if (show >= 1) {
      if (Starts(tag, "echo")) {
        Echo(tag, &w);
        continue;
      }
      if (Starts(tag, "exec")) {
        Exec(tag, &w);
        continue;
      }
      if (Starts(tag, "include")) {
        Include(tag, &w);
        continue;
      }
    }
    // config, flastmod, fsize, printenv and set have no effect.
    if (Starts(tag, "if")) {
      show = taken = SSIevalExpr(tag + 2);
    } else if (Starts(tag, "elif")) {
      show = 0;
      if (taken == 0) {
        show = SSIevalExpr(tag + 4);
        if (show >= 1) taken = 1;
      }
    } else if (Starts(tag, "else")) {
      if (taken >= 0) show = taken == 0;
    } else if (Starts(tag, "endif")) {
      show = 1;
    }
  }
  w.Put(rd, strlen(rd));
  *w.At = '\0';
  return static_cast<int>(w.At - out);
}
