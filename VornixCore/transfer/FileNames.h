#pragma once
// File names that come from the peer or from the user's files, made safe to show and to save:
// cleaning, extensions, media types and the numbered names of a collision. Pure functions.
#include <QString>

#include <cstddef>
#include <optional>

namespace vornix::transfer {

// Longest saved name in UTF-8 bytes (the file systems' own limit).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The cleaned name, or nothing when no usable name is left:
//  1. NUL characters and bidirectional formatting characters (which can disguise an extension)
//     are removed;
//  2. white space and line breaks (Unicode White_Space) are trimmed from both ends;
//  3. backslashes become slashes and only the last path component is kept (trailing slashes do
//     not count); empty, ".", ".." and a name of only slashes give nothing;
//  4. leading dots (which would hide the file) and trailing dots and white space are removed;
//     nothing left gives nothing ("...", ". .");
//  5. control characters left inside (C0, DEL, C1) become "_", so a name can never start a log
//     line of its own;
//  6. a name longer than kMaxFileNameBytes is shortened, keeping its extension (and losing a dot
//     or space it would then end on).
std::optional<QString> sanitizedFileName(const QString& name);

// What follows the last dot of the name; empty when there is none or the only dot is the first
// character (".bashrc").
QString pathExtension(const QString& name);
// The name without its extension and the dot before it.
QString deletingPathExtension(const QString& name);

// The media type for the name's extension (case-insensitive), "application/octet-stream" by default.
QString mimeTypeForName(const QString& name);

// The n-th alternative of a taken name: "report (1).pdf", "Makefile (2)", "archive.tar (1).gz";
// the base is shortened so the whole stays within kMaxFileNameBytes.
QString numberedFileName(const QString& name, int n);

// The name shortened to `maxBytes` UTF-8 bytes, keeping a short extension and whole characters.
QString fitFileName(const QString& name, std::size_t maxBytes = kMaxFileNameBytes);

} // namespace vornix::transfer
