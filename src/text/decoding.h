#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <string_view>

// The one decoder of what came on the line: UTF-8 and the bytes that are no part of it.
namespace plclink {

// A byte that is no part of a valid UTF-8 sequence (0x80 to 0xFF) is held in the displays' text as
// the lone low surrogate U+DC80 + (byte - 0x80): no decoded character can be one.
inline constexpr char16_t oddByteBase = 0xDC80;

// The characters of a frame or an answer exactly as they came, in their order: every valid UTF-8
// sequence as its character, control characters and all, and every other byte as its lone
// surrogate. How each is drawn and told is decided by the text's Characters.
QString decoded(std::string_view bytes);
// Where a piece of `bytes` from `from` (a character's start) of at most `most` bytes, and more
// than three, ends where a character does: the pieces of a long run, decoded one by one, make
// decoded() of the whole, and none of them is held twice as long in UTF-16 at once.
std::size_t pieceEnd(std::string_view bytes, std::size_t from, std::size_t most);
// `text` for a screen reader, unit for unit: control characters as their pictures (ETX as ␃), odd
// bytes as the replacement character.
QString readable(QStringView text);

} // namespace plclink
