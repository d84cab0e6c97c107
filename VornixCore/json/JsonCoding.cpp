/*
 * Turns JSON text into values and back, and reads typed members out of those values with errors
 * that name the member's path. Text enters through parse(), which applies size and depth limits
 * first. An ObjectReader then looks up members and hands them to the Reader specialisations, which
 * throw CodingError when the type or content does not fit. On the way out, pretty() and compact()
 * share one writer that walks the document with its own stack of frames and throws on a NaN or
 * infinity. Dates pass through wholeSeconds() and parseDate(), so both directions work in UTC with
 * whole seconds.
 */
#include "VornixCore/json/JsonCoding.h"

#include <QTimeZone>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vornix::json {

// The base class is initialised before the members, so the message is built from path and
// description while they still hold their text; only afterwards are they moved.
CodingError::CodingError(Kind kind, std::string path, std::string description)
    : std::runtime_error(std::string(kindName(kind)) + " at '" + path + "': " + description)
    , m_kind(kind)
    , m_path(std::move(path))
    , m_description(std::move(description))
{
}

// The switch has no default, so a compiler can warn when a new kind is left out; the final return
// covers a value outside the enumerators.
const char* kindName(CodingError::Kind kind)
{
    switch (kind) {
    case CodingError::Kind::typeMismatch: return "type mismatch";
    case CodingError::Kind::keyNotFound: return "key not found";
    case CodingError::Kind::valueNotFound: return "value not found";
    case CodingError::Kind::dataCorrupted: return "data corrupted";
    case CodingError::Kind::invalidValue: return "invalid value";
    }
    return "error";
}

std::string memberPath(std::string_view parent, std::string_view key)
{
    // Without this case a member of the document itself would get a leading dot: an empty parent
    // with "events" gives "events", while "events[3]" with "event" gives "events[3].event".
    if (parent.empty()) {
        return std::string(key);
    }
    std::string out(parent);
    out += '.';
    out += key;
    return out;
}

std::string elementPath(std::string_view parent, size_t index)
{
    std::string out(parent);
    out += '[';
    out += std::to_string(index);
    out += ']';
    return out;
}

// ---- Parsing and printing ----

Decoded<Json> parse(std::string_view text)
{
    return parseWithin(text, Limits{});
}

Decoded<Json> parse(const QByteArray& bytes)
{
    // The length is passed explicitly, so the parser sees exactly the array's bytes, including a
    // zero byte in the middle.
    return parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// For input that needs other bounds than the default 12 MiB and 64 levels, such as stored files
// that may be larger.
Decoded<Json> parse(const QByteArray& bytes, Limits limits)
{
    return parseWithin(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), limits);
}

namespace {

std::string scalarText(const Json& v)
{
    // Strings are escaped by nlohmann; text that is not UTF-8 is replaced rather than thrown.
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Where the walk of a document stands: one frame per open container, its current member.
struct Frame {
    // Borrowed, like the iterator: the document must outlive the walk and stay unchanged during
    // it.
    const Json* container;
    Json::const_iterator it;
    // Counts members in objects too, where it serves only to tell whether a comma is due; in
    // arrays it is also the number shown in the path.
    size_t index;
};

// The path of the member the walk stands at, built only when an error names it.
std::string pathAt(std::string_view base, const std::vector<Frame>& stack)
{
    // Frames run from the outermost container inward. With base "a" and the walk at the second
    // element of member "b", the object frame adds ".b" and the array frame "[1]", giving
    // "a.b[1]".
    std::string path(base);
    for (const Frame& f : stack) {
        if (f.container->is_object()) {
            if (!path.empty()) {
                path += '.';
            }
            path += f.it.key();
        } else {
            path += '[';
            path += std::to_string(f.index);
            path += ']';
        }
    }
    return path;
}

// Writes a document without recursion, so the depth of a value costs no stack; a non-finite
// number throws with its path.
void writeDocument(std::string& out, const Json& root, bool prettyForm)
{
    std::vector<Frame> stack;
    auto newline = [&](size_t level) {
        if (prettyForm) {
            out += '\n';
            out.append(level * 2, ' ');
        }
    };
    // A scalar or an empty container is written whole; any other container is opened.
    auto begin = [&](const Json& v) {
        switch (v.type()) {
        case Json::value_t::object:
        case Json::value_t::array: {
            const bool object = v.is_object();
            if (v.empty()) {
                out += object ? "{}" : "[]";
                return;
            }
            out += object ? '{' : '[';
            // The opening bracket is already written; the main loop writes the members and the
            // closing bracket. This may reallocate the stack and so invalidates references to its
            // frames.
            stack.push_back(Frame{&v, v.cbegin(), 0});
            return;
        }
        case Json::value_t::number_float:
            requireFinite(v.get<double>(), pathAt({}, stack));
            out += scalarText(v);
            return;
        default: out += scalarText(v); return;
        }
    };
    // A scalar or empty root leaves the stack empty, so the loop below does not run.
    begin(root);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.it == f.container->cend()) {
            const bool object = f.container->is_object();
            stack.pop_back();
            // Called after the pop, so the closing bracket lines up with the line that opened the
            // container. For {"a":[1]} in pretty form the 1 is indented by 4, the ] by 2 and the }
            // by 0.
            newline(stack.size());
            out += object ? '}' : ']';
            // The parent moves on only once its child is closed. Until then its iterator and index
            // still point at the child, which is what pathAt() needs to name a member inside it.
            if (!stack.empty()) {
                ++stack.back().it;
                ++stack.back().index;
            }
            continue;
        }
        if (f.index > 0) {
            out += ',';
        }
        newline(stack.size());
        if (f.container->is_object()) { // std::map order: keys sorted bytewise
            out += scalarText(Json(f.it.key()));
            out += prettyForm ? " : " : ":";
        }
        // An unchanged depth after begin() means nothing was pushed, so `f` is still valid. After
        // a push `f` may dangle and must not be touched; the new frame's closing step advances the
        // parent instead.
        const size_t depth = stack.size();
        begin(*f.it);
        if (stack.size() == depth) { // written whole; `f` is still the top frame
            ++f.it;
            ++f.index;
        }
    }
}

} // namespace

std::string pretty(const Json& value)
{
    // If the writer throws, the partial text is lost with this local and the caller gets only the
    // error.
    std::string out;
    writeDocument(out, value, true);
    return out;
}

QByteArray prettyBytes(const Json& value)
{
    const std::string s = pretty(value);
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

std::string compact(const Json& value)
{
    std::string out;
    writeDocument(out, value, false);
    return out;
}

QByteArray compactBytes(const Json& value)
{
    const std::string s = compact(value);
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Shared by both walks and by finiteNumber(), so a refused number carries the same kind and
// wording wherever it is caught.
void requireFinite(double v, std::string_view path)
{
    if (!std::isfinite(v)) {
        throw CodingError(CodingError::Kind::invalidValue, std::string(path),
                          "Unable to encode " + std::string(std::isnan(v) ? "NaN" : "an infinity")
                              + " directly in JSON.");
    }
}

void requireAllFinite(const Json& value, std::string_view path)
{
    // The same walk as the writers, without recursion; the path is built only for the error.
    if (value.is_number_float()) {
        requireFinite(value.get<double>(), path);
        return;
    }
    // Other scalars cannot be non-finite and an empty container holds nothing, so neither needs a
    // frame.
    if (!value.is_structured() || value.empty()) {
        return;
    }
    std::vector<Frame> stack{Frame{&value, value.cbegin(), 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.it == f.container->cend()) {
            stack.pop_back();
            if (!stack.empty()) {
                ++stack.back().it;
                ++stack.back().index;
            }
            continue;
        }
        const Json& v = *f.it;
        // Tested here first so that the path is built only for a number that will be refused;
        // requireFinite() then throws.
        if (v.is_number_float() && !std::isfinite(v.get<double>())) {
            requireFinite(v.get<double>(), pathAt(path, stack));
        }
        if (v.is_structured() && !v.empty()) {
            stack.push_back(Frame{&v, v.cbegin(), 0});
        } else {
            ++f.it;
            ++f.index;
        }
    }
}

// ---- Dates ----

std::string formatDate(const QDateTime& date)
{
    const QDateTime utc = wholeSeconds(date);
    return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")).toStdString();
}

QDateTime wholeSeconds(const QDateTime& date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    // Integer division rounds toward zero, which before 1970 would give the later second. Adding
    // 999 first corrects that: -1 ms gives -(1000 / 1000) = -1 s, -1500 ms gives -(2499 / 1000) =
    // -2 s, and an exact -1000 ms stays -1 s.
    const qint64 secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); // toward the earlier second
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

std::optional<QDateTime> parseDate(std::string_view t)
{
    // Reads n decimal digits without a bounds check of its own, so the length test below has to
    // come before its first use. Signs and blanks are refused because they are not digits.
    auto digits = [&](size_t pos, size_t n, int& out) {
        out = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (t[i] < '0' || t[i] > '9') {
                return false;
            }
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    // yyyy-MM-ddTHH:mm:ss = 19 characters, then Z or ±hh:mm.
    if (t.size() != 20 && t.size() != 25) {
        return std::nullopt;
    }
    int year, month, day, hour, minute, second;
    if (!digits(0, 4, year) || t[4] != '-' || !digits(5, 2, month) || t[7] != '-' || !digits(8, 2, day) || t[10] != 'T'
        || !digits(11, 2, hour) || t[13] != ':' || !digits(14, 2, minute) || t[16] != ':' || !digits(17, 2, second)) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    if (t.size() == 20) {
        if (t[19] != 'Z') {
            return std::nullopt;
        }
    } else {
        int oh, om;
        if ((t[19] != '+' && t[19] != '-') || !digits(20, 2, oh) || t[22] != ':' || !digits(23, 2, om) || oh > 23
            || om > 59) {
            return std::nullopt;
        }
        // "+02:00" gives 7200 and "-02:00" gives -7200, the distance of the written clock time
        // from UTC.
        offsetSeconds = (oh * 3600 + om * 60) * (t[19] == '-' ? -1 : 1);
    }
    const QDate d(year, month, day);
    // QDate refuses days the calendar lacks, such as 30 February, and the year 0. Hour 24 and a
    // leap second written as 60 are refused too.
    if (!d.isValid() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    // The offset is subtracted to reach UTC: 2026-03-01T01:30:00+02:00 becomes
    // 2026-02-28T23:30:00Z.
    const QDateTime utc = QDateTime(d, QTime(hour, minute, second), Qt::UTC).addSecs(-offsetSeconds);
    // The writer writes four-digit years only: an offset that carries a date out of years
    // 1-9999 would be written back as text no reader takes.
    if (utc.date().year() < 1 || utc.date().year() > 9999) {
        return std::nullopt;
    }
    return utc;
}

// ---- Strict reads ----

namespace {

// Being noreturn lets readIntegral() end with this call and no return value.
[[noreturn]] void mismatch(std::string_view path, const char* expected, const Json& v)
{
    throw CodingError(CodingError::Kind::typeMismatch, std::string(path),
                      std::string("Expected to decode ") + expected + " but found " + v.type_name() + ".");
}

// An integral value of any JSON number kind, within [lo, hi].
template <class T>
T readIntegral(const Json& v, std::string_view path, const char* typeName)
{
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    auto outOfRange = [&]() -> CodingError {
        return CodingError(CodingError::Kind::dataCorrupted, std::string(path),
                           "Parsed JSON number <" + v.dump() + "> does not fit in " + typeName + ".");
    };
    // nlohmann reports unsigned numbers as integers as well, so they are excluded here and handled
    // below; reading a large one as int64_t would change its value.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const int64_t n = v.get<int64_t>();
        if (n < static_cast<int64_t>(lo) || (std::cmp_greater(n, hi))) {
            throw outOfRange();
        }
        return static_cast<T>(n);
    }
    if (v.is_number_unsigned()) {
        const uint64_t n = v.get<uint64_t>();
        // cmp_greater compares by value whatever the signedness. 3000000000 is refused for int,
        // whose maximum is 2147483647, but fits uint32_t.
        if (std::cmp_greater(n, hi)) {
            throw outOfRange();
        }
        return static_cast<T>(n);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The upper bound is exclusive: hi + 1 is exactly representable for the types used here.
        if (!std::isfinite(d) || d != std::trunc(d) || d < static_cast<double>(lo)
            || d >= static_cast<double>(hi) + 1.0) {
            throw outOfRange();
        }
        // Whole and in range by now, so the cast is exact: 3.0 gives 3, while 3.5 was refused
        // above. Casting an out-of-range double would be undefined behaviour.
        return static_cast<T>(d);
    }
    mismatch(path, typeName, v);
}

} // namespace

int64_t Reader<int64_t>::read(const Json& v, std::string_view path)
{
    return readIntegral<int64_t>(v, path, "Int64");
}

uint32_t Reader<uint32_t>::read(const Json& v, std::string_view path)
{
    return readIntegral<uint32_t>(v, path, "UInt32");
}

int Reader<int>::read(const Json& v, std::string_view path)
{
    return readIntegral<int>(v, path, "Int32");
}

double Reader<double>::read(const Json& v, std::string_view path)
{
    if (!v.is_number()) {
        mismatch(path, "Double", v);
    }
    return v.get<double>();
}

bool Reader<bool>::read(const Json& v, std::string_view path)
{
    if (!v.is_boolean()) {
        mismatch(path, "Bool", v);
    }
    return v.get<bool>();
}

QString Reader<QString>::read(const Json& v, std::string_view path)
{
    // Checked before get_ref(), which would otherwise throw nlohmann's own exception; decoding()
    // and lenient() catch only CodingError.
    if (!v.is_string()) {
        mismatch(path, "String", v);
    }
    return QString::fromStdString(v.get_ref<const std::string&>());
}

std::string Reader<std::string>::read(const Json& v, std::string_view path)
{
    if (!v.is_string()) {
        mismatch(path, "String", v);
    }
    return v.get<std::string>();
}

QStringList Reader<QStringList>::read(const Json& v, std::string_view path)
{
    if (!v.is_array()) {
        mismatch(path, "Array<String>", v);
    }
    QStringList out;
    out.reserve(static_cast<qsizetype>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) {
        // One element that is not a string, null included, fails the whole list, and the error
        // names it by index, such as "tags[2]".
        out.append(Reader<QString>::read(v[i], elementPath(path, i)));
    }
    return out;
}

QDateTime Reader<QDateTime>::read(const Json& v, std::string_view path)
{
    if (!v.is_string()) {
        mismatch(path, "Date", v);
    }
    auto date = parseDate(v.get_ref<const std::string&>());
    if (!date) {
        // The JSON type was right and only the text is unusable, hence dataCorrupted rather than
        // typeMismatch.
        throw CodingError(CodingError::Kind::dataCorrupted, std::string(path),
                          "Expected date string to be ISO8601-formatted.");
    }
    return *date;
}

std::map<QString, double> Reader<std::map<QString, double>>::read(const Json& v, std::string_view path)
{
    if (!v.is_object()) {
        mismatch(path, "Dictionary<String, Double>", v);
    }
    std::map<QString, double> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        // A null value is refused here like any other non-number; it is not skipped as a missing
        // entry.
        out[QString::fromStdString(it.key())] = Reader<double>::read(it.value(), memberPath(path, it.key()));
    }
    return out;
}

// ---- ObjectReader ----

ObjectReader::ObjectReader(const Json& value, std::string path) : m_value(&value), m_path(std::move(path))
{
    if (!value.is_object()) {
        mismatch(m_path, "Dictionary<String, Any>", value);
    }
}

// Treats null like a missing key, so optional() and lenient() cannot tell the two apart. The
// result points into the document.
const Json* ObjectReader::find(std::string_view key) const
{
    auto it = m_value->find(key);
    if (it == m_value->end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const Json& ObjectReader::require(std::string_view key) const
{
    auto it = m_value->find(key);
    // Tested before the null check, since the end iterator must not be dereferenced.
    if (it == m_value->end()) {
        throw CodingError(CodingError::Kind::keyNotFound, pathOf(key),
                          "No value associated with key \"" + std::string(key) + "\".");
    }
    if (it->is_null()) {
        throw CodingError(CodingError::Kind::valueNotFound, pathOf(key),
                          "Expected a value for key \"" + std::string(key) + "\" but found null instead.");
    }
    return *it;
}

// ---- Writing helpers ----

Json toJson(const QStringList& list)
{
    // Starts as an explicit array so that an empty list is written as [] and not as null.
    Json out = Json::array();
    for (const QString& s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

// Checks while the value is being built, where the caller can still supply the member's path.
Json finiteNumber(double v, std::string_view path)
{
    requireFinite(v, path);
    return Json(v);
}

} // namespace vornix::json
