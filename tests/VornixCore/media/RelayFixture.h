#pragma once
// A network that loses packets on demand and the two-client fixture that uses it with a TURN server
// on loopback (support/LoopbackTurnServer.h). Tests skip without coturn.
#include "WebRTCClientFixture.h"

#include "support/LoopbackTurnServer.h"

#include <atomic>
#include <memory>

namespace vornix::media::test {

using vornix::test::LoopbackTurnServer;

// The server's ICE entry for a client, with fresh credentials.
inline IceServer iceServerOf(const LoopbackTurnServer& turn)
{
    const QString user = turn.username();
    return IceServer{{turn.uri()}, user, turn.password(user)};
}

// A network that, while lossy, loses every fourth packet of the screen line (payload type 96) and
// every other video packet (retransmissions among them, so the loss stays loss); audio, RTCP, DTLS
// and STUN always pass. In the clients' outgoing filter while it lives.
class LossyNetwork {
public:
    explicit LossyNetwork(vornix::test::PacketFilterSlot& outgoing) : m_outgoing(outgoing)
    {
        auto lossy = m_lossy;
        auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
        m_outgoing.set([lossy, counter](const std::uint8_t* data, std::size_t size) {
            if (!lossy->load() || size < 12 || (data[0] >> 6) != 2) {
                return true; // not RTP or RTCP (STUN, DTLS), or no loss now
            }
            const int type = data[1] & 0x7f;
            if ((type >= 64 && type <= 95) || type == 111) {
                return true; // RTCP, audio
            }
            return type == 96 && counter->fetch_add(1) % 4 != 0;
        });
    }
    ~LossyNetwork() { m_outgoing.set({}); }
    LossyNetwork(const LossyNetwork&) = delete;
    LossyNetwork& operator=(const LossyNetwork&) = delete;
    void setLossy(bool lossy) { m_lossy->store(lossy); }

private:
    vornix::test::PacketFilterSlot& m_outgoing;
    std::shared_ptr<std::atomic<bool>> m_lossy = std::make_shared<std::atomic<bool>>(false);
};

class RelayTest : public ClientPairTest {
protected:
    void SetUp() override
    {
        ClientPairTest::SetUp();
        if (!LoopbackTurnServer::isInstalled()) {
            GTEST_SKIP() << "coturn is not installed";
        }
        const QString error = turn.start();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    void TearDown() override
    {
        ClientPairTest::TearDown();
        turn.stop();
    }

    IceServer relayServer() const { return iceServerOf(turn); }

    LoopbackTurnServer turn;
};

} // namespace vornix::media::test
