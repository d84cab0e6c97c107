/*
 * Reduces a file name to a single path component without control or bidirectional formatting
 * characters, shortens names to a limit in UTF-8 bytes, and derives extensions, media types and
 * numbered variants. Filtering and cutting work on code points, so a surrogate pair is never
 * split. Cleaning a name ends in fitFileName, and numbering uses the same prefix cut, so both
 * count length in the same way.
 */
#include "VornixCore/transfer/FileNames.h"

#include <QHash>

namespace vornix::transfer {

namespace {

// These characters are invisible but change the order in which text is shown, so a name could
// appear to end in another extension than its real one.
bool isBidiFormat(char32_t c)
{
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

bool isControl(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// Unicode White_Space (the set the trimming of names uses).
bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string toCodePoints(const QString& s)
{
    return s.toStdU32String();
}

QString fromCodePoints(const std::u32string& s)
{
    return QString::fromStdU32String(s);
}

// The size of one code point in UTF-8: "a" takes 1 byte, "é" 2, "€" 3 and an emoji beyond U+FFFF
// 4.
std::size_t utf8Length(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

std::size_t utf8Length(const std::u32string& s)
{
    std::size_t n = 0;
    for (const char32_t c : s) {
        n += utf8Length(c);
    }
    return n;
}

// The longest prefix of `s` within `maxBytes` UTF-8 bytes.
std::u32string prefixWithin(const std::u32string& s, std::size_t maxBytes)
{
    std::size_t used = 0;
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
        const std::size_t n = utf8Length(s[i]);
        // Stops before a character that does not fit whole. For "a€" and 3 bytes, "a" uses 1 and
        // "€" would bring it to 4, so the result is "a".
        if (used + n > maxBytes) {
            break;
        }
        used += n;
    }
    return s.substr(0, i);
}

// The name without leading dots, and without trailing dots and white space.
std::u32string withoutHidingDots(std::u32string s)
{
    std::size_t begin = 0;
    while (begin < s.size() && s[begin] == U'.') {
        ++begin;
    }
    std::size_t end = s.size();
    while (end > begin && (s[end - 1] == U'.' || isWhiteSpace(s[end - 1]))) {
        --end;
    }
    return s.substr(begin, end - begin);
}

// An extension longer than this is not worth keeping whole when a name must be shortened.
constexpr std::size_t kMaxKeptExtensionBytes = 32;

} // namespace

std::optional<QString> sanitizedFileName(const QString& name)
{
    std::u32string s;
    // Filtering comes before trimming, because an invisible mark at the end of the name would
    // otherwise shield the white space next to it.
    for (const char32_t c : toCodePoints(name)) {
        if (c != 0 && !isBidiFormat(c)) {
            s.push_back(c);
        }
    }
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && isWhiteSpace(s[begin])) {
        ++begin;
    }
    while (end > begin && isWhiteSpace(s[end - 1])) {
        --end;
    }
    s = s.substr(begin, end - begin);
    if (s.empty()) {
        return std::nullopt;
    }
    // Both separators are treated alike, whichever system the name comes from: "docs\a.txt" ends
    // up as "a.txt".
    for (char32_t& c : s) {
        if (c == U'\\') {
            c = U'/';
        }
    }
    // Last path component; trailing slashes do not count.
    while (!s.empty() && s.back() == U'/') {
        s.pop_back();
    }
    if (s.empty()) {
        return std::nullopt; // only slashes
    }
    if (const auto slash = s.rfind(U'/'); slash != std::u32string::npos) {
        s = s.substr(slash + 1);
    }
    if (s.empty() || s == U"." || s == U"..") {
        return std::nullopt;
    }
    // A leading dot would hide the file from the user; trailing dots and spaces are easily
    // overlooked and some file systems drop them. None of them is part of a name worth keeping.
    s = withoutHidingDots(std::move(s));
    if (s.empty()) {
        return std::nullopt;
    }
    // Control characters are replaced, not dropped, so the parts they separated stay apart: a tab
    // between "a" and "b" gives "a_b".
    for (char32_t& c : s) {
        if (isControl(c)) {
            c = U'_';
        }
    }
    // Shortening can end the name on a dot or a space again.
    s = withoutHidingDots(toCodePoints(fitFileName(fromCodePoints(s))));
    if (s.empty()) {
        return std::nullopt;
    }
    return fromCodePoints(s);
}

QString pathExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers both no dot (-1) and a dot in first place (0), so ".profile" has no extension. For
    // "a.tar.gz" the extension is "gz".
    if (dot <= 0) {
        return {};
    }
    return name.mid(dot + 1);
}

QString deletingPathExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Uses the same condition as pathExtension, so the two agree on where a name is split.
    if (dot <= 0) {
        return name;
    }
    return name.left(dot);
}

QString mimeTypeForName(const QString& name)
{
    static const QHash<QString, QString> table = {
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"gzip", "application/gzip"},
        {"tar", "application/x-tar"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"txt", "text/plain"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"js", "application/javascript"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"swift", "text/x-swift"},
        {"py", "text/x-python"},
        {"rs", "text/x-rust"},
        {"md", "text/markdown"},
        {"dmg", "application/x-apple-diskimage"},
        {"app", "application/x-apple-app"},
    };
    // The table's keys are lower case, so the extension is lowered first and "A.PNG" finds
    // "image/png".
    return table.value(pathExtension(name).toLower(), QStringLiteral("application/octet-stream"));
}

QString fitFileName(const QString& name, std::size_t maxBytes)
{
    const std::u32string s = toCodePoints(name);
    if (utf8Length(s) <= maxBytes) {
        return name;
    }
    const std::u32string ext = toCodePoints(pathExtension(name));
    const std::size_t extBytes = utf8Length(ext);
    // The 2 stands for the dot and at least one byte of base name. If that does not fit, or the
    // extension is missing or too long, the name is cut as plain text and may lose its extension.
    if (ext.empty() || extBytes > kMaxKeptExtensionBytes || extBytes + 2 > maxBytes) {
        return fromCodePoints(prefixWithin(s, maxBytes));
    }
    const std::u32string base = toCodePoints(deletingPathExtension(name));
    // With a limit of 10, "abcdefghij.txt" keeps 10 - 3 - 1 = 6 bytes of base and becomes
    // "abcdef.txt".
    return fromCodePoints(prefixWithin(base, maxBytes - extBytes - 1)) + QLatin1Char('.') + fromCodePoints(ext);
}

QString numberedFileName(const QString& name, int n)
{
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    const QString ext = pathExtension(name);
    // Sizes are taken from the UTF-8 form because the limit is in bytes, while QString::size()
    // counts UTF-16 units.
    const std::size_t suffixBytes = std::size_t(suffix.toUtf8().size());
    const std::size_t extBytes = ext.isEmpty() ? 0 : std::size_t(ext.toUtf8().size()) + 1;
    std::u32string base = toCodePoints(deletingPathExtension(name));
    // The strict comparison leaves at least one byte for the base. For "photo.png" and 2, 4 bytes
    // go to ".png" and 4 to " (2)", the base gets the rest, and the result is "photo (2).png".
    if (extBytes + suffixBytes < kMaxFileNameBytes) {
        base = prefixWithin(base, kMaxFileNameBytes - extBytes - suffixBytes);
        return fromCodePoints(base) + suffix + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
    }
    // An extension too long to keep: shorten the whole.
    return fitFileName(name, kMaxFileNameBytes - suffixBytes) + suffix;
}

} // namespace vornix::transfer
