// The FAT tools' runner and the test files' contents (FatTools.h).
#include "FatTools.h"

#include <stdint.h>
#include <stdio.h>
#include <sys/wait.h>

namespace fattest {

// Error output is merged into *out. The pipe is read to its end before pclose, so a talkative
// command cannot block on it. Gives -1 if the command did not start or did not exit normally.
int tool(const std::string& cmd, std::string* out) {
  const std::string full = "MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 LC_ALL=C.UTF-8 " + cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    // Closes the quoted part, adds an escaped quote and reopens: it's becomes 'it'\''s'.
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 16);
  }
  return s;
}

} // namespace fattest
