#include "http/parser/url_parts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

using webio::parse_url;
using webio::url_parts;
using webio::url_scheme;

namespace {

void expect_parts(const std::string& text, url_scheme scheme, std::uint16_t port, std::string_view host,
                  std::string_view user_name, std::string_view password, std::string_view path) {
    const url_parts parts = parse_url(text);
    EXPECT_EQ(parts.scheme, scheme) << text;
    EXPECT_EQ(parts.port, port) << text;
    EXPECT_EQ(parts.host, host) << text;
    EXPECT_EQ(parts.user_name, user_name) << text;
    EXPECT_EQ(parts.password, password) << text;
    EXPECT_EQ(parts.path, path) << text;
}

template <class Error> void expect_failure(const std::string& text, std::string_view message) {
    try {
        parse_url(text);
        ADD_FAILURE() << text << " was accepted";
    } catch (const std::exception& error) {
        EXPECT_EQ(typeid(error), typeid(Error)) << text;
        EXPECT_EQ(error.what(), message) << text;
    }
}

void expect_not_a_url(const std::string& text) {
    expect_failure<std::runtime_error>(text, "Failed to parse URL");
}

void expect_unrecognized(const std::string& text) {
    expect_failure<std::invalid_argument>(text, "Unrecognized scheme");
}

} // namespace

TEST(url_parts, scheme_values) {
    EXPECT_EQ(static_cast<std::uint32_t>(url_scheme::http), 1U);
    EXPECT_EQ(static_cast<std::uint32_t>(url_scheme::https), 2U);
    EXPECT_EQ(static_cast<std::uint32_t>(url_scheme::ws), 3U);
    EXPECT_EQ(static_cast<std::uint32_t>(url_scheme::wss), 4U);
    static_assert(sizeof(url_scheme) == 4);
    static_assert(std::is_same_v<decltype(url_parts::port), std::uint16_t>);
}

TEST(url_parts, https_and_wss_are_secure) {
    EXPECT_FALSE(webio::is_secure(url_scheme::http));
    EXPECT_TRUE(webio::is_secure(url_scheme::https));
    EXPECT_FALSE(webio::is_secure(url_scheme::ws));
    EXPECT_TRUE(webio::is_secure(url_scheme::wss));
}

TEST(http_family_scheme, scheme_and_default_port_of_each_alternative) {
    EXPECT_EQ(webio::http_family_scheme(0).scheme, url_scheme::https);
    EXPECT_EQ(webio::http_family_scheme(0).default_port, 443);
    EXPECT_EQ(webio::http_family_scheme(1).scheme, url_scheme::http);
    EXPECT_EQ(webio::http_family_scheme(1).default_port, 80);
    EXPECT_EQ(webio::http_family_scheme(2).scheme, url_scheme::wss);
    EXPECT_EQ(webio::http_family_scheme(2).default_port, 443);
    EXPECT_EQ(webio::http_family_scheme(3).scheme, url_scheme::ws);
    EXPECT_EQ(webio::http_family_scheme(3).default_port, 80);
}

TEST(http_family_scheme, an_alternative_outside_the_table_is_unsupported) {
    for (const std::size_t alternative : {static_cast<std::size_t>(4), static_cast<std::size_t>(-1)}) {
        try {
            webio::http_family_scheme(alternative);
            ADD_FAILURE() << alternative;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Unsupported scheme");
        }
    }
}

TEST(parse_url, schemes_and_their_default_ports) {
    expect_parts("https://h/", url_scheme::https, 443, "h", "", "", "/");
    expect_parts("http://h/", url_scheme::http, 80, "h", "", "", "/");
    expect_parts("wss://h/", url_scheme::wss, 443, "h", "", "", "/");
    expect_parts("ws://h/", url_scheme::ws, 80, "h", "", "", "/");
}

TEST(parse_url, a_scheme_in_any_case) {
    expect_parts("HTTPS://Host.Example/Path", url_scheme::https, 443, "Host.Example", "", "", "/Path");
    expect_parts("hTTp://h", url_scheme::http, 80, "h", "", "", "");
    expect_parts("WSS://h", url_scheme::wss, 443, "h", "", "", "");
    expect_parts("Ws://h", url_scheme::ws, 80, "h", "", "", "");
}

TEST(parse_url, every_field) {
    expect_parts("https://user:pass@updates.tavrin.example:8443/a/b?c=d#e", url_scheme::https, 8443,
                 "updates.tavrin.example", "user", "pass", "/a/b?c=d#e");
}

TEST(parse_url, the_first_colon_ends_the_user_name) {
    expect_parts("http://user:pa:ss@host/", url_scheme::http, 80, "host", "user", "pa:ss", "/");
}

TEST(parse_url, a_user_name_without_a_password) {
    expect_parts("http://user@host/", url_scheme::http, 80, "host", "user", "", "/");
    expect_parts("http://user:@host/", url_scheme::http, 80, "host", "user", "", "/");
}

TEST(parse_url, the_host_may_be_an_address) {
    expect_parts("http://192.168.10.25/x", url_scheme::http, 80, "192.168.10.25", "", "", "/x");
    expect_parts("http://010.0.0.1/x", url_scheme::http, 80, "010.0.0.1", "", "", "/x");
    expect_parts("http://[::1]:8080/x?y#z", url_scheme::http, 8080, "::1", "", "", "/x?y#z");
    expect_parts("https://[2001:DB8::7]", url_scheme::https, 443, "2001:DB8::7", "", "", "");
    expect_parts("http://[fe80::1%25eth0]/", url_scheme::http, 80, "fe80::1%25eth0", "", "", "/");
}

TEST(parse_url, the_scope_of_an_address_is_made_of_unreserved_characters) {
    const std::string host = "fe80::1%abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
    expect_parts("http://[" + host + "]/", url_scheme::http, 80, host, "", "", "/");
    for (const char other : std::string_view("!\"#$%&'()*+,/:;<=>?@[\\^`{|} \t\n\x7f\x80\xff")) {
        expect_not_a_url(std::string("http://[fe80::1%a") + other + "b]/");
    }
    expect_not_a_url("http://[fe80::1%]/");
}

TEST(parse_url, an_absolute_host_name_keeps_its_dot) {
    expect_parts("http://host.example./x", url_scheme::http, 80, "host.example.", "", "", "/x");
}

TEST(parse_url, query_and_fragment_stay_in_the_path) {
    expect_parts("http://h?q", url_scheme::http, 80, "h", "", "", "?q");
    expect_parts("http://h#f", url_scheme::http, 80, "h", "", "", "#f");
    expect_parts("http://h/?", url_scheme::http, 80, "h", "", "", "/?");
    expect_parts("http://h/a?b?c#d#e", url_scheme::http, 80, "h", "", "", "/a?b?c#d#e");
}

TEST(parse_url, nothing_is_percent_decoded) {
    expect_parts("http://u%3A:p%40@h/%2F%00%zz?%3F#%23", url_scheme::http, 80, "h", "u%3A", "p%40",
                 "/%2F%00%zz?%3F#%23");
}

TEST(parse_url, a_port_below_65536_replaces_the_default) {
    expect_parts("https://h:0/", url_scheme::https, 0, "h", "", "", "/");
    expect_parts("https://h:1/", url_scheme::https, 1, "h", "", "", "/");
    expect_parts("https://h:65535/", url_scheme::https, 65535, "h", "", "", "/");
    expect_parts("https://h:00000000000000000000000065535/", url_scheme::https, 65535, "h", "", "", "/");
}

TEST(parse_url, a_port_from_65536_on_leaves_the_default) {
    expect_parts("http://h:65536/", url_scheme::http, 80, "h", "", "", "/");
    expect_parts("https://h:65536/", url_scheme::https, 443, "h", "", "", "/");
    expect_parts("http://h:65616/", url_scheme::http, 80, "h", "", "", "/");
    // One more than 2^32, 2^64, and far beyond: none comes back as a small number.
    expect_parts("https://h:4294967297/", url_scheme::https, 443, "h", "", "", "/");
    expect_parts("https://h:18446744073709551617/", url_scheme::https, 443, "h", "", "", "/");
    expect_parts("https://h:184467440737095516161/", url_scheme::https, 443, "h", "", "", "/");
    expect_parts("https://h:" + std::string(100, '9') + "/", url_scheme::https, 443, "h", "", "", "/");
    expect_parts("https://h:1" + std::string(99, '0') + "/", url_scheme::https, 443, "h", "", "", "/");
}

TEST(parse_url, a_colon_without_a_number_stays_in_the_path) {
    expect_parts("http://h:/x", url_scheme::http, 80, "h", "", "", ":/x");
}

TEST(parse_url, a_host_label_that_ends_in_a_hyphen_ends_the_host_before_it) {
    expect_parts("http://host-/x", url_scheme::http, 80, "host", "", "", "-/x");
}

TEST(parse_url, a_rest_that_matches_nothing_is_dropped) {
    // What counts is a match from the first character on, not up to the last one.
    expect_parts("http://h/a b", url_scheme::http, 80, "h", "", "", "/a");
    expect_parts("http://h/a\r\nHost: other", url_scheme::http, 80, "h", "", "", "/a");
    expect_parts("http://h ", url_scheme::http, 80, "h", "", "", "");
    expect_parts("http://h/\xC4\x8D", url_scheme::http, 80, "h", "", "", "/");
    expect_parts("http://h.\xC4\x8D/x", url_scheme::http, 80, "h.", "", "", "");
    expect_parts("http://h/a\\b", url_scheme::http, 80, "h", "", "", "/a");
}

TEST(parse_url, a_zero_byte_ends_the_text) {
    expect_parts(std::string("http://h/a\0b", 12), url_scheme::http, 80, "h", "", "", "/a");
    expect_not_a_url(std::string("\0http://h/", 10));
}

TEST(parse_url, takes_a_zero_terminated_text_as_well) {
    const char* text = "http://h/a";
    EXPECT_EQ(parse_url(text).path, "/a");
}

TEST(parse_url, what_is_no_url_fails) {
    for (const char* text :
         {"", " ", " http://h/", "/", "//h/", "http://", "https:///x", "http://:80/", "http://@h/",
          "http://[::1/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[1::2::3]/", "http://[]/", "http://_h/",
          "http://-h/", "mailto:", "mailto:u@", "\xC4\x8D", "<http://h/>"}) {
        expect_not_a_url(text);
    }
}

TEST(parse_url, a_url_without_a_scheme_of_the_http_family_is_unrecognized) {
    for (const char* text :
         {"ftp://h/", "FTP://h/", "mailto:u@h", "file:///C:/x", "file://", "host", "host/path",
          "host.example:80/x", "1.2.3.4", "[::1]", "http", "http:/h", "httpx://h/", "gopher://h/"}) {
        expect_unrecognized(text);
    }
}

TEST(parse_url, very_long_texts) {
    const std::string long_path = "/" + std::string(1 << 20, 'p');
    expect_parts("http://h" + long_path, url_scheme::http, 80, "h", "", "", long_path);
    const std::string long_name(1 << 20, 'u');
    expect_parts("http://" + long_name + ":" + long_name + "@h", url_scheme::http, 80, "h", long_name,
                 long_name, "");
    expect_not_a_url("http://[" + std::string(1 << 20, ':'));
    expect_not_a_url("http://" + std::string(1 << 20, '['));
}

TEST(parse_url, the_parts_of_any_assembled_url_come_back) {
    std::mt19937 random(20240607);
    const auto number = [&random](std::size_t below) { return static_cast<std::size_t>(random() % below); };
    const auto text = [&](std::string_view characters, std::size_t least, std::size_t most) {
        std::string result;
        for (std::size_t count = least + number(most - least + 1); count > 0; --count) {
            result += characters[number(characters.size())];
        }
        return result;
    };
    constexpr std::string_view alphanumeric =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string user_characters = std::string(alphanumeric) + "!$%&'*+,-.;=_~";
    const std::string password_characters = user_characters + "():";
    const std::string path_characters = password_characters + "#/?@";
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::vector<std::pair<std::string, std::pair<url_scheme, std::uint16_t>>> schemes{
        {"http", {url_scheme::http, 80}},
        {"https", {url_scheme::https, 443}},
        {"ws", {url_scheme::ws, 80}},
        {"wss", {url_scheme::wss, 443}}};

    for (int round = 0; round < 20000; ++round) {
        const auto& [scheme, properties] = schemes[number(4)];
        std::string url = scheme + "://";
        std::string user_name;
        std::string password;
        if (number(2) == 0) {
            user_name = text(user_characters, 1, 12);
            url += user_name;
            if (number(2) == 0) {
                password = text(password_characters, 0, 12);
                url += ":" + password;
            }
            url += "@";
        }
        std::string host;
        switch (number(3)) {
        case 0:
            host = std::to_string(number(256)) + "." + std::to_string(number(256)) + "." +
                   std::to_string(number(256)) + "." + std::to_string(number(256));
            url += host;
            break;
        case 1:
            host = "fe80";
            for (int group = 1; group < 8; ++group) {
                host += ":" + text("0123456789abcdefABCDEF", 1, 4);
            }
            if (number(2) == 0) {
                host += "%" + text(alphanumeric, 1, 5);
            }
            url += "[" + host + "]";
            break;
        default:
            host = text(letters, 1, 3); // never four numbers
            for (std::size_t label = number(5); label > 0; --label) {
                host +=
                    "." + text(alphanumeric, 1, 4) + (number(3) == 0 ? "-" + text(alphanumeric, 1, 4) : "");
            }
            url += host;
        }
        std::uint16_t port = properties.second;
        if (number(2) == 0) {
            port = static_cast<std::uint16_t>(number(65536));
            url += ":" + std::to_string(port);
        }
        // A path that begins with a slash, for that ends the host; it may hold everything of its class. An
        // "@" in it would not turn the host into a user name: the slash is in neither class before it.
        std::string path;
        if (number(4) != 0) {
            path = "/" + text(path_characters, 0, 30);
            url += path;
        }
        expect_parts(url, properties.first, port, host, user_name, password, path);
        if (HasFailure()) {
            FAIL() << "round " << round << ": " << url;
        }
    }
}
