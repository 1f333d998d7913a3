// Test main of the kernel and port tests: one process per test case.
//
// The kernel and the host port keep their state in process-wide globals, and
// a started kernel cannot be stopped, so no test case may follow another in
// the same process. Run with a single test selected (as CTest runs them, and
// as GoogleTest's death tests re-run the program) the test runs here. Run with
// several selected, this main forks one child per test, in registration order,
// and ends with the count of passed and failed ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Glob(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') return Glob(pattern + 1, text) || (*text != '\0' && Glob(pattern, text + 1));
  if (*text == '\0') return false;
  return (*pattern == '?' || *pattern == *text) && Glob(pattern + 1, text + 1);
}

bool AnyGlob(const std::string& patterns, const std::string& name) {
  size_t start = 0;
  for (;;) {
    size_t end = patterns.find(':', start);
    if (Glob(patterns.substr(start, end - start).c_str(), name.c_str())) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// GoogleTest's filter: positive patterns, then optionally '-' and negative
// ones, each list separated by ':'.
bool Selected(const std::string& filter, const std::string& name) {
  size_t dash = filter.find('-');
  std::string positive = filter.substr(0, dash);
  if (positive.empty()) positive = "*";
  bool negated = dash != std::string::npos && AnyGlob(filter.substr(dash + 1), name);
  return AnyGlob(positive, name) && !negated;
}

std::vector<std::string> SelectedTests() {
  std::vector<std::string> names;
  const std::string filter = GTEST_FLAG_GET(filter);
  const testing::UnitTest& all = *testing::UnitTest::GetInstance();
  for (int s = 0; s < all.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *all.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& test = *suite.GetTestInfo(t);
      std::string name = std::string(suite.name()) + "." + test.name();
      bool disabled = name.find("DISABLED_") != std::string::npos;
      if (Selected(filter, name) && (!disabled || GTEST_FLAG_GET(also_run_disabled_tests))) names.push_back(name);
    }
  }
  return names;
}

} // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::vector<std::string> names = SelectedTests();
  if (names.size() <= 1 || GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  int failed = 0;
  for (const std::string& name : names) {
    fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
      perror("fork");
      return 1;
    }
    if (child == 0) {
      GTEST_FLAG_SET(filter, name);
      exit(RUN_ALL_TESTS());
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    ++failed;
    if (WIFSIGNALED(status)) {
      printf("[  FAILED  ] %s (killed by signal %d)\n", name.c_str(), WTERMSIG(status));
    } else {
      printf("[  FAILED  ] %s (exit status %d)\n", name.c_str(), WEXITSTATUS(status));
    }
  }
  printf("%d passed, %d failed\n", int(names.size()) - failed, failed);
  return failed == 0 ? 0 : 1;
}
