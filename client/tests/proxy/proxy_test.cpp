// The proxy's rules without sockets: URLs, the choice among destination, options and environment,
// and the two conversations fed the proxy's answers cut at every place.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "proxy/proxy.hpp"
#include "proxy/proxy_choice.hpp"

namespace tarvotcpc {
namespace {

// --- URLs ---------------------------------------------------------------------------------------

TEST(ProxyUrl, ReadsCurlsFormsAndWritesThemBackWithoutThePassword) {
    struct Case {
        const char *text;
        const char *formatted; // without the password
        const char *user;
        std::optional<std::string> password;
    };
    const Case cases[] = {
        {"socks5h://proxy.example:1080", "socks5h://proxy.example:1080", "", std::nullopt},
        {"SOCKS5://127.0.0.1", "socks5://127.0.0.1:1080", "", std::nullopt},
        {"proxy.example:3128", "http://proxy.example:3128", "", std::nullopt},
        {" http://[::1]:8080/ ", "http://[::1]:8080", "", std::nullopt},
        {"http://alice@p:1", "http://alice@p:1", "alice", std::nullopt},
        {"http://alice:@p:1", "http://alice@p:1", "alice", ""},
        {"socks5h://a%40b:p%3As%25@h:9", "socks5h://a%40b@h:9", "a@b", "p:s%"},
        // An "@" left unencoded in the password: the last one ends the user part.
        {"http://u:p@s/s#@h:2/", "http://u@h:2", "u", "p@s/s#"},
    };
    for (const Case &c : cases) {
        std::string error;
        const std::optional<ProxyUrl> url = ParseProxyUrl(c.text, error);
        ASSERT_TRUE(url) << c.text << ": " << error;
        EXPECT_EQ(FormatProxyUrl(*url), c.formatted) << c.text;
        EXPECT_EQ(url->user, c.user) << c.text;
        EXPECT_EQ(url->password, c.password) << c.text;
        // What is written with the password reads back as the same proxy.
        const std::optional<ProxyUrl> again = ParseProxyUrl(FormatProxyUrl(*url, true), error);
        ASSERT_TRUE(again) << c.text;
        EXPECT_EQ(again->password, url->password) << c.text;
        EXPECT_EQ(again->host, url->host) << c.text;
    }
    for (const char *bad :
         {"", "https://p:1", "socks4://p:1", "ftp://p", "http://p:0", "http://p:65536",
          "http://p:x", "http://::1:80", "http://[::1", "http://[::1]x", "http://p/path",
          "http://:pw@p", "http://u%4@p", "http://a b:1", "socks5://p:1:2"}) {
        std::string error;
        EXPECT_FALSE(ParseProxyUrl(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    std::string error;
    EXPECT_FALSE(ParseProxyUrl("socks5://" + std::string(256, 'u') + ":p@h", error));
    EXPECT_TRUE(ParseProxyUrl("http://" + std::string(256, 'u') + ":p@h", error)) << error;
}

// --- The choice
// -----------------------------------------------------------------------------------

TEST(ProxyChoice, DestinationThenOptionsThenEnvironmentAsCurlReadsIt) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string own, forAll, host;
        uint16_t port;
        bool tls;
        std::string expected; // the proxy's URL, "" for none, "!" for an invalid text
    };
    const Case cases[] = {
        {{}, "", "", "h", 80, false, ""},
        {{{"all_proxy", "socks5h://a:1"}}, "", "", "h", 80, false, "socks5h://a:1"},
        {{{"ALL_PROXY", "socks5h://A:1"}}, "", "", "h", 80, true, "socks5h://A:1"},
        // Lower case first; a set variable ends the search even when empty.
        {{{"all_proxy", "http://l:1"}, {"ALL_PROXY", "http://u:1"}},
         "",
         "",
         "h",
         1,
         false,
         "http://l:1"},
        {{{"https_proxy", ""}, {"all_proxy", "http://a:1"}}, "", "", "h", 443, true, ""},
        // https_proxy for TLS only; http_proxy never.
        {{{"https_proxy", "http://s:1"}, {"all_proxy", "http://a:1"}},
         "",
         "",
         "h",
         443,
         true,
         "http://s:1"},
        {{{"https_proxy", "http://s:1"}, {"all_proxy", "http://a:1"}},
         "",
         "",
         "h",
         443,
         false,
         "http://a:1"},
        {{{"HTTPS_PROXY", "http://S:1"}}, "", "", "h", 443, true, "http://S:1"},
        {{{"http_proxy", "http://w:1"}}, "", "", "h", 80, false, ""},
        // The options' proxy before the environment's; "なし" for none at all.
        {{{"all_proxy", "http://a:1"}}, "", "socks5://o:2", "h", 1, false, "socks5://o:2"},
        {{{"all_proxy", "http://a:1"}}, "", "なし", "h", 1, false, ""},
        {{{"all_proxy", "http://a:1"}}, "", "NONE", "h", 1, false, ""},
        // The destination's own before both, and no_proxy does not touch it.
        {{{"all_proxy", "http://a:1"}, {"no_proxy", "*"}},
         "http://d:3",
         "socks5://o:2",
         "h",
         1,
         false,
         "http://d:3"},
        {{{"all_proxy", "http://a:1"}}, "なし", "socks5://o:2", "h", 1, false, ""},
        {{{"no_proxy", "h"}}, "", "socks5://o:2", "h", 1, false, ""},
        {{{"NO_PROXY", "h"}, {"all_proxy", "http://a:1"}}, "", "", "h", 1, false, ""},
        {{}, "", "ftp://x", "h", 1, false, "!"},
        {{{"all_proxy", "bad url"}}, "", "", "h", 1, false, "!"},
    };
    for (const Case &c : cases) {
        const Environment env = [&c](const char *name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        const ProxyChoice choice = ChooseProxy(c.own, c.forAll, env, c.host, c.port, c.tls);
        std::string got;
        if (choice.kind == ProxyChoice::Kind::Proxy) got = FormatProxyUrl(choice.proxy);
        if (choice.kind == ProxyChoice::Kind::Invalid) got = "!";
        EXPECT_EQ(got, c.expected) << "own=" << c.own << " forAll=" << c.forAll << " tls=" << c.tls;
    }
}

TEST(ProxyChoice, NoProxyMatchesNamesAddressesRangesAndPorts) {
    struct Case {
        const char *list;
        const char *host;
        uint16_t port;
        bool exempt;
    };
    const Case cases[] = {
        {"*", "anything", 1, true},
        {"example.com", "example.com", 1, true},
        {"example.com", "www.EXAMPLE.com", 1, true},
        {".example.com", "www.example.com", 1, true},
        {".example.com", "example.com", 1, true},
        {"example.com", "badexample.com", 1, false},
        {"example.com.", "example.com", 1, true},
        {"example.com", "example.com.", 1, true},
        {"a.test, b.test ,c.test", "c.test", 1, true},
        {"a.test b.test", "b.test", 1, true},
        {"a.test,,", "z.test", 1, false},
        {"192.168.1.10", "192.168.1.10", 1, true},
        {"192.168.1.10", "192.168.1.11", 1, false},
        {"192.168.0.0/16", "192.168.200.1", 1, true},
        {"192.168.0.0/16", "192.169.0.1", 1, false},
        {"10.0.0.0/33", "10.0.0.1", 1, false},
        {"::1", "::1", 1, true},
        {"[::1]", "::1", 1, true},
        {"fe80::/10", "fe80::1%eth0", 1, true},
        {"2001:db8::/32", "2001:db9::1", 1, false},
        // Names never match addresses, and the reverse.
        {"127.0.0.1", "localhost", 1, false},
        {"localhost", "127.0.0.1", 1, false},
        {"example.com:8080", "example.com", 8080, true},
        {"example.com:8080", "example.com", 80, false},
        {"[::1]:25", "::1", 25, true},
        {"[::1]:25", "::1", 26, false},
        {"10.1.2.3:443", "10.1.2.3", 443, true},
        {"", "h", 1, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NoProxyMatches(c.list, c.host, c.port), c.exempt)
            << "'" << c.list << "' / " << c.host << ":" << c.port;
}

// --- The conversations
// ----------------------------------------------------------------------------

// A proxy as a script: what the client must send at each step and what the proxy answers.
struct Exchange {
    std::string request;
    std::string answer;
};

struct Script {
    const char *name;
    ProxyUrl proxy;
    ProxyTarget target;
    std::vector<Exchange> steps;
    ProxyDialogue::State end;
    ProxyFailure failure = ProxyFailure::None;
};

ProxyUrl Url(const std::string &text) {
    std::string error;
    std::optional<ProxyUrl> url = ParseProxyUrl(text, error);
    EXPECT_TRUE(url) << text << ": " << error;
    return url.value_or(ProxyUrl{});
}

std::string B(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

std::vector<Script> Scripts() {
    const std::string greet = B({5, 1, 0});
    const std::string greetAuth = B({5, 2, 0, 2});
    const std::string nameRequest = B({5, 1, 0, 3, 11}) + "example.org" + B({0x01, 0xBB});
    const std::string v4Reply = B({5, 0, 0, 1, 127, 0, 0, 1, 0x30, 0x39});
    const std::string connect = "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n";
    const ProxyTarget target{"example.org", 443};
    using S = ProxyDialogue::State;
    return {
        {"socks5 without authentication, name sent as a name",
         Url("socks5h://p"),
         target,
         {{greet, B({5, 0})}, {nameRequest, v4Reply}},
         S::Open},
        {"socks5 with user and password, reply with a name and an IPv6 bound address",
         Url("socks5h://al:pw@p"),
         target,
         {{greetAuth, B({5, 2})},
          {B({1, 2}) + "al" + B({2}) + "pw", B({1, 0})},
          {nameRequest, B({5, 0, 0, 3, 4}) + "bind" + B({0, 1})}},
         S::Open},
        {"socks5 to addresses",
         Url("socks5://p"),
         {"::1", 7},
         {{greet, B({5, 0})},
          {B({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 7}),
           B({5, 0, 0, 4}) + std::string(16, '\0') + B({0, 0})}},
         S::Open},
        {"socks5 refusing the password",
         Url("socks5h://al:bad@p"),
         target,
         {{greetAuth, B({5, 2})}, {B({1, 2}) + "al" + B({3}) + "bad", B({1, 1})}},
         S::Failed,
         ProxyFailure::AuthFailed},
        {"socks5 wanting a password none was given for",
         Url("socks5h://p"),
         target,
         {{greet, B({5, 0xff})}},
         S::Failed,
         ProxyFailure::AuthRequired},
        {"socks5 rules forbid it",
         Url("socks5h://p"),
         target,
         {{greet, B({5, 0})}, {nameRequest, B({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})}},
         S::Failed,
         ProxyFailure::NotAllowed},
        {"socks5 cannot reach it",
         Url("socks5h://p"),
         target,
         {{greet, B({5, 0})}, {nameRequest, B({5, 4})}},
         S::Failed,
         ProxyFailure::TargetUnreachable},
        {"socks5 answered by something else",
         Url("socks5h://p"),
         target,
         {{greet, "SSH-2.0-x\r\n"}},
         S::Failed,
         ProxyFailure::Garbage},
        {"http with Basic, interim answer first, bare LF lines",
         Url("http://Aladdin:open%20sesame@p"),
         target,
         {{connect + "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n",
           "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 Connection established\nVia: x\n\n"}},
         S::Open},
        {"http to an IPv6 address",
         Url("http://p"),
         {"2001:db8::1", 25},
         {{"CONNECT [2001:db8::1]:25 HTTP/1.1\r\nHost: [2001:db8::1]:25\r\n\r\n",
           "HTTP/1.1 200 OK\r\n\r\n"}},
         S::Open},
        {"http 407 with a user",
         Url("http://u:p@p"),
         target,
         {{connect + "Proxy-Authorization: Basic dTpw\r\n\r\n",
           "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 3\r\n\r\nabc"}},
         S::Failed,
         ProxyFailure::AuthFailed},
        {"http 401, as tinyproxy answers a wrong password",
         Url("http://u:p@p"),
         target,
         {{connect + "Proxy-Authorization: Basic dTpw\r\n\r\n",
           "HTTP/1.0 401 Unauthorized\r\n\r\n"}},
         S::Failed,
         ProxyFailure::AuthFailed},
        {"http 407 without one",
         Url("http://p"),
         target,
         {{connect + "\r\n", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}},
         S::Failed,
         ProxyFailure::AuthRequired},
        {"http 403",
         Url("http://p"),
         target,
         {{connect + "\r\n", "HTTP/1.1 403 Filtered\r\n\r\n"}},
         S::Failed,
         ProxyFailure::NotAllowed},
        {"http 504",
         Url("http://p"),
         target,
         {{connect + "\r\n", "HTTP/1.1 504 Gateway Timeout\r\n\r\n"}},
         S::Failed,
         ProxyFailure::TargetUnreachable},
        {"http 500",
         Url("http://p"),
         target,
         {{connect + "\r\n", "HTTP/1.1 500 Unable to connect\r\n\r\n"}},
         S::Failed,
         ProxyFailure::Refused},
        {"http answered by SOCKS",
         Url("http://p"),
         target,
         {{connect + "\r\n", B({5, 0})}},
         S::Failed,
         ProxyFailure::Garbage},
    };
}

// However the proxy's answers arrive (cut anywhere, the peer's first bytes in the same segment as
// the last answer), the client sends exactly the script's requests, reaches the script's end, and
// takes exactly the proxy's bytes: the peer's stay for the connection.
TEST(ProxyDialogue, TakesExactlyTheProxysBytesHoweverTheyArrive) {
    const std::string peer = std::string("220 peer speaks first\r\n\0\xff", 25);
    std::mt19937 random(20240607);
    for (const Script &script : Scripts()) {
        for (int round = 0; round < 200; ++round) {
            ProxyDialogue dialogue(script.proxy, script.target);
            std::string sent;
            std::string wire; // what the proxy has sent and the client not taken
            std::size_t arrived = 0;
            std::size_t step = 0;
            std::string expectedSent;
            for (int turn = 0; turn < 10000 && dialogue.Status() == ProxyDialogue::State::Talking;
                 ++turn) {
                sent += dialogue.Output();
                dialogue.Sent(dialogue.Output().size());
                // The proxy answers each request once it has all of it.
                if (step < script.steps.size() &&
                    sent.size() >= expectedSent.size() + script.steps[step].request.size()) {
                    expectedSent += script.steps[step].request;
                    wire += script.steps[step].answer;
                    if (++step == script.steps.size()) wire += peer;
                }
                if (wire.empty()) break;
                arrived = std::min(wire.size(), arrived + 1 + random() % 7);
                const std::size_t taken = dialogue.Take(std::string_view(wire).substr(0, arrived));
                ASSERT_LE(taken, arrived) << script.name;
                wire.erase(0, taken);
                arrived -= taken;
            }
            ASSERT_EQ(sent, expectedSent) << script.name;
            ASSERT_EQ(dialogue.Status(), script.end) << script.name << ": " << dialogue.Detail();
            EXPECT_EQ(dialogue.Failure(), script.failure) << script.name;
            if (script.end == ProxyDialogue::State::Open) {
                ASSERT_EQ(wire, peer) << script.name;
            }
        }
    }
}

TEST(ProxyDialogue, AProxyThatClosesOrRefusesEarlyGetsItsOwnVerdict) {
    ProxyDialogue closed(Url("socks5h://p"), {"h", 1});
    EXPECT_EQ(closed.Take(B({5})), 1u);
    closed.ProxyClosed();
    EXPECT_EQ(closed.Failure(), ProxyFailure::Closed);

    // A name with a line break would end the request early and smuggle a header in.
    ProxyDialogue injected(Url("http://p"), {"h\r\nX-Evil: 1", 1});
    EXPECT_EQ(injected.Status(), ProxyDialogue::State::Failed);
    EXPECT_TRUE(injected.Output().empty());

    ProxyDialogue longName(Url("socks5h://p"), {std::string(256, 'n'), 1});
    longName.Take(B({5, 0}));
    EXPECT_EQ(longName.Failure(), ProxyFailure::Refused);

    // A header without end, longer than any proxy writes.
    ProxyDialogue endless(Url("http://p"), {"h", 1});
    const std::string line = "X: " + std::string(1000, 'x') + "\r\n";
    std::string header = "HTTP/1.1 200 OK\r\n";
    while (header.size() <= kMaxProxyHeader)
        header += line;
    endless.Take(header);
    EXPECT_EQ(endless.Failure(), ProxyFailure::Garbage);
}

} // namespace
} // namespace tarvotcpc
