// One message on the file-transfer channel: a control message read and written back, a chunk's
// header, and every offered file name as it would be saved.
#include "FuzzSupport.h"

#include "VornixCore/transfer/FileNames.h"
#include "VornixCore/transfer/TossletMessage.h"

using namespace vornix::transfer;
using vornix::fuzz::check;

namespace {

// What a name on disk may never hold: a path, a control character, a bidirectional override.
void savedName(const QString& offered)
{
    const auto name = sanitizedFileName(offered);
    if (!name) {
        return;
    }
    check(!name->isEmpty() && *name != QLatin1String(".") && *name != QLatin1String(".."), "a saved name names a file");
    check(name->toUtf8().size() <= qsizetype(kMaxFileNameBytes), "a saved name fits the file system");
    for (const char32_t c : name->toStdU32String()) {
        check(c != U'/' && c != U'\\', "a saved name is no path");
        check(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F), "a saved name has no control character");
        check(c != 0x202E && c != 0x202D && c != 0x2066 && c != 0x2067 && c != 0x2068,
              "a saved name has no bidirectional override");
    }
    for (const int n : {1, 99999}) {
        const QString numbered = numberedFileName(*name, n);
        check(numbered.toUtf8().size() <= qsizetype(kMaxFileNameBytes), "a numbered name fits the file system");
        check(!numbered.contains(QLatin1Char('/')), "a numbered name is no path");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = vornix::fuzz::bytesOf(data, size);
    if (const auto message = TossletMessage::fromJSON(bytes)) {
        const auto written = message->toJSON();
        check(written.has_value(), "a read control message writes");
        const auto again = TossletMessage::fromJSON(*written);
        check(again.has_value() && *again == *message, "a control message reads back the same");
        if (const auto* request = std::get_if<TossletMessage::Request>(&message->payload)) {
            // The sum of any sizes at all is computed without overflow (the sanitizer watches).
            const std::int64_t total = request->totalSize();
            bool allSized = true;
            for (const auto& file : request->files) {
                allSized = allSized && file.size >= 0;
                savedName(file.name);
            }
            check(!allSized || total >= 0, "an offer of sized files has a total of at least zero");
        }
    }
    if (const auto header = TossletChunkHeader::fromData(bytes)) {
        check(header->toData() == bytes.left(TossletChunkHeader::size), "a chunk header reads back the same");
    }
    savedName(QString::fromUtf8(bytes));
    return 0;
}
