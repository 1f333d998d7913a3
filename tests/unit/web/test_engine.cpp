// The page engine on its own: registry, CGI and POST parsing, SSI variables,
// expressions and expansion, the memory file system, the task list page and
// the front ends' request logic (HTTPanswer) over the test site, with the
// answer collected in place of a connection. Each test runs as the kernel's
// start-up task "A&E" (configuration B) in a process of its own, after
// WebServerInit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WebFiles.h"
#include "WebServer.h"
#include "WebTestSite.h"
#include "httpserver.h"
#include "ktest.h"

namespace {

// The kernel comes up before the server is initialised, and the handler record is emptied last, so
// each test starts with the site's variables and handlers defined and nothing seen.
class Web : public Kernel {
 protected:
  void SetUp() override {
    Kernel::SetUp();
    WebServerInit();
    g_Seen.clear();
  }
};

// What a console message printed while fn ran.
template <typename F>
std::string Printed(F fn) {
  // stdout is buffered: text printed earlier must leave the buffer before the capture begins, or
  // it would be counted as fn's output.
  fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Renders the result of CGIparse as "count: name=value ...", so that one string comparison checks
// the count, the order, and whether a value is absent or empty. The parser gets a writable copy,
// NUL included, because it takes a char pointer and a literal must not be modified. The pairs are
// then read from g_CGIparam and g_CGIvalue, up to the returned count.
std::string Pairs(const char* text) {
  std::vector<char> buf(text, text + strlen(text) + 1);
  int n = CGIparse(buf.data());
  std::string out = std::to_string(n) + ":";
  for (int i = 0; i < n; ++i) {
    out += std::string(" ") + g_CGIparam[i];
    if (g_CGIvalue[i] != nullptr) out += std::string("=") + g_CGIvalue[i];
  }
  return out;
}

// Splitting happens at the first "=", so "a=b=c" is the name "a" with the value "b=c". A space
// ends the text, and a trailing "&" still counts as a pair with an empty name. An eleventh pair is
// dropped. Decoding turns "+" into a space but "%2B" into a real plus sign: in "Hello+World%21"
// the code 0x21 is 33, "!".
TEST_F(Web, CgiParse) {
  const struct {
    const char* text;
    const char* pairs;
  } cases[] = {
      {"", "0:"},
      {"led=1&led=4", "2: led=1 led=4"},
      {"a=1&b", "2: a=1 b"},
      {"a=1&", "2: a=1 "},
      {"a=b=c", "1: a=b=c"},
      {"a=1 HTTP/1.0", "1: a=1"},
      {"a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9&j=10&k=11", "10: a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=10"},
      {"line0=Hello+World%21", "1: line0=Hello World!"},
      {"x=%2B&y=%2b", "2: x=+ y=+"},
      {"na%6De=v", "1: name=v"},
      // A "%" without two characters behind it stays; two that are not hex
      // give the byte 0, which ends the value.
      {"x=%", "1: x=%"},
      {"x=%4", "1: x=%4"},
      {"x=ab%&y=%", "2: x=ab% y=%"},
      {"x=a%zzb", "1: x=a"},
      {"%", "1: %"},
  };
  for (const auto& c : cases) EXPECT_EQ(Pairs(c.text), c.pairs) << c.text;
}

// A matching path is cut at the "?" and its decoded pairs go to each handler in turn until one
// gives a page. For "/two.cgi?a=%41" both handlers see a=A, the first returns null and the second
// supplies "/plain.html". Without a match, which is case-sensitive, the query stays in the path.
TEST_F(Web, CgiProcess) {
  const struct {
    const char* path;
    const char* page;    // NULL: no handler gave one
    const char* seen;
    const char* after;   // the path afterwards
  } cases[] = {
      {"/leds.cgi?led=1&led=4", "/LED.shtml", "leds: led=1 led=4\n", "/leds.cgi"},
      {"/leds.cgi", "/LED.shtml", "leds:\n", "/leds.cgi"},
      {"/two.cgi?a=%41", "/plain.html", "two-first: a=A\ntwo-second: a=A\n", "/two.cgi"},
      {"/LED.shtml?led=1 HTTP/1.0", nullptr, "", "/LED.shtml?led=1 HTTP/1.0"},
      {"/Leds.cgi?x", nullptr, "", "/Leds.cgi?x"},
  };
  for (const auto& c : cases) {
    g_Seen.clear();
    // CGIprocess shortens the path in place, so every case works on its own writable copy, which
    // is compared afterwards.
    std::vector<char> path(c.path, c.path + strlen(c.path) + 1);
    const char* page = CGIprocess(path.data());
    // EXPECT_STREQ accepts null, and null equals only null, so the cases without a page need no
    // separate check.
    EXPECT_STREQ(page, c.page) << c.path;
    EXPECT_EQ(g_Seen, c.seen) << c.path;
    EXPECT_STREQ(path.data(), c.after) << c.path;
  }
}

// The length header limits how much of the body is parsed: with 5, "line0=abc" is read as "line0",
// a name without a value. Once the header is found the handler runs even with no pairs at all.
// When it is missing, or spelled in lower case, no handler is called and the result is null.
TEST_F(Web, PostProcess) {
  const struct {
    const char* rest;
    const char* page;
    const char* seen;
  } cases[] = {
      {"HTTP/1.0\r\nContent-Length: 9\r\n\r\nline0=abc", "/LED.shtml", "lcd: line0=abc\n"},
      {"HTTP/1.0\r\nContent-Length: 5\r\nHost: a\r\n\r\nline0=abc", "/LED.shtml", "lcd: line0\n"},
      // Lengths outside what was received: none of the body, or all of it.
      {"HTTP/1.0\r\nContent-Length: -5\r\n\r\nline0=abc", "/LED.shtml", "lcd:\n"},
      {"HTTP/1.0\r\nContent-Length: 99999\r\n\r\nline0=abc", "/LED.shtml", "lcd: line0=abc\n"},
      // No line end behind the length, no blank line, no body.
      {"HTTP/1.0\r\nContent-Length: 9", "/LED.shtml", "lcd:\n"},
      {"HTTP/1.0\r\nContent-Length: 9\r\nHost: a", "/LED.shtml", "lcd:\n"},
      {"HTTP/1.0\r\nHost: a\r\n\r\nline0=abc", nullptr, ""},
      {"HTTP/1.0\r\ncontent-length: 9\r\n\r\nline0=abc", nullptr, ""},
  };
  for (const auto& c : cases) {
    g_Seen.clear();
    char path[] = "/lcd.cgi";
    std::vector<char> rest(c.rest, c.rest + strlen(c.rest) + 1);
    EXPECT_STREQ(POSTprocess(path, rest.data()), c.page) << c.rest;
    EXPECT_EQ(g_Seen, c.seen) << c.rest;
  }
  // A well-formed body does not help a path that no POST handler was registered for.
  char other[] = "/rtc.cgi";
  char rest[] = "HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1";
  EXPECT_EQ(POSTprocess(other, rest), nullptr);
}

TEST_F(Web, PostJoinsTheHeaderLinesBehindTheLength) {
  char rest[] = "HTTP/1.0\r\nContent-Length: 3\r\nHost: a\r\nAccept: b\r\n \t\r\n\r\nx=1";
  char path[] = "/lcd.cgi";
  POSTprocess(path, rest);
  // Each line feed between the length line and the blank line has become a space, while the
  // carriage returns stay. The blank line itself is kept, since it marks where the body begins.
  // The comparison stops after "x" because parsing replaced the "=" of "x=1" with a NUL.
  EXPECT_STREQ(rest + strlen("HTTP/1.0\r\nContent-Length: 3\r\n"), "Host: a\r Accept: b\r  \t\r\n\r\nx");
  EXPECT_EQ(g_Seen, "lcd: x=1\n");
}

// All accepted spellings must give the very same pointer, not just equal text. A brace has to be
// closed and may not stand alone at the end, and a name matches only in full: neither "UP_TIM" nor
// "UP_TIMEX" finds UP_TIME.
TEST_F(Web, VariableLookup) {
  char* v = SSIgetVar("UP_TIME");
  ASSERT_NE(v, nullptr);
  for (const char* name : {"$UP_TIME", "{UP_TIME}", "${UP_TIME}"}) EXPECT_EQ(SSIgetVar(name), v) << name;
  for (const char* name : {"UP_TIM", "UP_TIMEX", "", "$", "{", "${", "{}", "${}", "{UP_TIME", "${UP_TIME", "UP_TIME}"}) {
    EXPECT_EQ(SSIgetVar(name), nullptr) << name;
  }
  EXPECT_EQ(SSIgetVar(nullptr), nullptr);
}

TEST_F(Web, VariableDefinition) {
  SSIcommand cmd = [](char* out, char*) { return out; };
  ASSERT_EQ(SSInewVar("X", "one", cmd), 0);
  // Defining a name again replaces the whole entry: the null value is stored as empty text and the
  // null command removes the earlier one.
  ASSERT_EQ(SSInewVar("X", nullptr, nullptr), 0);
  SSIvar* x = SSIfindVar("X");
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(x->Value, "");
  EXPECT_EQ(x->Command, nullptr);

  // Names and values are cut at 31 characters; the cut name is the name.
  std::string longName(40, 'N'), longValue(40, 'v');
  ASSERT_EQ(SSInewVar(longName.c_str(), longValue.c_str(), nullptr), 0);
  EXPECT_STREQ(SSIgetVar(longName.substr(0, 31).c_str()), longValue.substr(0, 31).c_str());
  // The 40-character name must reach the entry already stored under its first 31 characters;
  // otherwise the lookup below would not see the new value.
  ASSERT_EQ(SSInewVar(longName.c_str(), "again", nullptr), 0);
  EXPECT_STREQ(SSIgetVar(longName.substr(0, 31).c_str()), "again");
}

// Fills each table to its limit and checks that one more entry is refused with -1 and a console
// message. The names V7 to V47 take the 41 variable slots still free. The start value 7 must
// follow the number of variables that WebServerInit and the test site define.
TEST_F(Web, FullTables) {
  // WebServerInit and the test site defined 7 of the 48 variables.
  for (int i = 7; i < WEB_MAX_VARS; ++i) ASSERT_EQ(SSInewVar(("V" + std::to_string(i)).c_str(), "", nullptr), 0);
  std::string said = Printed([] { EXPECT_EQ(SSInewVar("ONE_MORE", "x", nullptr), -1); });
  EXPECT_EQ(said, "Too many variables\n");
  EXPECT_EQ(SSIgetVar("ONE_MORE"), nullptr);

  CGIhandler h = [](int, char**, char**) -> const char* { return nullptr; };
  // The result is the index of the slot taken. Repeating "/x" still uses a new slot each time,
  // because several handlers may share a path.
  for (int i = g_nCGIspec; i < WEB_MAX_CGI; ++i) EXPECT_EQ(CGInewHandler("/x", h), i);
  EXPECT_EQ(Printed([&] { EXPECT_EQ(CGInewHandler("/x", h), -1); }), "Too many CGI attached\n");
  for (int i = g_nPOSTspec; i < WEB_MAX_POST; ++i) EXPECT_EQ(POSTnewHandler("/x", h), i);
  EXPECT_EQ(Printed([&] { EXPECT_EQ(POSTnewHandler("/x", h), -1); }), "Too many POST attached\n");
  // Unlike the handler tables, this one reports 0 for success. The loop counts from 0, so it
  // relies on no updater having been registered before the test.
  for (int i = 0; i < WEB_MAX_UPDATES; ++i) EXPECT_EQ(SSInewUpdate([] {}), 0);
  EXPECT_EQ(Printed([] { EXPECT_EQ(SSInewUpdate([] {}), -1); }), "Too many SSI variable updaters");
}

// 200 ticks make a second, and part seconds are dropped: 199 ticks still show zero. The hours wrap
// at 100, so 360000 s reads "00:00:00". The largest count, 4294967295 ticks, is 21474836 s or 5965
// h 13 min 56 s, and 5965 modulo 100 gives 65.
TEST_F(Web, UptimeAndUpdaters) {
  // Static, so that the updater can count without a capture.
  static int runs;
  SSInewUpdate([] { ++runs; });
  const struct {
    uint32_t ticks;
    const char* text;
  } cases[] = {{0, "00:00:00"}, {199, "00:00:00"}, {200 * 3661, "01:01:01"},
               {200u * 359999, "99:59:59"}, {200u * 360000, "00:00:00"}, {0xFFFFFFFFu, "65:13:56"}};
  for (const auto& c : cases) {
    G_OStimCnt = c.ticks;
    SSIvarUpdate();
    EXPECT_STREQ(SSIgetVar("UP_TIME"), c.text) << c.ticks;
  }
  // One run of the updater for each of the six SSIvarUpdate calls above.
  EXPECT_EQ(runs, 6);
}

// The result is 1 for true, 0 for false and -1 for an expression that cannot be evaluated, which
// includes any unknown variable. Comparison is by text, not by number: "9" is greater than "10"
// because "9" sorts after "1". A single operand is true when it is not empty. The opening quote is
// required, but the closing one may be missing.
TEST_F(Web, Expressions) {
  SSInewVar("NINE", "9", nullptr);
  SSInewVar("TEN", "10", nullptr);
  const struct {
    const char* text;
    int result;
  } cases[] = {
      {"expr=\"$OS_DEMO = 110\"", 1},
      {"expr=\"$OS_DEMO = 11\"", 0},
      {"expr=\"${OS_DEMO}=110\"", 1},
      {"expr=\"$OS_DEMO != 11\"", 1},
      {"expr=\"$NINE > $TEN\"", 1},
      {"expr=\"$NINE >= 9\"", 1},
      {"expr=\"$NINE < $TEN\"", 0},
      {"expr=\"$TEN <= 10\"", 1},
      {"expr=\"  $LED  =  ON  \"", 1},
      {"expr=\"$LED\"", 1},
      {"expr=\"$EMPTY\"", 0},
      {"expr=\"$MISSING\"", -1},
      {"expr=\"\"", -1},
      {"expr=\"  \"", -1},
      {"expr=\"$MISSING = x\"", -1},
      {"expr=\"x = $MISSING\"", -1},
      {"expr=\"$LED =~ ON\"", 0}, // the operator "=", the operand "~"
      {"expr=\"$LED ON\"", -1},
      {"expr=$LED = ON", -1},
      {"expr=\"$LED = ON", 1},
      {"expr=\"$LED =", 0},      // the right operand is empty
      {"expr=\"$LED => ON\"", -1},
      {"expr=\"ON=ON\"", 1},
      // Operands and operators that do not fit 31 characters are refused.
      {"expr=\"$LED = 0123456789012345678901234567890123456789\"", -1},
      {"expr=\"0123456789012345678901234567890123456789\"", -1},
      {"expr=\"$LED ================================== ON\"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(SSIevalExpr(c.text), c.result) << c.text;
}

// Expands a page into a buffer of exactly the given size and returns the text. The size includes
// the NUL, so at most size - 1 characters can come back. One extra byte behind the buffer is
// filled with "#" and must survive, which catches a write just past the end. The returned count
// must point at the NUL.
std::string Expand(const char* page, int size = WEB_PAGE_OUT) {
  std::vector<char> out(static_cast<size_t>(size) + 1, '#');
  int n = SSIexpand(out.data(), size, page);
  EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
  EXPECT_EQ(out[static_cast<size_t>(size)], '#') << "written beyond the output";
  return std::string(out.data(), static_cast<size_t>(n));
}

// Directives stay in the output and what they produce follows them, so the expected text repeats
// each one. A hidden branch loses its plain text and the values of its echoes, but its directives
// are still copied. Once one branch of an if has been taken, later ones stay hidden even when
// their expression is true: "$ON = ON" does not bring out the "3".
TEST_F(Web, Expansion) {
  SSInewVar("ON", "ON", nullptr);
  SSInewVar("OFF", "OFF", nullptr);
  const struct {
    const char* page;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"a<!--#echo var=\"RTOS_ID\"-->b", "a<!--#echo var=\"RTOS_ID\"-->Tovrinb"},
      {"<!--#echo var=\"${RTOS_ID}\"-->", "<!--#echo var=\"${RTOS_ID}\"-->Tovrin"},
      {"<!--#echo var=\"NONE\"-->.", "<!--#echo var=\"NONE\"-->."},
      // echo without var= takes the next one on the page.
      {"<!--#echo--><!--#echo var=\"LED\"-->", "<!--#echo-->ON<!--#echo var=\"LED\"-->ON"},
      {"<!--#if expr=\"$LED = ON\"-->yes<!--#else-->no<!--#endif-->.",
       "<!--#if expr=\"$LED = ON\"-->yes<!--#else--><!--#endif-->."},
      {"<!--#if expr=\"$LED = OFF\"-->yes<!--#echo var=\"LED\"--><!--#else-->no<!--#endif-->.",
       "<!--#if expr=\"$LED = OFF\"--><!--#echo var=\"LED\"--><!--#else-->no<!--#endif-->."},
      {"<!--#if expr=\"$SW0 = ON\"-->on<!--#elif expr=\"$SW0 = OFF\"-->off<!--#endif-->.",
       "<!--#if expr=\"$SW0 = ON\"--><!--#elif expr=\"$SW0 = OFF\"--><!--#endif-->."},
      {"<!--#if expr=\"$LED = X\"-->1<!--#elif expr=\"$LED = ON\"-->2<!--#elif expr=\"$ON = ON\"-->3<!--#else-->4<!--#endif-->",
       "<!--#if expr=\"$LED = X\"--><!--#elif expr=\"$LED = ON\"-->2<!--#elif expr=\"$ON = ON\"--><!--#else--><!--#endif-->"},
      // A failed expression hides every branch up to endif.
      {"<!--#if expr=\"$NONE = 1\"-->1<!--#elif expr=\"$ON = ON\"-->2<!--#else-->3<!--#endif-->4",
       "<!--#if expr=\"$NONE = 1\"--><!--#elif expr=\"$ON = ON\"--><!--#else--><!--#endif-->4"},
      {"<!--#if-->x<!--#echo var=\"LED\"-->", "<!--#if--><!--#echo var=\"LED\"-->"},
      // Text after the last directive is copied whatever the branch.
      {"<!--#if expr=\"$LED = OFF\"-->hidden<!--#echo var=\"LED\"-->tail",
       "<!--#if expr=\"$LED = OFF\"--><!--#echo var=\"LED\"-->tail"},
      {"<!--#exec cmd=\"$UP_TIME\"-->.", "<!--#exec cmd=\"$UP_TIME\"-->."},
      {"<!--#exec cmd=\"UP_TIME\"-->.", "<!--#exec cmd=\"UP_TIME\"-->."},
      {"<!--#config timefmt=\"x\"--><!--#set var=\"a\"--><!--#printenv-->.",
       "<!--#config timefmt=\"x\"--><!--#set var=\"a\"--><!--#printenv-->."},
      // No "-->": the rest is plain text.
      {"a<!--#echo var=\"LED\"", "a<!--#echo var=\"LED\""},
      {"<!--#if expr=\"$LED = OFF\"-->b<!--#echo", "<!--#if expr=\"$LED = OFF\"-->b<!--#echo"},
      {"<!--#include virtual=\"/nothing\"-->.", "<!--#include virtual=\"/nothing\"-->."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Expand(c.page), c.out) << c.page;
    // The second expansion, into the server's own page buffer, checks that the returned count is
    // the text length without the NUL.
    EXPECT_EQ(SSIexpand(g_PageOutBuf, WEB_PAGE_OUT, c.page), static_cast<int>(strlen(c.out)));
  }
  EXPECT_EQ(SSIexpand(g_PageOutBuf, WEB_PAGE_OUT, nullptr), 0);
}

TEST_F(Web, IncludeAndExec) {
  std::string inc = WebStored("/inc.html");
  EXPECT_EQ(Expand("<!--#include virtual=\"/inc.html\"-->."), "<!--#include virtual=\"/inc.html\"-->" + inc + ".");
  // Both attributes are honoured in one directive, so the file is inserted twice.
  EXPECT_EQ(Expand("<!--#include virtual=\"/inc.html\" file=\"/inc.html\"-->"),
            "<!--#include virtual=\"/inc.html\" file=\"/inc.html\"-->" + inc + inc);
  // Included files are not expanded.
  std::string plain = WebStored("/plain.html");
  EXPECT_EQ(Expand("<!--#include file=\"/plain.html\"-->"), "<!--#include file=\"/plain.html\"-->" + plain);
  std::string table = Expand("<!--#exec cmd=\"$WebPageRTOS\"-->");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // rest of the table depends on the tasks and their stacks.
  EXPECT_EQ(table.rfind("<!--#exec cmd=\"$WebPageRTOS\"--><pre><br>Name            State  Prio  Stack", 0), 0u) << table;
  // Each include must have closed its file: a handle left in use would be missing for later
  // requests.
  for (const FsHandle& h : fs_memory) EXPECT_FALSE(h.inUse);
}

// Output that does not fit is cut, whatever produced it, and the NUL stays
// inside the buffer.
TEST_F(Web, ExpansionIsBounded) {
  std::string big = WebStored("/images/big.png");
  std::string directive = "<!--#include virtual=\"/images/big.png\"-->";
  // The directive is 41 characters long, so these sizes straddle its end. Size 41 leaves room for
  // 40 characters and cuts its last ">", size 42 holds it exactly with no byte of the file, and
  // 300 adds the first 258 bytes.
  for (int size : {1, 2, 10, 40, 41, 42, 300, WEB_PAGE_OUT}) {
    std::string want = (directive + big).substr(0, static_cast<size_t>(size - 1));
    EXPECT_EQ(Expand(directive.c_str(), size), want) << size;
  }
  std::string exec = "<!--#exec cmd=\"$WebPageRTOS\"-->";
  std::string full = Expand(exec.c_str());
  // The exec directive takes 31 characters. Size 20 therefore cuts the directive itself, while
  // size 40 leaves 8 characters of the table.
  for (int size : {20, 40, 80, 200}) EXPECT_EQ(Expand(exec.c_str(), size), full.substr(0, size - 1)) << size;
  std::string echo = "<!--#echo var=\"RTOS_ID\"-->";
  // The directive has 26 characters and the value 6. Of these 32 only 29 fit, so the output ends
  // in "Tov".
  EXPECT_EQ(Expand(echo.c_str(), 30), (echo + "Tovrin").substr(0, 29));
  std::string text(100, 't');
  EXPECT_EQ(Expand(text.c_str(), 50), text.substr(0, 49));
  // With size 0 there is no room even for the NUL, and the count is 0.
  EXPECT_EQ(SSIexpand(g_PageOutBuf, 0, "x"), 0);
  for (const FsHandle& h : fs_memory) EXPECT_FALSE(h.inUse);
}

// The result points just behind the opening quote, five characters into the text, and the length
// stops before the closing quote. If that quote is missing the pointer is still returned, but with
// length 0, so callers have to look at both. Without an opening quote, or without the key, the
// result is null.
TEST_F(Web, GetRhs) {
  int32_t n = -1;
  const char* text = "var=\"abc\" x";
  EXPECT_EQ(SSIgetRHS(text, "var=", &n), text + 5);
  EXPECT_EQ(n, 3);
  const char* open = "var=\"abc";
  EXPECT_EQ(SSIgetRHS(open, "var=", &n), open + 5);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(SSIgetRHS("var=abc", "var=", &n), nullptr);
  EXPECT_EQ(SSIgetRHS("", "var=", &n), nullptr);
  EXPECT_EQ(SSIgetRHS(nullptr, "var=", &n), nullptr);
  EXPECT_EQ(SSIgetRHS("cmd=\"x\"", "var=", &n), nullptr);
  EXPECT_EQ(n, 0);
}

TEST_F(Web, MemoryFiles) {
  std::vector<std::string> paths;
  for (const FsFileEntry* f = g_FsRoot; f != nullptr; f = f->next) {
    paths.push_back(f->path);
    // The file's bytes follow directly after the NUL of its path, so path and data form one block.
    EXPECT_EQ(reinterpret_cast<const char*>(f->data), f->path + strlen(f->path) + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->data), static_cast<size_t>(f->length)), WebStored(f->path));
    EXPECT_EQ(f->flag, 0);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"/TaskList.shtml", "/LED.shtml", "/plain.html", "/inc.html",
                                             "/images/big.png", "/default.shtml", "/404.html"}));
  // Paths must match exactly, including case and the leading slash. Neither a query nor "/" is
  // resolved at this level: that is left to the request logic.
  for (const char* missing : {"/default.html", "/led.shtml", "/LED.shtml?x=1", "LED.shtml", "/", ""}) {
    EXPECT_EQ(fs_open(missing), nullptr) << missing;
  }

  // "/404.html" read in pieces of 256.
  int32_t length = static_cast<int32_t>(WebStored("/404.html").size());
  // The length has to lie between 257 and 512 for the reads below to be one full piece, one
  // remainder and then the end.
  ASSERT_GT(length, 256);
  ASSERT_LE(length, 512);
  FsHandle* h = fs_open("/404.html");
  ASSERT_NE(h, nullptr);
  char buf[256];
  EXPECT_EQ(fs_read(h, buf, 256), 256);
  EXPECT_EQ(fs_read(h, buf, 256), length - 256);
  // The end of the file is reported as -1, not as 0.
  EXPECT_EQ(fs_read(h, buf, 256), -1);
  fs_close(h);
  fs_close(nullptr);
  // Closing null, or a pointer beyond the handle table, must leave the table intact: the opens
  // below still fill it to its last entry.
  fs_close(h + 100);

  // Independent handles, ten at most.
  FsHandle* a = fs_open("/inc.html");
  FsHandle* b = fs_open("/inc.html");
  ASSERT_TRUE(a && b && a != b);
  EXPECT_EQ(fs_read(a, buf, 5), 5);
  // The second handle starts at the beginning although the first has already moved on by 5 bytes.
  EXPECT_EQ(fs_read(b, buf, 256), static_cast<int>(WebStored("/inc.html").size()));
  EXPECT_EQ(std::string(buf, 5), "HTTP/");
  for (int i = 2; i < FS_HANDLES; ++i) EXPECT_NE(fs_open("/inc.html"), nullptr);
  EXPECT_EQ(fs_open("/inc.html"), nullptr);
  fs_close(a);
  // Every other handle is still in use, so the one just closed is the only one that can be
  // returned.
  EXPECT_EQ(fs_open("/plain.html"), a);
}

std::string g_Answer;
// The length of each write, in order, which shows how an answer was divided; g_Answer holds only
// the joined bytes.
std::vector<int> g_Writes;

// Stands in for a front end: it places the request in the server's buffer, lets HTTPanswer work on
// it and collects what is written. Both records are emptied first, so they describe only the
// latest request.
std::string Answer(const std::string& request) {
  g_Answer.clear();
  g_Writes.clear();
  // A longer request is cut, keeping one byte of the buffer for the NUL.
  size_t n = std::min(request.size(), static_cast<size_t>(WEB_RQST_SIZE - 1));
  memcpy(g_RqstBuf, request.data(), n);
  g_RqstBuf[n] = '\0';
  // The callback captures nothing and so reaches the records as globals. The address of g_Answer
  // plays the part of the connection and must arrive unchanged.
  HTTPanswer([](void* conn, const char* data, int length) {
    EXPECT_EQ(conn, &g_Answer);
    g_Answer.append(data, static_cast<size_t>(length));
    g_Writes.push_back(length);
  }, &g_Answer);
  for (const FsHandle& h : fs_memory) EXPECT_FALSE(h.inUse) << request;
  return g_Answer;
}

// Anything that cannot be served gets the contents of "/404.html", including an unknown or
// lower-case method and an empty request. "/LED.shtml?led=1" fails because a query is removed only
// when a CGI handler matches, so here it remains part of the file name. Several spaces before the
// path, or no version behind it, are accepted.
TEST_F(Web, Requests) {
  const std::string notFound = WebStored("/404.html");
  const std::string plain = WebStored("/plain.html");
  const struct {
    const char* request;
    std::string answer;
  } cases[] = {
      {"GET /plain.html HTTP/1.0\r\n\r\n", plain},
      {"GET    /plain.html", plain},
      {"GET /404.html HTTP/1.0\r\n\r\n", notFound},
      {"GET /nothing.html HTTP/1.0\r\n\r\n", notFound},
      {"GET /PLAIN.html HTTP/1.0\r\n\r\n", notFound},
      {"get /plain.html HTTP/1.0\r\n\r\n", notFound},
      {"HEAD /plain.html HTTP/1.0\r\n\r\n", notFound},
      {"PUT /plain.html HTTP/1.0\r\n\r\n", notFound},
      {"GET", notFound},
      {"GET ", notFound},
      {"", notFound},
      {"GET /LED.shtml?led=1 HTTP/1.0\r\n\r\n", notFound},
      {"GET /two.cgi?x=1 HTTP/1.0\r\n\r\n", plain},
      {"POST /plain.html HTTP/1.0\r\n\r\n", notFound},
      {"POST /lcd.cgi", notFound},
      {"POST /lcd.cgi HTTP/1.0\r\n\r\n", notFound},
      {"POST /rtc.cgi HTTP/1.0\r\nContent-Length: 3\r\n\r\na=1", notFound},
  };
  for (const auto& c : cases) EXPECT_EQ(Answer(c.request), c.answer) << c.request;
}

TEST_F(Web, PagesAndHandlers) {
  std::string page = Answer("GET /leds.cgi?led=1&led=4 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(g_Seen, "leds: led=1 led=4\n");
  std::string stored = WebStored("/LED.shtml");
  // The stored header ends with a blank line, whose four bytes are included. It has to come out
  // unchanged in front of the expanded page.
  std::string header = stored.substr(0, stored.find("\r\n\r\n") + 4);
  EXPECT_EQ(page.rfind(header, 0), 0u) << page;
  // The site defines LED as "ON", so the first branch is shown and the text stops at the following
  // elif.
  EXPECT_NE(page.find("-->LED on<!--#elif"), std::string::npos) << page;
  // An expanded page leaves in a single write.
  EXPECT_EQ(g_Writes.size(), 1u);

  g_Seen.clear();
  // The body "line0=a+b" is exactly the 9 bytes announced, and the length is found although
  // another header line comes first.
  page = Answer("POST /lcd.cgi HTTP/1.0\r\nHost: x\r\nContent-Length: 9\r\n\r\nline0=a+b");
  EXPECT_EQ(g_Seen, "lcd: line0=a b\n");
  EXPECT_NE(page.find("-->LED on<!--#elif"), std::string::npos);

  // "/" is "/default.shtml": there is no "/default.html".
  page = Answer("GET / HTTP/1.0\r\n\r\n");
  EXPECT_NE(page.find("Included text"), std::string::npos) << page;
  EXPECT_NE(page.find("Demo hundred and ten"), std::string::npos);
  EXPECT_EQ(Answer("GET /"), page);

  // A stored file larger than the output goes in chunks of 16384 bytes.
  std::string big = WebStored("/images/big.png");
  EXPECT_EQ(Answer("GET /images/big.png HTTP/1.0\r\n\r\n"), big);
  // The first two chunks make up 32768 bytes, and the third carries the remainder.
  EXPECT_EQ(g_Writes, (std::vector<int>{16384, 16384, static_cast<int>(big.size()) - 32768}));
}

// Sets up tasks in different states and compares their rows in the listing: the test's own task is
// running, the sleeping and waiting ones are blocked, the one created with 0 as last argument is
// suspended and the idle task is ready.
TEST_F(Web, TaskList) {
  TaskDescr* sleeper = KTtask("LED 3", 3, [](int) { KTsleep(1000); });
  TaskDescr* parked = KTtask("Parked", 2, [](int) {}, 0);
  // At 22 characters the name overruns its 15-character column. It is expected in full, with the
  // state following directly and no space between.
  KTtask("A name of more than 15", 1, [](int) {
    G_OStaskNow->EvtAND = 1;
    Tovrin(OPER_EVT_WAIT, &G_OStaskNow->Priv, 500);
  });
  KTtask("Deep", 3, [](int) {
    char local[32768];
    memset(local, 1, sizeof local);
    // Tells the compiler that the array's memory is used, so that it cannot drop the array and the
    // memset, and the 32 KiB really are taken from the stack.
    __asm__ volatile("" : : "r"(local) : "memory");
    KTsleep(1000);
  });
  (void)sleeper;
  (void)parked;
  // Lets the new tasks run as far as their waits; the states expected below depend on it.
  KTrun(1);
  // A count above the signed range shows that the footer prints it unsigned: 4294967280, not -16.
  G_OStimCnt = 0xFFFFFFF0u;
  char out[2048];
  // The limit passed in leaves one byte of the buffer free, because the listing returns its end
  // and the NUL is added here.
  char* end = WebPageRTOS(out, out + sizeof out - 1);
  *end = '\0';
  std::string dashes(34, '-');
  char idleStack[16];
  // Measured after the listing was made, so the figures agree only as long as these tasks have not
  // run in between. The width of 7 matches the Stack column.
  snprintf(idleStack, sizeof idleStack, "%7d", TSKstkChk(TSKidle, 0));
  char ledStack[16];
  snprintf(ledStack, sizeof ledStack, "%7d", TSKstkChk(sleeper, 0));
  std::string want = "<pre><br>Name            State  Prio  Stack<br>" + dashes + "<br>" +
                     "\r\nA&E            Running   0     N/A";
  EXPECT_EQ(std::string(out).rfind(want, 0), 0u) << out;
  EXPECT_NE(std::string(out).find("\r\nA name of more than 15Blocked   1 "), std::string::npos) << out;
  EXPECT_NE(std::string(out).find("\r\nParked         Suspend   2 "), std::string::npos) << out;
  EXPECT_NE(std::string(out).find(std::string("\r\nLED 3          Blocked   3 ") + ledStack), std::string::npos) << out;
  EXPECT_NE(std::string(out).find(std::string("\r\nIdle           Ready     4 ") + idleStack), std::string::npos) << out;
  // The Stack column is what each task used: a task with 32 KiB of locals
  // shows at least that, more than the LED task.
  const char* row = strstr(out, "\r\nDeep ");
  int deep = 0;
  // The leading space in the format skips the line break before the name. A row that does not
  // match leaves the conversion count below 1 and ends the test here.
  ASSERT_TRUE(row != nullptr && sscanf(row, " Deep Blocked 3 %d", &deep) == 1) << out;
  EXPECT_GE(deep, 32768);
  EXPECT_GT(deep, TSKstkChk(sleeper, 0));
  std::string tail = "<br><br>" + dashes + "\n\nRTOS Timer Tick " + std::to_string(G_OStimCnt) + "\n\n";
  EXPECT_EQ(std::string(out).substr(strlen(out) - tail.size()), tail);
  // Sorted by priority.
  std::string text(out);
  // The priorities rise from 0 to 4 down the list. The two tasks of priority 3 are not compared
  // with each other, so their order is left open.
  EXPECT_LT(text.find("A&E"), text.find("A name"));
  EXPECT_LT(text.find("A name"), text.find("Parked"));
  EXPECT_LT(text.find("Parked"), text.find("LED 3"));
  EXPECT_LT(text.find("LED 3"), text.find("Idle"));
}

} // namespace
