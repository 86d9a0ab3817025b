#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringView>

namespace plclink {

// A text's UTF-16 units, held as compactly as they allow: one byte a unit while every unit is
// below U+0100, as an answer of letters and digits is, and two from the first that is not, when
// the whole is widened once. A flood's text is so held at one byte a character, beside the bytes
// it came as. Either way it grows at its end in place, and copies share it until one is changed.
class TextUnits {
public:
    TextUnits() = default;
    explicit TextUnits(QStringView units) { replace(0, 0, units); }

    qsizetype size() const { return m_wide ? m_units.size() : m_latin1.size(); }
    bool isEmpty() const { return size() == 0; }
    QChar operator[](qsizetype at) const {
        return m_wide ? m_units[at] : QChar(char16_t(static_cast<unsigned char>(m_latin1[at])));
    }
    // The `n` units from `from`, as QString::mid() gives them; appended to `to`.
    QString mid(qsizetype from, qsizetype n) const;
    void appendTo(QString& to, qsizetype from, qsizetype n) const;
    QString toString() const { return mid(0, size()); }

    // Puts `inserted` for the `removed` units at `at`, which the caller keeps within the text.
    void replace(qsizetype at, qsizetype removed, QStringView inserted);
    void replace(qsizetype at, qsizetype removed, const TextUnits& inserted);

    // How many units the two have alike from their starts; from their ends, at most `most`.
    qsizetype sameAtStart(const TextUnits& other) const;
    qsizetype sameAtEnd(const TextUnits& other, qsizetype most) const;
    bool operator==(const TextUnits& other) const {
        return size() == other.size() && sameAtStart(other) == size();
    }

private:
    void widen();
    void replaceLatin1(qsizetype at, qsizetype removed, const QByteArray& inserted);
    // Calls `f` with a pointer to the units, of one byte or two.
    template <typename F> qsizetype withUnits(F f) const {
        if (m_wide)
            return f(m_units.utf16());
        return f(reinterpret_cast<const unsigned char*>(m_latin1.constData()));
    }

    QByteArray m_latin1; // while not m_wide
    QString m_units;     // once m_wide
    bool m_wide = false;
};

} // namespace plclink
