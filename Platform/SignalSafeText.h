#pragma once
// Text written from a signal handler: no allocation, no lock, only write(2).
#include <cstddef>
#include <cstring>
#include <unistd.h>

namespace vornix::platform::signalsafe {

inline void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0)
            return;
        data += n;
        length -= size_t(n);
    }
}

inline void writeText(int fd, const char* text)
{
    writeAll(fd, text, std::strlen(text));
}

// Decimal digits of `value` into `out` (at least 21 bytes); returns the end.
inline char* formatNumber(char* out, unsigned long long value)
{
    char digits[21];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
    return out;
}

} // namespace vornix::platform::signalsafe
