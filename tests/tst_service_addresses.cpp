// Which addresses the service's page fetcher may connect to: the check runs on every address
// actually connected to, redirects and every resolved address included.
#include "pagefetcher.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

class TestServiceAddresses : public QObject
{
    Q_OBJECT
private slots:
    void judgesAddresses_data();
    void judgesAddresses();
};

void TestServiceAddresses::judgesAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("isPublic");

    const char *refused[] = {
        // IPv4: this network, private, shared, loopback, link-local, special, documentation,
        // benchmarking, multicast, reserved and broadcast.
        "0.0.0.0", "10.1.2.3", "100.64.0.1", "127.0.0.1", "127.9.8.7", "169.254.169.254", "172.16.0.1",
        "172.31.255.255", "192.0.0.8", "192.0.2.1", "192.168.1.1", "198.18.0.1", "198.51.100.7", "203.0.113.9",
        "224.0.0.1", "240.0.0.1", "255.255.255.255",
        // IPv6 scopes that never leave a site.
        "::", "::1", "fe80::1", "fec0::1", "fd00::1", "fc12::1", "ff02::1", "ff0e::1",
        // IPv4-mapped, judged by the IPv4 address carried.
        "::ffff:127.0.0.1", "::ffff:10.0.0.1", "::ffff:0.0.0.0", "::ffff:169.254.169.254",
        // IPv4-compatible (deprecated), likewise.
        "::127.0.0.1", "::10.0.0.1",
        // NAT64 well-known prefix, the IPv4 address in the last 32 bits.
        "64:ff9b::7f00:1", "64:ff9b::a00:1", "64:ff9b::c0a8:101", "64:ff9b::a9fe:a9fe",
        // Local-use translation prefix: refused whatever it carries.
        "64:ff9b:1::808:808", "64:ff9b:1:ffff::1",
        // 6to4, the IPv4 address in bits 16 to 47.
        "2002:7f00:1::", "2002:7f00:1::1", "2002:a00:1::1", "2002:c0a8:101::1", "2002:a9fe:a9fe::",
        "2002::1",
        // Teredo, and the rest of the IETF protocol block it sits in (benchmarking, ORCHID).
        "2001::1", "2001:0:4136:e378:8000:63bf:3fff:fdd2", "2001:0:ffff:ffff:ffff:ffff:ffff:ffff",
        "2001:2::1", "2001:10::1", "2001:1ff:ffff::1",
        // Discard-only and the dummy prefix.
        "100::1", "100::ffff:ffff:ffff:ffff", "100:0:0:1::1",
        // Documentation.
        "2001:db8::1", "2001:db8:ffff:ffff::1", "3fff::1", "3fff:fff::1",
        // Reserved space outside global unicast: SIIT-translated, segment routing, unassigned.
        "::ffff:0:7f00:1", "5f00::1", "4000::1", "e000::1",
    };
    for (const char *address : refused)
        QTest::addRow("%s", address) << QString::fromLatin1(address) << false;

    const char *allowed[] = {
        "8.8.8.8", "93.184.216.34", "172.32.0.1", "100.128.0.1", "::ffff:8.8.8.8", "64:ff9b::808:808",
        "2002:808:808::1", "2606:4700::1111", "2001:4860:4860::8888", "2001:200::1", "2a00:1450:4001::1",
        "3fff:1000::1",
    };
    for (const char *address : allowed)
        QTest::addRow("%s", address) << QString::fromLatin1(address) << true;
}

void TestServiceAddresses::judgesAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, isPublic);
    sockaddr_storage storage{};
    const QByteArray text = address.toLatin1();
    if (address.contains(QLatin1Char(':'))) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        v6->sin6_family = AF_INET6;
        QCOMPARE(inet_pton(AF_INET6, text.constData(), &v6->sin6_addr), 1);
    } else {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        QCOMPARE(inet_pton(AF_INET, text.constData(), &v4->sin_addr), 1);
    }
    QCOMPARE(isPublicAddress(reinterpret_cast<const sockaddr *>(&storage)), isPublic);
}

QTEST_GUILESS_MAIN(TestServiceAddresses)
#include "tst_service_addresses.moc"
