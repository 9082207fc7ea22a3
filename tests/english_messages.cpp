// Linked into every test: tests read the programs' English texts, so whatever language the
// developer's shell speaks, messages stay untranslated in the test and in every program it
// starts. A test of a language starts a child process with the language's environment and
// VISTRELLO_TEST_KEEP_LANGUAGE set, which keeps it. The other categories of the locale are
// left as they are.
#include <stdlib.h>

namespace {
[[maybe_unused]] const bool kEnglishMessages = [] {
  if (getenv("VISTRELLO_TEST_KEEP_LANGUAGE") != nullptr) return false;
  if (const char* all = getenv("LC_ALL"); all != nullptr && *all != '\0') {
    // LC_ALL would override LC_MESSAGES: its value moves to LANG, below LC_MESSAGES.
    setenv("LANG", all, 1);
    unsetenv("LC_ALL");
  }
  setenv("LC_MESSAGES", "C", 1);
  unsetenv("LANGUAGE");
  return true;
}();
}  // namespace
