#pragma once
// The account client's error set with the text the user sees for each case, the two refusal sets
// of call links and meetings, and the result type every operation hands back.
#include <QNetworkReply>
#include <QString>

#include <utility>
#include <variant>

namespace vornix::api {

struct VornixAPIError {
    enum class Kind {
        invalidResponse, // status: the HTTP status, 0 when the answer was not HTTP
        networkError,    // text: the transport's own description; networkCode
        rateLimited,     // retryAfter: seconds
        inviteError,     // text: shown unchanged
        forbidden,       // text: shown unchanged
        invalidURL,
        unauthorized,
        decodingError,
        expired,
        deviceMismatch,
        otpRequired,
        otpInvalid,
        reauthenticationRequired,
        twoFactorAlreadyEnabled,
    };

    Kind kind = Kind::invalidResponse;
    int status = 0;
    qint64 retryAfter = 0;
    QString text;
    QNetworkReply::NetworkError networkCode = QNetworkReply::NoError;

    static VornixAPIError invalidResponse(int status) { return {Kind::invalidResponse, status}; }
    static VornixAPIError networkError(QNetworkReply::NetworkError code, QString description)
    {
        VornixAPIError e{Kind::networkError};
        e.networkCode = code;
        e.text = std::move(description);
        return e;
    }
    static VornixAPIError rateLimited(qint64 retryAfter)
    {
        VornixAPIError e{Kind::rateLimited};
        e.retryAfter = retryAfter;
        return e;
    }
    static VornixAPIError inviteError(QString text) { return {Kind::inviteError, 0, 0, std::move(text)}; }
    static VornixAPIError forbidden(QString text) { return {Kind::forbidden, 0, 0, std::move(text)}; }
    static VornixAPIError of(Kind kind) { return {kind}; }

    // The user-visible text of the case.
    QString errorDescription() const;

    // Compared by case and carried values (for callers and tests; the service never needs it).
    bool operator==(const VornixAPIError& other) const;
};

// Refusals of a call link; the interface picks the words.
enum class CallLinkError { notInCall, disabled };

// Refusals of a meeting join; the meeting-join coordinator picks the words.
enum class MeetingJoinError { notFound, closed, roomFull, alreadyInCall, updateRequired, alreadySeated };

using CallLinkFailure = std::variant<VornixAPIError, CallLinkError>;
using MeetingJoinFailure = std::variant<VornixAPIError, MeetingJoinError>;

// "Nothing" as a successful value.
using Done = std::monostate;

// A value or the error that stopped it.
template <class T, class E = VornixAPIError>
class Result {
public:
    // A placeholder (the error's default) until assigned; awaiting helpers need one.
    Result() : m_v(std::in_place_index<1>, E{}) {}
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : m_v(std::in_place_index<1>, std::move(error)) {}
    template <
        class A,
        class = std::enable_if_t<
            !std::is_same_v<E, VornixAPIError> && std::is_constructible_v<E, A> && !std::is_constructible_v<T, A>>>
    // Built in place: moving a temporary variant in here trips GCC 12's maybe-uninitialized check
    // under the sanitizers.
    Result(A alternative) : m_v(std::in_place_index<1>, std::in_place_type<A>, std::move(alternative))
    {
    }

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(m_v); }
    T& value() { return std::get<0>(m_v); }
    const E& error() const { return std::get<1>(m_v); }

private:
    std::variant<T, E> m_v;
};

} // namespace vornix::api
