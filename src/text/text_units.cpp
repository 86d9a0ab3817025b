/*
 * Edits and compares a text held in one of two buffers, with m_wide telling which is live. Both
 * replace() overloads stay on the byte path while text and insertion fit it, and otherwise work in
 * UTF-16 after widen(). No edit narrows a text again, even when its last wide unit is removed.
 */
#include "text_units.h"

#include <QLatin1String>

#include <algorithm>
#include <iterator>

namespace plclink {

namespace {

bool fitsLatin1(QStringView units) {
    return std::all_of(units.begin(), units.end(), [](QChar c) { return c.unicode() < 0x100; });
}

} // namespace

QString TextUnits::mid(qsizetype from, qsizetype n) const {
    if (m_wide)
        return m_units.mid(from, n);
    QString made;
    appendTo(made, from, n);
    return made;
}

void TextUnits::appendTo(QString& to, qsizetype from, qsizetype n) const {
    from = std::clamp<qsizetype>(from, 0, size());
    // Clamped after `from`, since the room left counts from there: of 10 units, from 8 and n 5
    // give 2.
    n = std::clamp<qsizetype>(n, 0, size() - from);
    if (m_wide)
        to.append(QStringView(m_units).mid(from, n));
    else
        to.append(QLatin1String(m_latin1.constData() + from, n));
}

void TextUnits::replace(qsizetype at, qsizetype removed, QStringView inserted) {
    if (!m_wide && fitsLatin1(inserted)) {
        replaceLatin1(at, removed, inserted.toLatin1());
        return;
    }
    widen();
    // At the end, as a text grows, by the text's own growth, which keeps room ahead.
    if (at + removed == m_units.size()) {
        m_units.truncate(at);
        m_units.append(inserted);
    } else {
        m_units.replace(at, removed, inserted.data(), inserted.size());
    }
}

void TextUnits::replace(qsizetype at, qsizetype removed, const TextUnits& inserted) {
    // A wide insertion may still hold only narrow units, so the other overload checks them before
    // widening this text.
    if (inserted.m_wide)
        replace(at, removed, QStringView(inserted.m_units));
    else if (m_wide)
        replace(at, removed, QString::fromLatin1(inserted.m_latin1));
    else
        replaceLatin1(at, removed, inserted.m_latin1);
}

void TextUnits::replaceLatin1(qsizetype at, qsizetype removed, const QByteArray& inserted) {
    if (at + removed == m_latin1.size()) {
        // Grown by resize(), which reallocates in place; append() of a block allocates anew and
        // copies, holding the old bytes and their copy at once.
        m_latin1.resize(at + inserted.size());
        // The resize kept the bytes before `at`: with 10 bytes, replacing 2 at 8 by 5 makes 13,
        // filled from 8.
        std::copy(inserted.cbegin(), inserted.cend(), m_latin1.begin() + at);
    } else {
        m_latin1.replace(at, removed, inserted);
    }
}

void TextUnits::widen() {
    if (m_wide)
        return;
    // Each byte becomes the unit of equal value, so offsets stay valid.
    m_units = QString::fromLatin1(m_latin1);
    m_latin1 = QByteArray();
    m_wide = true;
}

qsizetype TextUnits::sameAtStart(const TextUnits& other) const {
    const qsizetype n = std::min(size(), other.size());
    return withUnits([&](auto a) {
        return other.withUnits([&](auto b) { return std::mismatch(a, a + n, b).first - a; });
    });
}

qsizetype TextUnits::sameAtEnd(const TextUnits& other, qsizetype most) const {
    // `most` can keep the ends from overlapping a counted start: "aa" and "aaa" share 2 at the
    // start, leaving 0 here.
    const qsizetype n = std::min({size(), other.size(), most});
    return withUnits([&](auto a) {
        return other.withUnits([&](auto b) {
            const auto fromEnd = std::make_reverse_iterator(a + size());
            return std::mismatch(fromEnd, fromEnd + n, std::make_reverse_iterator(b + other.size()))
                       .first -
                   fromEnd;
        });
    });
}

} // namespace plclink
