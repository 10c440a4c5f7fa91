/*
 * Exercises CWiFiSensorNetOpt in two areas: its choice of the station address over an adapter list
 * the test hands it, and its registry of named endpoints. The adapter tests use a lambda that
 * returns m_list on each call. A test can change the list, or make the source fail, between calls
 * to Init, RenewLocalIP, UpdateAdapterInfo and ChangeLocalIP, then read the stored address back.
 * The registry tests create real sockets in the private network and check look-ups by name and by
 * socket handle after renames, handle changes, refusals and closes. A last test pins the naming
 * rule for accepted connections.
 */
#include "net/net_opt.h"
#include "net_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hygro {
namespace {

using namespace test;

// Adapters are named if1, if2, ... and get interface indices from 1 in list order, so the first
// address, often loopback, has index 1.
std::vector<NetAdapter> Adapters(std::initializer_list<const char*> addresses) {
    std::vector<NetAdapter> out;
    unsigned index = 1;
    for (const char* a : addresses)
        out.push_back({"if" + std::to_string(index), Ip(a), index++});
    return out;
}

// A manager over an adapter list the test controls; nullopt makes the source fail.
class AdapterChoice : public NetTest {
  protected:
    std::optional<std::vector<NetAdapter>> m_list;
    // The source copies m_list at each call, so a change to m_list takes effect on the next call
    // that reads adapters. m_list is declared first and so exists before m_net.
    CWiFiSensorNetOpt m_net{[this] { return m_list; }};
};

TEST_F(AdapterChoice, InitChoosesTheFirstAddressThatIsNotLoopback) {
    struct Case {
        std::vector<NetAdapter> adapters;
        const char* chosen;
    } cases[] = {
        {Adapters({"127.0.0.1", "0.0.0.0", "192.168.1.5"}), "0.0.0.0"}, // unconfigured counts like any other
        {Adapters({"192.168.1.5", "10.0.0.7"}), "192.168.1.5"},
        {Adapters({"127.0.0.1"}), "127.0.0.1"},
        {{}, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Each case starts from loopback, so the previous case's choice does not count as an
        // address already chosen.
        m_net.SetLocalIP(kLoopbackIPv4);
        m_list = c.adapters;
        // Init reports 1 even when only loopback, or no adapter at all, is listed.
        EXPECT_EQ(m_net.Init(), 1);
        EXPECT_EQ(m_net.GetLocalIP(), Ip(c.chosen));
    }
}

TEST_F(AdapterChoice, InitKeepsAnAddressAlreadyChosen) {
    m_list = Adapters({"127.0.0.1", "10.0.0.7", "192.168.1.5"});
    m_net.SetLocalIP(Ip("192.168.1.5"));
    m_net.Init();
    EXPECT_EQ(m_net.GetLocalIP(), Ip("192.168.1.5"));
}

TEST_F(AdapterChoice, AnAddressOnNoAdapterIsChosenAgain) {
    NetAdapter withMore{"if3", Ip("10.0.0.3"), 3};
    withMore.more = {Ip("10.0.0.33")};
    struct Case {
        std::optional<std::vector<NetAdapter>> adapters;
        const char* stored;
        const char* after; // nullptr: unchanged
    } cases[] = {
        {Adapters({"127.0.0.1", "198.18.0.1"}), "10.9.9.9", "198.18.0.1"},
        {Adapters({"127.0.0.1", "198.18.0.1"}), "127.0.0.1", "198.18.0.1"},
        {Adapters({"127.0.0.1", "198.18.0.1"}), "255.255.255.255", "198.18.0.1"},
        // The operator's choice of another adapter stands while that adapter is there.
        {Adapters({"127.0.0.1", "10.0.0.1", "10.0.0.2"}), "10.0.0.2", nullptr},
        {std::vector<NetAdapter>{{"lo", kLoopbackIPv4, 1}, withMore}, "10.0.0.33", nullptr},
        // Nowhere to go, or nothing known: the address stays until that changes.
        {Adapters({"127.0.0.1"}), "10.9.9.9", nullptr},
        {std::vector<NetAdapter>{}, "10.9.9.9", nullptr},
        {std::nullopt, "10.9.9.9", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The cases share m_net, so each one sets the stored address afresh. An address on no
        // listed adapter, loopback or the broadcast address is replaced by the first non-loopback
        // address, here 198.18.0.1.
        m_net.SetLocalIP(Ip(c.stored));
        m_list = c.adapters;
        // RenewLocalIP returns the from/to pair only when it moved the address, and nothing
        // otherwise.
        const auto change = m_net.RenewLocalIP();
        if (c.after == nullptr) {
            EXPECT_FALSE(change);
            EXPECT_EQ(m_net.GetLocalIP(), Ip(c.stored));
            continue;
        }
        ASSERT_TRUE(change);
        EXPECT_EQ(change->from, Ip(c.stored));
        EXPECT_EQ(change->to, Ip(c.after));
        EXPECT_EQ(m_net.GetLocalIP(), Ip(c.after));
        // Once moved, the address is on an adapter, so a second renewal finds nothing to do.
        EXPECT_FALSE(m_net.RenewLocalIP()) << "chosen once";
    }
}

TEST_F(AdapterChoice, ChangeLocalIPMovesToTheNextAdapterAndWraps) {
    struct Case {
        const char* local;
        const char* next;
    } cases[] = {
        {"10.0.0.3", "10.0.0.1"}, // last wraps to first
        {"10.0.0.1", "10.0.0.2"},
        {"10.0.0.2", "10.0.0.3"},
        {"172.16.0.9", "172.16.0.9"}, // not an adapter's: unchanged
    };
    m_list = Adapters({"127.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        m_net.SetLocalIP(Ip(c.local));
        m_net.UpdateAdapterInfo(); // the list the change walks
        m_net.ChangeLocalIP();
        EXPECT_EQ(m_net.GetLocalIP(), Ip(c.next));
    }
}

TEST_F(AdapterChoice, ChangeLocalIPWithOneAdapterStays) {
    m_list = Adapters({"127.0.0.1", "10.0.0.1"});
    m_net.Init();
    m_net.ChangeLocalIP();
    EXPECT_EQ(m_net.GetLocalIP(), Ip("10.0.0.1"));
}

TEST_F(AdapterChoice, HasAnotherNetworkcard) {
    struct Case {
        std::vector<NetAdapter> adapters;
        const char* local;
        int another;
    } cases[] = {
        {Adapters({"127.0.0.1", "10.0.0.1"}), "10.0.0.1", 0},
        {Adapters({"127.0.0.1", "10.0.0.1", "10.0.0.2"}), "10.0.0.1", 1},
        {Adapters({"10.0.0.2", "127.0.0.1", "10.0.0.1"}), "10.0.0.1", 1},
        {Adapters({"127.0.0.1"}), "127.0.0.1", 0},
        {{}, "127.0.0.1", 0},
    };
    // The answer is 1 when some non-loopback adapter other than the local address's own is listed,
    // wherever it stands: the second and third cases differ only in order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        m_list = c.adapters;
        m_net.SetLocalIP(Ip(c.local));
        EXPECT_EQ(m_net.HasAnotherNetworkcard(), c.another);
    }
}

TEST_F(AdapterChoice, LoopbackIsAlwaysLocal) {
    m_list = Adapters({"127.0.0.1", "10.0.0.1"});
    m_net.Init();
    ASSERT_EQ(m_net.GetLocalIP(), Ip("10.0.0.1"));
    EXPECT_EQ(m_net.IsLocalIP(kLoopbackIPv4), 1);
    EXPECT_EQ(m_net.IsLocalIP(Ip("10.0.0.1")), 1);
    EXPECT_EQ(m_net.IsLocalIP(Ip("10.0.0.2")), 0);
    EXPECT_EQ(m_net.IsLocalIP(Ip("127.0.0.2")), 0);
}

TEST_F(AdapterChoice, FailingAdapterSourceChangesNothing) {
    m_list = std::nullopt;
    // With the source failing, Init leaves the loopback address and finds no second card.
    m_net.Init();
    EXPECT_EQ(m_net.GetLocalIP(), kLoopbackIPv4);
    EXPECT_EQ(m_net.HasAnotherNetworkcard(), 0);

    // A list read earlier survives a later failure: the change still walks it.
    m_list = Adapters({"127.0.0.1", "10.0.0.1", "10.0.0.2"});
    m_net.Init();
    ASSERT_EQ(m_net.GetLocalIP(), Ip("10.0.0.1"));
    m_list = std::nullopt;
    m_net.UpdateAdapterInfo();
    m_net.Init();
    EXPECT_EQ(m_net.GetLocalIP(), Ip("10.0.0.1"));
    m_net.ChangeLocalIP();
    EXPECT_EQ(m_net.GetLocalIP(), Ip("10.0.0.2"));
}

TEST_F(AdapterChoice, BroadcastInterfaceIsTheOneOwningTheStationAddress) {
    m_list = Adapters({"127.0.0.1", "10.0.0.1", "10.0.0.2"});
    m_net.SetLocalIP(Ip("10.0.0.2"));
    m_net.Init();
    EXPECT_EQ(m_net.LocalInterfaceIndex(), 3u);
    m_net.SetLocalIP(Ip("172.16.0.1"));
    EXPECT_EQ(m_net.LocalInterfaceIndex(), 0u);
}

// ---- registry ---------------------------------------------------------------------

class Registry : public NetTest {
  protected:
    // A receive callback that always returns 1. With it, a datagram to the endpoint ends up in its
    // queue, as the name test checks.
    static int Queue1(CKxSocketExt*, const IPv4Bytes&, std::uint16_t, const char*, int) { return 1; }
    SocketExtPtr Udp(const std::string& name, std::uint16_t port) {
        return m_net.CreateUdpServerSocket(name, port, 100, Queue1, false);
    }
    CWiFiSensorNetOpt m_net;
};

TEST_F(Registry, ListenerNeedsAPortButUdpDoesNot) {
    // A listener on port 0 is refused and leaves no name behind, while the UDP endpoint below on
    // port 0 is bound to a port the system picks.
    EXPECT_EQ(m_net.CreateTcpListenSocket("TcpServer0", 0, 40, {}), nullptr);
    EXPECT_EQ(m_net.GetSocketExt("TcpServer0"), nullptr);
    const SocketExtPtr udp = Udp("UdpServer0", 0);
    ASSERT_NE(udp, nullptr);
    EXPECT_NE(LocalPort(udp->GetSocket()), 0);
}

TEST_F(Registry, ATakenNameIsRefusedAndTheFirstEndpointKeepsWorking) {
    const SocketExtPtr first = Udp("Shared", 50310);
    ASSERT_NE(first, nullptr);
    // Names clash across kinds: neither a UDP nor a TCP endpoint may reuse "Shared", and look-ups
    // by name and by handle still give the first endpoint.
    EXPECT_EQ(Udp("Shared", 50311), nullptr);
    EXPECT_EQ(m_net.CreateTcpListenSocket("Shared", 50312, 40, {}), nullptr);
    EXPECT_EQ(m_net.GetSocketExt("Shared"), first);
    EXPECT_EQ(m_net.GetSocketExt(first->GetSocket()), first);

    // The refused create left nothing bound on its port.
    EXPECT_NE(Udp("Other", 50311), nullptr);

    // A datagram from the sensors' namespace shows that the first endpoint still receives after
    // the refused creates.
    Fd peer = SensorUdp(Ip("198.18.0.2"));
    ASSERT_TRUE(SendTo(peer.get(), kStation, 50310, "still here"));
    // The count is of queued sender records; one sender gives 1.
    ASSERT_TRUE(WaitUntil([&] { return first->GetUdpServerRevDataCount() == 1; }));
    EXPECT_EQ(Queue(*first)[0].blocks, std::vector<std::string>{"still here"});
}

TEST_F(Registry, SocketKeyFollowsSocketValueChange) {
    const SocketExtPtr ext = Udp("UdpServer50313", 50313);
    ASSERT_NE(ext, nullptr);
    const SocketHandle old = ext->GetSocket();
    const SocketHandle moved = old + 1000;
    // SocketValueChange rekeys the endpoint from old to moved and returns 1. Once old is gone from
    // the registry, a second change from it returns 0.
    EXPECT_EQ(m_net.SocketValueChange(old, moved), 1);
    EXPECT_EQ(m_net.GetSocketExt(old), nullptr);
    EXPECT_EQ(m_net.GetSocketExt(moved), ext);
    EXPECT_EQ(m_net.SocketValueChange(old, moved + 1), 0);

    // Closing by name drops the moved key as well.
    EXPECT_EQ(m_net.ClosetSocket("UdpServer50313"), 1);
    // Closing by name also removes the moved handle key, not only the name.
    EXPECT_EQ(m_net.GetSocketExt(moved), nullptr);
    EXPECT_EQ(m_net.GetSocketExt("UdpServer50313"), nullptr);
}

TEST_F(Registry, RenameMovesTheNameKey) {
    const SocketExtPtr ext = Udp("!AB12", 50314);
    ASSERT_NE(ext, nullptr);
    // The rename updates the name key and the endpoint's own name, and leaves its socket-handle
    // key in place.
    EXPECT_EQ(m_net.SocketNameChange("!AB12", "TcpClientLab"), 1);
    EXPECT_EQ(m_net.GetSocketExt("!AB12"), nullptr);
    EXPECT_EQ(m_net.GetSocketExt("TcpClientLab"), ext);
    EXPECT_EQ(ext->GetName(), "TcpClientLab");
    EXPECT_EQ(m_net.GetSocketExt(ext->GetSocket()), ext);
    EXPECT_THAT(m_net.EndpointNames(), ::testing::ElementsAre("TcpClientLab"));
}

TEST_F(Registry, UnknownNamesAreRefused) {
    EXPECT_EQ(m_net.ClosetSocket("nobody"), 0); // with nothing registered
    const SocketExtPtr ext = Udp("known", 50315);
    ASSERT_NE(ext, nullptr);
    // An unknown name is refused with 0 and leaves the registered endpoint's name and state as
    // they were.
    EXPECT_EQ(m_net.ClosetSocket("nobody"), 0);
    EXPECT_EQ(m_net.SocketNameChange("nobody", "known2"), 0);
    EXPECT_THAT(m_net.EndpointNames(), ::testing::ElementsAre("known"));
    EXPECT_EQ(ext->GetName(), "known");
    EXPECT_EQ(ext->IsClosing(), 0);
}

TEST_F(Registry, ClearMemBufferClosesEveryEndpointInNameOrder) {
    const SocketExtPtr b = Udp("B", 50316);
    const SocketExtPtr a = Udp("A", 50317);
    ASSERT_TRUE(a && b);
    // B was created first, yet the log shows A closed before B: closing goes by name order, not
    // creation order.
    EXPECT_EQ(m_net.ClearMemBuffer(), 1);
    EXPECT_TRUE(m_net.EndpointNames().empty());
    EXPECT_EQ(a->IsClosing(), 1);
    EXPECT_EQ(b->IsClosing(), 1);
    EXPECT_THAT(m_log.StartingWith("Delete Dev socket mem "),
                ::testing::ElementsAre("Delete Dev socket mem A!", "Delete Dev socket mem B!"));
    // Both ports are free again.
    EXPECT_NE(Udp("A", 50317), nullptr);
    EXPECT_NE(Udp("B", 50316), nullptr);
}

TEST_F(Registry, AutoPortsAreFreePorts) {
    for (const auto& [type, port] :
         {std::pair{SOCK_DGRAM, GetAutoLocalUDPPort()}, {SOCK_STREAM, GetAutoLocalTCPPort()}}) {
        // Each auto port is nonzero and still free: a fresh socket of the matching type can bind
        // it on the wildcard address.
        ASSERT_NE(port, 0);
        Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
        EXPECT_TRUE(Bind(fd.get(), IPv4Bytes{0, 0, 0, 0}, port)) << port;
    }
}

// The accept path registers a connection under this name and every later look-up uses it,
// so it must follow the sensor's place in the tables alone.
TEST(ConnectionNameRule, InUseSensorsArePrefixedAndFoundOnesKeepTheirName) {
    struct Case {
        int index;
        const char* name;
        const char* expected;
    } cases[] = {
        {0, "Lab", "TcpClientLab"},   // in use
        {1, "!Lab", "TcpClient!Lab"}, // in use, an edited name beginning with '!'
        {2, "!XXX3", "!XXX3"},        // found by the search, its temporary name
        {3, "Lab", "Lab"},            // deleted back into the found run, its name kept
        {2, "", ""},                  // found, nameless
    };
    // With two in-use sensors, indices 0 and 1 are in use, and 2 onward are found ones.
    constexpr int kRealCount = 2;
    // Only the index against kRealCount decides the prefix; a leading '!' or an empty name changes
    // nothing.
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionName(c.index, kRealCount, c.name), c.expected) << c.index << " " << c.name;
}

} // namespace
} // namespace hygro
