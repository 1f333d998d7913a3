// The real FAT tools (dosfstools, mtools) as the tests run them, and the
// contents of their test files: for the FAT library's tests on the test
// disk and for the storage stack's tests on the simulated card alike.
#ifndef FAT_TOOLS_H
#define FAT_TOOLS_H

#include <stddef.h>

#include <string>

namespace fattest {

// Runs a shell command with the FAT tools' environment (MTOOLS_SKIP_CHECK,
// a UTF-8 locale); its exit status, its standard output in *out.
int tool(const std::string& cmd, std::string* out = nullptr);
std::string quote(const std::string& s);

// Deterministic contents of a test file of n bytes.
std::string pattern(size_t n, unsigned seed);

} // namespace fattest

#endif
