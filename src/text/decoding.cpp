#include "decoding.h"

namespace plclink {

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

bool continuesASequence(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

bool isOddByte(char16_t c) {
    return c >= oddByteBase && c < oddByteBase + 0x80u;
}

} // namespace

QString decoded(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            text += QChar(b);
            ++i;
        } else if (const std::size_t n = utf8Length(bytes, i); n > 0) {
            // Decoded here: the toolkit's decoder drops a byte order mark.
            char32_t c = b & (0x7F >> n);
            for (std::size_t k = 1; k < n; ++k)
                c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            if (QChar::requiresSurrogates(c)) {
                text += QChar(QChar::highSurrogate(c));
                text += QChar(QChar::lowSurrogate(c));
            } else {
                text += QChar(char16_t(c));
            }
            i += n;
        } else {
            text += QChar(char16_t(oddByteBase + (b - 0x80)));
            ++i;
        }
    }
    return text;
}

std::size_t pieceEnd(std::string_view bytes, std::size_t from, std::size_t most) {
    if (bytes.size() - from <= most)
        return bytes.size();
    // decoded() decodes each sequence on its own, so pieces that end where a character does
    // decode as the whole would. A piece ends before a byte that no sequence begun earlier can
    // take: one that is not a sequence's continuation, or a fourth continuation in a row, which no
    // sequence has.
    const std::size_t end = from + most;
    for (std::size_t back = 0; back <= 3; ++back)
        if (!continuesASequence(bytes[end - back]))
            return end - back;
    return end;
}

QString readable(QStringView text) {
    QString read(text.size(), Qt::Uninitialized);
    QChar* to = read.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // The low half of a pair is a character's, whatever its value: only a lone one is a byte.
        const bool pairsBefore = i > 0 && text[i - 1].isHighSurrogate();
        if (c.unicode() < 0x20)
            to[i] = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7F)
            to[i] = QChar(0x2421);
        else if (isOddByte(c.unicode()) && !pairsBefore)
            to[i] = QChar::ReplacementCharacter;
        else
            to[i] = c;
    }
    return read;
}

} // namespace plclink
