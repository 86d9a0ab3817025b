#include "language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace plclink::language {
namespace {

// The program's translations are resources of the program. The toolkit's are the system's on
// Debian (qt6-translations-l10n), and on Windows files beside the program.
const QString embedded = ":/plclink/translations";

void load(const QLocale& locale, const QString& name, const QStringList& folders) {
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    for (const QString& folder : folders)
        if (translator->load(locale, name, "_", folder)) {
            QCoreApplication::installTranslator(translator.release());
            return;
        }
}

} // namespace

void install(const QLocale& locale) {
    load(locale, "qtbase",
         {QCoreApplication::applicationDirPath() + "/translations",
          QLibraryInfo::path(QLibraryInfo::TranslationsPath)});
    load(locale, "plclink", {embedded});
}

QString toolkit(const char* context, const char* text) {
    return QCoreApplication::translate(context, text);
}

} // namespace plclink::language
