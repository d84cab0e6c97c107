/*
 * Turns clipboard envelopes into JSON text and back, and offers small measures of a message's size
 * and emptiness. Writing visits the variant and wraps the value under the key of its kind. Reading
 * refuses oversized data first, parses it, tries the keyed form and then falls back to a bare
 * message object. The read helpers report a wrong shape by throwing, so they run inside
 * json::decoding, which turns the throw into a refusal. Nothing here keeps state between calls.
 */
#include "VornixCore/collaboration/ClipboardMessage.h"

#include "VornixCore/collaboration/WireJson.h"
#include "VornixCore/json/JsonLimits.h"

namespace vornix::collaboration {

using wire::Json;
using wire::OrderedJson;

// Cuts first, so a huge id costs no more than a short one, then replaces control characters and
// line or paragraph separators so the id cannot break a log line. A cut id gets an ellipsis after
// its 64 characters, making 65.
QString clipboardIdForLog(const QString& id)
{
    constexpr qsizetype maxLogged = 64;
    QString shown = id.left(maxLogged);
    for (QChar& c : shown) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph) {
            c = QLatin1Char('?');
        }
    }
    return id.size() > maxLogged ? shown + QStringLiteral("…") : shown;
}

int64_t ClipboardMessage::estimatedSize() const
{
    int64_t size = 0;
    if (text) {
        // QString counts UTF-16 units, so the text is converted to count bytes: "é" is one unit
        // but two bytes. Base64 is plain ASCII, so its length below is already its byte count.
        size += text->toUtf8().size();
    }
    if (imageBase64) {
        size += imageBase64->size();
    }
    return size;
}

// A present but empty text counts as nothing, and so does a message that carries only an id.
bool ClipboardMessage::isEmpty() const
{
    return (!text || text->isEmpty()) && (!imageBase64 || imageBase64->isEmpty());
}

namespace {

OrderedJson messageObject(const ClipboardMessage& m)
{
    OrderedJson o = OrderedJson::object();
    // Absent members are left out rather than written as null; a present but empty string is still
    // written.
    if (m.text) {
        o["text"] = m.text->toStdString();
    }
    if (m.imageBase64) {
        o["imageBase64"] = m.imageBase64->toStdString();
    }
    if (m.id) {
        o["id"] = m.id->toStdString();
    }
    return o;
}

// A message object: each member a string, or absent or null.
ClipboardMessage readMessage(const Json& o, std::string_view path)
{
    if (!o.is_object()) {
        wire::typeMismatch(path, "an object", o);
    }
    ClipboardMessage m;
    auto take = [&](const char* key, std::optional<QString>& into) {
        if (const Json* v = wire::optionalMember(o, key)) {
            into = wire::readString(*v, json::memberPath(path, key));
        }
    };
    take("text", m.text);
    take("imageBase64", m.imageBase64);
    take("id", m.id);
    return m;
}

// Unwraps one keyed case: for {"applied":{"_0":X}} it returns X. The result refers into the parsed
// document, which must outlive it.
const Json& payload(const Json& o, const char* key)
{
    const Json& inner = wire::member(o, key, {});
    if (!inner.is_object()) {
        wire::typeMismatch(key, "an object", inner);
    }
    return wire::member(inner, "_0", key);
}

ClipboardEnvelope readEnvelope(const Json& o)
{
    // Exactly one of the three known keys must be present; other keys are not counted. A bare
    // {"text":"a"} counts zero and throws here, which sends fromJSON to its fallback.
    int count = 0;
    for (const char* key : {"content", "request", "applied"}) {
        count += o.contains(key) ? 1 : 0;
    }
    if (count != 1) {
        throw json::CodingError(json::CodingError::Kind::typeMismatch, "",
                                "Invalid number of keys found, expected one.");
    }
    if (o.contains("content")) {
        return readMessage(payload(o, "content"), "content._0");
    }
    if (o.contains("request")) {
        const Json& inner = wire::member(o, "request", {});
        if (!inner.is_object()) {
            wire::typeMismatch("request", "an object", inner);
        }
        return ClipboardRequest{};
    }
    const Json& applied = payload(o, "applied");
    if (!applied.is_object()) {
        wire::typeMismatch("applied._0", "an object", applied);
    }
    return ClipboardApplied{wire::readString(wire::member(applied, "id", "applied._0"), "applied._0.id")};
}

} // namespace

QByteArray ClipboardEnvelope::toJSON() const
{
    OrderedJson outer = OrderedJson::object();
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ClipboardMessage>) {
                outer["content"] = OrderedJson{{"_0", messageObject(v)}};
            } else if constexpr (std::is_same_v<T, ClipboardRequest>) {
                outer["request"] = OrderedJson::object();
            } else {
                // Reached by ClipboardApplied alone; a new variant alternative would land here too
                // and needs its own branch.
                outer["applied"] = OrderedJson{{"_0", OrderedJson{{"id", v.id.toStdString()}}}};
            }
        },
        value);
    // A failed write yields an empty array, not an exception.
    return wire::write(outer).value_or(QByteArray());
}

json::Decoded<ClipboardEnvelope> ClipboardEnvelope::fromJSON(const QByteArray& data)
{
    if (data.size() > maxEnvelopeBytes) {
        return json::refusedDocument(json::Refusal::tooLarge);
    }
    const auto parsed = json::parse(data, json::Limits{size_t(maxEnvelopeBytes), json::maxDepth});
    if (!parsed) {
        return parsed.refusal();
    }
    if (!parsed->is_object()) {
        return json::refused(std::string(), "not a JSON object");
    }
    auto envelope = json::decoding([&] { return readEnvelope(*parsed); });
    if (envelope) {
        return envelope;
    }
    if (auto bare = json::decoding([&] { return readMessage(*parsed, {}); })) {
        return ClipboardEnvelope(*bare);
    }
    // The keyed form's refusal names the member a current peer got wrong.
    return envelope.refusal();
}

} // namespace vornix::collaboration
