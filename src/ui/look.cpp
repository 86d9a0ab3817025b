#include "look.h"

#include "default_ignorable.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <iterator>

namespace plclink::look {

int twips(int t) {
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    return qRound(t * dpi / 1440.0);
}

QRect twipsRect(int left, int top, int width, int height) {
    return {twips(left), twips(top), twips(width), twips(height)};
}

QSize twipsSize(int width, int height) {
    return {twips(width), twips(height)};
}

QFont dotum(qreal points, int weight) {
    // Faces that stand in for "돋움체" where it is missing, Korean fixed-pitch ones first.
    static const QStringList families = [] {
        const QStringList faces{"DotumChe", "NanumGothicCoding", "Noto Sans Mono CJK KR",
                                "Noto Sans CJK KR", "UnDotum"};
        QFont::insertSubstitutions("돋움체", faces);
        return QStringList{"돋움체"} + faces;
    }();
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(points);
    font.setWeight(weight >= bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

void setColours(QWidget* w, const QColor& text, const QColor& background) {
    QPalette p = w->palette();
    for (auto role : {QPalette::Window, QPalette::Base})
        p.setColor(role, background);
    for (auto role : {QPalette::WindowText, QPalette::Text})
        p.setColor(role, text);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void setTextColour(QWidget* w, const QColor& text) {
    QPalette p = w->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text})
        p.setColor(role, text);
    w->setPalette(p);
}

namespace {

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0 if there is none.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    const unsigned char second = byte(i + 1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
        return 0;
    return n;
}

// The mark font's table: each mark's name, and the mark that stands in for a character which
// would otherwise act on the text around it (direction, joining) or show nothing.
struct Marks {
    QHash<char32_t, QString> names;
    QHash<char32_t, char32_t> standIns;
};

const Marks& marks() {
    static const Marks table = [] {
        Marks m;
        for (char32_t b = 0x80; b <= 0xFF; ++b)
            m.names.insert(byteMarkBase + b, QString::number(b, 16).toUpper());
        QFile file(":/plclink/marks.tsv");
        file.open(QIODevice::ReadOnly | QIODevice::Text);
        const auto code = [](const QString& field) {
            return char32_t(field.mid(2).toUInt(nullptr, 16));
        };
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QStringList fields = line.split('\t');
            if (fields.size() < 2)
                continue;
            m.names.insert(code(fields[0]), fields[1]);
            if (fields.size() > 2)
                m.standIns.insert(code(fields[2]), code(fields[0]));
        }
        return m;
    }();
    return table;
}

void appendCodePoint(QString& text, char32_t c) {
    if (QChar::requiresSurrogates(c)) {
        text += QChar(QChar::highSurrogate(c));
        text += QChar(QChar::lowSurrogate(c));
    } else {
        text += QChar(char16_t(c));
    }
}

} // namespace

QString visible(std::string_view bytes) {
    const Marks& m = marks();
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (const std::size_t n = b >= 0x80 ? utf8Length(bytes, i) : 0; n > 0) {
            // Decoded here: the toolkit's decoder drops a byte order mark.
            char32_t c = b & (0x7F >> n);
            for (std::size_t k = 1; k < n; ++k)
                c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            if (c < 0xA0) // a C1 control, drawn like a byte of its value
                text += QChar(char16_t(byteMarkBase + c));
            else if (const auto standIn = m.standIns.constFind(c); standIn != m.standIns.cend())
                appendCodePoint(text, *standIn);
            else
                appendCodePoint(text, c);
            i += n;
            continue;
        }
        if (b < 0x20)
            text += QChar(char16_t(0x2400 + b));
        else if (b == 0x7F)
            text += QChar(char16_t(0x2421));
        else if (b >= 0x80)
            text += QChar(char16_t(byteMarkBase + b));
        else
            text += QChar(b);
        ++i;
    }
    return text;
}

namespace {

bool isDefaultIgnorable(char32_t c) {
    const auto* const end = std::end(defaultIgnorable);
    const auto* const after =
        std::upper_bound(std::begin(defaultIgnorable), end, c,
                         [](char32_t c, const CodePointRange& range) { return c < range.first; });
    return after != std::begin(defaultIgnorable) && c <= std::prev(after)->last;
}

} // namespace

QString markName(char32_t c) {
    if (const auto name = marks().names.constFind(c); name != marks().names.cend())
        return *name;
    // Characters that show nothing by definition, and those that no font can have.
    const auto category = QChar::category(c);
    if (isDefaultIgnorable(c) || category == QChar::Other_NotAssigned ||
        category == QChar::Other_PrivateUse || category == QChar::Other_Surrogate)
        return codePointName(c);
    return {};
}

QString codePointName(char32_t c) {
    return QString("U+%1").arg(uint(c), 4, 16, QChar('0')).toUpper();
}

bool isCombining(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
           category == QChar::Mark_SpacingCombining;
}

void centre(QWidget* window) {
    const QRect area = window->parentWidget() ? window->parentWidget()->rect()
                                              : window->screen()->availableGeometry();
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}

} // namespace plclink::look
