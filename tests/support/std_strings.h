#pragma once

// Readable failure messages for the standard strings the link code works with.

#include <QMetaType>
#include <QString>
#include <QTest>

#include <deque>
#include <string>
#include <vector>

namespace QTest {

template <> inline char* toString(const std::string& s) {
    return toPrettyUnicode(QString::fromLatin1(s.data(), qsizetype(s.size())));
}

template <> inline char* toString(const std::vector<std::string>& v) {
    QString all;
    for (const auto& s : v)
        all += QString::fromLatin1(s.data(), qsizetype(s.size())) + " | ";
    return toPrettyUnicode(all);
}

} // namespace QTest

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::deque<std::string>)
Q_DECLARE_METATYPE(std::vector<std::string>)
