// Translated texts. The program's own texts are looked up in the "vistrello" message
// catalogues (po/) in the user's language: _("...") where a text is shown, N_("...") where
// it is only marked (a table), to be looked up with _() when it is shown. Include this in
// .cpp files only: `_` must not reach code that has names of its own by that spelling.
#pragma once

#include <libintl.h>

#include <string>

#define _(text) dgettext(::vistrello::kTextDomain, text)
#ifndef N_
#define N_(text) text
#endif

namespace vistrello {

inline constexpr const char kTextDomain[] = "vistrello";

// Takes the user's language from the environment (LANG, LC_ALL, LC_MESSAGES, LANGUAGE) and
// points the catalogues at LocaleDirectory(), in UTF-8. Once per process is enough; later
// calls do nothing.
void StartTranslations();

// Where the compiled catalogues are: the build tree's locale/ folder for a program run from
// the build tree, share/locale beside the program's bin/ folder when there is one (an
// installed tree, wherever it was moved), else the configured installation folder.
std::string LocaleDirectory();

}  // namespace vistrello
