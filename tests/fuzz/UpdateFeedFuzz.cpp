// The update feed as a download delivers it. The first byte picks what the rest is: a whole
// document (which a fuzzer cannot sign, so it must be refused), or a payload this target signs
// with its own key, so that the items reader behind the signature is reached too. What the feed
// reader and the update choice accept has the shape the installer relies on.
#include "FuzzSupport.h"

#include "VornixCore/update/UpdateFeed.h"
#include "support/UpdateSigning.h"

using namespace vornix;

namespace {

const update::SigningKeys& keys()
{
    static const update::SigningKeys made = update::makeSigningKeys();
    return made;
}

void checkChoice(const std::vector<update::UpdateItem>& items)
{
    const QString current = QStringLiteral("1.0.0");
    const update::UpdateChoice choice = update::chooseUpdate(items, current);
    if (!choice.item) {
        return;
    }
    const update::UpdateItem& item = *choice.item;
    fuzz::check(item.url.scheme() == QLatin1String("https"), "only an https archive is offered");
    const auto order = update::compareVersions(item.version, current);
    fuzz::check(order.has_value() && *order > 0, "only a newer version is offered");
    fuzz::check(item.length > 0 && item.length <= update::kMaximumArchiveBytes, "the archive's size is in range");
    fuzz::check(item.signature.size() == 64, "the archive's signature has the signature's size");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const QByteArray rest = fuzz::bytesOf(data + 1, size - 1);

    if ((data[0] & 1) == 0) {
        const auto reading = update::readSignedFeed(rest, keys().publicKey);
        fuzz::check(!reading && !reading.refusal().reason.empty(), "a document signed by nobody is refused");
    } else {
        const QByteArray document = update::makeSignedFeed(rest, keys().secretKey);
        const auto reading = update::readSignedFeed(document, keys().publicKey);
        if (reading) {
            fuzz::check(reading->size() <= size_t(update::kMaximumFeedItems), "a feed holds at most its limit");
            checkChoice(*reading);
        }
    }

    // Version order is antisymmetric wherever both sides read.
    const QString text = QString::fromUtf8(rest.left(200));
    const qsizetype cut = text.indexOf(u' ');
    if (cut >= 0) {
        const QString a = text.left(cut);
        const QString b = text.mid(cut + 1);
        const auto ab = update::compareVersions(a, b);
        const auto ba = update::compareVersions(b, a);
        fuzz::check(ab.has_value() == ba.has_value(), "versions read the same either way round");
        if (ab && ba) {
            fuzz::check(*ab == -*ba, "version order is antisymmetric");
        }
    }
    return 0;
}
