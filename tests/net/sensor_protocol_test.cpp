/*
 * Runs the whole station application, CAppForNimbo1App, against sockets bound in the sensors'
 * namespace, and checks what reaches the wire, the database rows and the log. The Station fixture
 * writes a settings file into a temporary home and starts the application from it with message
 * boxes captured. It reads the network and device tables under the database lock. Tests cover the
 * search broadcast and CONNECT commands, serial refresh from search replies, and the command
 * queue's limit. They also cover UDP mode on the shared data socket and TCP mode's accepted,
 * replaced, refused and reconnecting connections, plus an optional run against an external
 * simulator.
 */
#include "app/app_core.h"
#include "net/sensor_protocol.h"
#include "net_test_support.h"
#include "support/settings_builder.h"
#include "support/simulator.h"
#include "support/station_files.h"
#include "support/temp_dir.h"
#include "util/message_box.h"
#include "util/text.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace hygro {
namespace {

using namespace test;

constexpr std::uint16_t kCmdPort = 50100;
constexpr std::uint16_t kDataPort = 50200;
// The port sensors listen on for commands; the search broadcast and the CONNECT messages go to it.
constexpr std::uint16_t kSensorPort = CSensorProtocol::kSensorCommandPort;
const IPv4Bytes kLab = Ip("198.18.0.2");   // in use, named "Lab"
const IPv4Bytes kFound = Ip("198.18.0.3"); // found, still named "!XXX3"
// This address is not in the settings, so the station treats it as an unknown sender.
const IPv4Bytes kStranger = Ip("198.18.0.9");

// One sensor's entry in the settings: its name, which also names its folder, its address and its
// serial.
struct Sensor {
    const char* name;
    IPv4Bytes ip;
    int serial;
};

// The station as the application runs it, in a private home folder whose settings name
// the station address, both ports, the transport and the sensors.
class Station : public NetTest {
  protected:
    Station() {
        // Every message box is answered with Ok and its text recorded, so Start can check that
        // start-up raised none.
        m_previous = SetMessageHandler([this](const std::u16string& text, MsgButtons) {
            m_messages.push_back(ToUtf8(text));
            return MsgAnswer::Ok;
        });
    }
    // Restored in the destructor body, which runs before any member is destroyed, so the recording
    // handler never outlives m_messages.
    ~Station() override { SetMessageHandler(m_previous); }

    // real is how many of the sensors, counted from the first, are in use; the rest are found
    // ones.
    void WriteSettings(const char* mode, const std::vector<Sensor>& sensors, int real) {
        test::SettingsBuilder settings;
        settings.LocalIp("198.18.0.1").DataPort(kDataPort).CmdPort(kCmdPort).Transport(mode);
        settings.Counts(real, static_cast<int>(sensors.size()));
        // Sensors are numbered from 1 in the file, while the database rows read below count from
        // 0.
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            // The port in the file is stale on purpose: UDP mode uses the data port.
            settings.Sensor(static_cast<int>(i + 1))
                .Name(sensors[i].name)
                .Folder(sensors[i].name)
                .Address(IPv4Text(sensors[i].ip), 1)
                .Serial(sensors[i].serial, 6);
        }
        settings.Write(m_dir.path());
    }

    void Start(const char* mode,
               const std::vector<Sensor>& sensors = {{"Lab", kLab, 999}, {"!XXX3", kFound, 3}}, int real = 1,
               bool taking = true) {
        WriteSettings(mode, sensors, real);
        // InitGlobalValue reads the settings just written and must return 1 before StartUp runs.
        ASSERT_EQ(m_app.InitGlobalValue(m_dir.path()), 1);
        m_app.StartUp();
        // Start-up must raise no message box; if one came, its text is shown.
        ASSERT_TRUE(m_messages.empty()) << m_messages.front();
        // Each sensor in the file must have become a database row.
        ASSERT_EQ(m_app.Database().TotalCount(), static_cast<int>(sensors.size()));
        // Passing false for taking leaves the station refusing every connection, which one refusal
        // case uses.
        m_app.SetMainWindowReady(taking);
    }

    // Reads one int column of a row from the table chosen by the member pointer. It holds the
    // database lock so the application's threads cannot change the row mid-read.
    int Value(CTable_WiFiSensorDB* (CWiFiSensorDatabase::*table)(), int row, const char* column) {
        CDatabaseLock::Guard guard(m_app.DatabaseLock());
        EXPECT_TRUE(guard.owns());
        int v = -2;
        (m_app.Database().*table)()->GetRow(row)->GetValue(column, v);
        return v;
    }
    int Net(int row, const char* column) { return Value(&CWiFiSensorDatabase::GetNetDB, row, column); }
    int Dev(int row, const char* column) { return Value(&CWiFiSensorDatabase::GetDevDB, row, column); }

    SocketExtPtr Endpoint(const std::string& name) { return m_app.Net().GetSocketExt(name); }
    // Waits for a connection endpoint that runs (not one whose peer has left).
    SocketExtPtr Running(const std::string& name) {
        SocketExtPtr ext;
        // Retries until the lookup shows a live receive thread and a valid socket. If the wait
        // runs out, the last lookup is returned, which may be null or an ended endpoint, so
        // callers assert on it.
        WaitUntil([&] {
            ext = Endpoint(name);
            return ext && !ext->IsThreadEnded() && ext->GetSocket() >= 0;
        });
        return ext;
    }

    TempDir m_dir;
    std::vector<std::string> m_messages;
    MessageHandler m_previous;
    // Declared last, so it is destroyed first, before the message list and the temporary folder.
    CAppForNimbo1App m_app;
};

// ---- commands on the command socket ----------------------------------------------------

TEST_F(Station, SearchIsBroadcastFromTheCommandPort) {
    Start("UDP");
    // Bound to the wildcard address at the sensor port, so the broadcast is received whatever its
    // destination address.
    Fd wildcard = SensorUdp(IPv4Bytes{0, 0, 0, 0}, kSensorPort);
    EXPECT_EQ(m_app.Protocol().SendSearchCmd(), 1);
    const auto got = ReceiveDatagram(wildcard.get());
    ASSERT_TRUE(got);
    // The search names the station address and the command port, where replies are expected.
    EXPECT_EQ(got->bytes, "@KV-WiFi,SEARCH,198.18.0.1,50100\r\n");
    EXPECT_EQ(got->from, kStation);
    EXPECT_EQ(got->port, kCmdPort);
    EXPECT_EQ(m_log.Count("Thread Find Search Start!"), 1);
    // The log shows the send went to the broadcast address.
    EXPECT_EQ(
        m_log.Count("Udp Send 255.255.255.255:65530 Success !data:@KV-WiFi,SEARCH,198.18.0.1,50100\r\n"), 1);
}

// Parameterised by transport mode and by the CONNECT message every sensor should get in that mode.
class ConnectAtStartUp : public Station,
                         public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(ConnectAtStartUp, EverySensorIsToldWhereToSend) {
    const auto& [mode, message] = GetParam();
    // The sensors bind before Start, since the CONNECT messages go out during start-up.
    Fd lab = SensorUdp(kLab, kSensorPort), found = SensorUdp(kFound, kSensorPort);
    Start(mode);
    for (const Fd* s : {&lab, &found}) {
        const auto got = ReceiveDatagram(s->get());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, message);
        EXPECT_EQ(got->from, kStation);
        EXPECT_EQ(got->port, kCmdPort);
        // A 100 ms quiet period shows each sensor got the message only once.
        EXPECT_FALSE(ReceiveDatagram(s->get(), 100ms)) << "sent twice";
    }
    EXPECT_EQ(m_log.Count("Create Udp Server Listen:50100 Success!"), 1);
}

// Both TCP modes send CONNECT TCP and only UDP mode asks for UDP; every message names the data
// port.
INSTANTIATE_TEST_SUITE_P(
    Modes, ConnectAtStartUp,
    ::testing::Values(std::pair{"UDP", "@KV-WiFi,CONNECT UDP,198.18.0.1,50200\r\n"},
                      std::pair{"TCP Server", "@KV-WiFi,CONNECT TCP,198.18.0.1,50200\r\n"},
                      std::pair{"TCP Client", "@KV-WiFi,CONNECT TCP,198.18.0.1,50200\r\n"}));

TEST_F(Station, SearchRepliesRefreshTheSerialOfAKnownSensor) {
    struct Refreshed {
        std::mutex lock;
        std::vector<std::pair<int, int>> calls;
    };
    // Shared: the hook runs on the command socket's thread, which outlives this scope.
    const auto refreshed = std::make_shared<Refreshed>();
    // Records each refresh as a pair of row index and serial.
    m_app.Protocol().Hooks().serialRefreshed = [refreshed](int index, int serial) {
        std::lock_guard g(refreshed->lock);
        refreshed->calls.emplace_back(index, serial);
    };
    Start("UDP");
    const SocketExtPtr cmd = Endpoint("UdpServer50100");
    ASSERT_NE(cmd, nullptr);

    // The cases run in order against one station, so a serial left by one case is what the next
    // expects. Only the first reply and the found sensor's longer reply change a serial. Another
    // version, a reply ending in '\r' alone (30 bytes), and a reply from an unknown address leave
    // the serials as they were.
    struct Case {
        const char* what;
        IPv4Bytes from;
        std::string reply;
        int labSerial, foundSerial;
    } cases[] = {
        {"reply", kLab, "@WiFi Sensor/T VER1.00,001234\r\n", 1234, 3},
        {"other version", kLab, "@WiFi Sensor/T VER1.01,005555\r\n", 1234, 3},
        {"30 bytes", kLab, "@WiFi Sensor/T VER1.00,006666\r", 1234, 3},
        {"unknown sender", kStranger, "@WiFi Sensor/T VER1.00,007777\r\n", 1234, 3},
        {"found sensor, longer", kFound, "@WiFi Sensor/T VER1.00,000042\r\nextra", 1234, 42},
    };
    // Every reply is queued whether or not it changed a serial, so the block count grows by one
    // per case.
    int queued = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each sensor binds the sensor port at its own address, so the three addresses make three
        // distinct senders.
        Fd sensor = SensorUdp(c.from, kSensorPort);
        ASSERT_TRUE(SendTo(sensor.get(), kStation, kCmdPort, c.reply));
        ++queued;
        // Queued after the callback: once it is there the callback has run.
        ASSERT_TRUE(WaitUntil([&] {
            int blocks = 0;
            for (const auto& r : Queue(*cmd))
                blocks += static_cast<int>(r.blocks.size());
            return blocks == queued;
        }));
        // Row 0 is Lab and row 1 is the found sensor, in settings order.
        EXPECT_EQ(Dev(0, "Serial"), c.labSerial);
        EXPECT_EQ(Dev(1, "Serial"), c.foundSerial);
    }
    {
        std::lock_guard g(refreshed->lock);
        EXPECT_THAT(refreshed->calls, ::testing::ElementsAre(std::pair{0, 1234}, std::pair{1, 42}));
    }
    const auto q = Queue(*cmd);
    // Lab, the stranger and the found sensor give three records, and Lab's holds its three
    // replies.
    ASSERT_EQ(q.size(), 3u); // one record per sender
    EXPECT_EQ(q[0].blocks.size(), 3u);
}

TEST_F(Station, CommandQueueKeepsTheNewestSenders) {
    Start("UDP");
    const SocketExtPtr cmd = Endpoint("UdpServer50100");
    ASSERT_NE(cmd, nullptr);
    // There are 300 senders over 8 addresses, with ports 41000 + i, so every address-and-port pair
    // is new and opens its own record.
    const int senders = 300;
    const std::string received = "Udp UdpServer50100 Rev From:";
    IPv4Bytes lastIp{};
    std::uint16_t lastPort = 0, firstKeptPort = 0;
    for (int i = 0; i < senders; ++i) {
        const IPv4Bytes ip{198, 18, 0, static_cast<std::uint8_t>(2 + i % 8)};
        const auto port = static_cast<std::uint16_t>(41000 + i);
        Fd s = SensorUdp(ip, port);
        ASSERT_TRUE(
            SendTo(s.get(), kStation, kCmdPort, "@WiFi Sensor/T VER1.00,00" + std::to_string(1000 + i)));
        // With kCommandQueueRecords records kept, the oldest survivor is sender 300 minus that
        // limit. The log below shows the limit is 256, which makes it sender 44 on port 41044.
        if (i == senders - CSensorProtocol::kCommandQueueRecords) firstKeptPort = port;
        lastIp = ip;
        lastPort = port;
        // Let the station keep up so that the socket's buffer never overflows.
        if (i % 50 == 49) {
            // Every 50 sends, the test waits until the log shows all sends so far as received.
            ASSERT_TRUE(WaitUntil([&] { return m_log.CountStartingWith(received) == i + 1; }));
        }
    }
    // The last sender's record at the back means every datagram has been handled.
    ASSERT_TRUE(WaitUntil([&] {
        const auto q = Queue(*cmd);
        return !q.empty() && q.back().ip == lastIp && q.back().port == lastPort;
    }));
    const auto q = Queue(*cmd);
    EXPECT_EQ(q.size(), static_cast<std::size_t>(CSensorProtocol::kCommandQueueRecords));
    EXPECT_EQ(q.front().port, firstKeptPort);
    // The overflow is logged once, not once per dropped record.
    EXPECT_EQ(m_log.Count("Udp UdpServer50100 queue full, oldest data dropped!"), 1);
    // Closing the endpoint logs the totals: 300 queued, 300 - 256 = 44 dropped, 256 kept.
    cmd->Close();
    EXPECT_EQ(
        m_log.Count("Udp UdpServer50100 queue: 300 datagrams queued, 44 dropped, 256 kept from 256 senders "
                    "(at most 256)"),
        1);
}

// ---- UDP mode ---------------------------------------------------------------------------

TEST_F(Station, NoSensorIsConnectedWithoutADataSocket) {
    // Another program holds the data port: the data socket cannot be made.
    Fd squatter = StationUdp(IPv4Bytes{0, 0, 0, 0}, kDataPort);
    // The list and mutex are shared with the hook, which may run on another thread and outlive
    // this scope; the mutex guards the list.
    auto leds = std::make_shared<std::vector<std::pair<int, int>>>();
    auto ledLock = std::make_shared<std::mutex>();
    m_app.Protocol().Hooks().setConnectLed = [leds, ledLock](int index, int on) {
        std::lock_guard lock(*ledLock);
        leds->emplace_back(index, on);
    };
    Start("UDP");
    // The squatter holds the data port, so no data endpoint is registered and the failure is
    // logged.
    ASSERT_EQ(Endpoint("UdpServer50200"), nullptr);
    EXPECT_EQ(m_log.Count("Create Udp Server Listen:50200 Failed!"), 1);
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Net(row, "Socket"), kInvalidSocket);
        EXPECT_EQ(Net(row, "Connect"), 0);
    }

    // A sensor that had answered is cut off with the socket, and the list is told.
    {
        CDatabaseLock::Guard guard(m_app.DatabaseLock());
        ASSERT_TRUE(guard.owns());
        // Row 1 is marked connected by hand, to show that losing the data socket cuts off a sensor
        // that had answered.
        m_app.Database().GetNetDB()->GetRow(1)->SetValue(m_app.Database().GetNetDB(), "Connect", 1);
    }
    // Passing no socket disconnects each connected row and tells the LED hook about it. Only row 1
    // was on, so there is one (1, 0) call.
    m_app.Protocol().SetNetTableSocketForUdp(nullptr);
    EXPECT_EQ(Net(1, "Connect"), 0);
    std::lock_guard lock(*ledLock);
    EXPECT_EQ(*leds, (std::vector<std::pair<int, int>>{{1, 0}}));
}

TEST_F(Station, UdpModeReleasesEverySensorFromTheDataSocket) {
    // Both sensors bind at the data port, since in UDP mode the station sends to the sensors' data
    // port.
    Fd lab = SensorUdp(kLab, kDataPort), found = SensorUdp(kFound, kDataPort);
    Start("UDP");
    const SocketExtPtr data = Endpoint("UdpServer50200");
    ASSERT_NE(data, nullptr);
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        // Both rows share the one data socket, and both ports read as the data port despite the
        // stale port 1 in the file.
        EXPECT_EQ(Net(row, "Socket"), data->GetSocket());
        EXPECT_EQ(Net(row, "Connect"), 0) << "connected once it answers";
        EXPECT_EQ(Net(row, "RemotePort"), kDataPort);
        EXPECT_EQ(Net(row, "LocalPort"), kDataPort);
    }

    // R goes to every sensor from the data socket and leaves the rows unconnected.
    m_app.Protocol().SendRCmdToAllDev();
    for (const Fd* s : {&lab, &found}) {
        const auto got = ReceiveDatagram(s->get());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, "R");
        EXPECT_EQ(got->from, kStation);
        EXPECT_EQ(got->port, kDataPort);
    }
    EXPECT_EQ(Net(0, "Connect"), 0);
    EXPECT_EQ(Net(1, "Connect"), 0);

    // Shutdown sends R once more to each sensor and then empties the registry.
    m_app.ShutDown();
    for (const Fd* s : {&lab, &found}) {
        const auto got = ReceiveDatagram(s->get());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, "R");
    }
    EXPECT_TRUE(m_app.Net().EndpointNames().empty());
}

TEST_F(Station, UdpModeQueuesReadingsPerSensor) {
    Fd lab = SensorUdp(kLab, kDataPort);
    Start("UDP");
    const SocketExtPtr data = Endpoint("UdpServer50200");
    ASSERT_NE(data, nullptr);
    // The station polls Lab with S from the data port.
    EXPECT_EQ(data->SendUdp(&kLab, kDataPort, "S", 1, 0), 1);
    const auto poll = ReceiveDatagram(lab.get());
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->bytes, "S");
    ASSERT_TRUE(SendTo(lab.get(), kStation, kDataPort, "+45.6,+23.4\r\n"));
    // 13 is the length of the reading, so the wait ends once the whole reading is queued.
    ASSERT_TRUE(WaitUntil([&] { return data->GetUdpServerRevDataTotalLength() == 13; }));
    const auto q = Queue(*data);
    // There is one record for Lab's address and port, holding the reading as one block.
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].ip, kLab);
    EXPECT_EQ(q[0].port, kDataPort);
    EXPECT_EQ(q[0].blocks, std::vector<std::string>{"+45.6,+23.4\r\n"});
}

// ---- TCP mode ---------------------------------------------------------------------------

TEST_F(Station, TcpConnectionsAreNamedAfterTheirSensor) {
    Start("TCP Server");
    // Lab is in use, so its connection is registered as TcpClientLab; the found sensor keeps its
    // temporary name, as ConnectionName gives.
    struct Case {
        IPv4Bytes from;
        const char* endpoint;
        int row;
    } cases[] = {{kLab, "TcpClientLab", 0}, {kFound, "!XXX3", 1}};
    // The peers are kept alive across cases, so the first connection stays open while the second
    // is checked.
    std::vector<Fd> peers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        peers.push_back(SensorConnect(c.from, kDataPort));
        const int peer = peers.back().get();
        const SocketExtPtr ext = Running(c.endpoint);
        ASSERT_NE(ext, nullptr);
        EXPECT_EQ(ext->GetKind(), kKindTcpConnection);
        EXPECT_EQ(ext->GetRemoteIPv4Buf(), c.from);
        // The endpoint's remote port is the peer's local port, read from the peer socket.
        EXPECT_EQ(ext->GetRemotePort(), LocalPort(peer));
        EXPECT_EQ(ext->GetLocalPort(), kDataPort);
        EXPECT_EQ(m_app.Net().GetSocketExt(ext->GetSocket()), ext);
        // Another thread marks the row connected, hence the wait.
        ASSERT_TRUE(WaitUntil([&] { return Net(c.row, "Connect") == 1; }));
        EXPECT_EQ(Net(c.row, "Socket"), ext->GetSocket());
        EXPECT_EQ(Net(c.row, "RemotePort"), LocalPort(peer));
        EXPECT_EQ(m_log.Count("Tcp Accept Success " + IPv4Text(c.from) + ":" +
                              std::to_string(LocalPort(peer)) + "!"),
                  1);

        ASSERT_TRUE(SendAll(peer, "+45.6,+23.4\r\n"));
        ASSERT_TRUE(WaitUntil([&] { return Received(*ext) == "+45.6,+23.4\r\n"; }));
        // S goes out on the row's connection and must arrive at the peer.
        EXPECT_EQ(ext->SendTcp("S", 1, c.row), 1);
        EXPECT_EQ(ReceiveStream(peer, 1), "S");
    }
    // The registry holds both connections, the data listener and the command socket.
    EXPECT_THAT(m_app.Net().EndpointNames(),
                ::testing::UnorderedElementsAre("!XXX3", "TcpClientLab", "TcpServer50200", "UdpServer50100"));
}

// A connection is registered under the name it is looked up by: an in-use name beginning
// with '!' is still prefixed, a found sensor with an ordinary name is not.
TEST_F(Station, AConnectionIsFoundUnderTheNameItWasAcceptedUnder) {
    // An in-use name beginning with '!' and a found sensor with an ordinary name cover both sides
    // of the rule.
    Start("TCP Server", {{"!Lab", kLab, 999}, {"Spare", kFound, 3}});
    struct Case {
        IPv4Bytes from;
        const char* endpoint;
        int row;
    } cases[] = {{kLab, "TcpClient!Lab", 0}, {kFound, "Spare", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint);
        Fd peer = SensorConnect(c.from, kDataPort);
        ASSERT_NE(Running(c.endpoint), nullptr);
        // The R reaching the peer shows that the row's lookup finds the connection under the name
        // it was registered under.
        m_app.Protocol().SendRCmdToOneDev(c.row);
        EXPECT_EQ(ReceiveStream(peer.get(), 1), "R");
    }
}

TEST_F(Station, ASecondConnectionReplacesTheSocket) {
    Start("TCP Server");
    Fd first = SensorConnect(kLab, kDataPort);
    const SocketExtPtr ext = Running("TcpClientLab");
    ASSERT_NE(ext, nullptr);
    const SocketHandle oldSocket = ext->GetSocket();

    // A second connection comes from Lab's address while the first is still open.
    Fd second = SensorConnect(kLab, kDataPort);
    // The row's remote port switching to the second connection marks the replacement.
    ASSERT_TRUE(WaitUntil([&] { return Net(0, "RemotePort") == LocalPort(second.get()); }));
    // The station closes the first connection.
    EXPECT_TRUE(SeesEnd(first.get()));
    // The same endpoint object is reused with a new socket, so the registry still holds three
    // names.
    EXPECT_EQ(Endpoint("TcpClientLab"), ext);
    EXPECT_EQ(m_app.Net().EndpointNames().size(), 3u);
    EXPECT_NE(ext->GetSocket(), oldSocket);
    EXPECT_EQ(Net(0, "Socket"), ext->GetSocket());
    EXPECT_EQ(Net(0, "Connect"), 1);
    EXPECT_EQ(m_app.Net().GetSocketExt(ext->GetSocket()), ext);
    // The old handle key is gone, so nothing reaches the endpoint through it.
    EXPECT_EQ(m_app.Net().GetSocketExt(oldSocket), nullptr);

    ASSERT_TRUE(SendAll(second.get(), "+1.0,+2.0\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return Received(*ext) == "+1.0,+2.0\r\n"; }));
    EXPECT_EQ(ext->SendTcp("S", 1, 0), 1);
    EXPECT_EQ(ReceiveStream(second.get(), 1), "S");
}

// One way a connection is refused; acceptOff turns accepting off through NotAcceptAll after
// start-up.
struct Refusal {
    const char* what;
    IPv4Bytes from;
    bool taking; // the station takes connections at all
    bool acceptOff;
};

class RefusedConnection : public Station, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedConnection, IsClosedAndLogged) {
    const Refusal& r = GetParam();
    Start("TCP Server", {{"Lab", kLab, 999}, {"!XXX3", kFound, 3}}, 1, r.taking);
    if (r.acceptOff) m_app.NotAcceptAll();
    // In every case the peer sees its connection closed, and the failure is logged with its
    // address and port. No connection endpoint remains and row 0 stays unconnected.
    Fd peer = SensorConnect(r.from, kDataPort);
    EXPECT_TRUE(SeesEnd(peer.get()));
    EXPECT_TRUE(m_log.WaitFor("Tcp Accept Failed " + IPv4Text(r.from) + ":" +
                              std::to_string(LocalPort(peer.get())) + "!"));
    EXPECT_THAT(m_app.Net().EndpointNames(),
                ::testing::UnorderedElementsAre("TcpServer50200", "UdpServer50100"));
    EXPECT_EQ(Net(0, "Connect"), 0);
    EXPECT_EQ(Net(0, "Socket"), kInvalidSocket);
}

// The cases are: not taking connections, accepting turned off, and an address no sensor has. The
// test names come from what.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedConnection,
                         ::testing::Values(Refusal{"NotTaking", kLab, false, false},
                                           Refusal{"AcceptingOff", kLab, true, true},
                                           Refusal{"UnknownAddress", kStranger, true, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(Station, TcpModeReleasesEveryConnectionOnShutDown) {
    Start("TCP Server");
    Fd lab = SensorConnect(kLab, kDataPort);
    Fd found = SensorConnect(kFound, kDataPort);
    ASSERT_NE(Running("TcpClientLab"), nullptr);
    ASSERT_NE(Running("!XXX3"), nullptr);
    // Shutdown sends R on each connection and then closes it.
    m_app.ShutDown();
    for (const Fd* s : {&lab, &found}) {
        EXPECT_EQ(ReceiveStream(s->get(), 1), "R");
        EXPECT_TRUE(SeesEnd(s->get()));
    }
}

TEST_F(Station, ASensorThatLeftCanComeBack) {
    Start("TCP Server");
    Fd peer = SensorConnect(kLab, kDataPort);
    const SocketExtPtr first = Running("TcpClientLab");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Net(0, "Connect") == 1; }));

    // Closing the peer disconnects row 0 and clears its socket, logged once under the endpoint's
    // name.
    peer.reset();
    ASSERT_TRUE(WaitUntil([&] { return Net(0, "Connect") == 0 && Net(0, "Socket") == kInvalidSocket; }));
    EXPECT_EQ(m_log.Count("Socket:TcpClientLab Peer closed!"), 1);

    // The reconnect makes a new endpoint under the same name, and the old one is left closing.
    peer = SensorConnect(kLab, kDataPort);
    SocketExtPtr again;
    ASSERT_TRUE(WaitUntil([&] {
        again = Endpoint("TcpClientLab");
        return again && again != first && again->GetSocket() >= 0;
    }));
    ASSERT_TRUE(WaitUntil([&] { return Net(0, "Connect") == 1; }));
    EXPECT_EQ(Net(0, "Socket"), again->GetSocket());
    EXPECT_EQ(first->IsClosing(), 1);
    EXPECT_EQ(again->SendTcp("S", 1, 0), 1);
    EXPECT_EQ(ReceiveStream(peer.get(), 1), "S");
    ASSERT_TRUE(SendAll(peer.get(), "+50.0,+20.0\r\n"));
    EXPECT_TRUE(WaitUntil([&] { return Received(*again) == "+50.0,+20.0\r\n"; }));
}

// The new connection is accepted while the old one's receive thread may be handling the
// peer's close: that close must be reported for the old socket only, never take the new one.
TEST_F(Station, ASensorThatReconnectsAtOnceStaysConnected) {
    // What a sensor does when it drops its connection and connects again right away.
    Start("TCP Server");
    Fd peer = SensorConnect(kLab, kDataPort);
    ASSERT_NE(Running("TcpClientLab"), nullptr);
    // Runs up to 50 rounds of close-then-connect and stops at the first failure, so one fault is
    // not reported 50 times.
    for (int round = 0; round < 50 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        peer.reset();
        peer = SensorConnect(kLab, kDataPort);
        const std::uint16_t port = LocalPort(peer.get());
        // The row's remote port matching the new peer shows that the new connection took the row.
        ASSERT_TRUE(WaitUntil([&] { return Net(0, "RemotePort") == port; }));
        // Let a late report of the old connection's end land, if one is coming.
        std::this_thread::sleep_for(20ms);
        const SocketExtPtr ext = Endpoint("TcpClientLab");
        ASSERT_NE(ext, nullptr);
        EXPECT_FALSE(ext->IsThreadEnded()) << "nothing reads the new connection";
        EXPECT_EQ(Net(0, "Connect"), 1);
        EXPECT_EQ(Net(0, "Socket"), ext->GetSocket());
        EXPECT_EQ(m_app.Net().GetSocketExt(ext->GetSocket()), ext);
        EXPECT_EQ(ext->SendTcp("S", 1, 0), 1);
        EXPECT_EQ(ReceiveStream(peer.get(), 1), "S");
        // The buffer is cleared so the next wait sees only this round's reading, not bytes from
        // earlier rounds.
        ext->ClearTcpReceiveBuffer();
        ASSERT_TRUE(SendAll(peer.get(), "+1.0,+2.0\r\n"));
        EXPECT_TRUE(WaitUntil([&] { return Received(*ext) == "+1.0,+2.0\r\n"; }, 1500ms));
    }
}

// ---- against the simulator -------------------------------------------------------------

TEST_F(Station, PollsTheSimulatedSensorsOverUdp) {
    // Runs only when HYGROLOG_SIM is set in the environment; the simulator's output goes to
    // sim.log in the test home.
    if (!std::getenv("HYGROLOG_SIM")) GTEST_SKIP() << "HYGROLOG_SIM names no simulator";
    // Two simulated sensors, at Lab's and the found address, with serials 1001 and 1002, running
    // for the duration given.
    test::Simulator sim(m_dir.path() / "sim.log",
                        {"--sensor", "198.18.0.2,1001", "--sensor", "198.18.0.3,1002", "--duration", "20"});
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(sim.WaitFor("ready 2 sensors")) << sim.Output();

    const IPv4Bytes sensors[] = {kLab, kFound};
    // Passing real = 2 puts both sensors in use.
    Start("UDP", {{"Lab", kLab, 1001}, {"Kitchen", kFound, 1002}}, 2);
    for (const IPv4Bytes& ip : sensors) {
        // The simulator log shows that each sensor got CONNECT UDP and took the data port.
        EXPECT_TRUE(sim.WaitFor(IPv4Text(ip) + " <- CONNECT UDP 198.18.0.1:50200")) << sim.Output();
        EXPECT_TRUE(sim.WaitFor(IPv4Text(ip) + " udp data port 50200")) << sim.Output();
    }

    const SocketExtPtr data = Endpoint("UdpServer50200");
    ASSERT_NE(data, nullptr);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(data->SendUdp(&sensors[i], kDataPort, "S", 1, i), 1);
    // A reading is two signed one-decimal numbers, separated by a comma and ending in CR LF.
    const std::regex reading(R"([+-][0-9]+\.[0-9],[+-][0-9]+\.[0-9]\r\n)");
    for (const IPv4Bytes& ip : sensors) {
        SCOPED_TRACE(IPv4Text(ip));
        std::string block;
        EXPECT_TRUE(WaitUntil([&] {
            // Keeps the first block from the sensor's record at the data port.
            for (const auto& r : Queue(*data))
                if (r.ip == ip && r.port == kDataPort && !r.blocks.empty()) block = r.blocks.front();
            return !block.empty();
        })) << sim.Output();
        EXPECT_TRUE(std::regex_match(block, reading)) << block;
    }

    m_app.ShutDown();
    // Shutdown's R must reach both simulated sensors.
    for (const IPv4Bytes& ip : sensors)
        EXPECT_TRUE(sim.WaitFor(IPv4Text(ip) + " <- R")) << sim.Output();
}

} // namespace
} // namespace hygro
