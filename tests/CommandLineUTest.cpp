#include "launcher/CommandLineU.h"

#include <gtest/gtest.h>

namespace pimzu {
namespace {

TEST(FirstArgument, TheSecondItemByTheRunTimesRules) {
  struct Case {
    const char* line;
    const char* first;
  };
  const Case cases[] = {
      {R"("C:\Apps\Tool\pimzu_l.exe")", ""},
      {R"("C:\Apps\Tool\pimzu_l.exe" a b c)", "a"},
      {R"(pimzu_l.exe "C:\My Files\x.doc")", R"(C:\My Files\x.doc)"},
      {R"(pimzu_l.exe "" x)", "x"},
      {R"(pimzu_l.exe ""x)", "x"},
      {R"(pimzu_l.exe """" "" y)", "y"},
      {R"(pimzu_l.exe "unclosed arg  with  spaces)", "unclosed arg  with  spaces"},
      {"pimzu_l.exe\t\tTab\there", "Tab"},
      {"pimzu_l.exe \"a\tb\"", "a\tb"},
      {R"(pimzu_l.exe a"b c"d e)", "ab cd"},
      {R"("C:\Program Files\pimzu_l.exe"x y)", "y"},
      {"pimzu_l.exe 文档\\说明.txt", "文档\\说明.txt"},
      {"pimzu_l.exe \"中文 目录\\新建.doc\"", "中文 目录\\新建.doc"},
      {"pimzu_l.exe   ", ""},
      {"pimzu_l.exe \"\"", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FirstArgument(c.line), c.first);
  }
}

// The apply step's command line, as the run that starts it writes it: paths
// in quotes, with blanks and other scripts in them.
TEST(CommandLineItems, EveryItemByTheSameRules) {
  EXPECT_EQ(
      CommandLineItems(R"("C:\Program Files\pimzu\pimzu_l.exe" /pimzu_l-apply-staged )"
                       R"("C:\Users\李 雷\AppData\Local\pimzu_l\staging\pimzu.exe.staged" )"
                       R"("C:\Users\李 雷\x.minisig")"),
      (std::vector<std::string>{R"(C:\Program Files\pimzu\pimzu_l.exe)", "/pimzu_l-apply-staged",
                                R"(C:\Users\李 雷\AppData\Local\pimzu_l\staging\pimzu.exe.staged)",
                                R"(C:\Users\李 雷\x.minisig)"}));
  EXPECT_EQ(CommandLineItems(R"(a "" b""c)"), (std::vector<std::string>{"a", "bc"}));
  EXPECT_TRUE(CommandLineItems("  ").empty());
}

// What CommandLineToArgvW reads back from the parameter string is the argument.
TEST(QuoteArgument, QuotesOnlyWhatASeparatorWouldSplit) {
  struct Case {
    const char* argument;
    const char* parameters;
  };
  const Case cases[] = {
      {"", ""},
      {"x.doc", "x.doc"},
      {R"(C:\Files\x.doc)", R"(C:\Files\x.doc)"},
      {R"(C:\My Files\x.doc)", R"("C:\My Files\x.doc")"},
      {"a\tb", "\"a\tb\""},
      {R"(C:\My Files\)", R"("C:\My Files\\")"},
      {R"(C:\My Files\\)", R"("C:\My Files\\\\")"},
      {"中文 目录\\新建.doc", "\"中文 目录\\新建.doc\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(QuoteArgument(c.argument), c.parameters);
  }
}

}  // namespace
}  // namespace pimzu
