#pragma once

#include <QLocale>
#include <QString>

namespace plclink::language {

// Installs the translations for the system's language (LANG and LC_MESSAGES on Linux, the user's
// language of the interface on Windows): the toolkit's own, for its buttons and menus, and the
// program's. With a language that neither has, everything stays in English. Call once, after the
// application is made.
void install(const QLocale& locale = QLocale::system());

// A text of the toolkit's own, in its own translations: `context` is the toolkit's class that
// words it ("QPlatformTheme" for the buttons of its boxes).
QString toolkit(const char* context, const char* text);

} // namespace plclink::language
